// Account numbers, sequences and the chain id as the node holds them.
#include <memory>

#include "chain/e2e/loadgen/txgen.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"
#include "libs/format/format.h"

namespace zyx::chain::e2e::loadgen {

namespace auth = ::zyx::sdk::auth::types;

namespace {

namespace rpcc = ::zyx::vestragraph::rpc::client;

// Lets the account retriever ask a node over RPC. A transport error passes through unchanged, a
// nonzero response code becomes an error with the path, code and log, and an answer without a
// value becomes empty bytes.
class Querier final : public auth::NodeQuerier {
 public:
  explicit Querier(std::shared_ptr<rpcc::HTTP> node) : node_(std::move(node)) {}
  errors::Result<Answer> QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const override {
    auto res = node_->ABCIQuery(path, rpcc::HexBytes(data));
    if (res.err) return res.err;
    const auto& r = res.value.Response;
    if (r.Code != 0) return format::Errorf("query %s: code %d: %s", path, r.Code, r.Log);
    return Answer{r.Value.value_or(std::vector<uint8_t>{}), r.Height};
  }

 private:
  std::shared_ptr<rpcc::HTTP> node_;
};

}  // namespace

// Overwrites number, sequence and coins in place, one account after another. The first failure
// ends the loop, so accounts before it are already updated and those after it keep their old
// values.
errors::Error FetchAccounts(const std::string& remote, std::vector<Account>& accounts) {
  auto node = rpcc::NewHTTP(remote, "/websocket");
  if (node.err) return node.err;
  Querier q(node.value);
  const auth::AccountRetriever retriever(q);
  for (Account& a : accounts) {
    auto acc = retriever.GetAccount(a.address);
    if (acc.err) return errors::WrapPrefix(format::Sprintf("account %s", a.address.String()), acc.err);
    a.number = acc.value->GetAccountNumber();
    a.sequence = acc.value->GetSequence();
    a.coins = acc.value->GetCoins();
  }
  return {};
}

// The id is the network name in the node's status answer, so the node has to be up.
errors::Result<std::string> FetchChainID(const std::string& remote) {
  auto node = rpcc::NewHTTP(remote, "/websocket");
  if (node.err) return node.err;
  auto st = node.value->Status();
  if (st.err) return st.err;
  return st.value.NodeInfo.Network;
}

}  // namespace zyx::chain::e2e::loadgen
