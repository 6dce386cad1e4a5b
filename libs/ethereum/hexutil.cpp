/*
 * Writes and strictly reads "0x" hexadecimal text, bare or as JSON strings. The JSON readers first
 * unquote through JSONString, then hand the text to ParseFixed, Decode or DecodeUint64, which all
 * strip the prefix through Digits. Each reader checks the characters before converting them, so
 * the conversion steps rely on clean digits. The order of the checks decides which error a text
 * with several faults gets.
 */
#include "libs/ethereum/hexutil.h"

#include <charconv>

#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::ethereum::hexutil {
namespace {

ZYX_SENTINEL(ErrEmptyString, "empty hex string")
ZYX_SENTINEL(ErrMissingPrefix, "hex string without 0x prefix")
ZYX_SENTINEL(ErrOddLength, "hex string of odd length")
ZYX_SENTINEL(ErrSyntax, "invalid hex string")
ZYX_SENTINEL(ErrEmptyNumber, "hex string \"0x\"")
ZYX_SENTINEL(ErrLeadingZero, "hex number with leading zero digits")
ZYX_SENTINEL(ErrUint64Range, "hex number > 64 bits")
ZYX_SENTINEL(ErrNonString, "json: cannot unmarshal non-string into Go value of type hexutil")

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Sets err and returns an empty view on failure. Since a bare "0x" also gives an empty view,
// callers must look at err and not at the result. The view points into text, which has to outlive
// it.
std::string_view Digits(std::string_view text, errors::Error& err) {
  if (text.empty()) {
    err = ErrEmptyString();
    return {};
  }
  if (text.size() < 2 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) {
    err = ErrMissingPrefix();
    return {};
  }
  return text.substr(2);
}

// Turns down a value that does not open with a quote, such as 12, before the JSON parser sees it,
// so that the caller gets the hexutil message.
errors::Result<std::string> JSONString(std::string_view json) {
  const auto t = json::TrimSpace(json);
  if (t.size() < 2 || t.front() != '"') return ErrNonString();
  return json::ParseString(t);
}

// Reads exactly N bytes, so 2 * N digits: 64 for a hash, 40 for an address. The length is checked
// before the characters, so a short text with bad digits reports its length.
template <size_t N>
errors::Result<std::array<uint8_t, N>> ParseFixed(std::string_view json, std::string_view type_name) {
  auto s = JSONString(json);
  if (s.err) return s.err;
  errors::Error err;
  const auto digits = Digits(s.value, err);
  if (err)
    return format::Errorf(
        "json: cannot unmarshal hex string %s into Go value of type %s", json::Quote(s.value), type_name);
  if (digits.size() != 2 * N) {
    return format::Errorf("hex string has length %d, want %d for %s", digits.size(), 2 * N, type_name);
  }
  for (char c : digits) {
    if (!IsHexDigit(c)) return ErrSyntax();
  }
  // The checks above guarantee N whole pairs, so the copy fills out exactly and cannot run past
  // it.
  auto bytes = encoding::HexDecode(digits);
  std::array<uint8_t, N> out{};
  std::copy(bytes.value.begin(), bytes.value.end(), out.begin());
  return out;
}

}  // namespace

std::string Encode(std::span<const uint8_t> b) { return "0x" + encoding::HexEncode(b); }

namespace {
// "0x" and the lowest hex digits of v (at least one), after `lead`.
std::string HexUint64(uint64_t v, std::string_view lead, std::string_view trail) {
  // Sixteen digits hold the largest 64-bit value at four bits each. std::to_chars writes no
  // terminator, so end marks where the digits stop.
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
  std::string out;
  out.reserve(lead.size() + 2 + static_cast<size_t>(end - digits) + trail.size());
  out += lead;
  out += "0x";
  out.append(digits, end);
  out += trail;
  return out;
}
}  // namespace

std::string EncodeUint64(uint64_t v) { return HexUint64(v, "", ""); }

std::string EncodeBig(std::span<const uint8_t> magnitude) {
  std::string hex = encoding::HexEncode(magnitude);
  // Searches digits rather than bytes, so {0x01, 0x00} gives 0x100 and not 0x0100. Empty or
  // all-zero input finds nothing and becomes 0x0.
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0x0" : "0x" + hex.substr(first);
}

// A bare "0x" is valid here and gives no bytes, while DecodeUint64 rejects it. The odd length is
// reported before a bad digit.
errors::Result<Bytes> Decode(std::string_view text) {
  errors::Error err;
  const auto digits = Digits(text, err);
  if (err) return err;
  if (digits.size() % 2 != 0) return ErrOddLength();
  for (char c : digits) {
    if (!IsHexDigit(c)) return ErrSyntax();
  }
  return encoding::HexDecode(digits).value;
}

errors::Result<uint64_t> DecodeUint64(std::string_view text) {
  errors::Error err;
  const auto digits = Digits(text, err);
  if (err) return err;
  if (digits.empty()) return ErrEmptyNumber();
  if (digits.size() > 1 && digits[0] == '0') return ErrLeadingZero();
  uint64_t v = 0;
  for (char c : digits) {
    if (!IsHexDigit(c)) return ErrSyntax();
  }
  // Leading zeros are already ruled out, so a seventeenth digit means the value is at least 2^64.
  // Sixteen or fewer cannot overflow the shifts below.
  if (digits.size() > 16) return ErrUint64Range();
  for (char c : digits) {
    // Setting bit 0x20 folds capitals to lower case, so 'F' and 'f' both give 5 + 10 = 15. For
    // "1f" v goes from 1 to 16 + 15 = 31.
    const int n = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v << 4 | static_cast<uint64_t>(n);
  }
  return v;
}

std::string HashJSON(const Hash& h) { return BytesJSON(h); }
std::string AddressJSON(const Address& a) { return BytesJSON(a); }
std::string BloomJSON(const Bloom& b) { return BytesJSON(b); }
std::string BytesJSON(std::span<const uint8_t> b) { return "\"" + Encode(b) + "\""; }
std::string Uint64JSON(uint64_t v) { return HexUint64(v, "\"", "\""); }
std::string NonceJSON(const BlockNonce& n) { return BytesJSON(n); }

errors::Result<Hash> ParseHashJSON(std::string_view json) { return ParseFixed<32>(json, "common.Hash"); }
errors::Result<Address> ParseAddressJSON(std::string_view json) { return ParseFixed<20>(json, "common.Address"); }
errors::Result<Bloom> ParseBloomJSON(std::string_view json) { return ParseFixed<256>(json, "types.Bloom"); }
errors::Result<BlockNonce> ParseNonceJSON(std::string_view json) { return ParseFixed<8>(json, "types.BlockNonce"); }

errors::Result<Bytes> ParseBytesJSON(std::string_view json) {
  auto s = JSONString(json);
  if (s.err) return s.err;
  return Decode(s.value);
}

errors::Result<uint64_t> ParseUint64JSON(std::string_view json) {
  auto s = JSONString(json);
  if (s.err) return s.err;
  return DecodeUint64(s.value);
}

}  // namespace zyx::ethereum::hexutil
