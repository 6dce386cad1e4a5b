// RLP as a peer or a signed transaction carries it: decoding refuses every
// non-canonical form, so whatever decodes encodes back to the very input,
// and a string's integer reading agrees with its bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz/check.h"
#include "libs/ethereum/rlp.h"

namespace {

namespace rlp = zyx::ethereum::rlp;

void CheckValue(const rlp::Value& v) {
  if (v.is_list) {
    for (const auto& item : v.items) CheckValue(item);
    return;
  }
  auto n = v.Uint64();
  if (n.err) return;
  ZYX_FUZZ_CHECK(rlp::EncodeUint(n.value) == rlp::EncodeBytes(v.bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  auto v = rlp::Decode(input);
  if (v.err) return 0;
  const rlp::Bytes again = v.value.Encode();
  ZYX_FUZZ_CHECK(again.size() == size && std::equal(again.begin(), again.end(), data));
  CheckValue(v.value);
  return 0;
}
