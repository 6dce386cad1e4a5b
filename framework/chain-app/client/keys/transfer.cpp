// export and import: one private key out of and into the keyring as an
// armored, encrypted text.
#include <fstream>
#include <sstream>

#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace {

// Two passphrases are asked for in a fixed order: the first unlocks the stored key, the second
// protects the exported text. The armor goes to standard error through PrintErr, so redirecting
// standard output alone does not capture it.
errors::Error runExportCmd(cli::Command& cmd, const cli::Args& args) {
  input::Reader in(cmd.InOrStdin());
  auto kb = OpenKeyring(in);
  if (kb.err) return kb.err;
  auto decrypt = input::GetPassword("Enter passphrase to decrypt your key:", in);
  if (decrypt.err) return decrypt.err;
  auto encrypt = input::GetPassword("Enter passphrase to encrypt the exported key:", in);
  if (encrypt.err) return encrypt.err;
  auto armor = kb.value->ExportPrivKey(args.at(0), decrypt.value, encrypt.value);
  if (armor.err) return armor.err;
  PrintErr(cmd, armor.value + "\n");
  return {};
}

// Reads the whole file in binary mode, so line endings in the armor arrive unchanged. An empty
// file yields an empty string, not an error, and is left for the import to judge.
errors::Result<std::string> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return format::Errorf("open %s: no such file or directory", path);
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) return format::Errorf("read %s: input/output error", path);
  return ss.str();
}

// The cheap checks come first: a bad name stops the command before the keyring is opened, and an
// unreadable file stops it before the user is asked for a passphrase. The passphrase must be the
// one chosen as the second at export.
errors::Error runImportCmd(cli::Command& cmd, const cli::Args& args) {
  const std::string& name = args.at(0);
  if (auto err = ValidateKeyName(name)) return err;
  input::Reader in(cmd.InOrStdin());
  auto kb = OpenKeyring(in);
  if (kb.err) return kb.err;
  auto armor = ReadFile(args.at(1));
  if (armor.err) return armor.err;
  auto pass = input::GetPassword("Enter passphrase to decrypt your key:", in);
  if (pass.err) return pass.err;
  return kb.value->ImportPrivKey(name, armor.value, pass.value);
}

}  // namespace

cli::CommandPtr ExportKeyCommand() {
  return cli::NewCommand({
      .use = "export <name>",
      .short_help = "Export private keys",
      .long_help = "Export a private key from the local keybase in ASCII-armored encrypted format.",
      .args = cli::ExactArgs(1),
      .run = runExportCmd,
  });
}

// ExactArgs(2) is what makes args.at(0) and args.at(1) valid in the handler.
cli::CommandPtr ImportKeyCommand() {
  return cli::NewCommand({
      .use = "import <name> <keyfile>",
      .short_help = "Import private keys into the local keybase",
      .long_help = "Import a ASCII armored private key into the local keybase.",
      .args = cli::ExactArgs(2),
      .run = runImportCmd,
  });
}

}  // namespace zyx::sdk::client::keys
