/*
 * Prepares the files a node needs on disk: the validator key with its state, then the node key,
 * then the genesis document. The genesis comes last because it is built from the validator that
 * the first step loaded or generated. A key, node key or genesis file that already exists is kept,
 * so the command can be run again to fill in what is missing.
 */
#include "core/consensus/vestragraph/cmd/zyx/commands/commands.h"
#include "core/consensus/vestragraph/p2p/key.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/params.h"
#include "libs/os/os.h"
#include "libs/rand/random.h"

namespace zyx::vestragraph::cmd::zyx::commands {

errors::Error initFilesWithConfig(const config::Config& cfg) {
  auto& logger = SharedLogger();
  const std::string keyFile = cfg.PrivValidatorKeyFile();
  const std::string stateFile = cfg.PrivValidatorStateFile();
  privval::FilePVPtr pv;
  // The key file alone picks the branch: a state file left without its key still leads to a newly
  // generated key.
  if (os::FileExists(keyFile)) {
    pv = privval::LoadFilePV(keyFile, stateFile);
    logger.Info("Found private validator", {"keyFile", keyFile, "stateFile", stateFile});
    // Never made up beside a key that exists: the node takes it from its
    // consensus store at its start, or refuses and says what to do.
    if (pv->EventStateMissing()) {
      logger.Info("No event state file beside the state file", {"path", privval::EventStateFilePath(stateFile)});
    }
  } else {
    pv = privval::GenFilePV(keyFile, stateFile);
    pv->Save();
    logger.Info("Generated private validator", {"keyFile", keyFile, "stateFile", stateFile});
  }

  const std::string nodeKeyFile = cfg.NodeKeyFile();
  if (os::FileExists(nodeKeyFile)) {
    logger.Info("Found node key", {"path", nodeKeyFile});
  } else {
    auto nk = p2p::LoadOrGenNodeKey(nodeKeyFile);
    // The validator files written above stay in place on this error; the next run finds the key
    // and carries on from there.
    if (nk.err) return nk.err;
    logger.Info("Generated node key", {"path", nodeKeyFile});
  }

  const std::string genFile = cfg.GenesisFile();
  // An existing genesis is kept even when the validator key was generated just above, so it need
  // not name this node's key.
  if (os::FileExists(genFile)) {
    logger.Info("Found genesis file", {"path", genFile});
    return {};
  }
  types::GenesisDoc doc;
  doc.ChainID = "test-chain-" + rand::Str(6);
  doc.GenesisTime = time::Now().UTC();
  doc.ConsensusParams = std::make_shared<types::ConsensusParams>(types::DefaultConsensusParams());
  doc.Validators.push_back(types::GenesisValidator{pv->GetAddress(), pv->GetPubKey(), 10, ""});
  if (auto err = doc.SaveAs(genFile)) return err;
  logger.Info("Generated genesis file", {"path", genFile});
  return {};
}

cli::CommandPtr InitFilesCmd() {
  return cli::NewCommand({
      .use = "init",
      .short_help = "Initialize Node",
      .run = [](cli::Command&, const cli::Args&) { return initFilesWithConfig(SharedConfig()); },
  });
}

}  // namespace zyx::vestragraph::cmd::zyx::commands
