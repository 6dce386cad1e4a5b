/*
 * Implements the checks, path handling, copying and comparison of the configuration record.
 * SetRoot hands the root directory to the sections that build paths, and their file getters then
 * go through rootify and CleanPath. Config::ValidateBasic runs the base check and then the
 * sections' own checks, and reports one failure with its section's name. Sections are held by
 * shared pointer, so Clone and the comparisons work on what the pointers refer to, with the nested
 * fuzz settings handled separately.
 */
#include "core/consensus/vestragraph/config/config.h"

#include <unistd.h>

#include <climits>
#include <vector>

namespace zyx::vestragraph::config {

namespace {

// Takes the key as spelled in the configuration file, so that the message names what the user has
// to edit.
errors::Error Negative(const char* key) { return errors::Error::New(std::string(key) + " can't be negative"); }

template <class Section>
bool SameSection(const std::shared_ptr<Section>& a, const std::shared_ptr<Section>& b) {
  // Two null sections are equal, and a null one differs from a present one; past this line both
  // can be dereferenced.
  if (!a || !b) return a == b;
  return *a == *b;
}

// Copies one level only: a shared pointer inside the section still refers to the same object
// afterwards. A null section stays null.
template <class Section>
std::shared_ptr<Section> CopyOf(const std::shared_ptr<Section>& s) {
  return s ? std::make_shared<Section>(*s) : nullptr;
}

}  // namespace

const std::string& DefaultMoniker() {
  static const std::string moniker = [] {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte is held back from the call and stays zero, so a name cut to fit the buffer is
    // still terminated.
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return std::string("anonymous");
    return std::string(name);
  }();
  return moniker;
}

// Works on the text alone and never looks at the disk, so symbolic links are not followed.
// Elements are collected in a stack that ".." pops: "/home/n/../../../x" pushes home and n, pops
// both, drops the third ".." at the root and gives "/x".
std::string CleanPath(const std::string& path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." already kept must not be popped by the next one, or "../../up" would shrink to
      // "up".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb above its start
      }
      continue;  // above the root is the root
    }
    parts.push_back(std::move(elem));
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  // Elements can cancel out completely: the relative path "a/.." leaves nothing and is written as
  // ".".
  return out.empty() ? "." : out;
}

// An absolute path comes back exactly as given, without cleaning. A relative one may leave the
// root through "..": "../../up" under "rel" gives "../up".
std::string rootify(const std::string& path, const std::string& root) {
  if (!path.empty() && path[0] == '/') return path;
  // Must come before the next line, where CleanPath would turn the empty path into ".".
  if (root.empty() && path.empty()) return "";
  if (root.empty()) return CleanPath(path);
  if (path.empty()) return CleanPath(root);
  return CleanPath(root + "/" + path);
}

errors::Error BaseConfig::ValidateBasic() const {
  if (LogFormat != "plain" && LogFormat != "json") {
    return errors::Error::New("unknown log_format (must be 'plain' or 'json')");
  }
  return {};
}

// Checks run in the order written and the first negative value ends them, so the order decides
// which key is reported. Zero passes.
errors::Error RPCConfig::ValidateBasic() const {
  if (GRPCMaxOpenConnections < 0) return Negative("grpc_max_open_connections");
  if (MaxOpenConnections < 0) return Negative("max_open_connections");
  if (MaxSubscriptionClients < 0) return Negative("max_subscription_clients");
  if (MaxSubscriptionsPerClient < 0) return Negative("max_subscriptions_per_client");
  if (TimeoutBroadcastTxCommit < time::Duration(0)) return Negative("timeout_broadcast_tx_commit");
  if (MaxBodyBytes < 0) return Negative("max_body_bytes");
  if (MaxHeaderBytes < 0) return Negative("max_header_bytes");
  if (MaxBatchCalls < 0) return Negative("max_batch_calls");
  if (MaxBatchResponseBytes < 0) return Negative("max_batch_response_bytes");
  return {};
}

// With no key file set the result is the config directory itself, such as "/r/config", so a
// non-empty result doesn't mean that a key exists; IsTLSEnabled answers that.
std::string RPCConfig::KeyFile() const {
  if (!TLSKeyFile.empty() && TLSKeyFile[0] == '/') return TLSKeyFile;
  return rootify(TLSKeyFile.empty() ? std::string("config") : "config/" + TLSKeyFile, RootDir);
}

std::string RPCConfig::CertFile() const {
  if (!TLSCertFile.empty() && TLSCertFile[0] == '/') return TLSCertFile;
  return rootify(TLSCertFile.empty() ? std::string("config") : "config/" + TLSCertFile, RootDir);
}

errors::Error P2PConfig::ValidateBasic() const {
  if (MaxNumInboundPeers < 0) return Negative("max_num_inbound_peers");
  if (MaxNumOutboundPeers < 0) return Negative("max_num_outbound_peers");
  if (PersistentPeersMaxDialPeriod < time::Duration(0)) return Negative("persistent_peers_max_dial_period");
  if (FlushThrottleTimeout < time::Duration(0)) return Negative("flush_throttle_timeout");
  if (MaxPacketMsgPayloadSize < 0) return Negative("max_packet_msg_payload_size");
  if (SendRate < 0) return Negative("send_rate");
  if (RecvRate < 0) return Negative("recv_rate");
  return {};
}

// Written out by hand because a defaulted comparison would compare TestFuzzConfig by address,
// making two default records unequal. A new field has to be added here, or differences in it go
// unnoticed.
bool operator==(const P2PConfig& a, const P2PConfig& b) {
  return a.RootDir == b.RootDir && a.ListenAddress == b.ListenAddress && a.ExternalAddress == b.ExternalAddress &&
         a.Seeds == b.Seeds && a.PersistentPeers == b.PersistentPeers && a.UPNP == b.UPNP && a.AddrBook == b.AddrBook &&
         a.AddrBookStrict == b.AddrBookStrict && a.MaxNumInboundPeers == b.MaxNumInboundPeers &&
         a.MaxNumOutboundPeers == b.MaxNumOutboundPeers && a.UnconditionalPeerIDs == b.UnconditionalPeerIDs &&
         a.PersistentPeersMaxDialPeriod == b.PersistentPeersMaxDialPeriod &&
         a.FlushThrottleTimeout == b.FlushThrottleTimeout && a.MaxPacketMsgPayloadSize == b.MaxPacketMsgPayloadSize &&
         a.SendRate == b.SendRate && a.RecvRate == b.RecvRate && a.PexReactor == b.PexReactor &&
         a.SeedMode == b.SeedMode && a.PrivatePeerIDs == b.PrivatePeerIDs && a.AllowDuplicateIP == b.AllowDuplicateIP &&
         a.HandshakeTimeout == b.HandshakeTimeout && a.DialTimeout == b.DialTimeout &&
         a.TestDialFail == b.TestDialFail && a.TestFuzz == b.TestFuzz &&
         SameSection(a.TestFuzzConfig, b.TestFuzzConfig);
}

errors::Error MempoolConfig::ValidateBasic() const {
  if (Size < 0) return Negative("size");
  if (MaxTxsBytes < 0) return Negative("max_txs_bytes");
  if (CacheSize < 0) return Negative("cache_size");
  if (MaxTxBytes < 0) return Negative("max_tx_bytes");
  return {};
}

// An exact match: "v2", "V0" and the empty string are all refused.
errors::Error FastSyncConfig::ValidateBasic() const {
  if (Version == "v0" || Version == "v1") return {};
  return errors::Error::New("unknown fastsync version " + Version);
}

errors::Error ConsensusConfig::ValidateBasic() const {
  if (CreateEmptyEventsInterval < time::Duration(0)) return Negative("create_empty_events_interval");
  if (PeerGossipSleepDuration < time::Duration(0)) return Negative("peer_gossip_sleep_duration");
  return {};
}

// The key has the same name as one in the rpc section; only the prefix added by
// Config::ValidateBasic tells the two messages apart.
errors::Error InstrumentationConfig::ValidateBasic() const {
  if (MaxOpenConnections < 0) return Negative("max_open_connections");
  return {};
}

errors::Error ExtraConfig::ValidateBasic() const {
  // The server is required only while the store is switched on. The password isn't checked, so a
  // server without one passes.
  if (SaveTxErr && SaveTxRedisServer.empty()) return errors::Error::New("enabled save tx error without redis");
  return {};
}

// Plain copies of a Config share their sections, so calling this on a copy also changes the root
// seen by the original's sections, while the original's own RootDir stays. Use Clone first to keep
// them apart.
Config& Config::SetRoot(const std::string& root) {
  RootDir = root;
  RPC->RootDir = root;
  P2P->RootDir = root;
  Mempool->RootDir = root;
  return *this;
}

errors::Error Config::ValidateBasic() const {
  // The qualified name is needed: Config's own ValidateBasic hides the base one, and an
  // unqualified call would recurse.
  if (auto err = BaseConfig::ValidateBasic()) return err;
  // Building the table runs all the listed checks, so each of these section pointers must be
  // non-null. The loop then returns the first failure in table order, whatever fails further down.
  const std::pair<const char*, errors::Error> sections[] = {
      {"Error in [rpc] section", RPC->ValidateBasic()},
      {"Error in [p2p] section", P2P->ValidateBasic()},
      {"Error in [mempool] section", Mempool->ValidateBasic()},
      {"Error in [fastsync] section", FastSync->ValidateBasic()},
      {"Error in [consensus] section", Consensus->ValidateBasic()},
      {"Error in [extra] section", ExtraParam->ValidateBasic()},
      {"Error in [instrumentation] section", Instrumentation->ValidateBasic()},
  };
  for (const auto& [text, err] : sections) {
    if (err) return errors::WrapPrefix(text, err);
  }
  return {};
}

Config Config::Clone() const {
  Config c;
  // Assigns only the base part; the sections follow one by one, and one left out here would keep
  // its default values in the clone.
  static_cast<BaseConfig&>(c) = static_cast<const BaseConfig&>(*this);
  c.RPC = CopyOf(RPC);
  c.P2P = CopyOf(P2P);
  // CopyOf copied just the pointer to the fuzz settings, so without this step the clone would
  // still share them.
  if (c.P2P) c.P2P->TestFuzzConfig = CopyOf(P2P->TestFuzzConfig);
  c.Mempool = CopyOf(Mempool);
  c.FastSync = CopyOf(FastSync);
  c.Consensus = CopyOf(Consensus);
  c.TxIndex = CopyOf(TxIndex);
  c.Instrumentation = CopyOf(Instrumentation);
  c.ExtraParam = CopyOf(ExtraParam);
  return c;
}

bool operator==(const Config& a, const Config& b) {
  // The casts select the base record's comparison; without them this operator would call itself.
  return static_cast<const BaseConfig&>(a) == static_cast<const BaseConfig&>(b) && SameSection(a.RPC, b.RPC) &&
         SameSection(a.P2P, b.P2P) && SameSection(a.Mempool, b.Mempool) && SameSection(a.FastSync, b.FastSync) &&
         SameSection(a.Consensus, b.Consensus) && SameSection(a.TxIndex, b.TxIndex) &&
         SameSection(a.Instrumentation, b.Instrumentation) && SameSection(a.ExtraParam, b.ExtraParam);
}

Config DefaultConfig() { return Config{}; }

}  // namespace zyx::vestragraph::config
