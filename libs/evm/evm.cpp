/*
 * Runs message calls and contract creations as frames over one shared state. The four call kinds
 * check the depth, take a snapshot, fill in a Contract that says whose code runs on whose account,
 * and pass it to RunFrame, which loads the code, runs a precompile or the interpreter, and rolls
 * the state back on failure. Creation goes through CreateAt instead, since its code comes from the
 * caller and its output must be paid for and stored. The fork rules and opcode table are set at
 * construction, and code analyses are cached across frames. Checks come before the snapshot, and
 * changes that a failure must undo come after it.
 */
#include "libs/evm/evm.h"

#include <chrono>
#include <string>
#include <utility>

#include "libs/crypto/keccak/keccak.h"
#include "libs/evm/interpreter.h"
#include "libs/evm/precompiles.h"

namespace zyx::evm {

namespace {

Hash EmptyCodeHash() {
  auto h = crypto::keccak::Keccak256(std::span<const uint8_t>());
  Hash out;
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}

Hash CodeHashOf(const Bytes& code) {
  auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(code));
  Hash out;
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}

// Reports the outermost frame's start and end to the tracer.
class OuterTrace {
 public:
  // Below the outermost frame tracer_ stays null, which turns both the constructor and End into
  // no-ops.
  OuterTrace(EVM& evm, const Address& from, const Address& to, bool create, const Bytes& input, uint64_t gas,
             const Uint256& value)
      : tracer_(evm.Depth() == 0 ? evm.VMConfig().Tracer : nullptr), gas_(gas) {
    if (tracer_) {
      start_ = std::chrono::steady_clock::now();
      tracer_->CaptureStart(from, to, create, input, gas, value);
    }
  }
  // Reports gas used as the difference: 100 given and 30 left is 70, so leftOver must not exceed
  // the starting gas. There is no destructor to do this, so each path that builds an OuterTrace
  // has to call End. A second call does nothing.
  void End(const Bytes& output, uint64_t leftOver, const errors::Error& err) {
    if (!tracer_) return;
    tracer_->CaptureEnd(output, gas_ - leftOver, std::chrono::steady_clock::now() - start_, err);
    tracer_ = nullptr;
  }

 private:
  Tracer* tracer_;
  uint64_t gas_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

// Evaluates the forks once for block n, so later code tests plain flags instead of block numbers.
Rules RulesFor(const ethereum::ChainConfig& c, uint64_t n) {
  Rules r;
  r.ChainID = Uint256::FromBigEndian(c.ChainID);
  r.IsHomestead = c.IsHomestead(n);
  r.IsEIP150 = c.IsEIP150(n);
  r.IsEIP155 = c.IsEIP155(n);
  r.IsEIP158 = c.IsEIP158(n);
  r.IsByzantium = c.IsByzantium(n);
  r.IsConstantinople = c.IsConstantinople(n);
  r.IsPetersburg = c.IsPetersburg(n);
  r.IsIstanbul = c.IsIstanbul(n);
  return r;
}

// rules_ reads block_ and table_ reads rules_. Members are initialised in the order the class
// declares them, so that order must keep block_ before rules_ before table_.
EVM::EVM(BlockContext block, TxContext tx, StateDB& state, const ethereum::ChainConfig& chainConfig, Config config)
    : block_(std::move(block)),
      tx_(std::move(tx)),
      state_(state),
      rules_(RulesFor(chainConfig, block_.BlockNumber)),
      config_(std::move(config)),
      table_(std::make_unique<OpTableHolder>(OpTableHolder{MakeOpTable(rules_)})) {
  // An unknown EIP number is logged and dropped; construction still succeeds with the remaining
  // ones.
  std::erase_if(config_.ExtraEips, [&](int eip) {
    if (IsKnownExtraEip(eip)) return false;
    config_.Logger.Error("EIP activation failed", {"eip", eip, "error", "undefined eip " + std::to_string(eip)});
    return true;
  });
}

EVM::~EVM() = default;

bool EVM::CanTransfer(const Address& from, const Uint256& amount) { return state_.GetBalance(from) >= amount; }

// Does no check of its own: callers test CanTransfer first, except that Call skips the test for a
// zero value.
void EVM::Transfer(const Address& from, const Address& to, const Uint256& amount) {
  state_.SubBalance(from, amount);
  state_.AddBalance(to, amount);
}

// Returns a reference to a cached analysis or to one placed in scratch, so the caller must keep
// scratch alive as long as it uses the result. The cache holds pointers, so a reference stays
// valid when nested frames add entries.
const CodeAnalysis& EVM::Analysis(const Contract& contract, std::unique_ptr<CodeAnalysis>& scratch) {
  // An analysis takes about nine bytes per code byte. Past this much the
  // cache keeps no more, so a transaction that calls many large contracts
  // holds a bounded amount; further codes are analysed per frame.
  constexpr size_t kMaxCachedBytes = size_t{32} << 20;
  static const Hash kZero{};
  // A zero hash means there is no key for the code, as with init code, for which CreateAt sets no
  // hash. Such code is neither looked up nor cached.
  if (contract.CodeHash != kZero) {
    if (auto it = analyses_.find(contract.CodeHash); it != analyses_.end()) return *it->second;
  }
  auto made = std::make_unique<CodeAnalysis>(AnalyzeCode(*contract.Code, table_->t));
  const size_t bytes =
      made->padded.size() + made->runs.size() * sizeof(CodeAnalysis::Run) + made->jumpDests.size() * sizeof(uint64_t);
  // With 31 MiB cached, a 2 MiB analysis goes to scratch, while a later one of 1 MiB or less can
  // still be cached.
  if (contract.CodeHash == kZero || cachedBytes_ + bytes > kMaxCachedBytes) {
    scratch = std::move(made);
    return *scratch;
  }
  cachedBytes_ += bytes;
  return *analyses_.emplace(contract.CodeHash, std::move(made)).first->second;
}

// The precompile is chosen by the code address, not by the account the frame runs on. It gets only
// the input and the gas; readOnly matters to the interpreter alone.
CallResult EVM::RunCode(Contract& contract, const Bytes& input, bool readOnly) {
  if (const Precompile* p = FindPrecompile(contract.CodeAddr, rules_)) return RunPrecompile(*p, input, contract.Gas);
  return Interpreter::Run(*this, contract, readOnly);
}

// A frame that failed gives back its gas only when it reverted.
static void Settle(StateDB& state, int snapshot, CallResult& r) {
  if (!r.Err) return;
  state.RevertToSnapshot(snapshot);
  // With 500 gas left, a revert returns the 500 and any other error returns 0.
  if (!r.Err.Is(ErrExecutionReverted())) r.LeftOverGas = 0;
}

// Loads the code at the frame's code address (a precompile has none), runs
// the frame and settles its state against the snapshot.
CallResult EVM::RunFrame(Contract& c, int snapshot, bool readOnly) {
  if (!FindPrecompile(c.CodeAddr, rules_)) {
    // The frame owns its copy of the code, so the bytes stay valid while it runs. They come from
    // CodeAddr, which differs from Self in CallCode and DelegateCall.
    c.Code = std::make_shared<const Bytes>(state_.GetCode(c.CodeAddr));
    c.CodeHash = state_.GetCodeHash(c.CodeAddr);
  }
  CallResult r = RunCode(c, c.Input, readOnly);
  Settle(state_, snapshot, r);
  return r;
}

CallResult EVM::Call(const Address& caller, const Address& addr, Bytes input, uint64_t gas, const Uint256& value) {
  // The comparison is strict, so a frame at exactly the limit still runs. This failure and the
  // balance one below return all the gas, as nothing has run.
  if (depth_ > kCallDepthLimit) return {{}, gas, ErrDepth()};
  if (!value.IsZero() && !CanTransfer(caller, value)) return {{}, gas, ErrInsufficientBalance()};
  // Taken before the account is created and the value moved, so a failed frame undoes both.
  int snapshot = state_.Snapshot();
  if (!state_.Exist(addr)) {
    // A precompile address, a nonzero value or rules before EIP-158 lead on to creating the
    // account instead.
    if (FindPrecompile(addr, rules_) == nullptr && rules_.IsEIP158 && value.IsZero()) {
      // Calling a missing account with nothing to send touches nothing.
      OuterTrace trace(*this, caller, addr, false, input, gas, value);
      trace.End({}, gas, {});
      return {{}, gas, {}};
    }
    state_.CreateAccount(addr);
  }
  Transfer(caller, addr, value);
  // Must come before input is moved into the contract below, as the tracer is given its contents.
  OuterTrace trace(*this, caller, addr, false, input, gas, value);
  Contract c;
  c.Caller = caller;
  c.Self = addr;
  c.CodeAddr = addr;
  c.Value = value;
  c.Input = std::move(input);
  c.Gas = gas;
  CallResult r = RunFrame(c, snapshot, false);
  trace.End(r.Ret, r.LeftOverGas, r.Err);
  return r;
}

// Runs the code at addr on the caller's own account. The value would go from the caller to itself,
// so the balance is checked but nothing is transferred.
CallResult EVM::CallCode(const Address& caller, const Address& addr, Bytes input, uint64_t gas, const Uint256& value) {
  if (depth_ > kCallDepthLimit) return {{}, gas, ErrDepth()};
  if (!CanTransfer(caller, value)) return {{}, gas, ErrInsufficientBalance()};
  int snapshot = state_.Snapshot();
  Contract c;
  c.Caller = caller;
  c.Self = caller;
  c.CodeAddr = addr;
  c.Value = value;
  c.Input = std::move(input);
  c.Gas = gas;
  CallResult r = RunFrame(c, snapshot, false);
  return r;
}

// Keeps the parent's caller, account and value, so the code at addr runs as if it were the
// parent's. No value moves, hence no balance check.
CallResult EVM::DelegateCall(const Contract& parent, const Address& addr, Bytes input, uint64_t gas) {
  if (depth_ > kCallDepthLimit) return {{}, gas, ErrDepth()};
  int snapshot = state_.Snapshot();
  Contract c;
  c.Caller = parent.Caller;
  c.Self = parent.Self;
  c.CodeAddr = addr;
  c.Value = parent.Value;
  c.Input = std::move(input);
  c.Gas = gas;
  CallResult r = RunFrame(c, snapshot, false);
  return r;
}

// The only call kind that passes readOnly as true. It takes no value, so there is no balance
// check.
CallResult EVM::StaticCall(const Address& caller, const Address& addr, Bytes input, uint64_t gas) {
  if (depth_ > kCallDepthLimit) return {{}, gas, ErrDepth()};
  int snapshot = state_.Snapshot();
  // The touch the state-clearing rules count (a zero-value transfer).
  state_.AddBalance(addr, Uint256());
  Contract c;
  c.Caller = caller;
  c.Self = addr;
  c.CodeAddr = addr;
  c.Input = std::move(input);
  c.Gas = gas;
  CallResult r = RunFrame(c, snapshot, true);
  return r;
}

CreateResult EVM::Create(const Address& caller, const Bytes& code, uint64_t gas, const Uint256& value) {
  // The address uses the nonce as it stands before CreateAt raises it.
  return CreateAt(caller, code, gas, value, ethereum::CreateAddress(caller, state_.GetNonce(caller)));
}

// The address depends on the caller, salt and code hash but not on the nonce, so repeating a
// creation gives the same address and meets the collision check in CreateAt.
CreateResult EVM::Create2(const Address& caller, const Bytes& code, uint64_t gas, const Uint256& value,
                          const Uint256& salt) {
  return CreateAt(caller, code, gas, value, ethereum::CreateAddress2(caller, salt.ToBytes32(), CodeHashOf(code)));
}

CreateResult EVM::CreateAt(const Address& caller, const Bytes& code, uint64_t gas, const Uint256& value,
                           const Address& addr) {
  CreateResult out;
  out.ContractAddr = addr;
  out.LeftOverGas = gas;
  if (depth_ > kCallDepthLimit) {
    out.Err = ErrDepth();
    return out;
  }
  if (!CanTransfer(caller, value)) {
    out.Err = ErrInsufficientBalance();
    return out;
  }
  uint64_t nonce = state_.GetNonce(caller);
  // True only for the largest uint64, where adding 1 wraps to 0.
  if (nonce + 1 < nonce) {
    out.Err = ErrNonceUintOverflow();
    return out;
  }
  // Raised before the snapshot, so the new nonce survives a collision or a failed creation. The
  // early returns above leave it unchanged.
  state_.SetNonce(caller, nonce + 1);
  static const Hash kZero{};
  static const Hash kEmpty = EmptyCodeHash();
  Hash existing = state_.GetCodeHash(addr);
  // A zero hash and the hash of empty code both count as no code. An account that only holds a
  // balance is therefore no collision.
  if (state_.GetNonce(addr) != 0 || (existing != kZero && existing != kEmpty)) {
    out.LeftOverGas = 0;
    out.Err = ErrContractAddressCollision();
    return out;
  }
  int snapshot = state_.Snapshot();
  state_.CreateAccount(addr);
  if (rules_.IsEIP158) state_.SetNonce(addr, 1);
  Transfer(caller, addr, value);

  OuterTrace trace(*this, caller, addr, true, code, gas, value);
  Contract c;
  c.Caller = caller;
  c.Self = addr;
  c.CodeAddr = addr;
  c.Value = value;
  c.Gas = gas;
  c.Code = std::make_shared<const Bytes>(code);
  // Bypasses RunFrame, which would replace the init code with whatever is stored at addr.
  CallResult r = Interpreter::Run(*this, c, false);
  uint64_t left = r.LeftOverGas;
  errors::Error err = r.Err;
  bool tooLarge = rules_.IsEIP158 && r.Ret.size() > kMaxCodeSize;
  if (!err && !tooLarge) {
    // Storing costs 200 gas per byte, so 100 bytes of returned code cost 20000.
    uint64_t storeGas = static_cast<uint64_t>(r.Ret.size()) * 200;
    if (left >= storeGas) {
      left -= storeGas;
      state_.SetCode(addr, r.Ret);
    } else {
      err = ErrCodeStoreOutOfGas();
    }
  }
  // Before Homestead, running out of gas for code storage is not rolled back: the account stays
  // without code and keeps the value, and the remaining gas is returned, though the error is still
  // reported.
  if (tooLarge || (err && (rules_.IsHomestead || !err.Is(ErrCodeStoreOutOfGas())))) {
    state_.RevertToSnapshot(snapshot);
    if (!err.Is(ErrExecutionReverted())) left = 0;
  }
  // An error from the frame itself takes precedence over the size error.
  if (tooLarge && !err) err = ErrMaxCodeSizeExceeded();
  // The output is handed back on failure too, so the caller can read revert data.
  out.Ret = std::move(r.Ret);
  out.LeftOverGas = left;
  out.Err = err;
  trace.End(out.Ret, left, err);
  return out;
}

bool IsKnownExtraEip(int eip) { return eip == 1344 || eip == 1884 || eip == 2200; }

// Gas charged for the transaction's data and kind. For example, a plain call with bytes 0, 5, 0
// under EIP-2028 costs 21000 + 16 + 2 * 4 = 21024. Creation costs the higher base only from
// Homestead on.
errors::Result<uint64_t> IntrinsicGas(const Bytes& data, bool contractCreation, bool homestead, bool eip2028) {
  uint64_t gas = contractCreation && homestead ? 53000 : 21000;
  if (data.empty()) return {gas, {}};
  uint64_t nonZero = 0;
  for (uint8_t b : data) nonZero += b != 0;
  uint64_t zero = data.size() - nonZero;
  uint64_t perNonZero = eip2028 ? 16 : 68;
  // Byte counts are bounded by memory, so only the sum can overflow in principle.
  if ((UINT64_MAX - gas) / perNonZero < nonZero) return {0, ErrGasUintOverflow()};
  gas += nonZero * perNonZero;
  // Dividing the remaining room tests for overflow without computing a product that could itself
  // overflow.
  if ((UINT64_MAX - gas) / 4 < zero) return {0, ErrGasUintOverflow()};
  gas += zero * 4;
  return {gas, {}};
}

}  // namespace zyx::evm
