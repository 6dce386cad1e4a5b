// The structured step logger: a Tracer that records every step with the
// frame's memory, stack and the storage slots the frame has read or
// written so far, as the debug trace answers show them.
#pragma once

#include <map>
#include <vector>

#include "libs/ethereum/struct_log.h"
#include "libs/evm/evm.h"

namespace zyx::evm {

struct LogConfig {
  bool DisableMemory = false;
  bool DisableStack = false;
  bool DisableStorage = false;
  bool DisableReturnData = false;
  bool Debug = false;
  int Limit = 0;  // steps to record; 0 records all
};

class StructLogger : public Tracer {
 public:
  explicit StructLogger(LogConfig cfg = {}) : cfg_(cfg) {}

  void CaptureStart(const Address& from, const Address& to, bool create, const Bytes& input, uint64_t gas,
                    const Uint256& value) override;
  void CaptureState(EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost, const Memory& memory,
                    const Stack& stack, const Bytes& returnData, const Contract& contract, int depth,
                    const errors::Error& err) override;
  void CaptureFault(EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost, const Memory& memory,
                    const Stack& stack, const Contract& contract, int depth, const errors::Error& err) override;
  void CaptureEnd(const Bytes& output, uint64_t gasUsed, std::chrono::nanoseconds duration,
                  const errors::Error& err) override;

  const std::vector<ethereum::StructLog>& StructLogs() const { return logs_; }
  const Bytes& Output() const { return output_; }
  const errors::Error& Error() const { return err_; }

 private:
  LogConfig cfg_;
  std::map<Address, std::map<Hash, Hash>> storage_;  // per contract, what its frames touched
  std::vector<ethereum::StructLog> logs_;
  Bytes output_;
  errors::Error err_;
};

}  // namespace zyx::evm
