// The one road from a module's messages to a transaction: printed unsigned
// (generate-only), or completed with the sender's account number and
// sequence, optionally simulated for gas, confirmed, signed and broadcast;
// for REST routes the unsigned transaction or a gas estimate as the answer.
//
//   auto b = auth::types::NewTxBuilderFromCLI(input::Stdin());
//   if (b.err) return b.err;
//   auto txb = b.value.WithTxEncoder(utils::GetTxEncoder(ctx.Codec));
//   return utils::GenerateOrBroadcastMsgs(ctx, txb, {msg});
//
// A command makes at most these node calls, in order: the account query
// (twice when the account number or the sequence is missing), the
// simulation query "/app/simulate", the broadcast. The gas estimate, the
// document shown for confirmation and "cancelled transaction" go to
// standard error; results to the context's output or standard output.
//
// The gas adjustment is checked wherever it is used: negative, NaN and
// infinite factors are refused with ErrInvalidGasAdjustment before any
// simulation query, and an adjusted gas beyond 64 bits with ErrGasOverflow.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::utils {

using CLIContext = ::zyx::sdk::client::context::CLIContext;
using QueryFunc = ::zyx::sdk::client::context::QueryFunc;
using ::zyx::sdk::auth::types::MsgPtr;
using ::zyx::sdk::auth::types::StdTx;
using ::zyx::sdk::auth::types::TxBuilder;

// The simulation query's path.
inline constexpr char kSimulatePath[] = "/app/simulate";
// The question asked before signing (the prompt adds " [y/N]: ").
inline constexpr char kConfirmPrompt[] = "confirm transaction before signing and broadcasting";

ZYX_SENTINEL(ErrInvalidSigner, "tx intended signer does not match the given signer")
ZYX_SENTINEL(ErrInvalidGasAdjustment, "invalid gas adjustment")
// The adjusted gas does not fit an unsigned 64-bit gas limit.
ZYX_SENTINEL(ErrGasOverflow, "adjusted gas overflows uint64")
ZYX_SENTINEL(ErrGenerateOnlyAutoGas, "cannot estimate gas with generate-only")

// Generate-only: PrintUnsignedStdTx; otherwise CompleteAndBroadcastTxCLI.
errors::Error GenerateOrBroadcastMsgs(const CLIContext& ctx, const TxBuilder& txb, const std::vector<MsgPtr>& msgs);

// Ensures the sender's account, fills a missing number or sequence, gas by
// simulation ("auto" or dry run: "gas estimate: %d" on standard error; a
// dry run stops there), asks for confirmation unless SkipConfirm, signs
// with the context's FromName under the default key passphrase,
// broadcasts and prints the node's TxResponse. A declined prompt succeeds
// after "cancelled transaction"; a prompt whose input ended fails with the
// read error.
errors::Error CompleteAndBroadcastTxCLI(const TxBuilder& txb, const CLIContext& ctx, const std::vector<MsgPtr>& msgs);

// The unsigned StdTx ("signatures":null) as the context codec's JSON
// (two-blank indent with the "indent" setting) and a line feed, on
// ctx.Output (standard output when null). Gas "auto" fails with
// ErrGenerateOnlyAutoGas before anything is queried; a failed write is an
// error.
errors::Error PrintUnsignedStdTx(const TxBuilder& txb, const CLIContext& ctx, const std::vector<MsgPtr>& msgs);

// The sender (ctx.FromAddress) must have an account; when the builder's
// account number or sequence is 0 both are fetched in one more query and
// only the zero fields are replaced.
errors::Result<TxBuilder> PrepareTxBuilder(TxBuilder txb, const CLIContext& ctx);

// The builder with its gas set to the simulated estimate times its
// adjustment.
errors::Result<TxBuilder> EnrichWithGas(const TxBuilder& txb, const CLIContext& ctx, const std::vector<MsgPtr>& msgs);

struct GasEstimate {
  uint64_t estimate = 0;
  uint64_t adjusted = 0;
};
// Simulates `tx_bytes` through `query` and decodes the answer (a
// length-prefixed unsigned 64-bit number) with `cdc`; adjusted = adjustment
// x estimate in double precision, truncated. The adjustment is checked
// before the query (ValidateGasAdjustment); an adjusted gas of 2^64 or more
// is ErrGasOverflow.
errors::Result<GasEstimate> CalculateGas(const QueryFunc& query, const amino::Codec& cdc,
                                         const std::vector<uint8_t>& tx_bytes, double adjustment);

// ErrInvalidGasAdjustment for a negative, NaN or infinite factor; 0 passes.
errors::Error ValidateGasAdjustment(double adjustment);

// Signs `tx` with the named key of the builder's keybase (the keyring of
// the settings when it has none). The key's address must be one of the
// transaction's signers ("tx intended signer does not match the given
// signer: <name>", before any node call). Online the account number and
// sequence come from the node; offline the builder's are used.
errors::Result<StdTx> SignStdTx(const TxBuilder& txb, const CLIContext& ctx, std::string_view name, const StdTx& tx,
                                bool append, bool offline);
// The same for a given signer address, without looking the key up; the
// signatures are always replaced.
errors::Result<StdTx> SignStdTxWithSignerAddress(const TxBuilder& txb, const CLIContext& ctx,
                                                 const sdk::types::AccAddress& signer, std::string_view name,
                                                 const StdTx& tx, bool offline);

// The StdTx in the codec JSON form generate-only prints, from the file, or
// from all of standard input for "-".
errors::Result<StdTx> ReadStdTxFromFile(const amino::Codec& cdc, const std::string& filename);
// The same from a given stream (what "-" reads).
errors::Result<StdTx> ReadStdTxFromStream(const amino::Codec& cdc, std::istream& in);

// The address configuration's encoder when it has one, else the
// length-prefixed binary encoder over the codec (which must outlive the
// encoder; the shared form keeps it alive).
sdk::types::TxEncoder GetTxEncoder(const amino::Codec& cdc);
sdk::types::TxEncoder GetTxEncoder(std::shared_ptr<const amino::Codec> cdc);

// The REST answer of a transaction route: the unsigned StdTx as codec JSON,
// or with "simulate" only {"gas_estimate": ...}. 400 for a bad gas or gas
// adjustment (negative, NaN, infinite included) and for a sign message the
// builder refuses; 500 for a failed simulation or encoding.
void WriteGenerateStdTxResponse(sdk::types::rest::ResponseWriter& w, const CLIContext& ctx,
                                const sdk::types::rest::BaseReq& req, const std::vector<MsgPtr>& msgs);

}  // namespace zyx::sdk::auth::client::utils
