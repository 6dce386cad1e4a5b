#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace ck = ::zyx::sdk::crypto::keys;

namespace {

// Removes the dry run's directory on every way out.
struct TempDir {
  std::string path;
  ~TempDir() {
    if (!path.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  }
};

errors::Result<std::string> MakeTempDir() {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "keybase-migrate-dryrunXXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) {
    return errors::Error::New(
        std::string("failed to create temporary directory for dryrun migration: ") + std::strerror(errno));
  }
  return templ;
}

errors::Error runMigrateCmd(cli::Command& cmd, const cli::Args&) {
  auto& cfg = cli::Config();
  std::string home = cfg.GetString("home");
  auto legacy = getLazyKeyBaseFromDir(home);
  auto old_keys = legacy->List();
  if (old_keys.err) return old_keys.err;

  auto transit = MigrateTransitPassphrase();
  if (transit.err) return transit.err;

  input::Reader in(cmd.InOrStdin());
  TempDir tmp;
  errors::Result<KeybasePtr> kb;
  if (cfg.GetBool(kFlagDryRun)) {
    auto dir = MakeTempDir();
    if (dir.err) return dir.err;
    tmp.path = dir.value;
    kb = ck::NewKeyring(KeyringServiceName(), ck::BackendTest, tmp.path, in);
  } else {
    kb = OpenKeyring(in);
  }
  if (kb.err) {
    return errors::Error::New(format::Sprintf(
        "failed to initialize keybase for service %s at directory %s: %s", KeyringServiceName(), home, kb.err.Text()));
  }

  for (const auto& key : old_keys.value) {
    std::string name = key->GetName();
    std::string type = ck::String(key->GetType());
    // A name the keyring cannot hold is left behind; the others still move.
    if (auto err = ValidateKeyName(name)) {
      PrintErr(cmd, format::Sprintf("Key '%s (%s)' cannot be migrated: %s; skipping ...\n", name, type, err.Text()));
      continue;
    }
    auto armor = legacy->Export(name);
    if (armor.err) return armor.err;
    if (!kb.value->Get(name).err) {
      PrintErr(cmd, format::Sprintf("Key '%s (%s)' already exists; skipping ...\n", name, type));
      continue;
    }
    PrintErr(cmd, format::Sprintf("Migrating key: '%s (%s)' ...\n", name, type));
    auto skip = input::GetConfirmation("Skip key migration?", in);
    if (skip.err) return skip.err;
    if (skip.value) continue;
    if (key->GetType() != ck::TypeLocal) {
      if (auto err = kb.value->Import(name, armor.value)) return err;
      continue;
    }
    auto pass = input::GetPassword("Enter passphrase to decrypt key:", in);
    if (pass.err) return pass.err;
    auto priv = legacy->ExportPrivKey(name, pass.value, transit.value);
    if (priv.err) return priv.err;
    if (auto err = kb.value->ImportPrivKey(name, priv.value, transit.value)) return err;
  }
  return {};
}

}  // namespace

cli::CommandPtr MigrateCommand() {
  auto cmd = cli::NewCommand({
      .use = "migrate",
      .short_help = "Migrate keys from the legacy (db-based) Keybase",
      .long_help =
          "Migrate key information from the legacy (db-based) Keybase to the new keyring-based Keybase.\n"
          "For each key material entry, the command will prompt if the key should be skipped or not. If the key\n"
          "is not to be skipped, the passphrase must be entered. The key will only be migrated if the passphrase\n"
          "is correct. Otherwise, the command will exit and migration must be repeated.\n"
          "\n"
          "It is recommended to run in 'dry-run' mode first to verify all key migration material.\n",
      .args = cli::NoArgs(),
      .run = runMigrateCmd,
  });
  cmd->Flags().Bool(kFlagDryRun, false, "Run migration without actually persisting any changes to the new Keybase");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
