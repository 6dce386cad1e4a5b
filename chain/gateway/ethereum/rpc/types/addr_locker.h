// One mutex per Ethereum address, so that two requests for one sender
// never take the same nonce while other senders go on.
#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

class AddrLocker {
 public:
  void LockAddr(const ::zyx::ethereum::Address& addr);
  void UnlockAddr(const ::zyx::ethereum::Address& addr);

 private:
  // The address's mutex, made on first use; entries are never removed.
  std::mutex& lock(const ::zyx::ethereum::Address& addr);
  std::mutex mu_;
  std::map<::zyx::ethereum::Address, std::unique_ptr<std::mutex>> locks_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::types
