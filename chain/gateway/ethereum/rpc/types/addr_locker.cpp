/*
 * Finds or creates an address's mutex under the map guard, which is released before that mutex is
 * locked, so waiting on one address does not hold up lookups for others.
 */
#include "chain/gateway/ethereum/rpc/types/addr_locker.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

std::mutex& AddrLocker::lock(const ::zyx::ethereum::Address& addr) {
  std::lock_guard g(mu_);
  auto& m = locks_[addr];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

void AddrLocker::LockAddr(const ::zyx::ethereum::Address& addr) { lock(addr).lock(); }
void AddrLocker::UnlockAddr(const ::zyx::ethereum::Address& addr) { lock(addr).unlock(); }

}  // namespace zyx::chain::gateway::ethereum::rpc::types
