/*
 * Sets up gov's amino codec, errors, default parameters and valid proposal types once per process.
 * RegisterModule does the work under a once-flag, and ModuleCdc and the default getters call it
 * first, so callers may use them without explicit start-up. The codec stays unsealed so that other
 * modules can add their content types afterwards.
 */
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
struct Defaults {
  sdk::types::Int min_deposit_tokens;
  sdk::types::Dec quorum, threshold, veto;
};
// Never freed, so the references that the getters return stay valid until the process ends.
Defaults* g_defaults = nullptr;
}  // namespace

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterInterface<Content>();
  cdc.RegisterConcrete<MsgSubmitProposal>("halden-sdk/MsgSubmitProposal");
  cdc.RegisterConcrete<MsgDeposit>("halden-sdk/MsgDeposit");
  cdc.RegisterConcrete<MsgVote>("halden-sdk/MsgVote");
  cdc.RegisterConcrete<TextProposal>("halden-sdk/TextProposal");
}

namespace {
constinit codec::ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCodec(cdc); }, codec::ModuleCodec::kUnsealed);
}  // namespace

void RegisterModule() {
  std::call_once(g_codec_once, [] {
    RegisterErrors();
    // 334 with 3 decimals is 0.334, and 5 with 1 decimal is 0.5.
    g_defaults = new Defaults{sdk::types::TokensFromConsensusPower(10), sdk::types::NewDecWithPrec(334, 3),
                              sdk::types::NewDecWithPrec(5, 1), sdk::types::NewDecWithPrec(334, 3)};
    // Fills the set directly: RegisterProposalType would call RegisterModule again inside the
    // running call_once and deadlock.
    detail::InitValidProposalTypes();
    g_cdc.Get();
  });
}

amino::Codec& ModuleCdc() {
  RegisterModule();
  return g_cdc.Get();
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
