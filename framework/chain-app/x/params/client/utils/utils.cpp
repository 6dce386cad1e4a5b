/*
 * Reads a parameter-change proposal from disk and turns its changes into the params types' own
 * form. The codec's JSON decoder fills the proposal, with each change's value kept as undecoded
 * text in RawJSON. ToParamChanges then carries that text over, one change at a time.
 */
#include "framework/chain-app/x/params/client/utils/utils.h"

#include <cerrno>

#include "libs/amino/json/json.h"
#include "libs/os/os.h"

namespace zyx::sdk::params::client::utils {

zyx::errors::Error RawJSON::UnmarshalJSON(std::string_view raw) {
  // Only the bare literal becomes empty: the quoted string "null" is a value like any other and
  // keeps its six bytes.
  bytes = raw == "null" ? std::string() : std::string(raw);
  return {};
}

params::types::ParamChange ParamChangeJSON::ToParamChange() const {
  return params::types::NewParamChange(Subspace, Key, Value.bytes);
}

std::vector<params::types::ParamChange> ParamChangesJSON::ToParamChanges() const {
  std::vector<params::types::ParamChange> out;
  out.reserve(items.size());
  for (const auto& pc : items) out.push_back(pc.ToParamChange());
  return out;
}

ParamChangeJSON NewParamChangeJSON(std::string subspace, std::string key, std::string raw_value) {
  return ParamChangeJSON{std::move(subspace), std::move(key), RawJSON{std::move(raw_value)}};
}

zyx::errors::Result<ParamChangeProposalJSON> ParseParamChangeProposalJSON(const amino::Codec& cdc,
                                                                          const std::string& path) {
  auto contents = os::ReadFile(path);
  if (contents.err) return contents.err;
  ParamChangeProposalJSON proposal;
  if (auto err = amino::json::UnmarshalJSON(cdc, contents.value, &proposal)) return err;
  return proposal;
}

}  // namespace zyx::sdk::params::client::utils
