// The distribution commands:
//   query distribution params | validator-outstanding-rewards | commission |
//                      slashes | rewards | community-pool
//   tx distribution withdraw-rewards | set-withdraw-addr | withdraw-all-rewards |
//                   fund-community-pool
//   tx gov submit-proposal community-pool-spend [proposal-file]
// Both copies share the commands; the copy tag picks the fund message's codec.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/auth/types/txbuilder.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "libs/amino/amino.h"
#include "libs/cli/command.h"
#include "libs/record/record.h"

namespace zyx::sdk::distribution::client::cli {

using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;
using CLIContext = ::zyx::sdk::client::context::CLIContext;
using ::zyx::sdk::auth::types::MsgPtr;
using ::zyx::sdk::auth::types::TxBuilder;

inline constexpr char kFlagCommission[] = "commission";
inline constexpr char kFlagMaxMessagesPerTx[] = "max-msgs";

::zyx::cli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc);
// `params` always asks custom/distribution/params, whatever the route.
::zyx::cli::CommandPtr GetCmdQueryParams(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidatorOutstandingRewards(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidatorCommission(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryValidatorSlashes(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryDelegatorRewards(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdQueryCommunityPool(const std::string& query_route, const CodecPtr& cdc);

// The store key is withdraw-all-rewards' query route.
::zyx::cli::CommandPtr GetTxCmd(const std::string& store_key, const CodecPtr& cdc, types::Copy copy);
::zyx::cli::CommandPtr GetCmdWithdrawRewards(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetCmdSetWithdrawAddr(const CodecPtr& cdc);
// Refused with --generate-only and with a negative --max-msgs, before any query.
::zyx::cli::CommandPtr GetCmdWithdrawAllRewards(const CodecPtr& cdc, const std::string& query_route);
::zyx::cli::CommandPtr GetCmdFundCommunityPool(const CodecPtr& cdc, types::Copy copy);
// community-pool-spend, for governance's submit-proposal.
::zyx::cli::CommandPtr GetCmdSubmitProposal(const CodecPtr& cdc);

using GenerateOrBroadcastFunc =
    std::function<errors::Error(const CLIContext&, const TxBuilder&, const std::vector<MsgPtr>&)>;
// Hands `msgs` on in chunks of `chunk_size` (0: all at once, even none),
// stopping at the first error.
errors::Error splitAndApply(const GenerateOrBroadcastFunc& generate_or_broadcast, const CLIContext& cli_ctx,
                            const TxBuilder& tx_bldr, const std::vector<MsgPtr>& msgs, int64_t chunk_size);

// The proposal file.
struct CommunityPoolSpendProposalJSON {
  std::string Title;
  std::string Description;
  sdk::types::AccAddress Recipient;
  sdk::types::Coins Amount;
  sdk::types::Coins Deposit;
  ZYX_RECORD(CommunityPoolSpendProposalJSON, "utils.CommunityPoolSpendProposalJSON", ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Recipient, "recipient"), ZYX_F(Amount, "amount"),
             ZYX_F(Deposit, "deposit"))
};
errors::Result<CommunityPoolSpendProposalJSON> ParseCommunityPoolSpendProposalJSON(const amino::Codec& cdc,
                                                                                   const std::string& proposal_file);

}  // namespace zyx::sdk::distribution::client::cli
