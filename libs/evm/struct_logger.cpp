/*
 * Turns a run of the EVM into a list of step records. Until the limit is reached, a step copies
 * the machine's state into a new entry of logs_, while storage_ carries the touched slots from one
 * step to the next. The end of the run leaves its output and error for the accessors.
 */
#include "libs/evm/struct_logger.h"

#include "libs/ethereum/opcodes.h"

namespace zyx::evm {

void StructLogger::CaptureStart(const Address&, const Address&, bool, const Bytes&, uint64_t, const Uint256&) {}

void StructLogger::CaptureState(EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost, const Memory& memory,
                                const Stack& stack, const Bytes& returnData, const Contract& contract, int depth,
                                const errors::Error& err) {
  // Returns before storage_ is touched: with Limit 3, the fourth step records nothing at all.
  if (cfg_.Limit != 0 && static_cast<size_t>(cfg_.Limit) <= logs_.size()) return;
  ethereum::StructLog log;
  log.Pc = pc;
  log.Op = op;
  log.Gas = gas;
  log.GasCost = cost;
  log.MemorySize = static_cast<int64_t>(memory.Len());
  log.Depth = depth;
  log.RefundCounter = env.State().GetRefund();
  log.Err = err;
  if (!cfg_.DisableMemory) log.Memory = memory.Data();
  if (!cfg_.DisableStack) {
    std::vector<ethereum::Word> words;
    words.reserve(stack.Len());
    for (int i = 0; i < stack.Len(); ++i) words.push_back(stack.Data()[i].ToBytes32());
    log.Stack = std::move(words);
  }
  if (!cfg_.DisableReturnData) log.ReturnData = returnData;
  if (!cfg_.DisableStorage) {
    // Makes an empty map for a contract first met, so its steps show empty storage rather than
    // none.
    auto& slots = storage_[contract.Self];
    // The slot SLOAD reads or SSTORE writes shows from this step on.
    if (op == ethereum::Op::SLOAD && stack.Len() >= 1) {
      Hash key = stack.Back(0).ToBytes32();
      slots[key] = env.State().GetState(contract.Self, key);
    } else if (op == ethereum::Op::SSTORE && stack.Len() >= 2) {
      // The operands are still on the stack here: the key on top, the new value below it.
      slots[stack.Back(0).ToBytes32()] = stack.Back(1).ToBytes32();
    }
    log.Storage = slots;
  }
  logs_.push_back(std::move(log));
}

// A REVERT that faults already has its entry from CaptureState; another here would list it twice.
void StructLogger::CaptureFault(EVM&, uint64_t, uint8_t, uint64_t, uint64_t, const Memory&, const Stack&,
                                const Contract&, int, const errors::Error&) {}

void StructLogger::CaptureEnd(const Bytes& output, uint64_t, std::chrono::nanoseconds, const errors::Error& err) {
  output_ = output;
  err_ = err;
}

}  // namespace zyx::evm
