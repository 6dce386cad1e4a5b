// The framework's codec helpers: New for a fresh amino codec,
// RegisterCrypto for the key types, and the sealed codec Cdc that prints
// message logs, REST error bodies, node status and blocks as amino JSON.
//
//   auto cdc = codec::New();
//   codec::RegisterCrypto(*cdc);
//   auto text = amino::json::MarshalJSON(codec::Cdc(), value);
#pragma once

#include <memory>
#include <mutex>

#include "libs/amino/amino.h"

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

// A module's codec, kept for the process: built on first use (a fresh New()
// handed to `build`, then sealed when asked), never destroyed, so it may be
// used at exit. A namespace-scope constant, so no static initialiser runs:
//
//   namespace {
//   constinit codec::ModuleCodec g_cdc(
//       [](amino::Codec& cdc) { RegisterCodec(cdc); codec::RegisterCrypto(cdc); }, codec::ModuleCodec::kSealed);
//   }
//   void RegisterModuleCodec() { g_cdc.Get(); }
//   const amino::Codec& ModuleCdc() { return g_cdc.Get(); }
class ModuleCodec {
 public:
  using Build = void (*)(amino::Codec&);
  enum Sealing : bool { kUnsealed = false, kSealed = true };

  constexpr ModuleCodec(Build build, Sealing sealing) : build_(build), sealing_(sealing) {}
  ModuleCodec(const ModuleCodec&) = delete;
  ModuleCodec& operator=(const ModuleCodec&) = delete;

  // Builds the codec the first time (idempotent, thread-safe).
  amino::Codec& Get();

 private:
  const Build build_;
  const Sealing sealing_;
  std::once_flag once_;
  amino::Codec* cdc_ = nullptr;
};

}  // namespace zyx::sdk::codec
