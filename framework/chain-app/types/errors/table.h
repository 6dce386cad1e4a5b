// A module's registered errors, written as the list of their texts: the
// i-th text gets the code first + i in the module's codespace. Register
// claims the whole run of codes (fatal where one is taken); the error values
// are made the first time any is asked for (once, from any thread, after
// the claim) and kept for the process, so they may be used at exit. A
// namespace-scope constant, so no static initialiser runs:
//
//   namespace {
//   constexpr const char* kTexts[] = {"no inputs to send transaction", "no outputs to send transaction"};
//   constinit sdk::types::errors::ErrorTable g_errors(kDefaultCodespace, kTexts);
//   }
//   void RegisterErrors() { g_errors.Register(); }
//   errors::Error ErrNoInputs() { return g_errors[0]; }
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::sdk::types::errors {

class ErrorTable {
 public:
  constexpr ErrorTable(const char* codespace, std::span<const char* const> texts, uint32_t first = 1)
      : codespace_(codespace), texts_(texts), first_(first) {}
  ErrorTable(const ErrorTable&) = delete;
  ErrorTable& operator=(const ErrorTable&) = delete;

  // Registers every code (idempotent); an errors::Panic where the codespace
  // already holds one of them.
  void Register();
  // The error of the i-th text (a broken invariant past the list).
  const ::zyx::errors::Error& operator[](size_t i);

 private:
  const std::vector<::zyx::errors::Error>& Errors();

  const char* const codespace_;
  const std::span<const char* const> texts_;
  const uint32_t first_;
  std::once_flag claimed_;
  std::once_flag once_;
  const std::vector<::zyx::errors::Error>* errors_ = nullptr;
};

}  // namespace zyx::sdk::types::errors
