/*
 * Tests the configuration record from its defaults to its validation messages. Most tests start
 * from DefaultConfig, change a few values through the section pointers and look at derived paths,
 * flags or error text. An error converts to true on failure, so EXPECT_FALSE on ValidateBasic
 * means that the record was accepted. Several cases set two faults at once to pin down which is
 * reported first.
 */
#include "core/consensus/vestragraph/config/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <functional>

namespace zyx::vestragraph::config {
namespace {

TEST(DefaultConfig, HoldsTheDefaults) {
  Config c = DefaultConfig();
  EXPECT_EQ(c.ProxyApp, "tcp://127.0.0.1:26658");
  // Reads the host name the same way as DefaultMoniker, so the expected value follows the machine
  // that runs the test.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(c.Moniker, host[0] ? std::string(host) : "anonymous");
  EXPECT_EQ(c.Genesis, "config/genesis.json");
  EXPECT_EQ(c.PrivValidatorState, "data/priv_validator_state.json");
  EXPECT_EQ(c.RPC->CORSAllowedMethods, (std::vector<std::string>{"HEAD", "GET", "POST"}));
  EXPECT_TRUE(c.RPC->CORSAllowedOrigins.empty());
  EXPECT_EQ(c.RPC->TimeoutBroadcastTxCommit, 10 * time::kSecond);
  EXPECT_EQ(c.P2P->FlushThrottleTimeout, 100 * time::kMillisecond);
  EXPECT_EQ(c.P2P->TestFuzzConfig->ProbDropRW, 0.2);
  EXPECT_EQ(c.P2P->TestFuzzConfig->MaxDelay, 3 * time::kSecond);
  // 1024 * 1024 * 1024, one gibibyte.
  EXPECT_EQ(c.Mempool->MaxTxsBytes, 1073741824);
  EXPECT_EQ(c.Instrumentation->Namespace, "zyx");
  EXPECT_FALSE(c.ValidateBasic());
  // Sections are always present and never shared between two defaults.
  Config d = DefaultConfig();
  // Distinct section objects with equal contents: the pointers differ, yet the records compare
  // equal on the next line because the comparison looks through them.
  EXPECT_NE(c.RPC.get(), d.RPC.get());
  EXPECT_EQ(c, d);
}

TEST(DefaultConfig, CloneSharesNoSection) {
  Config c = DefaultConfig();
  Config copy = c;  // a copy shares its sections, as references do
  // Written through the copy and seen through the original, since both hold the same RPC section.
  copy.RPC->Unsafe = true;
  EXPECT_TRUE(c.RPC->Unsafe);
  Config clone = c.Clone();
  clone.RPC->Unsafe = false;
  // The nested fuzz settings are a second level of sharing, which a clone that copied only the
  // sections would miss.
  clone.P2P->TestFuzzConfig->Mode = 1;
  EXPECT_TRUE(c.RPC->Unsafe);
  EXPECT_EQ(c.P2P->TestFuzzConfig->Mode, 0);
}

// Relative defaults are joined to the new root when a getter is called, not when the root is set,
// so the WalPath assigned after SetRoot still lands under "/home/n".
TEST(Config, SetRootReachesTheSectionsThatCarryOne) {
  Config c = DefaultConfig();
  c.SetRoot("/home/n");
  EXPECT_EQ(c.RootDir, "/home/n");
  EXPECT_EQ(c.RPC->RootDir, "/home/n");
  EXPECT_EQ(c.P2P->RootDir, "/home/n");
  EXPECT_EQ(c.Mempool->RootDir, "/home/n");
  EXPECT_EQ(c.GenesisFile(), "/home/n/config/genesis.json");
  EXPECT_EQ(c.PrivValidatorKeyFile(), "/home/n/config/priv_validator_key.json");
  EXPECT_EQ(c.PrivValidatorStateFile(), "/home/n/data/priv_validator_state.json");
  EXPECT_EQ(c.NodeKeyFile(), "/home/n/config/node_key.json");
  EXPECT_EQ(c.OldPrivValidatorFile(), "/home/n/config/priv_validator.json");
  EXPECT_EQ(c.DBDir(), "/home/n/data");
  EXPECT_EQ(c.P2P->AddrBookFile(), "/home/n/config/addrbook.json");
  // An empty WalPath resolves to the root itself, so WalDir alone can't tell whether the log is
  // on; WalEnabled can.
  EXPECT_EQ(c.Mempool->WalDir(), "/home/n");
  EXPECT_FALSE(c.Mempool->WalEnabled());
  c.Mempool->WalPath = "data/mempool.wal";
  EXPECT_EQ(c.Mempool->WalDir(), "/home/n/data/mempool.wal");
  EXPECT_TRUE(c.Mempool->WalEnabled());
  EXPECT_EQ(c.ChainID(), "");
}

// Covers absolute paths, empty parts and ".." on both sides of the root. In "../../../x" under
// "/home/n" two steps use up the root's elements and the third has no effect, giving "/x". Under
// the relative root "rel", "../../up" uses up one element and keeps the other "..", giving
// "../up".
TEST(Config, Rootify) {
  struct Case {
    std::string path, root, want;
  } cases[] = {
      {"/var/db", "/home/n", "/var/db"},
      {"/var/db", "", "/var/db"},
      {"data", "/home/n", "/home/n/data"},
      {"", "/home/n", "/home/n"},
      {"./a//b/../c/", "/home/n/", "/home/n/a/c"},
      {"../../../x", "/home/n", "/x"},
      {"data", "rel/root", "rel/root/data"},
      {"../up", "rel", "up"},
      {"../../up", "rel", "../up"},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(rootify(c.path, c.root), c.want) << c.path << " under " << c.root;
}

// Starts with both names empty, where the getters return the config directory and TLS counts as
// off. Then it sets one relative and one absolute name, to show that only the relative one is
// placed under the root.
TEST(Config, TLSFilesAndFlags) {
  Config c = DefaultConfig();
  c.SetRoot("/r");
  EXPECT_EQ(c.RPC->KeyFile(), "/r/config");
  EXPECT_EQ(c.RPC->CertFile(), "/r/config");
  EXPECT_FALSE(c.RPC->IsTLSEnabled());
  c.RPC->TLSKeyFile = "key.pem";
  c.RPC->TLSCertFile = "/etc/cert.pem";
  EXPECT_EQ(c.RPC->KeyFile(), "/r/config/key.pem");
  EXPECT_EQ(c.RPC->CertFile(), "/etc/cert.pem");
  EXPECT_TRUE(c.RPC->IsTLSEnabled());
  EXPECT_FALSE(c.RPC->IsCorsEnabled());
  c.RPC->CORSAllowedOrigins = {"*"};
  EXPECT_TRUE(c.RPC->IsCorsEnabled());
}

TEST(Config, WaitForTxs) {
  ConsensusConfig c;
  // Empty events are on by default, so it is the positive interval alone that makes this true.
  EXPECT_TRUE(c.WaitForTxs());  // 300ms
  c.CreateEmptyEventsInterval = time::Duration(0);
  EXPECT_FALSE(c.WaitForTxs());
  // With empty events off the answer is true even though the interval is still zero.
  c.CreateEmptyEvents = false;
  EXPECT_TRUE(c.WaitForTxs());
}

TEST(Config, ExtraSaveTxRedis) {
  ExtraConfig e;
  e.SaveTxErr = true;
  e.SaveTxRedisServer = "127.0.0.1:6379";
  e.SaveTxRedisPassword = "pw";
  EXPECT_TRUE(e.IsSaveTxErr());
  EXPECT_EQ(e.SaveTxRedis(), (std::pair<std::string, std::string>{"127.0.0.1:6379", "pw"}));
}

// Each case breaks one value and expects the whole record's error text.
TEST(Config, ValidationErrorsCarryTheirSection) {
  using Mutate = std::function<void(Config&)>;
  // The mutate function receives a fresh default record, so cases can't affect each other; want is
  // the complete message, prefix included.
  struct Case {
    const char* name;
    Mutate mutate;
    const char* want;
  } cases[] = {
      {"log format beats a bad section",
       [](Config& c) {
         // Both values are wrong, but the base check returns before any section is looked at, so
         // the message has no section prefix.
         c.LogFormat = "text";
         c.P2P->MaxNumInboundPeers = -1;
       },
       "unknown log_format (must be 'plain' or 'json')"},
      {"rpc max_open_connections", [](Config& c) { c.RPC->MaxOpenConnections = -1; },
       "Error in [rpc] section: max_open_connections can't be negative"},
      {"instrumentation max_open_connections", [](Config& c) { c.Instrumentation->MaxOpenConnections = -1; },
       "Error in [instrumentation] section: max_open_connections can't be negative"},
      {"rpc grpc", [](Config& c) { c.RPC->GRPCMaxOpenConnections = -1; },
       "Error in [rpc] section: grpc_max_open_connections can't be negative"},
      {"rpc timeout", [](Config& c) { c.RPC->TimeoutBroadcastTxCommit = time::Duration(-1); },
       "Error in [rpc] section: timeout_broadcast_tx_commit can't be negative"},
      {"rpc header", [](Config& c) { c.RPC->MaxHeaderBytes = -1; },
       "Error in [rpc] section: max_header_bytes can't be negative"},
      {"rpc batch calls", [](Config& c) { c.RPC->MaxBatchCalls = -1; },
       "Error in [rpc] section: max_batch_calls can't be negative"},
      {"rpc batch answer", [](Config& c) { c.RPC->MaxBatchResponseBytes = -1; },
       "Error in [rpc] section: max_batch_response_bytes can't be negative"},
      {"rpc first failure in table order",
       [](Config& c) {
         // Set first but checked later: max_subscription_clients comes before max_body_bytes in
         // RPCConfig::ValidateBasic, so it is the one reported.
         c.RPC->MaxBodyBytes = -1;
         c.RPC->MaxSubscriptionClients = -1;
       },
       "Error in [rpc] section: max_subscription_clients can't be negative"},
      {"p2p inbound", [](Config& c) { c.P2P->MaxNumInboundPeers = -1; },
       "Error in [p2p] section: max_num_inbound_peers can't be negative"},
      {"p2p dial period", [](Config& c) { c.P2P->PersistentPeersMaxDialPeriod = time::Duration(-5); },
       "Error in [p2p] section: persistent_peers_max_dial_period can't be negative"},
      {"p2p recv", [](Config& c) { c.P2P->RecvRate = -1; }, "Error in [p2p] section: recv_rate can't be negative"},
      {"mempool size", [](Config& c) { c.Mempool->Size = -1; }, "Error in [mempool] section: size can't be negative"},
      {"mempool tx bytes", [](Config& c) { c.Mempool->MaxTxBytes = -1; },
       "Error in [mempool] section: max_tx_bytes can't be negative"},
      {"fastsync v2", [](Config& c) { c.FastSync->Version = "v2"; },
       "Error in [fastsync] section: unknown fastsync version v2"},
      {"consensus gossip", [](Config& c) { c.Consensus->PeerGossipSleepDuration = time::Duration(-1); },
       "Error in [consensus] section: peer_gossip_sleep_duration can't be negative"},
      {"extra without redis", [](Config& c) { c.ExtraParam->SaveTxErr = true; },
       "Error in [extra] section: enabled save tx error without redis"},
      {"extra before instrumentation",
       [](Config& c) {
         // Here the order of the section table decides: extra stands ahead of instrumentation.
         c.ExtraParam->SaveTxErr = true;
         c.Instrumentation->MaxOpenConnections = -1;
       },
       "Error in [extra] section: enabled save tx error without redis"},
      {"p2p before mempool",
       [](Config& c) {
         // The mempool fault is set first, yet p2p stands earlier in the table and wins.
         c.Mempool->CacheSize = -1;
         c.P2P->SendRate = -1;
       },
       "Error in [p2p] section: send_rate can't be negative"},
  };
  for (const auto& tc : cases) {
    Config c = DefaultConfig();
    tc.mutate(c);
    // This has to be a Clone. A plain copy would share the sections, and the comparison below
    // would then hold a section against itself and miss a change made by validation.
    const Config before = c.Clone();
    auto err = c.ValidateBasic();
    // Stops the test at once when no error came back, since the next line reads the error's text.
    ASSERT_TRUE(err) << tc.name;
    EXPECT_EQ(err.Text(), tc.want) << tc.name;
    EXPECT_EQ(c, before) << tc.name << ": validation changed the record";
  }
}

// The accepting side of the rules: the second permitted log format and fast-sync version, a
// switched-on error store with a server, and zero as a limit.
TEST(Config, ValidatePassesWithAcceptedValues) {
  Config c = DefaultConfig();
  c.LogFormat = "json";
  c.FastSync->Version = "v1";
  c.ExtraParam->SaveTxErr = true;
  c.ExtraParam->SaveTxRedisServer = "127.0.0.1:6379";
  // Passes with the password still empty; adding one below makes no difference to the check.
  EXPECT_FALSE(c.ValidateBasic());
  c.ExtraParam->SaveTxRedisPassword = "secret";
  EXPECT_FALSE(c.ValidateBasic());
  c.TxIndex->Indexer = "anything";  // the tx_index section is not checked
  // Zero is the lowest value the check lets through.
  c.RPC->MaxOpenConnections = 0;
  EXPECT_FALSE(c.ValidateBasic());
}

// The prefix belongs to the wrapping error only. Its cause keeps the section's own message, the
// same text that a direct call to the section's ValidateBasic gives.
TEST(Config, SectionErrorIsTheWrappedCause) {
  Config c = DefaultConfig();
  c.P2P->MaxNumOutboundPeers = -3;
  auto err = c.ValidateBasic();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Cause().Text(), "max_num_outbound_peers can't be negative");
  EXPECT_EQ(c.P2P->ValidateBasic().Text(), "max_num_outbound_peers can't be negative");
}

}  // namespace
}  // namespace zyx::vestragraph::config
