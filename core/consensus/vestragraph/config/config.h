// The node's configuration: the base record, whose keys stand at the top
// level of config.toml, and its eight sections, each a table of its own.
//
//   config::Config cfg = config::DefaultConfig();
//   cfg.SetRoot("/home/node/.zyxd");
//   if (auto err = cfg.ValidateBasic()) ...;   // "Error in [p2p] section: ..."
//   std::string genesis = cfg.GenesisFile();   // <root>/config/genesis.json
//
// The file itself (rendering, reading, the home layout) is in toml.h.
//
// Durations are nanosecond counts (time::Duration). The extra section holds
// the Redis password of the transaction-error store: never log it, and never
// print an ExtraConfig.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::config {

// The default moniker: the machine's host name, "anonymous" when it cannot
// be read. Read once, on first use.
const std::string& DefaultMoniker();

// `path` when it is absolute, else `root` joined with it and cleaned (the
// empty path gives the root itself).
std::string rootify(const std::string& path, const std::string& root);

// The lexical clean-up of a path: repeated separators and "." elements
// removed, ".." resolved where it can be; "" becomes ".".
std::string CleanPath(const std::string& path);

struct BaseConfig {
  // Private: nothing sets it; ChainID() returns it.
  std::string chainID{};
  std::string RootDir{};
  std::string ProxyApp = "tcp://127.0.0.1:26658";
  std::string Moniker = DefaultMoniker();
  bool FastSyncMode = true;
  std::string DBBackend = "goleveldb";
  std::string DBPath = "data";
  std::string LogLevel = "info";
  std::string LogFormat = "plain";
  std::string Genesis = "config/genesis.json";
  std::string PrivValidatorKey = "config/priv_validator_key.json";
  std::string PrivValidatorState = "data/priv_validator_state.json";
  std::string NodeKey = "config/node_key.json";
  std::string ABCI = "socket";
  std::string PrivValidatorListenAddr{};
  std::string ProfListenAddress{};
  bool FilterPeers = false;

  const std::string& ChainID() const { return chainID; }
  std::string GenesisFile() const { return rootify(Genesis, RootDir); }
  std::string PrivValidatorKeyFile() const { return rootify(PrivValidatorKey, RootDir); }
  std::string PrivValidatorStateFile() const { return rootify(PrivValidatorState, RootDir); }
  // The file of the old single-file validator format.
  std::string OldPrivValidatorFile() const { return rootify("config/priv_validator.json", RootDir); }
  std::string NodeKeyFile() const { return rootify(NodeKey, RootDir); }
  std::string DBDir() const { return rootify(DBPath, RootDir); }

  // log_format is "plain" or "json".
  errors::Error ValidateBasic() const;

  friend bool operator==(const BaseConfig&, const BaseConfig&) = default;
};

struct RPCConfig {
  std::string RootDir{};
  std::string ListenAddress = "tcp://127.0.0.1:26657";
  // Empty: cross-origin requests are not answered.
  std::vector<std::string> CORSAllowedOrigins{};
  std::vector<std::string> CORSAllowedMethods{"HEAD", "GET", "POST"};
  std::vector<std::string> CORSAllowedHeaders{"Origin", "Accept", "Content-Type", "X-Requested-With", "X-Server-Time"};
  // Empty: no gRPC server.
  std::string GRPCListenAddress{};
  int64_t GRPCMaxOpenConnections = 900;
  bool Unsafe = false;
  int64_t MaxOpenConnections = 900;
  int64_t MaxSubscriptionClients = 100;
  int64_t MaxSubscriptionsPerClient = 5;
  time::Duration TimeoutBroadcastTxCommit = 10 * time::kSecond;
  int64_t MaxBodyBytes = 1000000;
  int64_t MaxHeaderBytes = 1 << 20;
  // One JSON-RPC batch: the calls in it, the bytes of its answer (0: no cap).
  int64_t MaxBatchCalls = 1000;
  int64_t MaxBatchResponseBytes = 25000000;
  std::string TLSCertFile{};
  std::string TLSKeyFile{};

  errors::Error ValidateBasic() const;
  bool IsCorsEnabled() const { return !CORSAllowedOrigins.empty(); }
  bool IsTLSEnabled() const { return !TLSCertFile.empty() && !TLSKeyFile.empty(); }
  // The file as given when absolute, else under <root>/config.
  std::string KeyFile() const;
  std::string CertFile() const;

  friend bool operator==(const RPCConfig&, const RPCConfig&) = default;
};

// Settings of the fuzzing connection wrapper; nothing consults them.
struct FuzzConnConfig {
  int64_t Mode = 0;
  time::Duration MaxDelay = 3 * time::kSecond;
  double ProbDropRW = 0.2;
  double ProbDropConn = 0;
  double ProbSleep = 0;

  friend bool operator==(const FuzzConnConfig&, const FuzzConnConfig&) = default;
};

struct P2PConfig {
  std::string RootDir{};
  std::string ListenAddress = "tcp://0.0.0.0:26656";
  std::string ExternalAddress{};
  // Comma-separated lists of id@host:port.
  std::string Seeds{};
  std::string PersistentPeers{};
  bool UPNP = false;
  std::string AddrBook = "config/addrbook.json";
  bool AddrBookStrict = true;
  int64_t MaxNumInboundPeers = 40;
  int64_t MaxNumOutboundPeers = 10;
  std::string UnconditionalPeerIDs{};
  time::Duration PersistentPeersMaxDialPeriod{};
  time::Duration FlushThrottleTimeout = 100 * time::kMillisecond;
  int64_t MaxPacketMsgPayloadSize = 1024;
  int64_t SendRate = 5120000;  // bytes per second
  int64_t RecvRate = 5120000;
  bool PexReactor = true;
  bool SeedMode = false;
  std::string PrivatePeerIDs{};
  bool AllowDuplicateIP = false;
  // Written and read back; the connection layer keeps time-outs of its own.
  time::Duration HandshakeTimeout = 20 * time::kSecond;
  time::Duration DialTimeout = 3 * time::kSecond;
  // Test switches, not in the file: every outbound dial fails at once.
  bool TestDialFail = false;
  bool TestFuzz = false;
  std::shared_ptr<FuzzConnConfig> TestFuzzConfig = std::make_shared<FuzzConnConfig>();

  errors::Error ValidateBasic() const;
  std::string AddrBookFile() const { return rootify(AddrBook, RootDir); }

  friend bool operator==(const P2PConfig& a, const P2PConfig& b);
};

struct MempoolConfig {
  std::string RootDir{};
  bool Recheck = false;
  bool Broadcast = false;
  // Empty: no write-ahead log.
  std::string WalPath{};
  int64_t Size = 500000;
  int64_t MaxTxsBytes = 1024LL * 1024 * 1024;
  int64_t CacheSize = 1000000;
  int64_t MaxTxBytes = 1024 * 1024;

  errors::Error ValidateBasic() const;
  std::string WalDir() const { return rootify(WalPath, RootDir); }
  bool WalEnabled() const { return !WalPath.empty(); }

  friend bool operator==(const MempoolConfig&, const MempoolConfig&) = default;
};

struct FastSyncConfig {
  std::string Version = "v0";

  // "v0" or "v1".
  errors::Error ValidateBasic() const;

  friend bool operator==(const FastSyncConfig&, const FastSyncConfig&) = default;
};

struct ConsensusConfig {
  bool CreateEmptyEvents = true;
  time::Duration CreateEmptyEventsInterval = 300 * time::kMillisecond;
  time::Duration PeerGossipSleepDuration = 50 * time::kMillisecond;

  errors::Error ValidateBasic() const;
  // Whether the consensus waits for transactions before it makes an event.
  bool WaitForTxs() const { return !CreateEmptyEvents || CreateEmptyEventsInterval > time::Duration(0); }

  friend bool operator==(const ConsensusConfig&, const ConsensusConfig&) = default;
};

struct TxIndexConfig {
  // "kv" indexes; anything else ("null") turns indexing off.
  std::string Indexer = "kv";
  // Comma-separated event keys; when set it wins over IndexAllKeys.
  std::string IndexKeys{};
  bool IndexAllKeys = false;

  friend bool operator==(const TxIndexConfig&, const TxIndexConfig&) = default;
};

struct InstrumentationConfig {
  bool Prometheus = false;
  std::string PrometheusListenAddr = ":26660";
  int64_t MaxOpenConnections = 3;
  std::string Namespace = "zyx";

  errors::Error ValidateBasic() const;

  friend bool operator==(const InstrumentationConfig&, const InstrumentationConfig&) = default;
};

// Where the application records the errors of failed transactions.
struct ExtraConfig {
  bool SaveTxErr = false;
  std::string SaveTxRedisServer{};
  std::string SaveTxRedisPassword{};  // a secret: never logged

  // A switched-on store needs a server.
  errors::Error ValidateBasic() const;
  bool IsSaveTxErr() const { return SaveTxErr; }
  // (server, password).
  std::pair<std::string, std::string> SaveTxRedis() const { return {SaveTxRedisServer, SaveTxRedisPassword}; }

  friend bool operator==(const ExtraConfig&, const ExtraConfig&) = default;
};

// The whole configuration. Every section is always present; copies of a
// Config share their sections, as references do.
struct Config : BaseConfig {
  std::shared_ptr<RPCConfig> RPC = std::make_shared<RPCConfig>();
  std::shared_ptr<P2PConfig> P2P = std::make_shared<P2PConfig>();
  std::shared_ptr<MempoolConfig> Mempool = std::make_shared<MempoolConfig>();
  std::shared_ptr<FastSyncConfig> FastSync = std::make_shared<FastSyncConfig>();
  std::shared_ptr<ConsensusConfig> Consensus = std::make_shared<ConsensusConfig>();
  std::shared_ptr<TxIndexConfig> TxIndex = std::make_shared<TxIndexConfig>();
  std::shared_ptr<InstrumentationConfig> Instrumentation = std::make_shared<InstrumentationConfig>();
  std::shared_ptr<ExtraConfig> ExtraParam = std::make_shared<ExtraConfig>();

  // Sets the root directory of the base record and of the rpc, p2p and
  // mempool sections; returns the same record.
  Config& SetRoot(const std::string& root);

  // The base record's check as it is, then each section's, the first
  // failure wrapped as "Error in [<section>] section: <message>".
  errors::Error ValidateBasic() const;

  // A copy that shares no section with this one.
  Config Clone() const;

  // Compares section contents, not references.
  friend bool operator==(const Config& a, const Config& b);
};

Config DefaultConfig();

}  // namespace zyx::vestragraph::config
