// ASCII armor: what decodes, encoded again, decodes to the same block type
// and data. Header values are normalised by the first round (blanks around
// them are not kept), so from then on the headers are a fixed point too, as
// long as each header line fits the reader's line buffer: a longer one comes
// in pieces, only the first of which is trimmed, so its value depends on
// where the pieces fall (the writer takes single-line texts that fit).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "libs/crypto/armor/armor.h"
#include "libs/crypto/armor/line_reader.h"

namespace {

namespace armor = zyx::crypto::armor;

zyx::errors::Result<armor::Armored> Again(const armor::Armored& a) {
  return armor::DecodeArmor(armor::EncodeArmor(a.block_type, a.headers, a.data));
}

// Whether every header line the writer makes fits the reader's buffer whole.
bool HeaderLinesFit(const armor::Headers& headers) {
  for (const auto& [key, value] : headers) {
    if (key.size() + 2 + value.size() > zyx::crypto::armor::internal::kLineBufferSize - 1) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = armor::DecodeArmor(std::string_view(reinterpret_cast<const char*>(data), size));
  if (a.err) return 0;
  auto b = Again(a.value);
  ZYX_FUZZ_CHECK(!b.err);
  ZYX_FUZZ_CHECK(b.value.block_type == a.value.block_type);
  ZYX_FUZZ_CHECK(b.value.data == a.value.data);
  if (!HeaderLinesFit(b.value.headers)) return 0;
  auto c = Again(b.value);
  ZYX_FUZZ_CHECK(!c.err);
  ZYX_FUZZ_CHECK(c.value.headers == b.value.headers);
  return 0;
}
