/*
 * Signs a transaction document read from a file, or reports which of its required signers have
 * signed, and builds the commands that do so. When offline, the pre-run step makes the account
 * number and sequence mandatory. The run step reads the document, sets up the client context and
 * the transaction builder, then either prints the signature report and stops, or signs and writes
 * the JSON result. Flag values are read from the shared configuration registry, so the flags must
 * be bound there before the pre-run step. The report may ask the node for signers' accounts;
 * offline it judges only keys and places.
 */
#include "framework/chain-app/x/auth/client/cli/sign.h"

#include <iostream>
#include <memory>
#include <string_view>
#include <tuple>
#include <vector>

#include "framework/chain-app/client/context/node_querier.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/validate_cmd.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/x/auth/client/cli/encode_json.h"
#include "framework/chain-app/x/auth/client/cli/multisign.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::sdk::auth::client::cli {

namespace zcli = ::zyx::cli;
namespace context = ::zyx::sdk::client::context;
namespace flags = ::zyx::sdk::client::flags;
namespace input = ::zyx::sdk::client::input;
namespace authtypes = ::zyx::sdk::auth::types;
namespace multisig = ::zyx::crypto::multisig;
using ::zyx::sdk::types::AccAddress;

namespace {

constexpr char kSignLong[] =
    "Sign transactions created with the --generate-only flag.\n"
    "It will read a transaction from [file], sign it, and print its JSON encoding.\n"
    "\n"
    "If the flag --signature-only flag is set, it will output a JSON representation\n"
    "of the generated signature only.\n"
    "\n"
    "If the flag --validate-signatures is set, then the command would check whether all required\n"
    "signers have signed the transactions, whether the signatures were collected in the right\n"
    "order, and if the signature is valid over the given transaction. If the --offline\n"
    "flag is also set, signature validation over the transaction will be not be\n"
    "performed as that will require RPC communication with a full node.\n"
    "\n"
    "The --offline flag makes sure that the client will not reach out to full node.\n"
    "As a result, the account and sequence number queries will not be performed and\n"
    "it is required to set such parameters manually. Note, invalid values will cause\n"
    "the transaction to fail.\n"
    "\n"
    "The --multisig=<multisig_key> flag generates a signature on behalf of a multisig account\n"
    "key. It implies --signature-only. Full multisig signed transactions may eventually\n"
    "be generated via the 'multisign' command.\n";

// Status texts shown in brackets after a signature. The mismatch text concerns the place of the
// signature in the list, the invalid text its bytes.
constexpr char kStatusOK[] = "OK";
constexpr char kStatusMismatch[] = "ERROR: signature does not match its respective signer";
constexpr char kStatusInvalid[] = "ERROR: signature invalid";

// The address follows from the public key alone, so the report can match a signature to its signer
// without asking the node.
AccAddress AddressOf(const ::zyx::crypto::PubKey& key) { return AccAddress(key.Address().Bytes()); }

// The header and member list shown beside a multisig account's signature.
// Signature bytes that are no multisignature show the header alone; a bit
// array longer than the key's member list shows only the members it has.
std::pair<std::string, std::string> MultisigDetail(const multisig::PubKeyMultisigThreshold& key,
                                                   const std::vector<uint8_t>& sig) {
  // A key that needs 2 of its 3 members gives " [multisig threshold: 2/3]".
  std::string header = format::Sprintf(" [multisig threshold: %d/%d]", key.K, key.PubKeys.size());
  multisig::Multisignature ms;
  if (multisig::Codec().UnmarshalBinaryBare(sig, &ms)) return {header, ""};
  std::string detail = "\n  MultiSig Signatures:\n";
  // Without a bit array the title line is still returned, with no members beneath it.
  if (ms.BitArray) {
    const int64_t size = ms.BitArray->Size();
    for (int64_t j = 0; j < size && j < static_cast<int64_t>(key.PubKeys.size()); ++j) {
      // Bit j stands for member j of the key. With three members and bits 0 and 2 set, the lines
      // are numbered 0 and 2, and member 1 is left out.
      if (!ms.BitArray->GetIndex(j)) continue;
      const auto& member = key.PubKeys[static_cast<size_t>(j)];
      // A member slot that holds no key is listed with an empty address instead of being
      // dereferenced.
      const std::string addr = member ? AddressOf(*member).String() : std::string();
      detail += format::Sprintf("    %d: %s (weight: %d)\n", j, addr, 1);
    }
  }
  return {std::move(header), std::move(detail)};
}

using detail::EncodeJSON;

// When signing, nothing is written until the whole result has been encoded, so an error in
// reading, signing or encoding leaves standard output and the output file untouched. The report of
// --validate-signatures differs: it is printed while it is being made, and the error comes after
// it.
errors::Error RunSign(const CodecPtr& cdc, zcli::Command& cmd, const zcli::Args& args) {
  auto tx = utils::ReadStdTxFromFile(*cdc, args[0]);
  if (tx.err) return tx.err;
  // One reader for every prompt, so nothing read ahead is lost between them.
  auto in = std::make_shared<input::Reader>(cmd.InOrStdin());
  const bool offline = zcli::Config().GetBool(kFlagOffline);

  auto ctx = context::NewCLIContextWithInput(in).WithCodec(cdc);
  auto txb = authtypes::NewTxBuilderFromCLI(*in);
  if (txb.err) return txb.err;

  // Validation returns before the flags below are read, so --signature-only, --multisig, --append
  // and --output-document have no effect together with it.
  if (zcli::Config().GetBool(kFlagValidateSignatures)) {
    // The chain ID is passed along because it is part of the bytes that a signature covers.
    if (!PrintAndValidateSigs(std::cout, ctx, txb.value.ChainID(), tx.value, offline)) {
      return errors::Error::New("signatures validation failed");
    }
    return {};
  }

  // Not const, because --multisig switches it on below.
  bool signature_only = zcli::Config().GetBool(kFlagSigOnly);
  const std::string multisig_addr = zcli::Config().GetString(kFlagMultisig);
  errors::Result<authtypes::StdTx> signed_tx;
  // Key and signer differ here: the key named by --from signs, but on behalf of the account at the
  // parsed address. The result is one member's share, so it is printed as a signature alone.
  if (!multisig_addr.empty()) {
    auto addr = sdk::types::AccAddressFromBech32(multisig_addr);
    if (addr.err) return addr.err;
    signed_tx = utils::SignStdTxWithSignerAddress(txb.value, ctx, addr.value, ctx.GetFromName(), tx.value, offline);
    signature_only = true;
  } else {
    // Appending is turned off for --signature-only because only the first signature is printed
    // later. With one old signature in the document, appending would put the new one second, and
    // front() would return the old one.
    const bool append = zcli::Config().GetBool(kFlagAppend) && !signature_only;
    signed_tx = utils::SignStdTx(txb.value, ctx, ctx.GetFromName(), tx.value, append, offline);
  }
  if (signed_tx.err) return signed_tx.err;

  errors::Result<std::string> text;
  if (signature_only) {
    const auto& sigs = signed_tx.value.Signatures;
    // front() needs at least one element, so an absent list and an empty list both end here.
    if (!sigs || sigs->empty()) return errors::Error::New("signing produced no signature");
    text = EncodeJSON(*cdc, sigs->front(), ctx.Indent);
  } else {
    text = EncodeJSON(*cdc, signed_tx.value, ctx.Indent);
  }
  if (text.err) return text.err;
  // Reached only with fully encoded text. A failed write to the output file becomes the result of
  // the command.
  return WriteOutput(zcli::Config().GetString(kFlagOutfile), text.value);
}

}  // namespace

// The result starts from the counts and can only change from true to false. Each signature is held
// against the signer at the same index: first that it has a key, then its address and last, when
// online, its bytes. A bad signature does not stop the listing, but an account that cannot be
// fetched ends it at once.
bool PrintAndValidateSigs(std::ostream& out, const context::CLIContext& ctx, const std::string& chain_id,
                          const authtypes::StdTx& tx, bool offline) {
  const std::vector<AccAddress> signers = tx.GetSigners();
  out << "Signers:\n";
  for (size_t i = 0; i < signers.size(); ++i) out << format::Sprintf("  %v: %v\n", i, signers[i].String());
  out << "\nSignatures:\n";

  // Static, so that the reference below always has a living object behind it; a document without a
  // signature list is then handled as an empty one.
  static const std::vector<authtypes::StdSignature> kNone;
  const auto& sigs = tx.Signatures ? *tx.Signatures : kNone;
  // Two signers with one signature make this false from the start, and while it is false no
  // account is queried below.
  bool success = sigs.size() == signers.size();
  context::ContextNodeQuerier querier(ctx);
  authtypes::AccountRetriever retriever(querier);

  for (size_t i = 0; i < sigs.size(); ++i) {
    const auto& sig = sigs[i];
    // Without a key the signature can neither be placed nor checked.
    if (!sig.PubKey) {
      success = false;
      out << format::Sprintf("  %d: %s\t\t\t[%s]%s%s\n", i, "", kStatusNoPubKey, "", "");
      continue;
    }
    const AccAddress addr = AddressOf(*sig.PubKey);
    std::string status = kStatusOK;
    // The index test comes first, since a surplus signature has no signers[i] to compare with; it
    // is reported as a mismatch.
    if (i >= signers.size() || addr != signers[i]) {
      status = kStatusMismatch;
      success = false;
    }
    // The bytes are checked only while nothing has failed. After a failure, OK on a later line
    // means only that the signature stands in its signer's place.
    if (!offline && success) {
      auto acc = retriever.GetAccountWithHeight(addr);
      // A failed query and a missing account both end here, before the pointer is used.
      if (acc.err || !acc.value.first) {
        // The lines printed so far remain, but neither a line for this signature nor the closing
        // blank line follows.
        out << format::Sprintf("failed to get account: %s\n", addr.String());
        out.flush();
        return false;
      }
      const auto& account = *acc.value.first;
      // The signed bytes are rebuilt with the account number and sequence the node reports now. A
      // signature made for sequence 99 fails when the account is at 3, even if the key and the
      // document are right.
      const auto bytes = authtypes::StdSignBytes(
          chain_id, account.GetAccountNumber(), account.GetSequence(), tx.Fee, tx.Msgs, tx.Memo);
      if (!sig.PubKey->VerifyBytes(bytes, sig.Signature)) {
        status = kStatusInvalid;
        success = false;
      }
    }
    std::string header;
    std::string detail;
    // The cast gives null for any other kind of key, which leaves both texts empty, so the line
    // ends after the status.
    if (const auto* mk = dynamic_cast<const multisig::PubKeyMultisigThreshold*>(sig.PubKey.get())) {
      std::tie(header, detail) = MultisigDetail(*mk, sig.Signature);
    }
    out << format::Sprintf("  %d: %s\t\t\t[%s]%s%s\n", i, addr.String(), status, header, detail);
  }
  out << "\n";
  out.flush();
  return success;
}

// The line feed is added in both cases, so the file holds exactly what standard output would have
// shown.
errors::Error WriteOutput(const std::string& path, const std::string& text) {
  if (path.empty()) {
    std::cout << text << "\n" << std::flush;
    return {};
  }
  // A document that did not reach the file must not look signed.
  return os::WriteFile(path, text + "\n", 0644);
}

zcli::CommandPtr GetSignCommand(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "sign [file]",
      .short_help = "Sign transactions generated offline",
      .long_help = kSignLong,
      .args = zcli::ExactArgs(1),
      .pre_run = [](zcli::Command& c, const zcli::Args&) -> errors::Error {
        // The registry must already know --offline here. Marking the two flags at this point makes
        // them mandatory for offline runs only; an online run may leave them out.
        if (!zcli::Config().GetBool(kFlagOffline)) return {};
        if (auto err = c.MarkFlagRequired(flags::kFlagAccountNumber)) return err;
        return c.MarkFlagRequired(flags::kFlagSequence);
      },
      .run = [cdc](zcli::Command& c, const zcli::Args& args) { return RunSign(cdc, c, args); },
  });
  auto& fs = cmd->Flags();
  fs.String(kFlagMultisig, "", "Address of the multisig account on behalf of which the transaction shall be signed");
  // This also has no effect with --signature-only, for which RunSign turns appending off.
  fs.Bool(kFlagAppend, true,
          "Append the signature to the existing ones. If disabled, old signatures would be overwritten. "
          "Ignored if --multisig is on");
  fs.Bool(kFlagValidateSignatures, false,
          "Print the addresses that must sign the transaction, those who have already signed it, and make sure "
          "that signatures are in the correct order");
  fs.Bool(kFlagSigOnly, false, "Print only the generated signature, then exit");
  fs.Bool(kFlagOffline, false,
          "Offline mode; Do not query a full node. --account and --sequence options would be required if offline "
          "is set");
  fs.String(kFlagOutfile, "", "The document will be written to the given file instead of STDOUT");
  // PostCommands works on a list, so the single command is wrapped and taken out again. --from is
  // not declared among the flags above, so it is marked as required only after this call.
  cmd = flags::PostCommands({cmd})[0];
  errors::Must(cmd->MarkFlagRequired(flags::kFlagFrom));
  return cmd;
}

// Each call builds new child commands, so the sign command of this group is a separate object from
// one added elsewhere. The group itself does no signing; its own run goes to ValidateCmd.
zcli::CommandPtr GetTxCmd(const CodecPtr& cdc) {
  auto cmd = zcli::NewCommand({
      .use = "auth",
      .short_help = "Auth transaction subcommands",
      .disable_flag_parsing = true,
      .suggestions_minimum_distance = 2,
      .run = ::zyx::sdk::client::ValidateCmd,
  });
  cmd->AddCommand(GetMultiSignCommand(cdc));
  cmd->AddCommand(GetSignCommand(cdc));
  return cmd;
}

}  // namespace zyx::sdk::auth::client::cli
