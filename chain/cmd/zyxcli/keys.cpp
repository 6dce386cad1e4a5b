// The client's `keys` group: the framework's key commands, except that every
// key `add` derives is the chain's Ethereum-style secp256k1 key, and
// `unsafe-export-eth-key`, which prints such a key in hexadecimal for
// Ethereum tools.
#include <memory>
#include <ostream>
#include <string>

#include "chain/cmd/zyxcli/root.h"
#include "chain/crypto/keys.h"
#include "chain/utils/keyring.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/crypto/keys/base_keybase.h"
#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "libs/cli/registry.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::zyxcli {

namespace {

namespace ck = sdk::crypto::keys;
namespace fkeys = sdk::client::keys;
namespace input = sdk::client::input;

// The key constructor of the client's keybases. The algorithm name is
// ignored: entries keep the name the add flow stores ("secp256k1" unless
// --algo says otherwise), while the key itself is always Ethereum-style.
errors::Result<zyx::crypto::PrivKeyPtr> zyxKeygenFunc(std::span<const uint8_t> bz, const ck::SigningAlgo&) {
  return zyx::crypto::PrivKeyPtr(
      std::make_shared<const chain::crypto::PrivKeySecp256k1>(std::vector<uint8_t>(bz.begin(), bz.end())));
}

std::vector<ck::KeybaseOption> KeybaseOptions() { return {ck::WithKeygenFunc(zyxKeygenFunc)}; }

// A dry run's keybase lives in memory; otherwise the keyring under the home.
errors::Result<ck::KeybasePtr> getKeybase(bool transient, input::Reader& in) {
  if (transient) return ck::NewInMemory(KeybaseOptions());
  return chain::utils::NewKeyringFromHomeFlag(in, KeybaseOptions());
}

errors::Error runAddCmd(cli::Command& cmd, const cli::Args& args) {
  input::Reader in(cmd.InOrStdin());
  auto kb = getKeybase(cli::Config().GetBool(fkeys::kFlagDryRun), in);
  if (kb.err) return kb.err;
  return fkeys::RunAddCmd(cmd, args, kb.value, in);
}

errors::Error runExportCmd(cli::Command& cmd, const cli::Args& args) {
  input::Reader in(cmd.InOrStdin());
  auto kb = chain::utils::NewKeyringFromHomeFlag(in);
  if (kb.err) return kb.err;
  std::string password;
  const std::string backend = cli::Config().GetString("keyring-backend");
  if (backend == ck::BackendOS) {
    auto ok = input::GetConfirmation(
        "**WARNING** this is an unsafe way to export your unencrypted private key, are you sure?", in);
    if (ok.err) return ok.err;
    if (!ok.value) return {};
  } else if (backend == ck::BackendFile) {
    auto entered = input::GetPassword(
        "**WARNING this is an unsafe way to export your unencrypted private key**\nEnter key password:", in);
    if (entered.err) return entered.err;
    password = std::move(entered.value);
  }
  auto priv = kb.value->ExportPrivateKeyObject(args.at(0), password);
  if (priv.err) return priv.err;
  const auto* eth = dynamic_cast<const chain::crypto::PrivKeySecp256k1*>(priv.value.get());
  if (eth == nullptr) {
    return format::Errorf(
        "invalid private key type, must be Ethereum key: %s", chain::crypto::PrivKeyTypeName(*priv.value));
  }
  cmd.OutOrStdout() << encoding::HexEncodeUpper(eth->bytes) << "\n";
  return {};
}

cli::CommandPtr UnsafeExportEthKeyCommand() {
  return cli::NewCommand({
      .use = "unsafe-export-eth-key [name]",
      .short_help = "**UNSAFE** Export an Ethereum private key",
      .long_help = "**UNSAFE** Export an Ethereum private key unencrypted to use in dev tooling",
      .args = cli::ExactArgs(1),
      .run = runExportCmd,
  });
}

}  // namespace

cli::CommandPtr KeyCommands() {
  // The framework's group in its order (mnemonic, add, export, import,
  // list, show, a separator, delete, update, parse, migrate, a separator),
  // with the client's own `add` handler, then the Ethereum export.
  auto cmd = fkeys::Commands();
  for (const auto& child : cmd->Commands()) {
    if (child->Name() == "add") child->run = runAddCmd;
  }
  cmd->AddCommand(UnsafeExportEthKeyCommand());
  return cmd;
}

}  // namespace zyx::zyxcli
