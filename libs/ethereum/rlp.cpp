/*
 * Turns byte strings, integers and lists into RLP and parses RLP back into a tree of Value nodes.
 * The encoders end in EncodeBytes or EncodeList, which share PutHeader for the length prefix;
 * lists are built bottom up, because a list header holds the total size of its encoded items.
 * Decode runs a recursive Decoder that moves a single position through the input. Integer rules
 * are checked only when Uint64 or BigEndian is called on a decoded Value.
 */
#include "libs/ethereum/rlp.h"

#include "libs/errors/depth.h"

namespace zyx::ethereum::rlp {
namespace {

ZYX_SENTINEL(CanonSize, "rlp: non-canonical size information")
ZYX_SENTINEL(CanonInt, "rlp: non-canonical integer format")
ZYX_SENTINEL(Uint64Range, "rlp: uint64 overflow")
ZYX_SENTINEL(ExpectedString, "rlp: expected input string or byte")
ZYX_SENTINEL(ElemTooLarge, "rlp: element is larger than containing list")
ZYX_SENTINEL(ValueTooLarge, "rlp: value size exceeds available input length")
ZYX_SENTINEL(MoreThanOneValue, "rlp: input contains more than one value")

void PutHeader(Bytes& out, size_t size, uint8_t short_base) {
  if (size < 56) {
    out.push_back(static_cast<uint8_t>(short_base + size));
    return;
  }
  uint8_t len[8];
  int n = 0;
  // The length bytes come out least significant first and are written back in reverse: a string of
  // 1024 bytes gives len = {0x00, 0x04} and n = 2, so the header is b9 04 00.
  for (size_t v = size; v != 0; v >>= 8) len[n++] = static_cast<uint8_t>(v);
  out.push_back(static_cast<uint8_t>(short_base + 55 + n));
  while (n > 0) out.push_back(len[--n]);
}

struct Decoder {
  std::span<const uint8_t> in;

  // Decodes the value at pos, ending at most at end; sets pos past it.
  errors::Error Read(size_t& pos, size_t end, bool in_list, int depth, Value& out) {
    if (depth > errors::kMaxNestingDepth) return errors::WrapPrefix("rlp", errors::ErrMaxDepth());
    if (pos >= end) return in_list ? ElemTooLarge() : errors::ErrUnexpectedEOF();
    const uint8_t b = in[pos++];
    if (b < 0x80) {
      out.is_list = false;
      out.bytes.assign(1, b);
      return {};
    }
    const bool list = b >= 0xc0;
    const uint8_t base = list ? 0xc0 : 0x80;
    size_t size = 0;
    if (b - base < 56) {
      size = static_cast<size_t>(b - base);
    } else {
      const size_t n = static_cast<size_t>(b - base - 55);
      // n is 1 to 8 here, so v cannot overflow. Checking n first keeps the reads of the length
      // bytes inside the current bounds.
      if (n > end - pos) return in_list ? ElemTooLarge() : ValueTooLarge();
      if (in[pos] == 0) return CanonSize();
      uint64_t v = 0;
      for (size_t i = 0; i < n; ++i) v = v << 8 | in[pos + i];
      pos += n;
      if (v < 56) return CanonSize();
      // Compared with the room left, not as pos + v, which could wrap for a huge length, and
      // before v is narrowed to size_t.
      if (v > end - pos) return in_list ? ElemTooLarge() : ValueTooLarge();
      size = static_cast<size_t>(v);
    }
    if (size > end - pos) return in_list ? ElemTooLarge() : ValueTooLarge();
    out.is_list = list;
    if (!list) {
      // 817f is refused here, because 7f alone already encodes that byte.
      if (size == 1 && in[pos] < 0x80) return CanonSize();
      out.bytes.assign(
          in.begin() + static_cast<std::ptrdiff_t>(pos), in.begin() + static_cast<std::ptrdiff_t>(pos + size));
      pos += size;
      return {};
    }
    // Items get list_end as their limit and never move pos past it, so the loop stops exactly
    // there. In c2830102 list_end is 3, and the item 83 wants 3 bytes where 1 is left:
    // ElemTooLarge.
    const size_t list_end = pos + size;
    while (pos < list_end) {
      Value item;
      if (auto err = Read(pos, list_end, true, depth + 1, item)) return err;
      out.items.push_back(std::move(item));
    }
    return {};
  }
};

}  // namespace

const errors::Error& ErrCanonSize() { return CanonSize(); }
const errors::Error& ErrCanonInt() { return CanonInt(); }
const errors::Error& ErrUint64Range() { return Uint64Range(); }
const errors::Error& ErrExpectedString() { return ExpectedString(); }
const errors::Error& ErrElemTooLarge() { return ElemTooLarge(); }
const errors::Error& ErrValueTooLarge() { return ValueTooLarge(); }
const errors::Error& ErrMoreThanOneValue() { return MoreThanOneValue(); }

Bytes EncodeBytes(std::span<const uint8_t> b) {
  Bytes out;
  if (b.size() == 1 && b[0] < 0x80) {
    out.push_back(b[0]);
    return out;
  }
  out.reserve(b.size() + 9);
  PutHeader(out, b.size(), 0x80);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

Bytes EncodeString(std::string_view s) {
  return EncodeBytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

Bytes EncodeUint(uint64_t v) {
  uint8_t be[8];
  int n = 0;
  // Filled from the right, so the last n bytes of be hold the number. For 0 the loop does not run,
  // and the empty span encodes as 80.
  for (uint64_t x = v; x != 0; x >>= 8) be[7 - n++] = static_cast<uint8_t>(x);
  return EncodeBytes(std::span<const uint8_t>(be + 8 - n, static_cast<size_t>(n)));
}

Bytes EncodeBigEndian(std::span<const uint8_t> magnitude) {
  size_t i = 0;
  while (i < magnitude.size() && magnitude[i] == 0) ++i;
  return EncodeBytes(magnitude.subspan(i));
}

Bytes EncodeList(const std::vector<Bytes>& items) {
  size_t size = 0;
  for (const auto& it : items) size += it.size();
  Bytes out;
  out.reserve(size + 9);
  PutHeader(out, size, 0xc0);
  for (const auto& it : items) out.insert(out.end(), it.begin(), it.end());
  return out;
}

errors::Result<uint64_t> Value::Uint64() const {
  if (is_list) return ExpectedString();
  // Tested before the length, so nine bytes starting with 0 report CanonInt, not Uint64Range. An
  // empty string passes and yields 0.
  if (!bytes.empty() && bytes[0] == 0) return CanonInt();
  if (bytes.size() > 8) return Uint64Range();
  uint64_t v = 0;
  for (uint8_t b : bytes) v = v << 8 | b;
  return v;
}

errors::Result<Bytes> Value::BigEndian() const {
  if (is_list) return ExpectedString();
  if (!bytes.empty() && bytes[0] == 0) return CanonInt();
  return bytes;
}

Bytes Value::Encode() const {
  if (!is_list) return EncodeBytes(bytes);
  std::vector<Bytes> enc;
  enc.reserve(items.size());
  for (const auto& it : items) enc.push_back(it.Encode());
  return EncodeList(enc);
}

errors::Result<Value> Decode(std::span<const uint8_t> input) {
  Decoder d{input};
  size_t pos = 0;
  Value v;
  if (auto err = d.Read(pos, input.size(), false, 0, v)) return err;
  if (pos != input.size()) return MoreThanOneValue();
  return v;
}

}  // namespace zyx::ethereum::rlp
