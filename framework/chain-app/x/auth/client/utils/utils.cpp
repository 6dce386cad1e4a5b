/*
 * Turns messages into a transaction in steps that stop at the first error: account numbers are
 * filled in, gas is simulated, the sign document is confirmed, then the bytes are signed and
 * broadcast. The With calls hand back a builder that replaces the old one, so later steps see only
 * what was set before them, and gas must be set before the sign message is built. EnrichWithGas
 * serves both this path and the REST answer. Signing an existing transaction is a separate entry
 * that first checks the signer against the transaction's own signers.
 */
#include "framework/chain-app/x/auth/client/utils/utils.h"

#include "framework/chain-app/client/context/node_querier.h"

#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/client/keys/utils.h"
#include "framework/chain-app/types/config.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::sdk::auth::client::utils {

namespace authtypes = ::zyx::sdk::auth::types;
namespace input = ::zyx::sdk::client::input;
namespace keys = ::zyx::sdk::client::keys;

namespace {

// Standard error, flushed so the lines stay in order with prompts written
// straight to the descriptors.
void WriteStderr(std::string_view text) {
  std::cerr << text;
  std::cerr.flush();
}

// The "indent" setting, which the printed documents follow.
bool IndentSetting() { return cli::Config().GetBool("indent"); }

template <class T>
errors::Result<std::string> EncodeJSON(const amino::Codec& cdc, const T& v, bool indent) {
  if (indent) return amino::json::MarshalJSONIndent(cdc, v, "", "  ");
  return amino::json::MarshalJSON(cdc, v);
}

// The result is a borrowed pointer into the context's shared codec, so it may be used only while
// that context still holds the codec.
errors::Result<const amino::Codec*> CodecOf(const CLIContext& ctx) {
  if (!ctx.Codec) return errors::Error::New("no codec set in the client context");
  return ctx.Codec.get();
}

// Decodes the simulation answer: the codec's length-prefixed uint64.
errors::Result<uint64_t> parseQueryResponse(const amino::Codec& cdc, const std::vector<uint8_t>& bz) {
  uint64_t gas = 0;
  if (auto err = cdc.UnmarshalBinaryLengthPrefixed(bz, &gas)) return err;
  return gas;
}

errors::Result<GasEstimate> simulateMsgs(const TxBuilder& txb, const CLIContext& ctx, const std::vector<MsgPtr>& msgs) {
  // Checked before anything is built or asked of the node.
  if (auto err = ValidateGasAdjustment(txb.GasAdjustment())) return err;
  auto cdc = CodecOf(ctx);
  if (cdc.err) return cdc.err;
  auto tx = txb.BuildTxForSim(msgs);
  if (tx.err) return tx.err;
  // The query function carries its own copy of the context and so does not refer back to the
  // caller's.
  const CLIContext copy = ctx;
  QueryFunc query = [copy](const std::string& path, const std::vector<uint8_t>& data) {
    return copy.QueryWithData(path, data);
  };
  return CalculateGas(query, *cdc.value, tx.value, txb.GasAdjustment());
}

// Overwrites both numbers whatever the builder held, unlike PrepareTxBuilder, which keeps nonzero
// ones. A builder with 1 and 1 becomes 7 and 3 when the node says so.
errors::Result<TxBuilder> populateAccountFromState(const TxBuilder& txb, const CLIContext& ctx,
                                                   const sdk::types::AccAddress& addr) {
  const sdk::client::context::ContextNodeQuerier querier(ctx);
  auto numbers = authtypes::AccountRetriever(querier).GetAccountNumberSequence(addr);
  if (numbers.err) return numbers.err;
  return txb.WithAccountNumber(numbers.value.first).WithSequence(numbers.value.second);
}

// Compares the raw address bytes; with no signers the answer is false.
bool isTxSigner(const sdk::types::AccAddress& user, const std::vector<sdk::types::AccAddress>& signers) {
  for (const auto& s : signers) {
    if (s.Bytes() == user.Bytes()) return true;
  }
  return false;
}

// The unsigned transaction of generate-only mode and of the REST answer.
errors::Result<StdTx> buildUnsignedStdTxOffline(const TxBuilder& txb, const std::vector<MsgPtr>& msgs) {
  auto sm = txb.BuildSignMsg(msgs);
  if (sm.err) return sm.err;
  // An absent signature list, as opposed to an empty one, is what prints as "signatures":null.
  return authtypes::NewStdTx(sm.value.Msgs, sm.value.Fee, std::nullopt, sm.value.Memo);
}

errors::Result<std::string> DefaultPassphrase() { return keys::DefaultKeyPassphrase(); }

// The builder's own keybase wins; the one from the settings is opened only when there is none,
// with the context's input reader passed along.
errors::Result<authtypes::KeybasePtr> KeybaseOf(const TxBuilder& txb, const CLIContext& ctx) {
  if (txb.Keybase()) return txb.Keybase();
  return authtypes::OpenKeybaseFromSettings(ctx.InputReader());
}

}  // namespace

errors::Error ValidateGasAdjustment(double adjustment) {
  // NaN needs its own test because every comparison with it is false, so "adjustment < 0" alone
  // would let it through.
  if (std::isnan(adjustment) || std::isinf(adjustment) || adjustment < 0) return ErrInvalidGasAdjustment();
  return {};
}

errors::Result<GasEstimate> CalculateGas(const QueryFunc& query, const amino::Codec& cdc,
                                         const std::vector<uint8_t>& tx_bytes, double adjustment) {
  // Repeated here because this function can also be called directly, without simulateMsgs in front
  // of it.
  if (auto err = ValidateGasAdjustment(adjustment)) return err;
  auto answer = query(kSimulatePath, tx_bytes);
  if (answer.err) return answer.err;
  auto estimate = parseQueryResponse(cdc, answer.value.value);
  if (estimate.err) return estimate.err;
  // A double holds whole numbers exactly only up to 2^53, so a larger estimate may be rounded
  // here. A huge finite factor can make the product infinite, which the range test below refuses
  // as well.
  const double adjusted = adjustment * static_cast<double>(estimate.value);
  // 2^64 is the first double that no uint64 holds; converting it or more
  // would be undefined.
  if (!(adjusted < 18446744073709551616.0)) {
    return errors::WrapSuffix(ErrGasOverflow(), format::Sprintf("%d x %v", estimate.value, adjustment));
  }
  // The cast drops the fraction: an estimate of 3 with a factor of 1.5 gives 4.5 and so a gas of
  // 4.
  return GasEstimate{estimate.value, static_cast<uint64_t>(adjusted)};
}

errors::Result<TxBuilder> EnrichWithGas(const TxBuilder& txb, const CLIContext& ctx, const std::vector<MsgPtr>& msgs) {
  auto gas = simulateMsgs(txb, ctx, msgs);
  if (gas.err) return gas.err;
  // Only the adjusted figure is kept as the gas limit; the raw estimate ends here.
  return txb.WithGas(gas.value.adjusted);
}

errors::Error GenerateOrBroadcastMsgs(const CLIContext& ctx, const TxBuilder& txb, const std::vector<MsgPtr>& msgs) {
  // Generate-only is looked at first, so it wins over a dry run set in the same context.
  if (ctx.GenerateOnly) return PrintUnsignedStdTx(txb, ctx, msgs);
  return CompleteAndBroadcastTxCLI(txb, ctx, msgs);
}

errors::Result<TxBuilder> PrepareTxBuilder(TxBuilder txb, const CLIContext& ctx) {
  const sdk::types::AccAddress from = ctx.GetFromAddress();
  const sdk::client::context::ContextNodeQuerier querier(ctx);
  authtypes::AccountRetriever retriever(querier);
  // This query is made even when both numbers were given, so an unknown sender fails before
  // anything is simulated or signed.
  if (auto err = retriever.EnsureExists(from)) return err;
  // Zero means "not given", so an account number or sequence that really is 0 is looked up as
  // well. With 5 and 0 given and 7 and 3 on the node, the result is 5 and 3.
  if (txb.AccountNumber() == 0 || txb.Sequence() == 0) {
    auto numbers = retriever.GetAccountNumberSequence(from);
    if (numbers.err) return numbers.err;
    // A value given by flag stays.
    if (txb.AccountNumber() == 0) txb = txb.WithAccountNumber(numbers.value.first);
    if (txb.Sequence() == 0) txb = txb.WithSequence(numbers.value.second);
  }
  return txb;
}

errors::Error CompleteAndBroadcastTxCLI(const TxBuilder& txb_in, const CLIContext& ctx,
                                        const std::vector<MsgPtr>& msgs) {
  // Runs before the simulation, so the simulated transaction is built from the completed builder.
  auto prepared = PrepareTxBuilder(txb_in, ctx);
  if (prepared.err) return prepared.err;
  TxBuilder txb = std::move(prepared.value);

  // The estimate replaces the gas before the sign message is built below, so the document shown
  // and the signature both carry the new limit.
  if (txb.SimulateAndExecute() || ctx.Simulate) {
    auto enriched = EnrichWithGas(txb, ctx, msgs);
    if (enriched.err) return enriched.err;
    txb = std::move(enriched.value);
    WriteStderr(format::Sprintf("gas estimate: %d\n", txb.Gas()));
  }
  // A dry run ends here, ahead of the prompt, the passphrase and the broadcast.
  if (ctx.Simulate) return {};

  if (!ctx.SkipConfirm) {
    // This sign message is only for display; BuildAndSign gets the same builder and messages
    // again, so neither may change between the prompt and the signing.
    auto sm = txb.BuildSignMsg(msgs);
    if (sm.err) return sm.err;
    auto cdc = CodecOf(ctx);
    if (cdc.err) return cdc.err;
    // Every message here was built by the command itself: one the codec
    // cannot encode is a broken invariant.
    const std::string json = errors::Must(EncodeJSON(*cdc.value, sm.value, IndentSetting()));
    WriteStderr(json + "\n\n");
    auto ok = input::GetConfirmation(kConfirmPrompt, ctx.InputReader());
    // Two outcomes share this exit. A failed read returns its error, while a plain refusal has an
    // empty one, so returning ok.err reports success for it.
    if (ok.err || !ok.value) {
      WriteStderr("cancelled transaction\n");
      return ok.err;
    }
  }

  // Fetched only once the user has agreed, so a declined transaction never gets as far as the
  // passphrase.
  auto passphrase = DefaultPassphrase();
  if (passphrase.err) return passphrase.err;
  auto bytes = txb.BuildAndSign(ctx.GetFromName(), passphrase.value, msgs);
  if (bytes.err) return bytes.err;
  auto res = ctx.BroadcastTx(bytes.value);
  if (res.err) return res.err;
  // The transaction has already gone to the node here, so an error from printing does not mean
  // that nothing was sent.
  return ctx.PrintOutput(res.value);
}

errors::Error PrintUnsignedStdTx(const TxBuilder& txb, const CLIContext& ctx, const std::vector<MsgPtr>& msgs) {
  // Estimating gas would need the node, which this path does not contact, so the combination is
  // refused before anything is built.
  if (txb.SimulateAndExecute()) return ErrGenerateOnlyAutoGas();
  auto tx = buildUnsignedStdTxOffline(txb, msgs);
  if (tx.err) return tx.err;
  auto cdc = CodecOf(ctx);
  if (cdc.err) return cdc.err;
  auto json = EncodeJSON(*cdc.value, tx.value, IndentSetting());
  if (json.err) return json.err;
  std::ostream& out = ctx.Output ? *ctx.Output : std::cout;
  // Cleared so that a value found after a failure comes from this write and not from some earlier
  // call. If it is still 0 then, the general message is used.
  errno = 0;
  out << json.value << "\n";
  // Buffered text may reach the device only now, so the stream state is tested after the flush.
  out.flush();
  if (!out.good()) {
    // A full disk or a closed pipe: the document did not reach its reader.
    const int err = errno;
    return errors::Error::New(err != 0 ? "write unsigned transaction: " + os::ErrnoText(err)
                                       : std::string("write unsigned transaction: output stream failed"));
  }
  return {};
}

errors::Result<StdTx> SignStdTx(const TxBuilder& txb, const CLIContext& ctx, std::string_view name, const StdTx& tx,
                                bool append, bool offline) {
  auto kb = KeybaseOf(txb, ctx);
  if (kb.err) return kb.err;
  // The lookup comes before the signer check, so an unknown name fails with the keybase's own
  // error.
  auto info = kb.value->Get(name);
  if (info.err) return info.err;
  const sdk::types::AccAddress addr = info.value->GetAddress();
  if (!isTxSigner(addr, tx.GetSigners())) return errors::WrapSuffix(ErrInvalidSigner(), std::string(name));
  // The keybase just used for the lookup is stored in the builder, so signing takes the key from
  // the same place as the address that was checked.
  TxBuilder b = txb.WithKeybase(kb.value);
  if (!offline) {
    auto populated = populateAccountFromState(b, ctx, addr);
    if (populated.err) return populated.err;
    b = std::move(populated.value);
  }
  auto passphrase = DefaultPassphrase();
  if (passphrase.err) return passphrase.err;
  return b.SignStdTx(name, passphrase.value, tx, append);
}

// Here the account numbers belong to the signer address, and the name serves only the error text
// and the signing itself.
errors::Result<StdTx> SignStdTxWithSignerAddress(const TxBuilder& txb, const CLIContext& ctx,
                                                 const sdk::types::AccAddress& signer, std::string_view name,
                                                 const StdTx& tx, bool offline) {
  if (!isTxSigner(signer, tx.GetSigners())) return errors::WrapSuffix(ErrInvalidSigner(), std::string(name));
  TxBuilder b = txb;
  if (!offline) {
    auto populated = populateAccountFromState(b, ctx, signer);
    if (populated.err) return populated.err;
    b = std::move(populated.value);
  }
  auto passphrase = DefaultPassphrase();
  if (passphrase.err) return passphrase.err;
  return b.SignStdTx(name, passphrase.value, tx, false);
}

errors::Result<StdTx> ReadStdTxFromStream(const amino::Codec& cdc, std::istream& in) {
  // Reads until the input ends, so at a terminal the user has to close it. The extra parentheses
  // around the first argument keep the line from being parsed as a function declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return errors::Error::New("read standard input: " + os::ErrnoText(errno == 0 ? EIO : errno));
  StdTx tx;
  if (auto err = amino::json::UnmarshalJSON(cdc, bytes, &tx)) return err;
  return tx;
}

errors::Result<StdTx> ReadStdTxFromFile(const amino::Codec& cdc, const std::string& filename) {
  if (filename == "-") return ReadStdTxFromStream(cdc, std::cin);
  auto bytes = os::ReadFile(filename);
  if (!bytes.ok()) return bytes.err;
  StdTx tx;
  if (auto err = amino::json::UnmarshalJSON(cdc, *bytes, &tx)) return err;
  return tx;
}

sdk::types::TxEncoder GetTxEncoder(const amino::Codec& cdc) {
  const auto& configured = sdk::types::GetConfig().GetTxEncoder();
  if (configured) return configured;
  return authtypes::DefaultTxEncoder(cdc);
}

// A configured encoder is returned even when the codec is null. With neither, the result is an
// empty encoder, which a caller must test before calling.
sdk::types::TxEncoder GetTxEncoder(std::shared_ptr<const amino::Codec> cdc) {
  const auto& configured = sdk::types::GetConfig().GetTxEncoder();
  if (configured) return configured;
  if (!cdc) return {};
  auto inner = authtypes::DefaultTxEncoder(*cdc);
  // The encoder holds the codec it refers to.
  return [cdc, inner](const sdk::types::Tx& tx) { return inner(tx); };
}

}  // namespace zyx::sdk::auth::client::utils
