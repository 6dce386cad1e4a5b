// A peer's node information as the handshake receives it: decoded from the
// amino binary form, validated and checked for compatibility against ours,
// only ever with an error. What decodes encodes to bytes that decode to
// the same record. A listen address whose host is a name would be looked
// up (as the node does): those are not validated here, so that no run
// leaves the machine.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/consensus/vestragraph/p2p/node_info.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace p2p = zyx::vestragraph::p2p;
  p2p::DefaultNodeInfo info;
  if (info.Unmarshal(std::span<const uint8_t>(data, size))) return 0;
  std::string host = p2p::detail::removeProtocolIfDefined(info.ListenAddr);
  host = host.substr(0, host.rfind(':'));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (p2p::IPAddr::Parse(host)) static_cast<void>(info.Validate());
  static const auto* const ours = new p2p::DefaultNodeInfo(
      p2p::ProtocolVersion{7, 10, 0}, std::string(40, 'a'), "tcp://127.0.0.1:26656", "fuzz-chain", "0.32.0",
      zyx::vestragraph::types::HexBytes(std::vector<uint8_t>{0x00, 0x20, 0x30}), "ours", {});
  static_cast<void>(ours->CompatibleWith(info));
  auto bytes = info.Marshal();
  ZYX_FUZZ_CHECK(!bytes.err);
  ZYX_FUZZ_CHECK(info.Size() == static_cast<int>(bytes.value.size()));
  p2p::DefaultNodeInfo again;
  ZYX_FUZZ_CHECK(!again.Unmarshal(bytes.value));
  auto bytes2 = again.Marshal();
  ZYX_FUZZ_CHECK(!bytes2.err && bytes2.value == bytes.value);
  return 0;
}
