// The Ethereum virtual machine up to the Istanbul rules: message calls and
// contract creations run against a StateDB, optionally observed by a
// Tracer.
//
//   evm::EVM vm(block, tx, state, chainConfig, {});
//   auto r = vm.Call(sender, to, input, gas, value);  // r.Ret, r.LeftOverGas, r.Err
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/ethereum/chain_config.h"
#include "libs/evm/errors.h"
#include "libs/evm/state_db.h"
#include "libs/evm/uint256.h"
#include "libs/log/logger.h"

namespace zyx::evm {

inline constexpr int kStackLimit = 1024;
inline constexpr int kCallDepthLimit = 1024;
inline constexpr size_t kMaxCodeSize = 24576;

// What the block gives the EVM; the caller fills it (the chain passes a
// zero coinbase and a fixed difficulty).
struct BlockContext {
  std::function<Hash(uint64_t)> GetHash;  // BLOCKHASH of an earlier block
  Address Coinbase{};
  uint64_t GasLimit = 0;
  uint64_t BlockNumber = 0;
  uint64_t Time = 0;
  Uint256 Difficulty;
};

struct TxContext {
  Address Origin{};
  Uint256 GasPrice;
};

// The fork switches in force for one block.
struct Rules {
  Uint256 ChainID;
  bool IsHomestead = false, IsEIP150 = false, IsEIP155 = false, IsEIP158 = false;
  bool IsByzantium = false, IsConstantinople = false, IsPetersburg = false, IsIstanbul = false;
};
Rules RulesFor(const ethereum::ChainConfig& config, uint64_t blockNumber);

// The fixed-size operand stack of one frame (bottom first).
class Stack {
 public:
  // The words above the top are never read, so the block is left as the
  // allocator gives it (a word is a plain four-limb value): no 32 KiB of
  // zeroes per call frame.
  Stack() : data_(static_cast<Uint256*>(::operator new[](sizeof(Uint256) * kStackLimit))) {}
  int Len() const { return size_; }
  const Uint256* Data() const { return data_.get(); }
  // i-th from the top, 0 the top.
  const Uint256& Back(int i) const { return data_[size_ - 1 - i]; }

 private:
  friend class Interpreter;
  friend struct Frame;
  struct Release {
    void operator()(Uint256* p) const { ::operator delete[](p); }
  };
  std::unique_ptr<Uint256[], Release> data_;
  int size_ = 0;
};

class Memory {
 public:
  size_t Len() const { return data_.size(); }
  const Bytes& Data() const { return data_; }

 private:
  friend class Interpreter;
  friend struct Frame;
  Bytes data_;
  uint64_t lastGasCost_ = 0;
};

// One executing frame: the code, who called it and with what.
struct Contract {
  Address Caller{};
  Address Self{};      // whose storage and balance the code acts on
  Address CodeAddr{};  // where the code came from
  Uint256 Value;
  std::shared_ptr<const Bytes> Code;
  Hash CodeHash{};  // zero for init code
  Bytes Input;
  uint64_t Gas = 0;
};

class EVM;
struct Frame;
struct OpTableHolder;
struct CodeAnalysis;

// Code hashes are already uniform: their first bytes serve as the bucket.
struct HashHasher {
  size_t operator()(const Hash& h) const {
    size_t v;
    static_assert(sizeof(v) <= sizeof(Hash));
    __builtin_memcpy(&v, h.data(), sizeof(v));
    return v;
  }
};

// Observer of an execution. CaptureStart and CaptureEnd wrap the outermost
// call even when no code runs; CaptureState comes before every executed
// opcode (with the error when the opcode fails its stack or gas checks);
// CaptureFault comes when an opcode fails after it was reported (REVERT
// included). Depth is 1 for the outermost frame.
class Tracer {
 public:
  virtual ~Tracer() = default;
  virtual void CaptureStart(const Address& from, const Address& to, bool create, const Bytes& input, uint64_t gas,
                            const Uint256& value) = 0;
  virtual void CaptureState(EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost, const Memory& memory,
                            const Stack& stack, const Bytes& returnData, const Contract& contract, int depth,
                            const errors::Error& err) = 0;
  virtual void CaptureFault(EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost, const Memory& memory,
                            const Stack& stack, const Contract& contract, int depth, const errors::Error& err) = 0;
  virtual void CaptureEnd(const Bytes& output, uint64_t gasUsed, std::chrono::nanoseconds duration,
                          const errors::Error& err) = 0;
};

struct Config {
  evm::Tracer* Tracer = nullptr;  // not owned
  // Further EIPs to enable. 1344, 1884 and 2200 are part of Istanbul and
  // change nothing; the EVM logs any other number at error level ("EIP
  // activation failed") and drops it from its own copy of the list.
  std::vector<int> ExtraEips;
  // Whether SHA3 hands the state database each hashed input (AddPreimage).
  bool EnablePreimageRecording = false;
  // Where the EVM reports what it ignores; the no-op logger by default.
  log::Logger Logger;
};

// Whether an extra EIP number is one the EVM knows (1344, 1884 and 2200,
// all part of Istanbul).
bool IsKnownExtraEip(int eip);

struct CallResult {
  Bytes Ret;
  uint64_t LeftOverGas = 0;
  errors::Error Err;
};

struct CreateResult {
  Bytes Ret;
  Address ContractAddr{};
  uint64_t LeftOverGas = 0;
  errors::Error Err;
};

class EVM {
 public:
  EVM(BlockContext block, TxContext tx, StateDB& state, const ethereum::ChainConfig& chainConfig, Config config);
  ~EVM();

  // The input becomes the callee's call data: a caller that no longer needs
  // it moves it in rather than paying for a copy (a frame's call data can
  // be as large as its memory).
  CallResult Call(const Address& caller, const Address& addr, Bytes input, uint64_t gas, const Uint256& value);
  CallResult CallCode(const Address& caller, const Address& addr, Bytes input, uint64_t gas, const Uint256& value);
  // Runs addr's code as the caller's frame, keeping its caller and value.
  CallResult DelegateCall(const Contract& parent, const Address& addr, Bytes input, uint64_t gas);
  CallResult StaticCall(const Address& caller, const Address& addr, Bytes input, uint64_t gas);
  // The address comes from the caller and its current nonce, which the
  // creation raises.
  CreateResult Create(const Address& caller, const Bytes& code, uint64_t gas, const Uint256& value);
  CreateResult Create2(const Address& caller, const Bytes& code, uint64_t gas, const Uint256& value,
                       const Uint256& salt);

  // Stops the running execution at the next jump or the next opcode
  // beyond the plain arithmetic and stack ones.
  void Cancel() { cancelled_ = true; }

  StateDB& State() { return state_; }
  const BlockContext& Block() const { return block_; }
  const TxContext& Tx() const { return tx_; }
  const Rules& ChainRules() const { return rules_; }
  const Config& VMConfig() const { return config_; }
  int Depth() const { return depth_; }

 private:
  friend class Interpreter;
  friend struct Frame;
  CallResult RunCode(Contract& contract, const Bytes& input, bool readOnly);
  CallResult RunFrame(Contract& contract, int snapshot, bool readOnly);
  CreateResult CreateAt(const Address& caller, const Bytes& code, uint64_t gas, const Uint256& value,
                        const Address& addr);
  bool CanTransfer(const Address& from, const Uint256& amount);
  void Transfer(const Address& from, const Address& to, const Uint256& amount);
  // The code's jump destinations and runs, cached by code hash up to a
  // bound (init code, which has no hash, and codes past the bound are
  // analysed into `scratch`).
  const CodeAnalysis& Analysis(const Contract& contract, std::unique_ptr<CodeAnalysis>& scratch);

  BlockContext block_;
  TxContext tx_;
  StateDB& state_;
  Rules rules_;
  Config config_;
  std::unique_ptr<OpTableHolder> table_;
  int depth_ = 0;
  bool readOnly_ = false;
  bool cancelled_ = false;
  Bytes returnData_;
  std::unordered_map<Hash, std::unique_ptr<CodeAnalysis>, HashHasher> analyses_;
  size_t cachedBytes_ = 0;  // what analyses_ holds
};

// The gas a transaction pays before any code runs: 21000 (53000 for a
// creation once Homestead is in force) and the data bytes, 4 per zero
// byte and 68, or 16 under EIP-2028, per other byte. Fails with
// ErrGasUintOverflow when the total does not fit 64 bits.
errors::Result<uint64_t> IntrinsicGas(const Bytes& data, bool contractCreation, bool homestead, bool eip2028);

}  // namespace zyx::evm
