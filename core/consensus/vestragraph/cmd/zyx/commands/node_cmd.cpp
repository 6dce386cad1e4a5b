/*
 * Runs a node in the foreground, after optionally checking the genesis file against a hash given
 * on the command line. The run function stores the decoded flag in a function-local static, which
 * the check then compares with the file's SHA-256 before the node is created. Once the node has
 * started, the calling thread blocks for good, and the process ends from the signal callback,
 * which stops the node, flushes the output and exits.
 */
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/node/node.h"
#include "core/consensus/vestragraph/p2p/node_info.h"
#include "core/consensus/vestragraph/p2p/switch.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/log/writer.h"
#include "libs/os/os.h"
#include "libs/sync/signal.h"
#include <cerrno>

namespace zyx::vestragraph::cmd::zyx::commands {

namespace {

// The expected SHA-256 of the genesis file, from --genesis_hash.
std::vector<uint8_t>& genesisHash() {
  static std::vector<uint8_t> h;
  return h;
}

errors::Error checkGenesisHash(const config::Config& cfg) {
  if (genesisHash().empty() || cfg.Genesis.empty()) return {};
  const std::string path = config::rootify(cfg.Genesis, cfg.RootDir);
  std::ifstream in(path, std::ios::binary);
  if (!in) return errors::WrapPrefix("can't open genesis file", os::PathError("open", path, errno));
  crypto::sha256::Hasher h;
  char buf[1 << 14];
  while (in) {
    // The last read normally comes up short and sets the fail bit, yet its bytes still count,
    // hence gcount: a 20000-byte file gives 16384, then 3616, and the loop ends after hashing
    // both.
    in.read(buf, sizeof buf);
    h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf), static_cast<size_t>(in.gcount())));
  }
  // Reaching the end of the file sets the fail bit too, so only bad() tells a real read error from
  // a normal end.
  if (in.bad())
    return errors::WrapPrefix("error when hashing genesis file", errors::Error::New("read " + path + ": failed"));
  const auto sum = h.Final();
  // The four-iterator form compares lengths as well, so a flag of, say, 4 bytes is a mismatch and
  // is never read past its end.
  if (!std::equal(sum.begin(), sum.end(), genesisHash().begin(), genesisHash().end())) {
    return errors::Error::New(format::Sprintf("--genesis_hash=%X does not match %s hash: %X", genesisHash(), path,
                                              std::vector<uint8_t>(sum.begin(), sum.end())));
  }
  return {};
}

}  // namespace

cli::CommandPtr NodeCmd() {
  auto cmd = cli::NewCommand({
      .use = "node",
      .short_help = "Run the zyx node",
      .run = [](cli::Command& c, const cli::Args&) -> errors::Error {
        const std::string hashText = errors::Must(c.Flags().GetString("genesis_hash"));
        if (!hashText.empty()) {
          auto h = encoding::HexDecode(hashText);
          if (h.err) return errors::WrapPrefix("invalid --genesis_hash", h.err);
          genesisHash() = h.value;
        }
        auto& logger = SharedLogger();
        // Checked before the node is made, so a mismatch returns before any node is created from
        // this genesis.
        if (auto err = checkGenesisHash(SharedConfig())) return err;
        auto made = node::DefaultNewNode(SharedConfig(), logger);
        if (made.err) {
          logger.Error("failed to create node", {"error", made.err});
          return made.err;
        }
        node::NodePtr n = made.value;
        if (auto err = n->Start()) {
          logger.Error("failed to start node", {"error", err});
          return err;
        }
        logger.Info("Started node", {"nodeInfo", format::Sprintf("%v", *n->NodeInfo())});
        TrapSignal(logger, [n] {
          if (!n->IsRunning()) return;
          static_cast<void>(n->Stop());  // the process ends here either way
          // The log lines still buffered, the interrupt's and the stop's,
          // go out first: _Exit runs none of the exit-time flushes.
          log::FlushWriters();
          std::fflush(stdout);
          std::_Exit(0);
        });
        StartPProf("127.0.0.1:6060", logger);
        // Nothing closes this signal, so the wait holds the command open while the node runs; the
        // return below only satisfies the signature.
        sync::Signal never;
        never.Wait();
        return {};
      },
  });
  cmd->Flags().String("genesis_hash", "", "The SHA-256 of the genesis file in hex; the node refuses another file");
  return cmd;
}

}  // namespace zyx::vestragraph::cmd::zyx::commands
