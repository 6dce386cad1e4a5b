/*
 * Builds the directories of a whole test network in one run. The command copies its flags into a
 * TestnetFlags and hands it to testnetFiles, which refuses bad input first, then creates keys and
 * state for each node, writes one common genesis to all of them, and last writes each node's
 * config.toml. The order matters: the genesis needs the validators' keys, and the peer list needs
 * the node keys. One Config object is reused throughout and pointed at a node with SetRoot before
 * its paths are read. A failure returned after writing has begun undoes what the run created.
 */
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <system_error>

#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/config/toml.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/params.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/rand/random.h"

namespace zyx::vestragraph::cmd::zyx::commands {

namespace fs = std::filesystem;

namespace {

inline constexpr mode_t nodeDirPerm = 0755;

// The command overwrites each of these fields from its flags, so the defaults that take effect are
// those registered in TestnetFilesCmd. A changed default has to be changed in both places.
struct TestnetFlags {
  int v = 4;
  std::string configFile;
  int n = 0;
  std::string outputDir = "./mytestnet";
  std::string nodeDirPrefix = "node";
  bool populatePersistentPeers = false;
  std::string hostnamePrefix = "node";
  std::string hostnameSuffix;
  std::string startingIPAddress;
  int startingRPCPort = 26657;
  bool populateP2PIPPort = false;
  std::vector<std::string> hostnames;
  int p2pPort = 26656;
  bool randomMonikers = false;
};

// Eight random bytes give a name of 16 upper-case hex digits.
std::string randomMoniker() { return encoding::HexEncodeUpper(rand::Bytes(8)); }

// This ends the process without returning, so no Created::Undo runs. That is why testnetFiles
// tries the address before it makes the first directory.
[[noreturn]] void nonIPv4(const std::string& text) {
  std::printf("%s: non ipv4 address\n", text.c_str());
  std::fflush(stdout);
  std::exit(1);
}

// The host other nodes dial for node i. An explicit hostname comes first, then the starting
// address advanced by i, then the pattern: prefix "node", i = 2 and suffix ".xyz.com" give
// "node2.xyz.com".
std::string hostnameOrIP(const TestnetFlags& f, int i) {
  if (!f.hostnames.empty() && i < static_cast<int>(f.hostnames.size())) return f.hostnames[i];
  if (!f.startingIPAddress.empty()) {
    auto ip = nthIPv4(f.startingIPAddress, i);
    if (!ip) nonIPv4(f.startingIPAddress);
    return *ip;
  }
  return format::Sprintf("%s%d%s", f.hostnamePrefix, i, f.hostnameSuffix);
}

// The order follows hostnameOrIP with one difference: where that function would use a numeric
// address, the moniker is random. With random monikers asked for, the hostnames are not looked at.
std::string moniker(const TestnetFlags& f, int i) {
  if (f.randomMonikers) return randomMoniker();
  if (!f.hostnames.empty() && i < static_cast<int>(f.hostnames.size())) return f.hostnames[i];
  if (f.startingIPAddress.empty()) return format::Sprintf("%s%d%s", f.hostnamePrefix, i, f.hostnameSuffix);
  return randomMoniker();
}

// What this run made, so that a failure takes away only that: node
// directories and files that were not there before, and the output
// directory when this run created it.
class Created {
 public:
  // Whether the output directory existed is decided here, so the object has to be built before
  // anything is written below that path.
  explicit Created(std::string out) : out_(std::move(out)), outExisted_(fs::exists(out_)) {}
  // Call this before creating the path. Afterwards the path exists, is taken for something that
  // was there already, and Undo would leave it behind.
  void Note(const std::string& path) {
    if (!fs::exists(path)) paths_.push_back(path);
  }
  // When the run made the output directory, removing it covers everything. Otherwise only the
  // noted paths go, the latest first, so files go before the node directory that holds them.
  // Errors land in `ec` and are dropped, so the caller still returns the failure that led here.
  void Undo() {
    std::error_code ec;
    if (!outExisted_) {
      fs::remove_all(out_, ec);
      return;
    }
    for (auto it = paths_.rbegin(); it != paths_.rend(); ++it) fs::remove_all(*it, ec);
  }

 private:
  std::string out_;
  bool outExisted_;
  std::vector<std::string> paths_;
};

// `peers` is one comma-separated string shared by all nodes, each node's own entry included.
// `laddrs` holds one listen address per node, indexed by node number.
struct PeersAndAddrs {
  std::string peers;
  std::vector<std::string> laddrs;
};

// Needs the node key files on disk, because a peer's ID comes from its key. It moves `cfg` from
// node to node and leaves it rooted at the last one, so a caller must set the root again before
// using its paths.
errors::Result<PeersAndAddrs> persistentPeersString(const TestnetFlags& f, config::Config& cfg) {
  PeersAndAddrs out;
  for (int i = 0; i < f.v + f.n; i++) {
    const std::string nodeDir = (fs::path(f.outputDir) / format::Sprintf("%s%d", f.nodeDirPrefix, i)).string();
    cfg.SetRoot(nodeDir);
    auto key = p2p::LoadNodeKey(cfg.NodeKeyFile());
    if (key.err) return key.err;
    int port = f.p2pPort;
    std::string host;
    // Nodes sharing one machine differ by port: with p2pPort 26656 they get 26656, 26666, 26676
    // and so on at 127.0.0.1. Otherwise they differ by host and all keep the same port.
    if (f.populateP2PIPPort) {
      port = f.p2pPort + 10 * i;
      host = "127.0.0.1";
    } else {
      host = hostnameOrIP(f, i);
    }
    out.laddrs.push_back(format::Sprintf("tcp://0.0.0.0:%d", port));
    if (!out.peers.empty()) out.peers += ",";
    out.peers += p2p::IDAddressString(key.value.ID(), format::Sprintf("%s:%d", host, port));
  }
  return out;
}

errors::Error testnetFiles(const TestnetFlags& f) {
  const int total = f.v + f.n;
  if (!f.hostnames.empty() && static_cast<int>(f.hostnames.size()) != total) {
    return errors::Error::New(format::Sprintf(
        "testnet needs precisely %d hostnames (number of validators plus non-validators) if --hostname parameter is used",
        total));
  }
  config::Config cfg = config::DefaultConfig();
  if (!f.configFile.empty()) {
    // The given file is read over the defaults, so it may hold just a few keys. It is validated
    // here because its values go into the config of every node.
    if (auto err = config::ReadConfigFile(f.configFile, cfg)) return err;
    if (auto err = cfg.ValidateBasic()) return err;
  }
  // What can be refused is refused before anything is written.
  std::vector<std::string> rpcAddrs;
  if (f.populatePersistentPeers) {
    auto addrs = genRPCListenAddrs(cfg.RPC->ListenAddress, f.startingRPCPort, total);
    if (addrs.err) return addrs.err;
    rpcAddrs = addrs.value;
    const bool needsHosts = !f.populateP2PIPPort && static_cast<int>(f.hostnames.size()) < total;
    // Trying index 0 is enough, since nthIPv4 fails because of the starting text and never because
    // of the index. The check is skipped when the hostnames cover all nodes or the ports tell them
    // apart, as the address is then not used for the peers.
    if (needsHosts && !f.startingIPAddress.empty() && !nthIPv4(f.startingIPAddress, 0)) nonIPv4(f.startingIPAddress);
  }

  // Built after the refusals and before the first EnsureDir, so it sees the output directory as
  // the user left it.
  Created created(f.outputDir);
  const auto fail = [&](errors::Error err) {
    created.Undo();
    return err;
  };
  std::vector<types::GenesisValidator> genVals;
  for (int i = 0; i < total; i++) {
    const std::string nodeDirName = format::Sprintf("%s%d", f.nodeDirPrefix, i);
    const std::string nodeDir = (fs::path(f.outputDir) / nodeDirName).string();
    created.Note(nodeDir);
    cfg.SetRoot(nodeDir);
    for (const char* sub : {"config", "data"}) {
      const std::string d = (fs::path(nodeDir) / sub).string();
      if (auto err = os::EnsureDir(d, nodeDirPerm)) return fail(err);
      std::error_code ec;
      // Confirms that the path really is a directory, for example when a plain file already sits
      // where a node directory should go.
      if (!fs::is_directory(d, ec)) return fail(errors::Error::New("could not create directory " + d));
    }
    // The files are noted one by one for the case where the node directory was there before. The
    // directory itself is then not recorded, and only the files new to it may be removed on
    // failure.
    for (const auto& p : {cfg.PrivValidatorKeyFile(), cfg.PrivValidatorStateFile(), cfg.NodeKeyFile(),
                          cfg.GenesisFile(), (fs::path(nodeDir) / "config" / "config.toml").string()}) {
      created.Note(p);
    }
    created.Note(privval::EventStateFilePath(cfg.PrivValidatorStateFile()));
    if (auto err = initFilesWithConfig(cfg)) return fail(err);
    // Every node is initialized, but only the first v enter the genesis, each with power 1. With v
    // = 2 and n = 1, node2 gets its files and is no validator.
    if (i < f.v) {
      auto pv = privval::LoadFilePV(cfg.PrivValidatorKeyFile(), cfg.PrivValidatorStateFile());
      genVals.push_back(types::GenesisValidator{pv->GetAddress(), pv->GetPubKey(), 1, nodeDirName});
    }
  }

  // One document is built and saved for all nodes. Chain ID and time are set once, outside the
  // loop, because nodes with different genesis files would not be on the same chain.
  types::GenesisDoc doc;
  doc.ChainID = "chain-" + rand::Str(6);
  doc.GenesisTime = time::Now();
  doc.ConsensusParams = std::make_shared<types::ConsensusParams>(types::DefaultConsensusParams());
  doc.Validators = genVals;
  for (int i = 0; i < total; i++) {
    const std::string nodeDir = (fs::path(f.outputDir) / format::Sprintf("%s%d", f.nodeDirPrefix, i)).string();
    cfg.SetRoot(nodeDir);
    if (auto err = doc.SaveAs(cfg.GenesisFile())) return fail(err);
  }

  // This has to come after the first loop, which made the node keys that the peer IDs are taken
  // from.
  PeersAndAddrs peers;
  if (f.populatePersistentPeers) {
    auto got = persistentPeersString(f, cfg);
    if (got.err) return fail(got.err);
    peers = got.value;
  }
  for (int i = 0; i < total; i++) {
    const std::string nodeDir = (fs::path(f.outputDir) / format::Sprintf("%s%d", f.nodeDirPrefix, i)).string();
    cfg.SetRoot(nodeDir);
    // `cfg` carries over from node to node, so whatever differs between them must be assigned in
    // each round. Duplicate IPs are allowed because the nodes may all share 127.0.0.1.
    cfg.P2P->AddrBookStrict = false;
    cfg.P2P->AllowDuplicateIP = true;
    if (f.populatePersistentPeers) {
      cfg.P2P->PersistentPeers = peers.peers;
      cfg.P2P->ListenAddress = peers.laddrs[i];
      cfg.RPC->ListenAddress = rpcAddrs[i];
    }
    cfg.Moniker = moniker(f, i);
    config::WriteConfigFile((fs::path(nodeDir) / "config" / "config.toml").string(), cfg);
  }
  std::printf("Successfully initialized %d node directories\n", total);
  std::fflush(stdout);
  return {};
}

}  // namespace

std::optional<std::string> nthIPv4(const std::string& start, int i) {
  auto ip = p2p::IPAddr::Parse(start);
  if (!ip) return std::nullopt;
  auto four = ip->To4();
  if (!four) return std::nullopt;
  (*four)[3] = static_cast<uint8_t>(((*four)[3] + i) % 256);
  return format::Sprintf("%d.%d.%d.%d", (*four)[0], (*four)[1], (*four)[2], (*four)[3]);
}

errors::Result<std::vector<std::string>> genRPCListenAddrs(const std::string& laddr, int start, int count) {
  const auto colon = laddr.find(':');
  if (colon == std::string::npos) {
    return errors::Error::New(format::Sprintf("rpc.laddr %q has no \":\": the per-node ports cannot be set", laddr));
  }
  const auto next = laddr.find(':', colon + 1);
  const std::string host = laddr.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
  std::vector<std::string> out;
  for (int i = 0; i < count; i++) out.push_back(format::Sprintf("tcp:%s:%d", host, start + 10 * i));
  return out;
}

cli::CommandPtr TestnetFilesCmd() {
  auto cmd = cli::NewCommand({
      .use = "testnet",
      .short_help = "Initialize files for a zyx testnet",
      .long_help =
          "testnet will create \"v\" + \"n\" number of directories and populate each with\n"
          "necessary files (private validator, genesis, config, etc.).\n"
          "\n"
          "Note, strict routability for addresses is turned off in the config file.\n"
          "\n"
          "Optionally, it will fill in persistent_peers list in config file using either hostnames or IPs.\n"
          "\n"
          "Example:\n"
          "\n"
          "\tzyx testnet --v 4 --o ./output --populate-persistent-peers --starting-ip-address 192.168.10.2\n"
          "\t",
  });
  auto& fl = cmd->Flags();
  fl.Int("v", 4, "Number of validators to initialize the testnet with");
  fl.String("config", "", "Config file to use (note some options may be overwritten)");
  fl.Int("n", 0, "Number of non-validators to initialize the testnet with");
  fl.String("o", "./mytestnet", "Directory to store initialization data for the testnet");
  fl.String(
      "node-dir-prefix", "node", "Prefix the directory name for each node with (node results in node0, node1, ...)");
  fl.Bool("populate-persistent-peers", false,
          "Update config of each node with the list of persistent peers build using either hostname-prefix or "
          "starting-ip-address or starting-rpc-ip-port");
  fl.String("hostname-prefix", "node",
            "Hostname prefix (\"node\" results in persistent peers list ID0@node0:26656, ID1@node1:26656, ...)");
  fl.String("hostname-suffix", "",
            "Hostname suffix (\".xyz.com\" results in persistent peers list ID0@node0.xyz.com:26656, "
            "ID1@node1.xyz.com:26656, ...)");
  fl.String("starting-ip-address", "",
            "Starting IP address (\"192.168.0.1\" results in persistent peers list ID0@192.168.0.1:26656, "
            "ID1@192.168.0.2:26656, ...)");
  fl.Int("starting-rpc-ip-port", 26657,
         "Starting RPC IP Port (\"26657\" results in peers rpc port list :26657, :26667, ...)");
  fl.Bool("populate-p2p-ip-port", false,
          "Starting P2P IP Port (\"26656\" results in persistent peers list ID0@127.0.0.1:26656, "
          "ID1@127.0.0.1:26666, ...)");
  fl.StringSlice("hostname", {},
                 "Manually override all hostnames of validators and non-validators (use --hostname multiple times for "
                 "multiple hosts)");
  fl.Int("p2p-port", 26656, "P2P Port");
  fl.Bool("random-monikers", false, "Randomize the moniker for each generated node");
  // The flags are read by name and type, so each name here must match a registration above.
  cmd->run = [](cli::Command& c, const cli::Args&) -> errors::Error {
    const auto& fl = c.Flags();
    TestnetFlags f;
    f.v = static_cast<int>(errors::Must(fl.GetInt64("v")));
    f.configFile = errors::Must(fl.GetString("config"));
    f.n = static_cast<int>(errors::Must(fl.GetInt64("n")));
    f.outputDir = errors::Must(fl.GetString("o"));
    f.nodeDirPrefix = errors::Must(fl.GetString("node-dir-prefix"));
    f.populatePersistentPeers = errors::Must(fl.GetBool("populate-persistent-peers"));
    f.hostnamePrefix = errors::Must(fl.GetString("hostname-prefix"));
    f.hostnameSuffix = errors::Must(fl.GetString("hostname-suffix"));
    f.startingIPAddress = errors::Must(fl.GetString("starting-ip-address"));
    f.startingRPCPort = static_cast<int>(errors::Must(fl.GetInt64("starting-rpc-ip-port")));
    f.populateP2PIPPort = errors::Must(fl.GetBool("populate-p2p-ip-port"));
    f.hostnames = errors::Must(fl.GetStringSlice("hostname"));
    f.p2pPort = static_cast<int>(errors::Must(fl.GetInt64("p2p-port")));
    f.randomMonikers = errors::Must(fl.GetBool("random-monikers"));
    // Checked one by one because the sum would hide it: --v 5 --n -1 would pass as a total of 4
    // nodes.
    if (f.v < 0 || f.n < 0) return errors::Error::New("--v and --n must not be negative");
    return testnetFiles(f);
  };
  return cmd;
}

}  // namespace zyx::vestragraph::cmd::zyx::commands
