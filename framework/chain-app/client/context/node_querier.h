// Serves auth's NodeQuerier (the account retriever's source) from a client
// context:
//
//   context::ContextNodeQuerier q(ctx);
//   auth::types::AccountRetriever ar(q);     // q must outlive ar
//   auto acc = ar.GetAccount(addr);
#pragma once

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/x/auth/types/account_retriever.h"

namespace zyx::sdk::client::context {

class ContextNodeQuerier final : public ::zyx::sdk::auth::types::NodeQuerier {
 public:
  explicit ContextNodeQuerier(CLIContext ctx) : ctx_(std::move(ctx)) {}
  // CLIContext::QueryWithData; the node's refusal stays recognisable with
  // IsNodeAnswerError.
  errors::Result<Answer> QueryWithData(const std::string& path, const std::vector<uint8_t>& data) const override;
  const CLIContext& Context() const { return ctx_; }

 private:
  CLIContext ctx_;
};

}  // namespace zyx::sdk::client::context
