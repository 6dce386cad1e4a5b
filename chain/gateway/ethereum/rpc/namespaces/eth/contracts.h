// The system contracts an eth_call can reach inside the gateway: the
// sub-coin token contracts and the module contracts answer read-only calls
// with their own queries instead of a node simulation. The service answers
// from the system-contract registry (RegisteredContracts) unless a test
// gives it others.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "framework/chain-app/client/context/context.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

class SystemContracts {
 public:
  virtual ~SystemContracts() = default;
  // The answer of the sub-coin contract at `to` (the contract's bytes and
  // error), or nullopt when `to` is no sub-coin contract.
  virtual std::optional<errors::Result<::zyx::ethereum::Bytes>> QuerySubCoin(
      const sdk::client::context::CLIContext& ctx, const ::zyx::ethereum::Address& to,
      std::span<const uint8_t> data) const = 0;
  // The same for the module contracts (staking, distribution, IAM).
  virtual std::optional<errors::Result<::zyx::ethereum::Bytes>> QueryModule(
      const sdk::client::context::CLIContext& ctx, const ::zyx::ethereum::Address& to,
      std::span<const uint8_t> data) const = 0;
};

// The contracts of the system-contract registry (chain/x/evm/contracts).
std::shared_ptr<const SystemContracts> RegisteredContracts();

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
