// A tracer that runs a JavaScript program (a built-in one by name, or the
// caller's text) over one EVM execution, step by step, in its own Duktape
// heap, and yields the program's `result` as JSON.
//
//   auto t = Tracer::New("callTracer");      // or script text
//   ::zyx::evm::Config cfg{.Tracer = t.value.get()};
//   ... run the EVM ...
//   auto out = t.value->GetResult();         // out.value: JSON, out.err: why it stopped
//
// A script method runs under the heap's execution-timeout check: Stop from
// another thread interrupts a running method as well as the steps after it,
// and evaluating the script (in New) and running `result` each have a budget
// of their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "libs/duktape/heap.h"
#include "libs/errors/errors.h"
#include "libs/evm/evm.h"
#include "libs/log/logger.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers {

// How long evaluating a script and running its `result` may take.
inline constexpr std::chrono::milliseconds kScriptBudget{2000};

// A value of the transaction context handed to `result`.
using CtxValue = std::variant<uint64_t, std::string, ::zyx::evm::Bytes, ::zyx::evm::Address, ::zyx::evm::Uint256>;

class Tracer final : public ::zyx::evm::Tracer {
 public:
  // `code`: a built-in tracer's name or script text whose value is the
  // tracer object.
  static errors::Result<std::unique_ptr<Tracer>> New(std::string_view code,
                                                     std::chrono::nanoseconds budget = kScriptBudget,
                                                     size_t heapCap = duktape::kDefaultHeapCap);
  ~Tracer() override;

  // Asks the tracer to stop (a running script method too) and to report
  // `reason`. Safe from any thread; only the first call counts.
  void Stop(const errors::Error& reason);

  // Runs `result` and releases the engine. The JSON text (empty when
  // `result` failed) beside the first failure of the trace. Once only.
  errors::Result<std::string> GetResult();

  // The state `db` reads when no step has run (a transaction without code).
  void SetFallbackState(::zyx::evm::StateDB* state);

  const std::map<std::string, CtxValue>& Context() const;

  void CaptureStart(const ::zyx::evm::Address& from, const ::zyx::evm::Address& to, bool create,
                    const ::zyx::evm::Bytes& input, uint64_t gas, const ::zyx::evm::Uint256& value) override;
  void CaptureState(::zyx::evm::EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost,
                    const ::zyx::evm::Memory& memory, const ::zyx::evm::Stack& stack,
                    const ::zyx::evm::Bytes& returnData, const ::zyx::evm::Contract& contract, int depth,
                    const errors::Error& err) override;
  void CaptureFault(::zyx::evm::EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost,
                    const ::zyx::evm::Memory& memory, const ::zyx::evm::Stack& stack,
                    const ::zyx::evm::Contract& contract, int depth, const errors::Error& err) override;
  void CaptureEnd(const ::zyx::evm::Bytes& output, uint64_t gasUsed, std::chrono::nanoseconds duration,
                  const errors::Error& err) override;

  struct Impl;

 private:
  Tracer();
  std::unique_ptr<Impl> impl_;
};

// The tracers' logger ("module" = "json-rpc", "namespace" = "tracer"; debug
// lines only), to standard output unless replaced.
const log::Logger& Logger();
void SetLogger(log::Logger logger);

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers
