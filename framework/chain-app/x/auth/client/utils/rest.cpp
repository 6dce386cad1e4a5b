// The REST side of the pipeline: the unsigned transaction or the gas
// estimate a transaction route answers.
#include <iostream>

#include "framework/chain-app/x/auth/client/utils/utils.h"

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/flags/gas.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::client::utils {

namespace rest = ::zyx::sdk::types::rest;
namespace flags = ::zyx::sdk::client::flags;

// Each failure answers and returns on the spot, so the 200 at the end is reached only when the
// whole document is ready.
void WriteGenerateStdTxResponse(rest::ResponseWriter& w, const CLIContext& ctx, const rest::BaseReq& req,
                                const std::vector<MsgPtr>& msgs) {
  // When ok is false the helper has already written the 400 answer, so returning without another
  // write keeps it to one response.
  auto [adjustment, ok] = rest::ParseFloat64OrReturnBadRequest(w, req.GasAdjustment, flags::kDefaultGasAdjustment);
  if (!ok) return;
  auto gas = flags::ParseGas(req.Gas);
  if (gas.err) return rest::WriteErrorResponse(w, 400, gas.err.Text());
  if (!ctx.Codec) return rest::WriteErrorResponse(w, 500, "no codec set in the client context");

  TxBuilder txb = auth::types::NewTxBuilder(GetTxEncoder(ctx.Codec), req.AccountNumber, req.Sequence, gas.value.gas,
                                            adjustment, req.Simulate, req.ChainID, req.Memo, req.Fees, req.GasPrices);

  // The simulate flag and gas "auto" both need an estimate but end differently. With an estimate
  // of 100000 and a factor of 1.5, the flag answers 150000 and stops, while "auto" goes on and
  // puts 150000 into the fee.
  if (req.Simulate || gas.value.simulate) {
    // EnrichWithGas makes this check too, but its errors are answered with 500; checking first
    // gives a bad factor its 400.
    if (auto err = ValidateGasAdjustment(adjustment)) return rest::WriteErrorResponse(w, 400, err.Text());
    auto enriched = EnrichWithGas(txb, ctx, msgs);
    if (enriched.err) return rest::WriteErrorResponse(w, 500, enriched.err.Text());
    txb = std::move(enriched.value);
    if (req.Simulate) return rest::WriteSimulationResponse(w, *ctx.Codec, txb.Gas());
  }

  auto sm = txb.BuildSignMsg(msgs);
  if (sm.err) return rest::WriteErrorResponse(w, 400, sm.err.Text());
  const StdTx tx = auth::types::NewStdTx(sm.value.Msgs, sm.value.Fee, std::nullopt, sm.value.Memo);
  // Encoded before the status goes out, so a failure here can still be answered with 500.
  auto json = amino::json::MarshalJSON(*ctx.Codec, tx);
  if (json.err) return rest::WriteErrorResponse(w, 500, json.err.Text());

  w.SetJSONContentType();
  w.WriteHeader(200);
  // The 200 is already written by now, so a failed write can only be logged.
  if (auto err = w.Write(json.value)) {
    std::cerr << format::Sprintf("could not write response: %v\n", err);
    std::cerr.flush();
  }
}

}  // namespace zyx::sdk::auth::client::utils
