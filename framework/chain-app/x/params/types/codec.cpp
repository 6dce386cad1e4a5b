/*
 * Puts ParameterChangeProposal on two codecs under one name: the module's own and governance's.
 * ModuleCdc runs RegisterModule before it hands out its codec, so callers need no start-up order
 * of their own.
 */
#include "framework/chain-app/x/params/types/codec.h"

#include <mutex>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/content.h"
#include "framework/chain-app/x/params/types/errors.h"
#include "framework/chain-app/x/params/types/proposal.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::params::types {

namespace {
std::once_flag g_codec_once;
}  // namespace

void RegisterCodec(amino::Codec& cdc) { cdc.RegisterConcrete<ParameterChangeProposal>(kParameterChangeProposalName); }

namespace {
constinit codec::ModuleCodec g_cdc([](amino::Codec& cdc) { RegisterCodec(cdc); }, codec::ModuleCodec::kSealed);
}  // namespace

void RegisterModule() {
  // Governance starts first because the last two calls add to its state. The once-flag matters:
  // registering one proposal type name twice panics.
  std::call_once(g_codec_once, [] {
    gov::types::RegisterModule();
    RegisterErrors();
    g_cdc.Get();
    gov::types::RegisterProposalType(std::string(kProposalTypeChange));
    gov::types::RegisterProposalTypeCodec(ParameterChangeProposal{}, kParameterChangeProposalName);
  });
}

const amino::Codec& ModuleCdc() {
  RegisterModule();
  return g_cdc.Get();
}

}  // namespace zyx::sdk::params::types
