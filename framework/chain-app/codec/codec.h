// The framework's codec helpers: New for a fresh amino codec,
// RegisterCrypto for the key types, and the sealed codec Cdc that prints
// message logs, REST error bodies, node status and blocks as amino JSON.
//
//   auto cdc = codec::New();
//   codec::RegisterCrypto(*cdc);
//   auto text = amino::json::MarshalJSON(codec::Cdc(), value);
#pragma once

#include <memory>
#include "libs/amino/amino.h"
#include "libs/amino/once_codec.h"

namespace zyx::sdk::codec {

// A new, empty, unsealed codec.
std::unique_ptr<amino::Codec> New();

// The key types of RegisterAmino, under the framework's name.
void RegisterCrypto(amino::Codec& cdc);

// Builds Cdc: New, RegisterCrypto, Seal. Idempotent; a start-up step after
// the key-registration codec.
void RegisterCodec();

// The sealed framework codec.
const amino::Codec& Cdc();

// A module's codec, kept for the process (see libs/amino/once_codec.h):
//
//   namespace {
//   constinit codec::ModuleCodec g_cdc(
//       [](amino::Codec& cdc) { RegisterCodec(cdc); codec::RegisterCrypto(cdc); }, codec::ModuleCodec::kSealed);
//   }
//   void RegisterModuleCodec() { g_cdc.Get(); }
//   const amino::Codec& ModuleCdc() { return g_cdc.Get(); }
using ModuleCodec = amino::OnceCodec;

}  // namespace zyx::sdk::codec
