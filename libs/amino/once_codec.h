// A package's codec, kept for the process: built on first use (a fresh
// codec handed to `build`, then sealed when asked), never destroyed, so it
// may be used at exit. A namespace-scope constant, so no static initialiser
// runs and the first caller from any thread builds it exactly once. A
// panic while building it (a duplicate registration) ends the process,
// wherever the first use happens:
//
//   namespace {
//   constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { RegisterMessages(cdc); }, amino::OnceCodec::kSealed);
//   }
//   void RegisterCodec() { g_cdc.Get(); }
//   const amino::Codec& Cdc() { return g_cdc.Get(); }
#pragma once

#include <mutex>

namespace zyx::amino {

class Codec;

class OnceCodec {
 public:
  using Build = void (*)(Codec&);
  enum Sealing : bool { kUnsealed = false, kSealed = true };

  constexpr OnceCodec(Build build, Sealing sealing) : build_(build), sealing_(sealing) {}
  OnceCodec(const OnceCodec&) = delete;
  OnceCodec& operator=(const OnceCodec&) = delete;

  // Builds the codec the first time (idempotent, thread-safe); a panic of
  // `build` terminates the process.
  Codec& Get();

 private:
  const Build build_;
  const Sealing sealing_;
  std::once_flag once_;
  Codec* cdc_ = nullptr;
};

}  // namespace zyx::amino
