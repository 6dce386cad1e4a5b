// ASCII armor: what decodes, encoded again, decodes to the same block.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/check.h"
#include "libs/crypto/armor/armor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace armor = zyx::crypto::armor;
  auto a = armor::DecodeArmor(std::string_view(reinterpret_cast<const char*>(data), size));
  if (a.err) return 0;
  auto b = armor::DecodeArmor(armor::EncodeArmor(a.value.block_type, a.value.headers, a.value.data));
  ZYX_FUZZ_CHECK(!b.err);
  ZYX_FUZZ_CHECK(b.value.block_type == a.value.block_type);
  ZYX_FUZZ_CHECK(b.value.headers == a.value.headers);
  ZYX_FUZZ_CHECK(b.value.data == a.value.data);
  return 0;
}
