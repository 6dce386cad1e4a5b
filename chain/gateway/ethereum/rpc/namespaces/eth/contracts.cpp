/*
 * Looks up the system contract registered for a called address and lets it answer the call data
 * itself. Nothing is cached here: each query asks the registry anew, and the single stateless
 * object is shared by its callers.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/contracts.h"

#include "chain/x/evm/contracts/contracts.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace {

class Registered final : public SystemContracts {
 public:
  std::optional<errors::Result<::zyx::ethereum::Bytes>> QuerySubCoin(
      const sdk::client::context::CLIContext& ctx, const ::zyx::ethereum::Address& to,
      std::span<const uint8_t> data) const override {
    auto c = ::zyx::chain::evm::contracts::GetSubCoinContract(to);
    // No contract at `to` gives nullopt, which stays distinct from a contract that was found and
    // failed: that error travels inside the Result.
    if (!c) return std::nullopt;
    return c->Query(ctx, data);
  }
  std::optional<errors::Result<::zyx::ethereum::Bytes>> QueryModule(
      const sdk::client::context::CLIContext& ctx, const ::zyx::ethereum::Address& to,
      std::span<const uint8_t> data) const override {
    auto c = ::zyx::chain::evm::contracts::GetModuleContract(to);
    if (!c) return std::nullopt;
    return c->Query(ctx, data);
  }
};

}  // namespace

std::shared_ptr<const SystemContracts> RegisteredContracts() {
  // Built on the first call; C++ makes this initialization happen once even when threads race.
  static const std::shared_ptr<const SystemContracts> registered = std::make_shared<Registered>();
  return registered;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
