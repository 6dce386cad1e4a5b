/*
 * Shows the public details of one stored key, or of a multisig key put together from several. The
 * names are first resolved to a single entry, then the flags are checked and a builder is chosen
 * from the prefix, and one of three printers writes to standard output. Extra address forms go to
 * standard error, and a ledger device may be asked to display the address last. The multisig entry
 * exists just for the call and is not written to the keyring.
 */
#include "framework/chain-app/client/keys/keys.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/crypto/ledger_secp256k1.h"
#include "libs/cli/registry.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace ck = ::zyx::sdk::crypto::keys;

namespace {

constexpr char kFlagBech[] = "bech";
constexpr char kFlagAddress[] = "address";
constexpr char kFlagPublicKey[] = "pubkey";
constexpr char kFlagDevice[] = "device";

// The prefix picks the function that builds the full record, so the printers need not know about
// prefixes. The match is exact: "acc", "val" or "cons", and an empty string is refused.
errors::Result<KeyOutputBuilder> getBechKeyOut(const std::string& prefix) {
  if (prefix == "acc") return KeyOutputBuilder(Bech32KeyOutput);
  if (prefix == "val") return KeyOutputBuilder(Bech32ValKeyOutput);
  if (prefix == "cons") return KeyOutputBuilder(Bech32ConsKeyOutput);
  return format::Errorf("invalid Bech32 prefix encoding provided: %s", prefix);
}

errors::Error runShowCmd(cli::Command& cmd, const cli::Args& args) {
  auto& cfg = cli::Config();
  input::Reader in(cmd.InOrStdin());
  auto kb = OpenKeyring(in);
  if (kb.err) return kb.err;
  InfoPtr info;
  if (args.size() == 1) {
    auto got = kb.value->Get(args[0]);
    if (got.err) return got.err;
    info = got.value;
  } else {
    std::vector<::zyx::crypto::PubKeyPtr> pks;
    // Keys are collected in argument order and a repeated name is not filtered out. The first name
    // that cannot be read ends the command.
    for (const auto& name : args) {
      auto got = kb.value->Get(name);
      if (got.err) return got.err;
      pks.push_back(got.value->GetPubKey());
    }
    int64_t k = cfg.GetInt64(kFlagMultisigThreshold);
    // The threshold is checked before the multisig key is built. With three names, 2 passes, while
    // 4 fails with "3 < 4". For a single name the flag is not read at all.
    if (auto err = validateMultisigThreshold(k, static_cast<int64_t>(args.size()))) return err;
    info = ck::NewMultiInfo("multi", ::zyx::crypto::multisig::NewPubKeyMultisigThreshold(k, pks));
  }

  bool is_addr = cfg.GetBool(kFlagAddress);
  bool is_pub = cfg.GetBool(kFlagPublicKey);
  bool is_device = cfg.GetBool(kFlagDevice);
  // This asks whether the flag was given, not what it holds, so an explicit --output text is
  // refused together with --address or --pubkey while the default is not.
  bool output_set = cmd.AllFlags().Changed("output");
  if (is_addr && is_pub) return errors::Error::New("cannot use both --address and --pubkey at once");
  if (output_set && (is_addr || is_pub)) return errors::Error::New("cannot use --output with --address or --pubkey");

  std::string bech = cfg.GetString(kFlagBech);
  auto builder = getBechKeyOut(bech);
  if (builder.err) return builder.err;

  if (is_addr) {
    detail::printKeyAddress(cmd, info, builder.value);
  } else if (is_pub) {
    detail::printPubKey(cmd, info, builder.value);
  } else {
    detail::printKeyInfo(cmd, info, builder.value);
  }
  // Flushed before anything goes to standard error, so that on a terminal the main output comes
  // ahead of the line below.
  cmd.OutOrStdout().flush();
  // The address shown is always the 0x form, whatever the prefix; the form
  // the prefix asks for goes beside it, on standard error (the public key
  // already carries the prefix).
  if (!is_pub && bech != "acc") {
    auto full = builder.value(info);
    if (full.err) throw errors::Panic(full.err);
    cmd.ErrOrStderr() << (bech == "val" ? "validator operator address: " : "consensus address: ") << full.value.Address
                      << "\n";
    cmd.ErrOrStderr().flush();
  }

  // These checks come after printing, so a refused -d still leaves the record on standard output.
  // The device step needs the account prefix and an entry of ledger type, which rules out the
  // multisig built above.
  if (is_device) {
    if (is_pub) return errors::Error::New("the device flag (-d) can only be used for addresses not pubkeys");
    if (bech != "acc") return errors::Error::New("the device flag (-d) can only be used for accounts");
    if (info->GetType() != ck::TypeLedger) {
      return errors::Error::New("the device flag (-d) can only be used for accounts stored in devices");
    }
    auto path = info->GetPath();
    if (path.err) return {};
    return ::zyx::sdk::crypto::LedgerShowAddress(path.value, *info->GetPubKey());
  }
  return {};
}

}  // namespace

cli::CommandPtr ShowKeysCmd() {
  auto cmd = cli::NewCommand({
      .use = "show [name [name...]]",
      .short_help = "Show key info for the given name",
      .long_help = "Return public details of a single local key. If multiple names are\n"
                   "provided, then an ephemeral multisig key will be created under the name \"multi\"\n"
                   "consisting of all the keys provided by name and multisig threshold.",
      .args = cli::MinimumNArgs(1),
      .run = runShowCmd,
  });
  auto& f = cmd->Flags();
  f.String(kFlagBech, "acc", "The Bech32 prefix encoding for a key (acc|val|cons)");
  f.BoolP(kFlagAddress, "a", false, "Output the address only (overrides --output)");
  f.BoolP(kFlagPublicKey, "p", false, "Output the public key only (overrides --output)");
  f.BoolP(kFlagDevice, "d", false, "Output the address in a ledger device");
  // The default of 1 means that several names without this flag give a key that any one of its
  // members can sign for.
  f.Uint(kFlagMultisigThreshold, 1, "K out of N required signatures");
  f.Bool(kFlagIndent, false, "Add indent to JSON response");
  return cmd;
}

}  // namespace zyx::sdk::client::keys
