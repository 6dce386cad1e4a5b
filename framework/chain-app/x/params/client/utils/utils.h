// The parameter-change proposal file and REST body, with their changes kept
// as the raw JSON text of each value.
//
//   auto file = ParseParamChangeProposalJSON(*cdc, "proposal.json");
//   if (file.err) return file.err;
//   auto changes = file.value.Changes.ToParamChanges();   // "105" stays 105
//
// The file (amino JSON):
//   {"title": ..., "description": ..., "deposit": [{"denom", "amount"}],
//    "changes": [{"subspace": ..., "key": ..., "value": <any JSON>}]}
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/rest/rest.h"
#include "framework/chain-app/x/params/types/proposal.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::params::client::utils {

// A JSON value kept undecoded: the bytes exactly as written. null and an
// absent member read as empty; empty is written as null.
struct RawJSON {
  std::string bytes;

  std::string MarshalJSON() const { return bytes.empty() ? "null" : bytes; }
  zyx::errors::Error UnmarshalJSON(std::string_view raw);
  friend bool operator==(const RawJSON&, const RawJSON&) = default;
};

struct ParamChangeJSON {
  std::string Subspace;
  std::string Key;
  RawJSON Value;

  // The same subspace and key; the raw value bytes taken as text.
  params::types::ParamChange ToParamChange() const;

  ZYX_RECORD(ParamChangeJSON, "utils.ParamChangeJSON", ZYX_F(Subspace, "subspace"), ZYX_F(Key, "key"),
             ZYX_F(Value, "value"))
};

struct ParamChangesJSON {
  std::vector<ParamChangeJSON> items;

  // Element by element, in order.
  std::vector<params::types::ParamChange> ToParamChanges() const;

  ZYX_NEWTYPE(ParamChangesJSON, "utils.ParamChangesJSON", &ParamChangesJSON::items);
};

ParamChangeJSON NewParamChangeJSON(std::string subspace, std::string key, std::string raw_value);

// The proposal file.
struct ParamChangeProposalJSON {
  std::string Title;
  std::string Description;
  ParamChangesJSON Changes;
  sdk::types::Coins Deposit;

  ZYX_RECORD(ParamChangeProposalJSON, "utils.ParamChangeProposalJSON", ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Changes, "changes"), ZYX_F(Deposit, "deposit"))
};

// The body of POST /gov/proposals/param_change.
struct ParamChangeProposalReq {
  sdk::types::rest::BaseReq BaseReq;
  std::string Title;
  std::string Description;
  ParamChangesJSON Changes;
  sdk::types::AccAddress Proposer;
  sdk::types::Coins Deposit;

  ZYX_RECORD(ParamChangeProposalReq, "utils.ParamChangeProposalReq", ZYX_F(BaseReq, "base_req"), ZYX_F(Title, "title"),
             ZYX_F(Description, "description"), ZYX_F(Changes, "changes"), ZYX_F(Proposer, "proposer"),
             ZYX_F(Deposit, "deposit"))
};

// Reads the whole file and decodes it with the codec's JSON: the file
// system's error when it cannot be read, else the decoder's.
zyx::errors::Result<ParamChangeProposalJSON> ParseParamChangeProposalJSON(const amino::Codec& cdc,
                                                                          const std::string& path);

}  // namespace zyx::sdk::params::client::utils
