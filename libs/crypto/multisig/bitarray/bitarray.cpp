/*
 * Packs bits into bytes and converts them to display text, JSON and a compact binary form. Size is
 * derived from the byte count and ExtraBitsStored, and the loops over bits take their bound from
 * it, while GetIndex and SetIndex also check the byte vector because the claimed size can exceed
 * it. JSON is parsed through one shared compiled pattern, built on first use or earlier by the
 * start-up call.
 */
#include "libs/crypto/multisig/bitarray/bitarray.h"

#include <re2/re2.h>

#include <algorithm>
#include <mutex>

#include "libs/format/format.h"

namespace zyx::crypto::multisig::bitarray {
namespace {

constexpr const char* kPattern = R"re(\A"([_x]*)"\z)re";

const RE2* g_pattern = nullptr;

const RE2& Pattern() {
  // Going through the registration on each call makes parsing work even when the start-up step was
  // not run; after the first time it costs only the once_flag check.
  RegisterPattern();
  return *g_pattern;
}

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last: 200
// becomes 0xC8 0x01.
void AppendUvarint(std::vector<uint8_t>& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

void RegisterPattern() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto* re = new RE2(kPattern);
    // An exception leaves the once_flag unset, so a later call tries again, and g_pattern is
    // assigned only after a successful compile.
    if (!re->ok()) throw errors::Panic(std::string("bitarray: bad pattern: ") + re->error());
    g_pattern = re;
  });
}

std::shared_ptr<CompactBitArray> NewCompactBitArray(int64_t n) {
  if (n <= 0) return nullptr;
  auto ba = std::make_shared<CompactBitArray>();
  ba->ExtraBitsStored = static_cast<uint8_t>(n % 8);
  // Rounds up to whole bytes: 10 bits take 2 bytes with 2 extra bits, and 8 bits take 1 byte with
  // 0 extra.
  ba->Elems.assign(static_cast<size_t>((n + 7) / 8), 0);
  return ba;
}

int64_t CompactBitArray::Size() const {
  const int64_t len = static_cast<int64_t>(Elems.size());
  if (ExtraBitsStored == 0) return len * 8;
  return (len - 1) * 8 + ExtraBitsStored;
}

bool CompactBitArray::SizeWithinBytes() const { return Size() <= static_cast<int64_t>(Elems.size()) * 8; }

bool CompactBitArray::GetIndex(int64_t i) const {
  // The second bound matters when ExtraBitsStored is 9 or more: one byte with 200 extra bits has
  // Size 200, yet index 8 would already read past the vector.
  if (i < 0 || i >= Size() || static_cast<uint64_t>(i / 8) >= Elems.size()) return false;
  return (Elems[static_cast<size_t>(i / 8)] & (uint8_t{1} << (7 - i % 8))) != 0;
}

bool CompactBitArray::SetIndex(int64_t i, bool v) {
  if (i < 0 || i >= Size() || static_cast<uint64_t>(i / 8) >= Elems.size()) return false;
  const uint8_t mask = static_cast<uint8_t>(uint8_t{1} << (7 - i % 8));
  auto& b = Elems[static_cast<size_t>(i / 8)];
  b = v ? static_cast<uint8_t>(b | mask) : static_cast<uint8_t>(b & ~mask);
  return true;
}

int64_t CompactBitArray::NumTrueBitsBefore(int64_t index) const {
  int64_t n = 0;
  // Capping at the bits actually held skips positions that would read as clear anyway. A negative
  // index or Size gives no iterations and a count of 0.
  const int64_t end = std::min<int64_t>({index, Size(), static_cast<int64_t>(Elems.size()) * 8});
  for (int64_t i = 0; i < end; ++i) n += GetIndex(i) ? 1 : 0;
  return n;
}

std::string CompactBitArray::StringIndented(std::string_view indent) const {
  std::vector<std::string> lines;
  std::string cur;
  const int64_t size = Size();
  for (int64_t i = 0; i < size; ++i) {
    cur += GetIndex(i) ? 'x' : '_';
    // The line is cut before the indents are added, so the indents due at bit 99 open the next
    // line. With the one that joins the lines, three indents stand between bits 99 and 100.
    if (i % 100 == 99) {
      lines.push_back(std::move(cur));
      cur.clear();
    }
    if (i % 10 == 9) cur += indent;
    if (i % 50 == 49) cur += indent;
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += indent;
    joined += lines[i];
  }
  return format::Sprintf("BA{%v:%v}", size, joined);
}

std::string CompactBitArray::MarshalJSON() const {
  std::string out = "\"";
  const int64_t size = Size();
  for (int64_t i = 0; i < size; ++i) out += GetIndex(i) ? 'x' : '_';
  out += '"';
  return out;
}

errors::Error CompactBitArray::UnmarshalJSON(std::string_view text) {
  if (text == "null") {
    ExtraBitsStored = 0;
    Elems.clear();
    return {};
  }
  std::string bits;
  // The match runs before any member is written, which keeps the array unchanged on an error. The
  // captured group is the text between the quotes.
  if (!RE2::FullMatch(re2::StringPiece(text.data(), text.size()), Pattern(), &bits)) {
    return format::Errorf(
        "bitArray in JSON should be a string of format %q but got %s", std::string(kPattern), std::string(text));
  }
  // An empty JSON string yields a null pointer here and ends as the same zero-sized array that
  // "null" gives.
  auto ba = NewCompactBitArray(static_cast<int64_t>(bits.size()));
  if (!ba) {
    ExtraBitsStored = 0;
    Elems.clear();
    return {};
  }
  for (size_t i = 0; i < bits.size(); ++i) {
    // New arrays start with all bits clear, so only x needs a write.
    if (bits[i] == 'x') ba->SetIndex(static_cast<int64_t>(i), true);
  }
  *this = std::move(*ba);
  return {};
}

std::vector<uint8_t> CompactBitArray::CompactMarshal() const {
  const int64_t size = Size();
  // Returning early also keeps a negative Size, such as -5, from being cast to a huge unsigned
  // length.
  if (size <= 0) return {'n', 'u', 'l', 'l'};
  std::vector<uint8_t> out;
  AppendUvarint(out, static_cast<uint64_t>(size));
  out.insert(out.end(), Elems.begin(), Elems.end());
  return out;
}

}  // namespace zyx::crypto::multisig::bitarray
