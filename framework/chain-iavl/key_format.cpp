/*
 * Builds and splits database keys made of a prefix byte and fixed-width slots. Key turns typed
 * values into byte segments and passes them to KeyBytes, which pads and joins them; Scan goes the
 * other way, letting ScanBytes cut the key and then converting each piece to its destination's
 * type. Nothing in a key records its layout or types, so writer and reader must use the same
 * format and the same order of value types.
 */
#include "framework/chain-iavl/key_format.h"

#include <algorithm>

#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::iavl {

namespace {

// Fills from the last byte backwards, low byte first: 258 ends in 01 02 after six zero bytes.
Bytes BigEndian(uint64_t v) {
  Bytes out(8);
  for (int i = 7; i >= 0; --i) {
    out[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return out;
}

// Reads at most the first 8 bytes. A shorter segment counts as if zero-padded on the left, and an
// empty one gives 0.
uint64_t ReadBigEndian(std::span<const uint8_t> b) {
  uint64_t v = 0;
  for (size_t i = 0; i < 8 && i < b.size(); ++i) v = (v << 8) | b[i];
  return v;
}

}  // namespace

KeyFormat::KeyFormat(uint8_t prefix, std::vector<int> layout) : prefix_(prefix), layout_(std::move(layout)) {
  // Starts at 1 for the prefix byte, so the layout {8, 8, 32} gives 49.
  length_ = 1;
  for (int w : layout_) length_ += static_cast<size_t>(w);
}

KeyFormat NewKeyFormat(uint8_t prefix, std::initializer_list<int> layout) { return KeyFormat(prefix, layout); }

Bytes KeyFormat::KeyBytes(const std::vector<Bytes>& segments) const {
  if (segments.size() > layout_.size()) {
    throw errors::Panic(format::Sprintf(
        "keyFormat.KeyBytes() is provided with %d segments but format only has %d", segments.size(), layout_.size()));
  }
  // The zero fill supplies the padding in front of short segments.
  Bytes key(length_, 0);
  key[0] = prefix_;
  size_t n = 1;
  for (size_t i = 0; i < segments.size(); ++i) {
    const auto w = static_cast<size_t>(layout_[i]);
    const Bytes& s = segments[i];
    if (s.size() > w) {
      throw errors::Panic(format::Sprintf(
          "length of segment %X provided to KeyFormat.KeyBytes() is longer than the %d bytes required by layout for "
          "segment %d",
          s, w, i));
    }
    // Moves to the end of the slot first, then copies back from there. A 20-byte segment in the
    // 32-byte slot after the prefix gives n = 33 and starts at offset 13, leaving 12 zeros.
    n += w;
    std::copy(s.begin(), s.end(), key.begin() + static_cast<long>(n - s.size()));
  }
  // Cuts off the slots that got no segment, so one 8-byte segment of the {8, 8, 32} layout leaves
  // 9 bytes.
  key.resize(n);
  return key;
}

Bytes KeyFormat::Key(const std::vector<KeyValue>& values) const {
  // KeyBytes checks the count too; checking here first makes the message name Key and its args.
  if (values.size() > layout_.size()) {
    throw errors::Panic(format::Sprintf(
        "keyFormat.Key() is provided with %d args but format only has %d segments", values.size(), layout_.size()));
  }
  std::vector<Bytes> segs;
  segs.reserve(values.size());
  for (const auto& v : values) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
      segs.push_back(BigEndian(static_cast<uint64_t>(*i)));
    } else if (const auto* u = std::get_if<uint64_t>(&v)) {
      segs.push_back(BigEndian(*u));
    } else {
      segs.push_back(std::get<Bytes>(v));
    }
  }
  return KeyBytes(segs);
}

std::vector<std::span<const uint8_t>> KeyFormat::ScanBytes(std::span<const uint8_t> key) const {
  std::vector<std::span<const uint8_t>> segs;
  size_t n = 1;
  for (int wi : layout_) {
    const auto w = static_cast<size_t>(wi);
    // Stops at the first slot that does not fit whole. A 20-byte key under {8, 8, 32} yields two
    // segments, since the third would need 49 bytes. Bytes beyond the last slot are ignored.
    if (n + w > key.size()) break;
    segs.push_back(key.subspan(n, w));
    n += w;
  }
  return segs;
}

void KeyFormat::Scan(std::span<const uint8_t> key, const std::vector<ScanDest>& dests) const {
  const auto segs = ScanBytes(key);
  // Checked before the loop, so a panic here leaves the destinations untouched. Fewer destinations
  // than segments is fine.
  if (dests.size() > segs.size()) {
    throw errors::Panic(format::Sprintf(
        "keyFormat.Scan() is provided with %d args but format only has %d segments in key %X", dests.size(),
        segs.size(), Bytes(key.begin(), key.end())));
  }
  for (size_t i = 0; i < dests.size(); ++i) {
    const auto& seg = segs[i];
    if (auto* const* s = std::get_if<int64_t*>(&dests[i])) {
      **s = static_cast<int64_t>(ReadBigEndian(seg));
    } else if (auto* const* u = std::get_if<uint64_t*>(&dests[i])) {
      **u = ReadBigEndian(seg);
    } else {
      *std::get<Bytes*>(dests[i]) = Bytes(seg.begin(), seg.end());
    }
  }
}

// Built on first use and never freed, so the reference stays valid until the process ends; the two
// formats below work likewise.
const KeyFormat& NodeKeyFormat() {
  static const KeyFormat* const f = new KeyFormat('n', {32});
  return *f;
}
const KeyFormat& OrphanKeyFormat() {
  static const KeyFormat* const f = new KeyFormat('o', {8, 8, 32});
  return *f;
}
const KeyFormat& RootKeyFormat() {
  static const KeyFormat* const f = new KeyFormat('r', {8});
  return *f;
}

}  // namespace zyx::iavl
