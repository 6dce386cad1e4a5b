/*
 * Adds one key to a keybase, from a list of member keys, a public key, a Ledger device or a
 * mnemonic, whichever route the settings select first. The command's run step opens the keybase
 * and passes it to RunAddCmd together with the Reader it was opened with, so lines read ahead by
 * one prompt remain for the next. Settings come from the shared cli::Config(), not from
 * parameters. The device and mnemonic routes end in printCreate, after the key has been created. A
 * dry run works on an in-memory keybase and skips the question about an existing name.
 */
#include <algorithm>

#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/crypto/keys/db_keybase.h"
#include "framework/chain-app/crypto/keys/hd/bip44.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/config.h"
#include "libs/bip39/bip39.h"
#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/version/version.h"
#include "libs/cli/parse.h"
#include "libs/cli/registry.h"
#include "libs/keyring/keyring.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace ck = ::zyx::sdk::crypto::keys;

namespace {

// Each name serves twice, to declare the flag in AddKeyCommand and to look up its value during the
// run, so both places have to use the constant.
constexpr char kFlagInteractive[] = "interactive";
constexpr char kFlagRecover[] = "recover";
constexpr char kFlagNoBackup[] = "no-backup";
constexpr char kFlagMultisig[] = "multisig";
constexpr char kFlagNoSort[] = "nosort";
constexpr char kFlagPubKey[] = "pubkey";
constexpr char kFlagLedger[] = "ledger";
constexpr char kFlagHDPath[] = "hd-path";
constexpr char kFlagAccount[] = "account";
constexpr char kFlagIndex[] = "index";
constexpr char kFlagAlgo[] = "algo";

// Shows a created key in the configured output format. With show set, text output adds the
// mnemonic as a separate block after the key, and JSON output carries it in the Mnemonic field.
// Both callers create the key first, so an error from here, such as an unknown format, does not
// mean that the add failed.
errors::Error printCreate(cli::Command& cmd, const InfoPtr& info, bool show, const std::string& mnemonic) {
  std::string output = cli::Config().GetString("output");
  if (output == "text") {
    PrintErr(cmd, "\n");
    detail::printKeyInfo(cmd, info, Bech32KeyOutput);
    // Pending standard output goes out before the mnemonic block, so the two stay in order on a
    // shared terminal.
    cmd.OutOrStdout().flush();
    if (show) {
      PrintErr(cmd,
               "\n**Important** write this mnemonic phrase in a safe place.\n"
               "It is the only way to recover your account if you ever forget your password.\n\n" +
                   mnemonic + "\n");
    }
    return {};
  }
  if (output == "json") {
    auto full = Bech32KeyOutput(info);
    if (full.err) return full.err;
    if (show) full.value.Mnemonic = mnemonic;
    auto text = MarshalKeysJSON(ToCmdKeyOutput(full.value));
    if (text.err) return text.err;
    PrintErr(cmd, text.value + "\n");
    return {};
  }
  return format::Errorf("invalid output format %s", output);
}

}  // namespace

namespace {

// Reads a setting through its text form, so flags and other sources are checked alike. A setting
// that is absent counts as 0; 4294967295 is the largest value that fits, and a refused value is
// named in the error together with its flag.
errors::Result<uint32_t> Uint32Setting(const char* key) {
  auto v = cli::Config().Get(key);
  if (!v) return uint32_t{0};
  auto parsed = cli::ParseUint(v->AsString(), 32);
  if (parsed.err) return format::Errorf("invalid --%s %s: %v", key, v->AsString(), parsed.err);
  return static_cast<uint32_t>(parsed.value);
}

}  // namespace

errors::Result<ck::KeybasePtr> getKeybase(bool transient, input::Reader& in) {
  // The in-memory keybase needs nothing from the user: `in` is not read and the real keyring is
  // not opened.
  if (transient) return ck::NewInMemory();
  return OpenKeyring(in);
}

// Outside a dry run the order of the branches decides which setting wins: --multisig, then
// --pubkey, then --ledger, then the mnemonic. Each of the first three returns from its own branch,
// so the prompts for a mnemonic and a passphrase belong to the last route alone.
errors::Error RunAddCmd(cli::Command& cmd, const cli::Args& args, const ck::KeybasePtr& kb, input::Reader& in) {
  auto& cfg = cli::Config();
  const std::string& name = args.at(0);
  if (auto err = ValidateKeyName(name)) return err;
  bool interactive = cfg.GetBool(kFlagInteractive);
  bool no_backup = cfg.GetBool(kFlagNoBackup);
  bool recover = cfg.GetBool(kFlagRecover);
  bool dry_run = cfg.GetBool(kFlagDryRun);
  std::string algo = cfg.GetString(kFlagAlgo);
  // An empty setting falls back to a fixed algorithm, so the support check always has a name to
  // look for.
  if (algo.empty()) algo = std::string(ck::kSecp256k1);
  if (!ck::IsSupportedAlgorithm(kb->SupportedAlgos(), algo)) return ck::ErrUnsupportedSigningAlgo();

  if (!dry_run) {
    // Only "no such key" lets the add go on unasked: a keyring that cannot
    // be read (a passphrase refused) must not be written either.
    if (auto existing = kb->Get(name); !existing.err) {
      // A yes only lets the add go on; nothing is removed at this point. An answer of no ends as
      // "aborted" and input that stops early as an error, both before anything is written.
      auto ok = input::GetConfirmation(format::Sprintf("override the existing name %s", name), in);
      if (ok.err) return ok.err;
      if (!ok.value) return errors::Error::New("aborted");
    } else if (!existing.err.Is(::zyx::keyring::ErrKeyNotFound()) && !ck::keyerror::IsErrKeyNotFound(existing.err)) {
      // Reached when the error is neither the keyring's not-found error nor the keybase's own.
      return existing.err;
    }
    auto multisig_keys = cfg.GetStringSlice(kFlagMultisig);
    if (!multisig_keys.empty()) {
      int64_t k = cfg.GetInt64(kFlagMultisigThreshold);
      // The threshold is checked against the number of names before any member is looked up.
      if (auto err = validateMultisigThreshold(k, static_cast<int64_t>(multisig_keys.size()))) return err;
      std::vector<::zyx::crypto::PubKeyPtr> pks;
      for (const auto& key_name : multisig_keys) {
        // Members are keys already held in this keybase. One that cannot be fetched stops the add
        // before anything is stored.
        auto member = kb->Get(key_name);
        if (member.err) return member.err;
        pks.push_back(member.value->GetPubKey());
      }
      if (!cfg.GetBool(kFlagNoSort)) {
        // The order of the members is part of the multisig key. Sorting by address makes "a,b" and
        // "b,a" give the same key; with --nosort they give different ones.
        std::stable_sort(pks.begin(), pks.end(),
                         [](const auto& a, const auto& b) { return a->Address().Bytes() < b->Address().Bytes(); });
      }
      auto pk = ::zyx::crypto::multisig::NewPubKeyMultisigThreshold(k, pks);
      auto made = kb->CreateMulti(name, pk);
      if (made.err) return made.err;
      PrintErr(cmd, format::Sprintf("Key %q saved to disk.\n", name));
      return {};
    }
  }

  std::string pubkey = cfg.GetString(kFlagPubKey);
  if (!pubkey.empty()) {
    // Only a public key is stored on this route, so no mnemonic or passphrase is asked for, and
    // success prints nothing.
    auto pk = types::GetPubKeyFromBech32(types::kBech32PubKeyTypeAccPub, pubkey);
    if (pk.err) return pk.err;
    auto made = kb->CreateOffline(name, pk.value, algo);
    if (made.err) return made.err;
    return {};
  }

  // 32-bit derivation steps: the flags refuse larger values, and so must a
  // value from the environment or the configuration file.
  auto account = Uint32Setting(kFlagAccount);
  if (account.err) return account.err;
  auto index = Uint32Setting(kFlagIndex);
  if (index.err) return index.err;
  // Whether the path is set decides, not its text. A custom path replaces account and index, yet
  // those are parsed above all the same and a bad value still stops the add.
  bool use_hd_path = cfg.IsSet(kFlagHDPath);
  std::string hd_path =
      use_hd_path ? cfg.GetString(kFlagHDPath)
                  : ck::hd::NewFundraiserParams(account.value, types::GetConfig().GetCoinType(), index.value).String();

  if (cfg.GetBool(kFlagLedger)) {
    // CreateLedger takes account and index, not a path string, so a custom path could not be
    // honoured here.
    if (use_hd_path) return errors::Error::New("cannot set custom bip32 path with ledger");
    if (!ck::IsSupportedAlgorithm(kb->SupportedAlgosLedger(), algo)) return ck::ErrUnsupportedSigningAlgo();
    auto made = kb->CreateLedger(
        name, std::string(ck::kSecp256k1), types::GetConfig().GetBech32AccountAddrPrefix(), account.value, index.value);
    if (made.err) return made.err;
    // show is false and the mnemonic empty: the private key stays on the device, so there is no
    // phrase to print.
    return printCreate(cmd, made.value, false, "");
  }

  // The key is encrypted under this setting; check it before asking anything.
  auto encrypt_pass = DefaultKeyPassphrase();
  if (encrypt_pass.err) return encrypt_pass.err;

  std::string mnemonic;
  if (interactive || recover) {
    std::string prompt =
        recover ? "Enter your bip39 mnemonic" : "Enter your bip39 mnemonic, or hit enter to generate one.";
    auto answer = input::GetString(prompt, in);
    if (answer.err) return answer.err;
    mnemonic = answer.value;
    // An empty answer is checked only under --recover, where it must not fall through to the
    // generation of a new mnemonic below. With -i alone it is the request to generate one.
    if ((recover || !mnemonic.empty()) && !bip39::IsMnemonicValid(mnemonic)) {
      return errors::Error::New("invalid mnemonic");
    }
  }
  if (mnemonic.empty()) {
    // 256 bits give a phrase of 24 words: with 8 checksum bits that makes 264 bits, at 11 bits a
    // word.
    auto entropy = bip39::NewEntropy(256);
    if (entropy.err) return entropy.err;
    auto words = bip39::NewMnemonic(entropy.value);
    if (words.err) return words.err;
    mnemonic = words.value;
  }

  std::string bip39_pass;
  // Without -i the passphrase stays empty, under --recover too. A key first made with a passphrase
  // therefore needs both flags to be derived again.
  if (interactive) {
    // A secret: hidden on a terminal.
    auto answer = input::GetHiddenString(
        "> Enter your bip39 passphrase. This is combined with the mnemonic to derive the seed. Most users should "
        "just hit enter to use the default, \"\"\n",
        in);
    if (answer.err) return answer.err;
    bip39_pass = answer.value;
    // An empty passphrase is not asked for twice. Piped input has to supply the repeat as a line
    // of its own when the passphrase is not empty.
    if (!bip39_pass.empty()) {
      auto repeat = input::GetHiddenString("> Repeat the passphrase:\n", in);
      if (repeat.err) return repeat.err;
      if (repeat.value != bip39_pass) return errors::Error::New("passphrases don't match");
    }
  }

  auto made = kb->CreateAccount(name, mnemonic, bip39_pass, encrypt_pass.value, hd_path, algo);
  if (made.err) return made.err;
  // The phrase is held back under --recover, where the user has just typed it, and under
  // --no-backup. One entered with -i alone is still shown.
  errors::Error printed = printCreate(cmd, made.value, !recover && !no_backup, mnemonic);
  // printCreate does not look at the outcome of its writes, so the command's output is checked
  // separately.
  if (!printed) printed = cli::CheckOutput(cmd);
  // In a dry run nothing was stored, so the error goes back without the advice to export or delete
  // the key.
  if (printed && !dry_run) {
    // The key is stored; its only copy of the mnemonic may be lost.
    return errors::Wrap(
        printed, format::Sprintf("%s; the key %q was stored all the same: export it with \"%s keys "
                                 "export %s\" or delete it with \"%s keys delete %s\"",
                                 printed.Text(), name, version::kClientName, name, version::kClientName, name));
  }
  return printed;
}

// Declares the command and its flags; the values are looked up only when the run step executes.
// ExactArgs(1) is what guarantees the args.at(0) that RunAddCmd takes as the key's name.
cli::CommandPtr AddKeyCommand() {
  auto cmd = cli::NewCommand({
      .use = "add <name>",
      .short_help = "Add an encrypted private key (either newly generated or recovered), encrypt it, and save to disk",
      .long_help =
          "Derive a new private key and encrypt to disk.\n"
          "Optionally specify a BIP39 mnemonic, a BIP39 passphrase to further secure the mnemonic,\n"
          "and a bip32 HD path to derive a specific account. The key will be stored under the given name\n"
          "and encrypted with the given password. The only input that is required is the encryption password.\n"
          "\n"
          "If run with -i, it will prompt the user for BIP44 path, BIP39 mnemonic, and passphrase.\n"
          "The flag --recover allows one to recover a key from a seed passphrase.\n"
          "If run with --dry-run, a key would be generated (or recovered) but not stored to the\n"
          "local keystore.\n"
          "Use the --pubkey flag to add arbitrary public keys to the keystore for constructing\n"
          "multisig transactions.\n"
          "\n"
          "You can add a multisig key by passing the list of key names you want the public\n"
          "key to be composed of to the --multisig flag and the minimum number of signatures\n"
          "required through --multisig-threshold. The keys are sorted by address, unless\n"
          "the flag --nosort is set.\n",
      .args = cli::ExactArgs(1),
      .run = [](cli::Command& cmd, const cli::Args& args) -> errors::Error {
        input::Reader in(cmd.InOrStdin());
        auto kb = getKeybase(cli::Config().GetBool(kFlagDryRun), in);
        if (kb.err) return kb.err;
        return RunAddCmd(cmd, args, kb.value, in);
      },
  });
  auto& f = cmd->Flags();
  f.StringSlice(kFlagMultisig, {}, "Construct and store a multisig public key (implies --pubkey)");
  // With the default of 1, a signature from any single member is enough.
  f.Uint(kFlagMultisigThreshold, 1, "K out of N required signatures. For use in conjunction with --multisig");
  f.Bool(kFlagNoSort, false, "Keys passed to --multisig are taken in the order they're supplied");
  f.String(kFlagPubKey, "", "Parse a public key in bech32 format and save it to disk");
  f.BoolP(kFlagInteractive, "i", false, "Interactively prompt user for BIP39 passphrase and mnemonic");
  f.Bool(kFlagLedger, false, "Store a local reference to a private key on a Ledger device");
  f.Bool(kFlagRecover, false, "Provide seed phrase to recover existing key instead of creating");
  f.Bool(kFlagNoBackup, false, "Don't print out seed phrase (if others are watching the terminal)");
  f.Bool(kFlagDryRun, false, "Perform action, but don't add key to local keystore");
  f.String(kFlagHDPath, "", "Manual HD Path derivation (overrides BIP44 config)");
  f.Uint32(kFlagAccount, 0, "Account number for HD derivation");
  f.Uint32(kFlagIndex, 0, "Address index number for HD derivation");
  f.Bool(kFlagIndent, false, "Add indent to JSON response");
  f.String(kFlagAlgo, "secp256k1", "Key signing algorithm to generate keys for");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
