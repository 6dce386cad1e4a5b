// Stake held with a validator (Delegation), stake on its way out
// (UnbondingDelegation) and stake moving between validators (Redelegation),
// with the node's response records that add current balances.
//
// Forms: the records and their entries are written by the codec's JSON
// (heights as quoted text); the response records by a plain JSON writer,
// flat (the embedded record's keys at the top, heights as bare numbers).
// In YAML the responses keep the embedded record nested.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

using sdk::types::AminoAddress;

using sdk::types::AccAddress;
using sdk::types::Coin;
using sdk::types::Dec;
using sdk::types::Int;
using sdk::types::ValAddress;

// The staking module's exported view of a delegation.
class DelegationI {
 public:
  virtual ~DelegationI() = default;
  virtual AccAddress GetDelegatorAddr() const = 0;
  virtual Dec GetShares() const = 0;
  virtual ValAddress GetValidatorAddr() const = 0;
};

class Delegation : public DelegationI {
 public:
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;
  Dec Shares;

  Delegation() = default;
  Delegation(AccAddress del, ValAddress val, Dec shares);

  AccAddress GetDelegatorAddr() const override { return DelegatorAddress; }
  Dec GetShares() const override { return Shares; }
  ValAddress GetValidatorAddr() const override { return ValidatorAddress; }

  bool Equal(const Delegation& o) const;
  std::string String() const;
  // "delegator_address", "validator_address", "shares".
  std::string MarshalYAML() const;

  struct Amino {
    AminoAddress<AccAddress> DelegatorAddress;
    AminoAddress<ValAddress> ValidatorAddress;
    Dec Shares;
    ZYX_RECORD(Amino, "types.Delegation", ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Shares, "shares"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);
  ZYX_AMINO_OUT_OF_LINE(Delegation);
};

Delegation NewDelegation(AccAddress del, ValAddress val, Dec shares);

struct Delegations {
  std::vector<Delegation> items;
  std::string String() const;
  ZYX_NEWTYPE(Delegations, "types.Delegations", &Delegations::items);
  ZYX_AMINO_OUT_OF_LINE(Delegations);
};

struct UnbondingDelegationEntry {
  int64_t CreationHeight = 0;
  time::Time CompletionTime;
  Int InitialBalance;
  Int Balance;

  // The completion time is not after `current`.
  bool IsMature(const time::Time& current) const;

  ZYX_RECORD(UnbondingDelegationEntry, "types.UnbondingDelegationEntry", ZYX_F(CreationHeight, "creation_height"),
             ZYX_F(CompletionTime, "completion_time"), ZYX_F(InitialBalance, "initial_balance"),
             ZYX_F(Balance, "balance"))
};

// InitialBalance and Balance both `balance`.
UnbondingDelegationEntry NewUnbondingDelegationEntry(int64_t creation_height, time::Time completion_time, Int balance);

struct UnbondingDelegation {
  AccAddress DelegatorAddress;
  ValAddress ValidatorAddress;
  std::vector<UnbondingDelegationEntry> Entries;

  void AddEntry(int64_t creation_height, time::Time min_time, Int balance);
  // Fatal when `i` names no entry.
  void RemoveEntry(size_t i);
  // The binary forms under the module codec byte for byte equal.
  bool Equal(const UnbondingDelegation& o) const;
  std::string String() const;
  std::string MarshalYAML() const;

  struct Amino {
    AminoAddress<AccAddress> DelegatorAddress;
    AminoAddress<ValAddress> ValidatorAddress;
    std::vector<UnbondingDelegationEntry> Entries;
    ZYX_RECORD(Amino, "types.UnbondingDelegation", ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(ValidatorAddress, "validator_address"), ZYX_F(Entries, "entries"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);
  ZYX_AMINO_OUT_OF_LINE(UnbondingDelegation);
};

UnbondingDelegation NewUnbondingDelegation(AccAddress del, ValAddress val, int64_t creation_height, time::Time min_time,
                                           Int balance);

// The length-prefixed binary form.
errors::Result<UnbondingDelegation> UnmarshalUBD(const amino::Codec& cdc, std::span<const uint8_t> value);
UnbondingDelegation MustUnmarshalUBD(const amino::Codec& cdc, std::span<const uint8_t> value);
errors::Result<std::vector<uint8_t>> MarshalUBD(const amino::Codec& cdc, const UnbondingDelegation& ubd);

struct UnbondingDelegations {
  std::vector<UnbondingDelegation> items;
  std::string String() const;
  ZYX_NEWTYPE(UnbondingDelegations, "types.UnbondingDelegations", &UnbondingDelegations::items);
  ZYX_AMINO_OUT_OF_LINE(UnbondingDelegations);
};

struct RedelegationEntry {
  int64_t CreationHeight = 0;
  time::Time CompletionTime;
  Int InitialBalance;
  Dec SharesDst;

  bool IsMature(const time::Time& current) const;

  ZYX_RECORD(RedelegationEntry, "types.RedelegationEntry", ZYX_F(CreationHeight, "creation_height"),
             ZYX_F(CompletionTime, "completion_time"), ZYX_F(InitialBalance, "initial_balance"),
             ZYX_F(SharesDst, "shares_dst"))
};

RedelegationEntry NewRedelegationEntry(int64_t creation_height, time::Time completion_time, Int balance,
                                       Dec shares_dst);

struct Redelegation {
  AccAddress DelegatorAddress;
  ValAddress ValidatorSrcAddress;
  ValAddress ValidatorDstAddress;
  std::vector<RedelegationEntry> Entries;

  void AddEntry(int64_t creation_height, time::Time min_time, Int balance, Dec shares_dst);
  void RemoveEntry(size_t i);
  bool Equal(const Redelegation& o) const;
  std::string String() const;
  std::string MarshalYAML() const;

  struct Amino {
    AminoAddress<AccAddress> DelegatorAddress;
    AminoAddress<ValAddress> ValidatorSrcAddress;
    AminoAddress<ValAddress> ValidatorDstAddress;
    std::vector<RedelegationEntry> Entries;
    ZYX_RECORD(Amino, "types.Redelegation", ZYX_F(DelegatorAddress, "delegator_address"),
               ZYX_F(ValidatorSrcAddress, "validator_src_address"), ZYX_F(ValidatorDstAddress, "validator_dst_address"),
               ZYX_F(Entries, "entries"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);
  ZYX_AMINO_OUT_OF_LINE(Redelegation);
};

Redelegation NewRedelegation(AccAddress del, ValAddress src, ValAddress dst, int64_t creation_height,
                             time::Time min_time, Int balance, Dec shares_dst);

struct Redelegations {
  std::vector<Redelegation> items;
  std::string String() const;
  ZYX_NEWTYPE(Redelegations, "types.Redelegations", &Redelegations::items);
  ZYX_AMINO_OUT_OF_LINE(Redelegations);
};

// A delegation with its current value in tokens. Equality and the getters
// are the embedded delegation's; the balance takes no part.
class DelegationResponse : public DelegationI {
 public:
  staking::types::Delegation Delegation;
  Coin Balance;

  DelegationResponse() = default;
  DelegationResponse(staking::types::Delegation d, Coin balance);

  AccAddress GetDelegatorAddr() const override { return Delegation.DelegatorAddress; }
  Dec GetShares() const override { return Delegation.Shares; }
  ValAddress GetValidatorAddr() const override { return Delegation.ValidatorAddress; }
  bool Equal(const DelegationResponse& o) const { return Delegation.Equal(o.Delegation); }

  std::string String() const;
  // Flat: "delegator_address", "validator_address", "shares", "balance".
  std::string MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view json);
  // Nested: "delegation:" then "balance:".
  std::string MarshalYAML() const;

  // Described for YAML only (JSON is flat, above).
  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  ZYX_RECORD(DelegationResponse, "types.DelegationResponse", ZYX_F(Delegation), ZYX_F(Balance))
  ZYX_AMINO_OUT_OF_LINE(DelegationResponse);
};

DelegationResponse NewDelegationResp(AccAddress del, ValAddress val, Dec shares, Coin balance);

struct DelegationResponses {
  std::vector<DelegationResponse> items;
  std::string String() const;
  ZYX_NEWTYPE(DelegationResponses, "types.DelegationResponses", &DelegationResponses::items);
};

struct RedelegationEntryResponse {
  staking::types::RedelegationEntry RedelegationEntry;
  Int Balance;

  bool IsMature(const time::Time& current) const { return RedelegationEntry.IsMature(current); }

  // Described for YAML only: "redelegationentry" nested, then "balance".
  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  ZYX_RECORD(RedelegationEntryResponse, "types.RedelegationEntryResponse", ZYX_F(RedelegationEntry), ZYX_F(Balance))
};

RedelegationEntryResponse NewRedelegationEntryResponse(int64_t creation_height, time::Time completion_time,
                                                       Dec shares_dst, Int initial_balance, Int balance);

// A redelegation with the balances of its entries. Writing and reading JSON
// use the response entries only under "entries"; AddEntry and RemoveEntry
// act on the embedded record's entries.
struct RedelegationResponse {
  staking::types::Redelegation Redelegation;
  std::vector<RedelegationEntryResponse> Entries;

  RedelegationResponse() = default;
  RedelegationResponse(staking::types::Redelegation r, std::vector<RedelegationEntryResponse> entries);

  void AddEntry(int64_t creation_height, time::Time min_time, Int balance, Dec shares_dst) {
    Redelegation.AddEntry(creation_height, min_time, std::move(balance), std::move(shares_dst));
  }
  void RemoveEntry(size_t i) { Redelegation.RemoveEntry(i); }
  bool Equal(const RedelegationResponse& o) const { return Redelegation.Equal(o.Redelegation); }

  std::string String() const;
  errors::Result<std::string> MarshalJSON() const;
  errors::Error UnmarshalJSON(std::string_view json);
  // Nested: "redelegation:" (with its own entries), then the response entries.
  std::string MarshalYAML() const;

  // Described for YAML only (JSON is flat, above).
  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  ZYX_RECORD(RedelegationResponse, "types.RedelegationResponse", ZYX_F(Redelegation), ZYX_F(Entries))
  ZYX_AMINO_OUT_OF_LINE(RedelegationResponse);
};

RedelegationResponse NewRedelegationResponse(AccAddress del, ValAddress src, ValAddress dst,
                                             std::vector<RedelegationEntryResponse> entries);

struct RedelegationResponses {
  std::vector<RedelegationResponse> items;
  std::string String() const;
  ZYX_NEWTYPE(RedelegationResponses, "types.RedelegationResponses", &RedelegationResponses::items);
};

}  // namespace zyx::sdk::staking::types

// %v and %s print the text forms; the type name is the record's (R).
#define ZYX_STAKING_TEXT_FORMATTER(T, R)                                                                           \
  template <>                                                                                                      \
  struct zyx::format::Formatter<zyx::sdk::staking::types::T> {                                                     \
    static void Format(std::string& out, const Spec&, const zyx::sdk::staking::types::T& v) { out += v.String(); } \
    static std::string TypeName() {                                                                                \
      return std::string(zyx::record::Descriptor<zyx::sdk::staking::types::R>::Name());                            \
    }                                                                                                              \
  };
ZYX_STAKING_TEXT_FORMATTER(Delegation, Delegation::Amino)
ZYX_STAKING_TEXT_FORMATTER(UnbondingDelegation, UnbondingDelegation::Amino)
ZYX_STAKING_TEXT_FORMATTER(Redelegation, Redelegation::Amino)
ZYX_STAKING_TEXT_FORMATTER(DelegationResponse, DelegationResponse)
ZYX_STAKING_TEXT_FORMATTER(RedelegationResponse, RedelegationResponse)
#undef ZYX_STAKING_TEXT_FORMATTER
