// What a node says about itself: protocol versions, ID, listen address,
// network, software version, channels, moniker and two further facts. Peers
// exchange it on connecting and check each other's with Validate and
// CompatibleWith; the node's RPC answers carry it.
//
//   p2p::DefaultNodeInfo info{p2p::NewProtocolVersion(7, 10, 0), key.ID(), "tcp://0.0.0.0:26656",
//                             chainID, version, {0x40, 0x20}, moniker, {"on", rpcAddr}};
//   if (auto err = info.Validate()) return err;
//   auto text = amino::json::MarshalJSON(p2p::Cdc(), info);   // the JSON form
//
// JSON (amino, through the layer's codec): every key present, the versions
// quoted, "channels" as upper-case hex. Binary: the amino bare form without a
// type prefix.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::p2p {

// Most channels a node may list.
inline constexpr size_t kMaxNumChannels = 16;
// Longest node information accepted in the handshake (bytes).
inline constexpr int64_t kMaxNodeInfoSize = 10240;

struct ProtocolVersion {
  uint64_t P2P = 0;
  uint64_t Block = 0;
  uint64_t App = 0;

  ZYX_RECORD(ProtocolVersion, "p2p.ProtocolVersion", ZYX_F(P2P, "p2p"), ZYX_F(Block, "block"), ZYX_F(App, "app"));
};

ProtocolVersion NewProtocolVersion(uint64_t p2p, uint64_t block, uint64_t app);

struct DefaultNodeInfoOther {
  std::string TxIndex;     // "on", "off" or empty
  std::string RPCAddress;  // the node's RPC listen address

  ZYX_RECORD(DefaultNodeInfoOther, "p2p.DefaultNodeInfoOther", ZYX_F(TxIndex, "tx_index"),
             ZYX_F(RPCAddress, "rpc_address"));
};

class NodeInfo {
 public:
  virtual ~NodeInfo() = default;
  virtual errors::Error CompatibleWith(const NodeInfo& other) const = 0;
  virtual p2p::ID ID() const = 0;
  // The listen address with the ID; the parser's error unchanged.
  virtual errors::Result<p2p::NetAddress> NetAddress() const = 0;
  virtual errors::Error Validate() const = 0;
};

struct DefaultNodeInfo final : NodeInfo {
  p2p::ProtocolVersion ProtocolVersion;
  p2p::ID DefaultNodeID;
  std::string ListenAddr;
  std::string Network;
  std::string Version;
  types::HexBytes Channels;
  std::string Moniker;
  DefaultNodeInfoOther Other;

  DefaultNodeInfo() = default;
  DefaultNodeInfo(p2p::ProtocolVersion pv, p2p::ID id, std::string listenAddr, std::string network, std::string version,
                  types::HexBytes channels, std::string moniker, DefaultNodeInfoOther other)
      : ProtocolVersion(pv),
        DefaultNodeID(std::move(id)),
        ListenAddr(std::move(listenAddr)),
        Network(std::move(network)),
        Version(std::move(version)),
        Channels(std::move(channels)),
        Moniker(std::move(moniker)),
        Other(std::move(other)) {}

  p2p::ID ID() const override { return DefaultNodeID; }
  errors::Result<p2p::NetAddress> NetAddress() const override;
  // The first failing check: listen address, version, channel count,
  // duplicate channel, moniker, tx_index, RPC address.
  errors::Error Validate() const override;
  // Same block protocol, same network, and a common channel unless we list
  // none.
  errors::Error CompatibleWith(const NodeInfo& other) const override;

  // The amino binary form on the layer's codec (no type prefix).
  errors::Result<std::vector<uint8_t>> Marshal() const;
  int Size() const;
  // Copies as much of the binary form as fits; the count, or -1 and the
  // encoding error.
  errors::Result<int> MarshalTo(std::span<uint8_t> buf) const;
  errors::Error Unmarshal(std::span<const uint8_t> bz);

  ZYX_RECORD(DefaultNodeInfo, "p2p.DefaultNodeInfo", ZYX_F(ProtocolVersion, "protocol_version"),
             ZYX_F(DefaultNodeID, "id"), ZYX_F(ListenAddr, "listen_addr"), ZYX_F(Network, "network"),
             ZYX_F(Version, "version"), ZYX_F(Channels, "channels"), ZYX_F(Moniker, "moniker"), ZYX_F(Other, "other"));
};

}  // namespace zyx::vestragraph::p2p
