// Bech32 text: what decodes encodes back to the same text in lower case, and
// the byte form converts back to the same groups.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.h"
#include "libs/bech32/bech32.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace bech32 = zyx::bech32;
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto d = bech32::Decode(text);
  if (d.err) return 0;
  auto enc = bech32::Encode(d.value.hrp, d.value.data);
  ZYX_FUZZ_CHECK(!enc.err);
  std::string lower = text;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  ZYX_FUZZ_CHECK(enc.value == lower);
  auto bytes = bech32::DecodeAndConvert(text);
  if (bytes.err) return 0;
  auto round = bech32::ConvertAndEncode(bytes.value.hrp, bytes.value.data);
  ZYX_FUZZ_CHECK(!round.err);
  auto back = bech32::DecodeAndConvert(round.value);
  ZYX_FUZZ_CHECK(!back.err && back.value.data == bytes.value.data && back.value.hrp == bytes.value.hrp);
  return 0;
}
