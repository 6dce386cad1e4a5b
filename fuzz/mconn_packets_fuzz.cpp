// A multiplexed-connection packet as the peer's side of the secret
// connection delivers it: decoded from its length-prefixed amino form with
// the connection codec, only ever with an error. A packet that decodes
// encodes to bytes that decode to a packet that encodes the same.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "libs/amino/amino.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace conn = zyx::vestragraph::p2p::conn;
  const auto& cdc = conn::Cdc();
  std::shared_ptr<conn::Packet> pkt;
  if (cdc.UnmarshalBinaryLengthPrefixed(std::span<const uint8_t>(data, size), &pkt)) return 0;
  ZYX_FUZZ_CHECK(pkt != nullptr);
  auto bytes = cdc.MarshalBinaryLengthPrefixed(pkt);
  ZYX_FUZZ_CHECK(!bytes.err);
  std::shared_ptr<conn::Packet> again;
  ZYX_FUZZ_CHECK(!cdc.UnmarshalBinaryLengthPrefixed(bytes.value, &again));
  auto bytes2 = cdc.MarshalBinaryLengthPrefixed(again);
  ZYX_FUZZ_CHECK(!bytes2.err && bytes2.value == bytes.value);
  return 0;
}
