/*
 * Combines signature files from members of a multisig key into one signature and puts it on a
 * transaction. RunMultiSign loads the document, finds the multisig key in the keyring, settles the
 * account number and sequence, and builds the sign bytes once. Each signature file is then checked
 * against those bytes and added to the multisignature, whose marshalled form becomes the sole
 * signature of the output. The first error ends the run before anything is written.
 */
#include "framework/chain-app/x/auth/client/cli/multisign.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/version/version.h"
#include "framework/chain-app/x/auth/client/cli/encode_json.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::auth::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace flags = ::zyx::sdk::client::flags;
namespace input = ::zyx::sdk::client::input;
namespace keys = ::zyx::sdk::crypto::keys;
namespace authtypes = ::zyx::sdk::auth::types;
namespace multisig = ::zyx::crypto::multisig;
using ::zyx::sdk::types::AccAddress;

namespace {

// A format string: the %s in the example line is filled with the client's name when the command is
// built, so a literal percent sign added here would have to be doubled.
constexpr char kMultiSignLong[] =
    "Sign transactions created with the --generate-only flag that require multisig signatures.\n"
    "\n"
    "Read signature(s) from [signature] file(s), generate a multisig signature compliant to the\n"
    "multisig key [name], and attach it to the transaction read from [file].\n"
    "\n"
    "Example:\n"
    "$ %s multisign transaction.json k1k2k3 k1sig.json k2sig.json k3sig.json\n"
    "\n"
    "If the flag --signature-only flag is on, it outputs a JSON representation\n"
    "of the generated signature only.\n"
    "\n"
    "The --offline flag makes sure that the client will not reach out to an external node.\n"
    "Thus account number or sequence number lookups will not be performed and it is\n"
    "recommended to set such parameters manually.\n";

using detail::EncodeJSON;

// The application name under which the keyring is opened. A build with an empty version::kName
// falls back to "zyx".
std::string AppName() {
  std::string name = version::kName;
  return name.empty() ? std::string("zyx") : name;
}

// Relies on the command's MinimumNArgs(3): args[0] is the document, args[1] the key name, and the
// rest are signature files.
errors::Error RunMultiSign(const CodecPtr& cdc, zcli::Command& cmd, const zcli::Args& args) {
  auto tx = utils::ReadStdTxFromFile(*cdc, args[0]);
  if (tx.err) return tx.err;
  // One reader over the input stream is shared by the keyring, the context and the transaction
  // builder, so that whatever they read comes from the same place in order.
  auto in = std::make_shared<input::Reader>(cmd.InOrStdin());

  auto kb = keys::NewKeyring(
      AppName(), zcli::Config().GetString(flags::kFlagKeyringBackend), zcli::Config().GetString("home"), *in);
  if (kb.err) return kb.err;
  auto info = kb.value->Get(args[1]);
  if (info.err) return info.err;
  // An ordinary key is refused by name and type, as in: "alice" must be of type multi: local.
  if (info.value->GetType() != keys::TypeMulti) {
    return format::Errorf(
        "%q must be of type %s: %s", args[1], keys::String(keys::TypeMulti), keys::String(info.value->GetType()));
  }
  auto multikey = std::dynamic_pointer_cast<const multisig::PubKeyMultisigThreshold>(info.value->GetPubKey());
  // A stored entry of the type multi whose key is of another kind was not
  // made by this client; refuse it rather than guess its members.
  if (!multikey) return format::Errorf("%q holds no multisig threshold public key", args[1]);
  // Sized by the number of members, not by the threshold, since each member has its own position:
  // a 2-of-3 key needs 3.
  auto ms = multisig::NewMultisig(static_cast<int64_t>(multikey->PubKeys.size()));

  auto ctx = context::NewCLIContextWithInput(in).WithCodec(cdc);
  auto built = authtypes::NewTxBuilderFromCLI(*in);
  if (built.err) return built.err;
  authtypes::TxBuilder txb = built.value;

  // Online, the node's numbers replace those taken from the flags. Offline, the builder keeps the
  // flag values, and they must match the ones the members signed with.
  if (!zcli::Config().GetBool(kFlagOffline)) {
    context::ContextNodeQuerier querier(ctx);
    authtypes::AccountRetriever retriever(querier);
    // Looks up the account of the multisig key itself; the members' own accounts play no part.
    auto numbers = retriever.GetAccountNumberSequence(AccAddress(multikey->Address().Bytes()));
    if (numbers.err) return numbers.err;
    txb = txb.WithAccountNumber(numbers.value.first).WithSequence(numbers.value.second);
  }

  // Computed once, because every member signs the same bytes. Fee, messages and memo come from the
  // document, while chain ID and numbers come from the builder, so a difference in any of them
  // makes verification fail. Signatures already on the document are not part of the input.
  const auto sign_bytes = authtypes::StdSignBytes(
      txb.ChainID(), txb.AccountNumber(), txb.Sequence(), tx.value.Fee, tx.value.Msgs, tx.value.Memo);
  for (size_t i = 2; i < args.size(); ++i) {
    auto text = os::ReadFile(args[i]);
    if (text.err) return text.err;
    authtypes::StdSignature sig;
    if (auto err = amino::json::UnmarshalJSON(*cdc, text.value, &sig)) return err;
    // Must come before the verification, which calls through the key. The key is also what
    // identifies the member.
    if (!sig.PubKey) return format::Errorf("signature in %s has no public key", args[i]);
    if (!sig.PubKey->VerifyBytes(sign_bytes, sig.Signature)) {
      return errors::Error::New("couldn't verify signature");
    }
    // The key's index in PubKeys decides the position, so file order does not matter. A key that
    // is not in the list is an error even though its signature verified.
    if (auto err = ms.AddSignatureFromPubKey(sig.Signature, *sig.PubKey, multikey->PubKeys)) return err;
  }

  authtypes::StdSignature combined{multikey, ms.Marshal()};
  // The new transaction gets a list holding just the combined signature; those in the input
  // document are not carried over.
  auto new_tx =
      authtypes::NewStdTx(tx.value.Msgs, tx.value.Fee, std::vector<authtypes::StdSignature>{combined}, tx.value.Memo);
  errors::Result<std::string> out = zcli::Config().GetBool(kFlagSigOnly) ? EncodeJSON(*cdc, combined, ctx.Indent)
                                                                         : EncodeJSON(*cdc, new_tx, ctx.Indent);
  if (out.err) return out.err;
  return WriteOutput(zcli::Config().GetString(kFlagOutfile), out.value);
}

}  // namespace

zcli::CommandPtr GetMultiSignCommand(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "multisign [file] [name] [[signature]...]",
      .short_help = "Generate multisig signatures for transactions generated offline",
      .long_help = std::string(strings::TrimSpace(format::Sprintf(kMultiSignLong, version::kClientName))),
      .args = zcli::MinimumNArgs(3),
      .run = [cdc](zcli::Command& c, const zcli::Args& args) { return RunMultiSign(cdc, c, args); },
  });
  auto& fs = cmd->Flags();
  fs.Bool(kFlagSigOnly, false, "Print only the generated signature, then exit");
  fs.Bool(kFlagOffline, false, "Offline mode. Do not query a full node");
  fs.String(kFlagOutfile, "", "The document will be written to the given file instead of STDOUT");
  return flags::PostCommands({cmd})[0];
}

}  // namespace zyx::sdk::auth::client::cli
