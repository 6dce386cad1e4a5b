// ASCII armor: what decodes, encoded again, decodes to the same block type
// and data; header values are normalised by the first round (blanks around
// them are not kept), so from then on the whole block is a fixed point.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "libs/crypto/armor/armor.h"

namespace {

namespace armor = zyx::crypto::armor;

zyx::errors::Result<armor::Armored> Again(const armor::Armored& a) {
  return armor::DecodeArmor(armor::EncodeArmor(a.block_type, a.headers, a.data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto a = armor::DecodeArmor(std::string_view(reinterpret_cast<const char*>(data), size));
  if (a.err) return 0;
  auto b = Again(a.value);
  ZYX_FUZZ_CHECK(!b.err);
  ZYX_FUZZ_CHECK(b.value.block_type == a.value.block_type);
  ZYX_FUZZ_CHECK(b.value.data == a.value.data);
  auto c = Again(b.value);
  ZYX_FUZZ_CHECK(!c.err);
  ZYX_FUZZ_CHECK(c.value.headers == b.value.headers);
  return 0;
}
