// Running a tracer over a small program, for the package's tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer.h"
#include "libs/evm/evm_test_util.h"
#include "libs/evm/memstate/memstate.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers::testing_support {

// Keeps what the tracer logs while it lives.
class CapturedLog {
 public:
  // The logger shares ownership of the buffer, so a line written late still has somewhere to go.
  CapturedLog() : w_(std::make_shared<Buf>()) { SetLogger(log::NewCVLogger(w_)); }
  // Installs a silent logger, not the one from before, so with two of these alive the first to go
  // would mute the other.
  ~CapturedLog() { SetLogger(log::NewNopLogger()); }
  std::string Text() {
    // Tracers may log from another thread; the returned copy is made before the lock is released.
    std::lock_guard<std::mutex> l(w_->mu);
    return w_->out;
  }

 private:
  struct Buf final : log::Writer {
    errors::Error Write(std::string_view b) override {
      std::lock_guard<std::mutex> l(mu);
      out.append(b);
      return {};
    }
    std::mutex mu;
    std::string out;
  };
  std::shared_ptr<Buf> w_;
};

inline ::zyx::evm::Address Addr(uint8_t last) {
  ::zyx::evm::Address a{};
  a[19] = last;
  return a;
}

// A sender 0x..01 with 1000 wei calls 0x..cc (holding `codeHex`).
struct Chain {
  ::zyx::evm::memstate::MemState state;
  ::zyx::evm::Address from = Addr(0x01), to = Addr(0xcc);

  explicit Chain(const std::string& codeHex) {
    state.accounts[from].Balance = ::zyx::evm::Uint256(1000);
    // Without code the callee does not even get an account entry.
    if (!codeHex.empty()) state.accounts[to].Code = ::zyx::evm::testing_support::Code(codeHex);
  }

  // State changes stay in this Chain, so a second Run continues from them.
  errors::Result<std::string> Run(Tracer& t, uint64_t gas = 100000, uint64_t value = 0, ::zyx::evm::Bytes input = {}) {
    ::zyx::evm::BlockContext block;
    block.BlockNumber = 7;
    ::zyx::evm::Config cfg;
    cfg.Tracer = &t;
    ::zyx::evm::EVM vm(block, ::zyx::evm::TxContext{}, state, ::zyx::evm::testing_support::Istanbul(), cfg);
    // Gives db a state even when no opcode runs; it has to come before GetResult, which evaluates
    // the script's result.
    t.SetFallbackState(&state);
    (void)vm.Call(from, to, input, gas, ::zyx::evm::Uint256(value));  // the tracer sees the outcome
    return t.GetResult();
  }
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers::testing_support
