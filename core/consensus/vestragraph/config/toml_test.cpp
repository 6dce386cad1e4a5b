/*
 * Checks that a rendered configuration has a fixed shape, survives a round trip through text, and
 * lands on disk with the right modes. KeyOrder is the expected layout, and Lines reduces the text
 * to its headers and assignments so that layout and exact forms can be compared. Mutated supplies
 * values that differ from the defaults and need escaping. Read-back tests parse into a record that
 * starts out different from the expected one, so a key that is lost in writing or reading shows up
 * as an inequality. The disk tests work in temporary directories and look at content, permission
 * bits and the failure path.
 */
#include "core/consensus/vestragraph/config/toml.h"
#include "libs/testsupport/testsupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <toml++/toml.h>

namespace zyx::vestragraph::config {
namespace {

using ::zyx::testsupport::TempDir;

namespace fs = std::filesystem;

// Binary mode and a whole-buffer copy keep every byte, so the comparisons with RenderConfigFile
// are exact, line ends included.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

mode_t ModeOf(const std::string& path) {
  // Zero-filled first, because a failed stat only records an expectation failure and the function
  // still returns; the mode is then 0.
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits, so
  // a directory can be compared with plain 0700.
  return st.st_mode & 07777;
}

// The keys of each table, in the order the file must hold them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& KeyOrder() {
  // The empty name stands for the keys above the first table header. It has to stay the first
  // entry, since the size check in the key test reads the top-level keys from position 0.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> order = {
      {"",
       {"proxy_app", "moniker", "fast_sync", "db_backend", "db_dir", "log_level", "log_format", "genesis_file",
        "priv_validator_key_file", "priv_validator_state_file", "priv_validator_laddr", "node_key_file", "abci",
        "prof_laddr", "filter_peers"}},
      {"rpc",
       {"laddr", "cors_allowed_origins", "cors_allowed_methods", "cors_allowed_headers", "grpc_laddr",
        "grpc_max_open_connections", "unsafe", "max_open_connections", "max_subscription_clients",
        "max_subscriptions_per_client", "timeout_broadcast_tx_commit", "max_body_bytes", "max_header_bytes",
        "max_batch_calls", "max_batch_response_bytes", "tls_cert_file", "tls_key_file"}},
      {"p2p",
       {"laddr",
        "external_address",
        "seeds",
        "persistent_peers",
        "upnp",
        "addr_book_file",
        "addr_book_strict",
        "max_num_inbound_peers",
        "max_num_outbound_peers",
        "unconditional_peer_ids",
        "persistent_peers_max_dial_period",
        "flush_throttle_timeout",
        "max_packet_msg_payload_size",
        "send_rate",
        "recv_rate",
        "pex",
        "seed_mode",
        "private_peer_ids",
        "allow_duplicate_ip",
        "handshake_timeout",
        "dial_timeout"}},
      {"mempool", {"recheck", "broadcast", "wal_dir", "size", "max_txs_bytes", "cache_size", "max_tx_bytes"}},
      {"fastsync", {"version"}},
      {"consensus", {"create_empty_events", "create_empty_events_interval", "peer_gossip_sleep_duration"}},
      {"tx_index", {"indexer", "index_keys", "index_all_keys"}},
      {"instrumentation", {"prometheus", "prometheus_listen_addr", "max_open_connections", "namespace"}},
      {"extra", {"save_tx_err", "save_tx_redis", "save_tx_redis_password"}},
  };
  return order;
}

// The non-comment lines of the file: "[table]" or "key = value".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Only a '#' in the first column marks a comment. A value holding a raw line break would be
    // split here into extra lines, which the line count comparison relies on.
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

// Every value of the file changed from its default, with texts that need
// escaping; the keys kept out of the file keep their defaults.
Config Mutated() {
  Config c = DefaultConfig();
  c.ProxyApp = "unix:///tmp/app.sock";
  // Written without escapes, the quote would end the string and the next lines would set a key and
  // open a table. The backslash at the end would also escape the closing quote.
  c.Moniker = "evil\"\nunsafe = true\n[rpc]\n#'\\";
  c.FastSyncMode = false;
  c.DBBackend = "memdb";
  c.DBPath = "d'b<dir>&x=y\\\"";
  c.LogLevel = "main:info,state:info,*:error";
  c.LogFormat = "json";
  c.Genesis = "/abs/gen'esis.json";
  c.PrivValidatorKey = "k\x01\x7f.json";
  c.PrivValidatorState =
      "st\xC2\xA0\xE2\x80\xA8"
      "ate \xF0\x9F\x98\x80 \xF3\xB0\x80\x80.json";  // nbsp, U+2028, emoji, plane 15
  c.NodeKey = "nk\tey.json";
  c.ABCI = "grpc";
  c.PrivValidatorListenAddr = "tcp://127.0.0.1:1\r\n";
  c.ProfListenAddress = "localhost:6060\x1b";
  c.FilterPeers = true;
  c.RPC->ListenAddress = "tcp://0.0.0.0:1";
  c.RPC->CORSAllowedOrigins = {"*", "a\"b", "c\nd"};
  // An empty list must replace the three default methods when read back, not leave them standing.
  c.RPC->CORSAllowedMethods = {};
  c.RPC->CORSAllowedHeaders = {"X"};
  c.RPC->GRPCListenAddress = "tcp://0.0.0.0:2";
  c.RPC->GRPCMaxOpenConnections = 1;
  c.RPC->Unsafe = true;
  c.RPC->MaxOpenConnections = 2;
  c.RPC->MaxSubscriptionClients = 3;
  c.RPC->MaxSubscriptionsPerClient = 4;
  // Ninety seconds, a duration text with two units.
  c.RPC->TimeoutBroadcastTxCommit = time::kMinute + 30 * time::kSecond;
  c.RPC->MaxBodyBytes = 5;
  c.RPC->MaxHeaderBytes = 6;
  c.RPC->TLSCertFile = "c.pem";
  c.RPC->TLSKeyFile = "k.pem";
  c.P2P->ListenAddress = "tcp://0.0.0.0:3";
  c.P2P->ExternalAddress = "1.2.3.4:5";
  c.P2P->Seeds = "id@a:1,id@b:2";
  c.P2P->PersistentPeers = "id@c:3";
  c.P2P->UPNP = true;
  c.P2P->AddrBook = "book's.json";
  c.P2P->AddrBookStrict = false;
  c.P2P->MaxNumInboundPeers = 7;
  c.P2P->MaxNumOutboundPeers = 8;
  c.P2P->UnconditionalPeerIDs = "u1,u2";
  // 1.5 milliseconds, so the duration text needs a fraction to read back exactly.
  c.P2P->PersistentPeersMaxDialPeriod = 1500 * time::kMicrosecond;
  // One nanosecond, the smallest step: any rounding in the text would turn it into zero.
  c.P2P->FlushThrottleTimeout = time::Duration(1);
  c.P2P->MaxPacketMsgPayloadSize = 9;
  c.P2P->SendRate = 10;
  c.P2P->RecvRate = 11;
  c.P2P->PexReactor = false;
  c.P2P->SeedMode = true;
  c.P2P->PrivatePeerIDs = "p1";
  c.P2P->AllowDuplicateIP = true;
  c.P2P->HandshakeTimeout = 2 * time::kHour + 3 * time::kMillisecond;
  // A negative duration, so the sign has to survive the text form too.
  c.P2P->DialTimeout = time::Duration(-4 * time::kSecond.Nanoseconds());
  c.Mempool->Recheck = true;
  c.Mempool->Broadcast = true;
  c.Mempool->WalPath = "wal=1";
  c.Mempool->Size = 12;
  c.Mempool->MaxTxsBytes = 13;
  c.Mempool->CacheSize = 14;
  c.Mempool->MaxTxBytes = 15;
  c.FastSync->Version = "v1";
  c.Consensus->CreateEmptyEvents = false;
  c.Consensus->CreateEmptyEventsInterval = 7 * time::kMicrosecond;
  c.Consensus->PeerGossipSleepDuration = time::Duration(0);
  c.TxIndex->Indexer = "null";
  c.TxIndex->IndexKeys = "tx.hash, tx.height";
  c.TxIndex->IndexAllKeys = true;
  c.Instrumentation->Prometheus = true;
  c.Instrumentation->PrometheusListenAddr = ":1";
  c.Instrumentation->MaxOpenConnections = 16;
  c.Instrumentation->Namespace = "ns";
  c.ExtraParam->SaveTxErr = true;
  c.ExtraParam->SaveTxRedisServer = "redis:6379";
  c.ExtraParam->SaveTxRedisPassword = "p\"w\\'d\n";
  return c;
}

TEST(ConfigFile, DefaultFileHoldsExactlyTheKeysInOrder) {
  const std::string text = RenderConfigFile(DefaultConfig());
  toml::table doc;
  ASSERT_NO_THROW(doc = toml::parse(text)) << text;

  // Table headers and keys appear in the fixed order, each once.
  std::vector<std::string> want;
  for (const auto& [table, keys] : KeyOrder()) {
    if (!table.empty()) want.push_back("[" + table + "]");
    for (const auto& k : keys) want.push_back(k);
  }
  std::vector<std::string> got;
  // A header is kept whole and an assignment is cut at its first " = ", so "moniker = ..." becomes
  // "moniker". Values that contain the same three characters do no harm, because the key comes
  // first.
  for (const auto& line : Lines(text)) got.push_back(line[0] == '[' ? line : line.substr(0, line.find(" = ")));
  EXPECT_EQ(got, want);

  // Nothing else in the document: no "home", no test switches.
  for (const auto& [table, keys] : KeyOrder()) {
    // as_table gives null when the name is missing or is not a table, hence the assertion before
    // the loop.
    const toml::table* t = table.empty() ? &doc : doc[table].as_table();
    ASSERT_NE(t, nullptr) << table;
    size_t scalars = 0;
    for (const auto& [k, v] : *t) {
      // Matters for the top level, where the tables sit beside the plain keys; each table is
      // counted on its own turn.
      if (v.is_table()) continue;
      ++scalars;
      EXPECT_NE(std::find(keys.begin(), keys.end(), std::string(k.str())), keys.end()) << table << "." << k.str();
    }
    EXPECT_EQ(scalars, keys.size()) << table;
  }
  // The document's size counts plain top-level keys and tables alike: 15 keys plus 9 entries in
  // KeyOrder, less one for the unnamed entry, makes 23.
  EXPECT_EQ(doc.size(), KeyOrder()[0].second.size() + KeyOrder().size() - 1);
}

TEST(ConfigFile, DefaultFileValuesEqualDefaultConfig) {
  const Config def = DefaultConfig();
  const std::string text = RenderConfigFile(def);

  // Read back over a record in which every written value differs.
  Config c = Mutated();
  // An error converts to true, so ASSERT_FALSE means the parse succeeded.
  ASSERT_FALSE(ParseConfigTOML(text, c));
  EXPECT_EQ(c, def);

  // A few values straight from toml++, in their written forms.
  toml::table doc = toml::parse(text);
  EXPECT_EQ(doc["moniker"].value<std::string>(), def.Moniker);
  EXPECT_EQ(doc["fast_sync"].value<bool>(), true);
  EXPECT_EQ(doc["rpc"]["max_body_bytes"].value<int64_t>(), 1000000);
  EXPECT_EQ(doc["rpc"]["cors_allowed_headers"].as_array()->size(), 5u);
  EXPECT_EQ(doc["instrumentation"]["namespace"].value<std::string>(), "zyx");
  EXPECT_EQ(doc["mempool"]["max_txs_bytes"].value<int64_t>(), 1073741824);

  // The exact forms of lists and durations.
  const auto lines = Lines(text);
  // Compares whole lines, so spacing, quotes and the absence of trailing text are all part of the
  // check.
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("cors_allowed_origins = []"));
  // The comma after the last item belongs to the written form; TOML allows it in arrays.
  EXPECT_TRUE(has("cors_allowed_methods = [\"HEAD\", \"GET\", \"POST\", ]"));
  EXPECT_TRUE(has("timeout_broadcast_tx_commit = \"10s\""));
  EXPECT_TRUE(has("persistent_peers_max_dial_period = \"0s\""));
  EXPECT_TRUE(has("flush_throttle_timeout = \"100ms\""));
  EXPECT_TRUE(has("handshake_timeout = \"20s\""));
  EXPECT_TRUE(has("dial_timeout = \"3s\""));
  EXPECT_TRUE(has("create_empty_events_interval = \"300ms\""));
  EXPECT_TRUE(has("peer_gossip_sleep_duration = \"50ms\""));
  EXPECT_TRUE(has("genesis_file = \"config/genesis.json\""));
  EXPECT_TRUE(has("proxy_app = \"tcp://127.0.0.1:26658\""));
  EXPECT_TRUE(has("max_num_inbound_peers = 40"));
  EXPECT_TRUE(has("addr_book_strict = true"));
  EXPECT_TRUE(has("namespace = \"zyx\""));
  EXPECT_TRUE(has("save_tx_redis_password = \"\""));
}

TEST(ConfigFile, AwkwardValuesStayValuesAndReadBack) {
  const Config want = Mutated();
  const std::string text = RenderConfigFile(want);
  toml::table doc;
  ASSERT_NO_THROW(doc = toml::parse(text)) << text;

  // The moniker's quote and line breaks added no key and no table.
  EXPECT_EQ(doc["moniker"].value<std::string>(), want.Moniker);
  EXPECT_FALSE(doc.contains("unsafe"));
  // This true comes from the record's own Unsafe field, not from the moniker's text.
  EXPECT_EQ(doc["rpc"]["unsafe"].value<bool>(), true);
  // Lists of any length stay on one line, so both files have equally many lines unless some value
  // let a raw line break through.
  EXPECT_EQ(Lines(text).size(), Lines(RenderConfigFile(DefaultConfig())).size());

  Config got = DefaultConfig();
  // Starting from the defaults means each changed value has to come from the text.
  ASSERT_FALSE(ParseConfigTOML(text, got));
  EXPECT_EQ(got, want);
}

TEST(ConfigFile, PathKeysUseLiteralEscapes) {
  Config c = DefaultConfig();
  c.DBPath = "it's <a&b=c> \"q\" \\ \x01";
  c.Genesis = "g\xC2\x85\xF3\xB0\x80\x80";  // U+0085 and a plane-15 private rune
  const auto lines = Lines(RenderConfigFile(c));
  // The search is anchored at the start of the line, so a key is not mistaken for text inside a
  // value. A missing key gives an empty string, which fails the comparison with a readable
  // message.
  auto find = [&](const std::string& key) {
    for (const auto& l : lines)
      if (l.rfind(key + " = ", 0) == 0) return l;
    return std::string();
  };
  EXPECT_EQ(find("db_dir"), "db_dir = \"it\\u0027s \\u003Ca\\u0026b\\u003Dc\\u003E \\\"q\\\" \\\\ \\u0001\"");
  // U+0085 fits the four-digit escape, while U+F0000 does not and takes TOML's eight-digit \U
  // form.
  EXPECT_EQ(find("genesis_file"), "genesis_file = \"g\\u0085\\U000F0000\"");
  // Other texts are plain TOML strings: the apostrophe stays, "<" too.
  c.Moniker = "it's <me>";
  EXPECT_EQ(QuoteTOML(c.Moniker), "\"it's <me>\"");
  // The byte 0xFF cannot occur in UTF-8, so it is replaced by U+FFFD; such a text does not read
  // back as the original bytes.
  EXPECT_EQ(QuoteTOML("a\xff"), "\"a\\uFFFD\"");  // never invalid UTF-8 in the file
}

TEST(ConfigFile, ReadErrors) {
  Config c = DefaultConfig();
  auto err = ParseConfigTOML("moniker = 5\n", c);
  ASSERT_TRUE(err);
  // A top-level key is named alone, and a key inside a table carries the table's name and a dot,
  // as in the p2p case below.
  EXPECT_EQ(err.Text(), "config key moniker: expected a text");
  err = ParseConfigTOML("[p2p]\nmax_num_inbound_peers = \"many\"\n", c);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "config key p2p.max_num_inbound_peers: expected an integer");
  err = ParseConfigTOML("[rpc]\ntimeout_broadcast_tx_commit = \"ten\"\n", c);
  ASSERT_TRUE(err);
  // Only the prefix is pinned; the reason after it may change its wording.
  EXPECT_NE(err.Text().find("config key rpc.timeout_broadcast_tx_commit: "), std::string::npos);
  // Three more failures: a plain value where a table belongs, a list item that is not a text, and
  // a syntax error.
  EXPECT_TRUE(ParseConfigTOML("rpc = 1\n", c));
  EXPECT_TRUE(ParseConfigTOML("[rpc]\ncors_allowed_methods = [1]\n", c));
  EXPECT_TRUE(ParseConfigTOML("moniker = \"unterminated\n", c));
  // Unknown keys are ignored; durations may be nanosecond counts.
  c = DefaultConfig();
  // The bare 5 is five nanoseconds. The key test_dial_fail is absent from KeyOrder, so it is not
  // written, yet reading accepts it.
  ASSERT_FALSE(ParseConfigTOML("surprise = 1\n[p2p]\ndial_timeout = 5\ntest_dial_fail = true\n", c));
  EXPECT_EQ(c.P2P->DialTimeout, time::Duration(5));
  EXPECT_TRUE(c.P2P->TestDialFail);
}

TEST(ConfigFile, EnsureRootMakesTheLayoutAndADefaultFile) {
  TempDir tmp;
  // Neither "a" nor "b" exists yet, so the missing parents have to be made as well.
  const std::string root = tmp.path() + "/a/b/home";
  EnsureRoot(root);
  EXPECT_EQ(ModeOf(root), 0700u);
  EXPECT_EQ(ModeOf(root + "/config"), 0700u);
  EXPECT_EQ(ModeOf(root + "/data"), 0700u);
  const std::string file = root + "/config/config.toml";
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file), RenderConfigFile(DefaultConfig()));
  Config c = Mutated();
  ASSERT_FALSE(ReadConfigFile(file, c));
  EXPECT_EQ(c, DefaultConfig());
}

TEST(ConfigFile, EnsureRootLeavesAnExistingFileAlone) {
  TempDir tmp;
  fs::create_directories(tmp.path() + "/config");
  const std::string file = tmp.path() + "/config/config.toml";
  // The control byte makes this invalid TOML, so the test also shows that an existing file need
  // not parse for EnsureRoot to succeed.
  const std::string mine = "# mine\nmoniker = \"kept\"\n\x01 not even toml";
  {
    // The inner scope closes the stream, which flushes the text before the mode is changed and the
    // file is read.
    std::ofstream out(file, std::ios::binary);
    out << mine;
  }
  ::chmod(file.c_str(), 0644);
  EnsureRoot(tmp.path());
  EXPECT_EQ(ReadAll(file), mine);
  // The wider mode stays as well: narrowing to 0600 is the work of WriteConfigFile, not of
  // EnsureRoot.
  EXPECT_EQ(ModeOf(file), 0644u);
  // Only config existed before the call, so data shows that the rest of the layout is still
  // completed.
  EXPECT_TRUE(fs::is_directory(tmp.path() + "/data"));
}

TEST(ConfigFile, WriteConfigFileNarrowsAnOldFileTo0600) {
  TempDir tmp;
  const std::string file = tmp.path() + "/config.toml";
  {
    std::ofstream out(file);
    out << "old";
  }
  ::chmod(file.c_str(), 0644);
  Config c = DefaultConfig();
  c.ExtraParam->SaveTxRedisPassword = "secret";
  WriteConfigFile(file, c);
  // Opening an existing file does not change its mode, so 0600 here needs an explicit narrowing
  // step.
  EXPECT_EQ(ModeOf(file), 0600u);
  EXPECT_EQ(ReadAll(file), RenderConfigFile(c));
}

TEST(ConfigFile, EnsureRootFailureIsFatal) {
  TempDir tmp;
  // A regular file at the root's own path makes it impossible to create the directory, whatever
  // rights the test runs with.
  const std::string blocker = tmp.path() + "/file";
  {
    std::ofstream out(blocker);
  }
  try {
    EnsureRoot(blocker);
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    // Compares the start of the message only, because the system's reason follows it.
    EXPECT_EQ(std::string(p.what()).rfind("could not create directory " + blocker + ". ", 0), 0u) << p.what();
  }
}

}  // namespace
}  // namespace zyx::vestragraph::config
