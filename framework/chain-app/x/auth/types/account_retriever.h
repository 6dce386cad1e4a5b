// Fetches accounts from the node through the query "custom/acc/account".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/chain-app/x/auth/types/account.h"

namespace zyx::sdk::auth::types {

inline constexpr const char* kQueryAccountRoute = "custom/acc/account";

// The query data: codec JSON {"Address":"<bech32>"}.
struct QueryAccountParams {
  AccAddress Address;
  std::string MarshalJSON() const;
};

// What answers node queries (the client context implements it).
class NodeQuerier {
 public:
  virtual ~NodeQuerier() = default;
  struct Answer {
    std::vector<uint8_t> result;
    int64_t height = 0;
  };
  virtual errors::Result<Answer> QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const = 0;
};

class AccountRetriever {
 public:
  explicit AccountRetriever(const NodeQuerier& querier) : querier_(&querier) {}

  // The account and the height of the answer; errors carry the height too.
  errors::Result<std::pair<AccountPtr, int64_t>> GetAccountWithHeight(const AccAddress& addr) const;
  errors::Result<AccountPtr> GetAccount(const AccAddress& addr) const;
  errors::Error EnsureExists(const AccAddress& addr) const;
  // The account number and the sequence.
  errors::Result<std::pair<uint64_t, uint64_t>> GetAccountNumberSequence(const AccAddress& addr) const;

 private:
  const NodeQuerier* querier_;
};

}  // namespace zyx::sdk::auth::types
