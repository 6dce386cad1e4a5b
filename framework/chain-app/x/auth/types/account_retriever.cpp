/*
 * Asks a node for an account and decodes the JSON answer with ModuleCdc. GetAccountWithHeight does
 * the work and the other methods return parts of its result, so each call is a new query and
 * nothing is cached. The querier is held by plain pointer and must outlive the retriever.
 */
#include "framework/chain-app/x/auth/types/account_retriever.h"

#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/json/json.h"

namespace zyx::sdk::auth::types {

std::string QueryAccountParams::MarshalJSON() const { return "{\"Address\":" + json::Quote(Address.String()) + "}"; }

errors::Result<std::pair<AccountPtr, int64_t>> AccountRetriever::GetAccountWithHeight(const AccAddress& addr) const {
  const std::string q = QueryAccountParams{addr}.MarshalJSON();
  auto ans = querier_->QueryWithData(kQueryAccountRoute, std::vector<uint8_t>(q.begin(), q.end()));
  if (ans.err) return {{nullptr, ans.value.height}, ans.err};
  AccountPtr acc;
  const std::string text(ans.value.result.begin(), ans.value.result.end());
  // The answer's type name selects the concrete account, so a type that was not registered on
  // ModuleCdc ends here as an error.
  if (auto err = amino::json::UnmarshalJSON(ModuleCdc(), text, &acc)) return {{nullptr, ans.value.height}, err};
  // A decode can succeed and still leave the pointer null. Turning that into an error lets
  // GetAccountNumberSequence dereference the account after checking err alone.
  if (!acc) return {{nullptr, ans.value.height}, errors::Error::New("no account in the node's answer")};
  return {{acc, ans.value.height}, {}};
}

errors::Result<AccountPtr> AccountRetriever::GetAccount(const AccAddress& addr) const {
  auto r = GetAccountWithHeight(addr);
  return {r.value.first, r.err};
}

errors::Error AccountRetriever::EnsureExists(const AccAddress& addr) const { return GetAccountWithHeight(addr).err; }

errors::Result<std::pair<uint64_t, uint64_t>> AccountRetriever::GetAccountNumberSequence(const AccAddress& addr) const {
  auto r = GetAccountWithHeight(addr);
  if (r.err) return {{0, 0}, r.err};
  return {{r.value.first->GetAccountNumber(), r.value.first->GetSequence()}, {}};
}

}  // namespace zyx::sdk::auth::types
