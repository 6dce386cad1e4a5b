#include "framework/chain-app/codec/codec.h"

#include <mutex>

#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::sdk::codec {
namespace {
amino::Codec* g_cdc = nullptr;
}  // namespace

std::unique_ptr<amino::Codec> New() { return std::make_unique<amino::Codec>(); }

void RegisterCrypto(amino::Codec& cdc) { crypto::encoding::amino::RegisterAmino(cdc); }

void RegisterCodec() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto cdc = New();
    RegisterCrypto(*cdc);
    cdc->Seal();
    g_cdc = cdc.release();
  });
}

const amino::Codec& Cdc() {
  RegisterCodec();
  return *g_cdc;
}

}  // namespace zyx::sdk::codec
