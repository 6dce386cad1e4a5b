/*
 * Builds the common part of a REST request and checks it before use. Construction trims the blanks
 * around the text fields, and Sanitize passes an existing request through the same step to get a
 * trimmed copy. ValidateBasic trims nothing, so a chain ID of blanks counts as given unless
 * Sanitize ran first.
 */
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/rest/rest.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::types::rest {

BaseReq NewBaseReq(std::string_view from, std::string_view memo, std::string_view chain_id, std::string_view gas,
                   std::string_view gas_adjustment, uint64_t account_number, uint64_t sequence, Coins fees,
                   DecCoins gas_prices, bool simulate) {
  BaseReq r;
  r.From = std::string(strings::TrimSpace(from));
  r.Memo = std::string(strings::TrimSpace(memo));
  r.ChainID = std::string(strings::TrimSpace(chain_id));
  r.Fees = std::move(fees);
  r.GasPrices = std::move(gas_prices);
  r.Gas = std::string(strings::TrimSpace(gas));
  r.GasAdjustment = std::string(strings::TrimSpace(gas_adjustment));
  r.AccountNumber = account_number;
  r.Sequence = sequence;
  r.Simulate = simulate;
  return r;
}

BaseReq BaseReq::Sanitize() const {
  return NewBaseReq(From, Memo, ChainID, Gas, GasAdjustment, AccountNumber, Sequence, Fees, GasPrices, Simulate);
}

// On false the error response is already written, so the caller must return without writing
// another.
bool BaseReq::ValidateBasic(ResponseWriter& w) const {
  // A simulated request skips the chain ID and fee checks, but its sender is still checked below.
  if (!Simulate) {
    if (ChainID.empty()) {
      WriteErrorResponse(w, 401, "chain-id required but not specified");
      return false;
    }
    if (!Fees.IsZero() && !GasPrices.IsZero()) {
      WriteErrorResponse(w, 400, "cannot provide both fees and gas prices");
      return false;
    }
    if (!Fees.IsValid() && !GasPrices.IsValid()) {
      WriteErrorResponse(w, 402, "invalid fees or gas prices provided");
      return false;
    }
  }
  if (From.empty() || AccAddressFromStr(From).err) {
    WriteErrorResponse(w, 401, "invalid from address: " + From);
    return false;
  }
  return true;
}

}  // namespace zyx::sdk::types::rest
