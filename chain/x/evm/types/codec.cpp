#include "chain/x/evm/types/codec.h"

#include <mutex>

#include "chain/x/evm/types/chain_config.h"
#include "chain/x/evm/types/errors.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "chain/x/evm/types/msgs.h"
#include "chain/x/evm/types/tx_data.h"
#include "framework/chain-app/codec/codec.h"
#include "libs/amino/json/register.h"

namespace zyx::chain::evm::types {
namespace {

amino::Codec* g_module_cdc = nullptr;
amino::Codec* g_encoding_cdc = nullptr;

}  // namespace

void RegisterCodec(amino::Codec& cdc) {
  cdc.RegisterConcrete<MsgVelmor>("evm/MsgVelmor");
  cdc.RegisterConcrete<MsgEthereumTx>("evm/MsgEthereumTx");
  cdc.RegisterConcrete<MsgSetAccName>("evm/MsgSetAccName");
  cdc.RegisterConcrete<ChainConfig>("evm/ChainConfig");
}

void RegisterModuleCodec() {
  static std::once_flag once;
  // Made by the first use in the client: a refused registration ends the
  // process there too (see amino::OnceCodec).
  std::call_once(once, []() noexcept {
    RegisterErrors();
    auto enc = sdk::codec::New();
    enc->RegisterConcrete<EncodableTxData>("zyx/EncodedMessage");
    g_encoding_cdc = enc.release();  // lives for the process
    auto cdc = sdk::codec::New();
    // The interfaces the messages stand behind, so a transaction decodes
    // through this codec too.
    sdk::types::RegisterCodec(*cdc);
    RegisterCodec(*cdc);
    sdk::codec::RegisterCrypto(*cdc);
    cdc->Seal();
    g_module_cdc = cdc.release();
  });
}

const amino::Codec& ModuleCdc() {
  RegisterModuleCodec();
  return *g_module_cdc;
}

const amino::Codec& EncodingCodec() {
  RegisterModuleCodec();
  return *g_encoding_cdc;
}

}  // namespace zyx::chain::evm::types
