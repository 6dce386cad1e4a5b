#include "framework/chain-app/x/gov/types/codec.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/staking.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/gov/types/errors.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::gov::types {

namespace detail {
void InitValidProposalTypes();  // content.cpp
}

namespace {
std::once_flag g_codec_once;
amino::Codec* g_cdc = nullptr;
struct Defaults {
  sdk::types::Int min_deposit_tokens;
  sdk::types::Dec quorum, threshold, veto;
};
Defaults* g_defaults = nullptr;
}  // namespace

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<Content>();
  cdc.RegisterConcrete<MsgSubmitProposal>("halden-sdk/MsgSubmitProposal");
  cdc.RegisterConcrete<MsgDeposit>("halden-sdk/MsgDeposit");
  cdc.RegisterConcrete<MsgVote>("halden-sdk/MsgVote");
  cdc.RegisterConcrete<TextProposal>("halden-sdk/TextProposal");
}

void RegisterModule() {
  std::call_once(g_codec_once, [] {
    g_cdc = codec::New().release();  // lives for the process, never sealed
    RegisterErrors();
    g_defaults = new Defaults{sdk::types::TokensFromConsensusPower(10), sdk::types::NewDecWithPrec(334, 3),
                              sdk::types::NewDecWithPrec(5, 1), sdk::types::NewDecWithPrec(334, 3)};
    detail::InitValidProposalTypes();
    RegisterCodec(*g_cdc);
  });
}

amino::Codec& ModuleCdc() {
  RegisterModule();
  return *g_cdc;
}

const sdk::types::Int& DefaultMinDepositTokens() {
  RegisterModule();
  return g_defaults->min_deposit_tokens;
}
const sdk::types::Dec& DefaultQuorum() {
  RegisterModule();
  return g_defaults->quorum;
}
const sdk::types::Dec& DefaultThreshold() {
  RegisterModule();
  return g_defaults->threshold;
}
const sdk::types::Dec& DefaultVeto() {
  RegisterModule();
  return g_defaults->veto;
}

}  // namespace zyx::sdk::gov::types
