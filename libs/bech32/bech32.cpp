/*
 * Turns bytes into checksummed bech32 text and back. On the way out, ConvertBits regroups bytes
 * into 5-bit values, and Encode appends a checksum over the expanded hrp and the data, then maps
 * each value to a character. On the way in, Decode checks length, characters, case and separator
 * before it looks up values and verifies the checksum, and ConvertBits rebuilds the bytes. Both
 * directions share HrpExpand and Polymod, so a change to either alters what is written and what is
 * accepted.
 */
#include "libs/bech32/bech32.h"

#include <array>

#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::bech32 {
namespace {

constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
constexpr size_t kChecksumLength = 6;

// Position of each character in kCharset, -1 for characters outside it.
// Both cases map, since a decoder accepts an all-upper-case string.
constexpr std::array<int8_t, 128> MakeReverse() {
  std::array<int8_t, 128> rev{};
  for (auto& v : rev) v = -1;
  for (size_t i = 0; i < kCharset.size(); ++i) {
    const char c = kCharset[i];
    rev[static_cast<size_t>(c)] = static_cast<int8_t>(i);
    if (c >= 'a' && c <= 'z') rev[static_cast<size_t>(c - 'a' + 'A')] = static_cast<int8_t>(i);
  }
  return rev;
}
constexpr std::array<int8_t, 128> kReverse = MakeReverse();

// Computes the checksum remainder over 5-bit values in a 30-bit state. Each step shifts the state
// left by five, mixes in the next value, and XORs in one generator for each set bit among the five
// bits pushed out at the top. Values must be below 32, or they would spill into the neighbouring
// group.
uint32_t Polymod(const std::vector<uint8_t>& values) {
  constexpr uint32_t kGen[5] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
  uint32_t chk = 1;
  for (uint8_t v : values) {
    const uint32_t top = chk >> 25;
    chk = ((chk & 0x1ffffff) << 5) ^ v;
    for (int i = 0; i < 5; ++i) {
      if ((top >> i) & 1) chk ^= kGen[i];
    }
  }
  return chk;
}

// The hrp expanded for the checksum: high bits of each character, a zero,
// then the low bits. `hrp` is already lower case.
std::vector<uint8_t> HrpExpand(std::string_view hrp) {
  // For "a" (97) the result is 3, 0, 1: 97 >> 5 is 3 and 97 & 31 is 1.
  std::vector<uint8_t> out;
  out.reserve(hrp.size() * 2 + 1);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) >> 5));
  out.push_back(0);
  for (char c : hrp) out.push_back(static_cast<uint8_t>(static_cast<unsigned char>(c) & 31));
  return out;
}

}  // namespace

errors::Result<std::vector<uint8_t>> ConvertBits(std::span<const uint8_t> in, int from_bits, int to_bits, bool pad) {
  if (from_bits < 1 || from_bits > 8 || to_bits < 1 || to_bits > 8) {
    return format::Errorf("invalid bit group sizes %d and %d", from_bits, to_bits);
  }
  const uint32_t max_out = (1u << to_bits) - 1;
  uint32_t acc = 0;
  int bits = 0;
  std::vector<uint8_t> out;
  // Room for every full group plus one padded group: one byte regrouped from 8 to 5 bits gives 8 /
  // 5 + 1 = 2.
  out.reserve(in.size() * static_cast<size_t>(from_bits) / static_cast<size_t>(to_bits) + 1);
  for (uint8_t v : in) {
    if ((static_cast<uint32_t>(v) >> from_bits) != 0) {
      return format::Errorf("invalid data value %d for %d-bit groups", v, from_bits);
    }
    // acc holds the bits still to be written and `bits` counts them. For the byte 255 going from 8
    // to 5 bits, acc is 255 with 8 bits; the loop writes 255 >> 3 & 31 = 31 and leaves 3 bits,
    // value 7. At most 7 bits carry over, so acc cannot overflow.
    acc = (acc << from_bits) | v;
    bits += from_bits;
    while (bits >= to_bits) {
      bits -= to_bits;
      out.push_back(static_cast<uint8_t>((acc >> bits) & max_out));
    }
    acc &= (1u << bits) - 1;  // keep only the bits not yet written
  }
  if (pad) {
    // Shifts the remainder to the top of the last group: the 7 left from byte 255 becomes 7 << 2 =
    // 28.
    if (bits > 0) out.push_back(static_cast<uint8_t>((acc << (to_bits - bits)) & max_out));
  } else if (bits >= from_bits) {
    // A whole unused input group is not padding. Going from 5 to 8 bits, a single group leaves 5
    // bits and is refused, while two groups leave 2, which must be zero.
    return format::Errorf("invalid padding: %d bits left over", bits);
  } else if (acc != 0) {
    return errors::Error::New("invalid padding: non-zero bits left over");
  }
  return out;
}

errors::Result<std::string> Encode(std::string_view hrp, std::span<const uint8_t> data) {
  if (hrp.empty()) return errors::Error::New("empty human-readable part");
  for (char c : hrp) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 33 || b > 126) return format::Errorf("invalid character in human-readable part: 0x%02x", b);
  }
  for (uint8_t v : data) {
    if (v >= 32) return format::Errorf("invalid data value %d: not a 5-bit group", v);
  }
  const std::string lower = strings::ToLowerAscii(hrp);
  std::vector<uint8_t> values = HrpExpand(lower);
  values.insert(values.end(), data.begin(), data.end());
  // Six zero groups hold the place of the checksum while the remainder is computed.
  values.insert(values.end(), kChecksumLength, 0);
  // The XOR with 1 makes Polymod over the finished string come out as 1, which is what Decode
  // tests for.
  const uint32_t mod = Polymod(values) ^ 1;

  std::string out;
  out.reserve(lower.size() + 1 + data.size() + kChecksumLength);
  out += lower;
  out += '1';
  for (uint8_t v : data) out += kCharset[v];
  // Writes the 30 bits from the top, five at a time, with shifts of 25 down to 0.
  for (size_t i = 0; i < kChecksumLength; ++i) out += kCharset[(mod >> (5 * (5 - i))) & 31];
  return out;
}

errors::Result<Decoded> Decode(std::string_view text) {
  if (text.size() < kMinLength || text.size() > kMaxLength) {
    return format::Errorf("invalid bech32 string length %d", text.size());
  }
  bool has_lower = false;
  bool has_upper = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 33 || b > 126) return format::Errorf("invalid character 0x%02x at position %d", b, i);
    has_lower = has_lower || (b >= 'a' && b <= 'z');
    has_upper = has_upper || (b >= 'A' && b <= 'Z');
  }
  // Digits and punctuation count as neither case, so they may go with either.
  if (has_lower && has_upper) return errors::Error::New("string not all lowercase or all uppercase");

  // The hrp may itself contain '1', but the data alphabet does not, so the last one is the
  // separator.
  const size_t sep = text.rfind('1');
  if (sep == std::string_view::npos) return errors::Error::New("missing separator '1'");
  if (sep == 0) return errors::Error::New("empty human-readable part");
  // In "li1dgmt3" the separator is at 2, leaving 8 - 2 - 1 = 5 characters, one too few. This check
  // also ensures that the checksum can be cut off the end below.
  if (text.size() - sep - 1 < kChecksumLength) {
    return format::Errorf("separator '1' at position %d leaves no room for the checksum", sep);
  }

  Decoded d;
  // The checksum is defined over the lower-case hrp, so an all-upper-case string verifies like its
  // lower-case form.
  d.hrp = strings::ToLowerAscii(text.substr(0, sep));
  const std::string_view rest = text.substr(sep + 1);
  std::vector<uint8_t> values = HrpExpand(d.hrp);
  const size_t data_start = values.size();
  for (size_t i = 0; i < rest.size(); ++i) {
    const int8_t v = kReverse[static_cast<unsigned char>(rest[i])];  // every byte here is below 127
    if (v < 0) return format::Errorf("invalid data character %q at position %d", std::string(1, rest[i]), sep + 1 + i);
    values.push_back(static_cast<uint8_t>(v));
  }
  if (Polymod(values) != 1) return errors::Error::New("invalid checksum");
  // Drops the expanded hrp in front (7 values for a 3-character hrp) and the six checksum values
  // at the end.
  d.data.assign(values.begin() + static_cast<std::ptrdiff_t>(data_start),
                values.end() - static_cast<std::ptrdiff_t>(kChecksumLength));
  return d;
}

errors::Result<std::string> ConvertAndEncode(std::string_view hrp, std::span<const uint8_t> data) {
  // Padding is needed whenever the bits do not divide by five: 20 bytes fill 32 groups exactly,
  // while 33 bytes need 53 with one spare bit.
  auto groups = ConvertBits(data, 8, 5, true);
  if (groups.err) return errors::WrapPrefix("encoding bech32 failed", groups.err);
  return Encode(hrp, groups.value);
}

errors::Result<Decoded> DecodeAndConvert(std::string_view text) {
  auto d = Decode(text);
  if (d.err) return errors::WrapPrefix("decoding bech32 failed", d.err);
  // Without padding, leftover bits are checked rather than turned into an extra byte.
  auto bytes = ConvertBits(d.value.data, 5, 8, false);
  if (bytes.err) return errors::WrapPrefix("decoding bech32 failed", bytes.err);
  d.value.data = std::move(bytes.value);
  return std::move(d.value);
}

}  // namespace zyx::bech32
