// The evidence module's records: the Evidence interface with its one
// built-in kind Equivocation, MsgSubmitEvidence, the parameter, the genesis
// state, the query request records, the errors and the module codec.
//
// ModuleCdc stays unsealed so that other code may register further
// evidence kinds on it. An evidence's Hash is the SHA-256 of its bare
// binary form on ModuleCdc (prefix bytes included), so it depends only on
// the record, wherever it travels.
#pragma once

#include <any>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/amino/amino.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::sdk::evidence::types {

inline constexpr const char* kModuleName = "evidence";
inline constexpr const char* kRouterKey = "evidence";
inline constexpr const char* kQuerierRoute = "evidence";
inline constexpr const char* kQueryParameters = "parameters";
inline constexpr const char* kQueryEvidence = "evidence";
inline constexpr const char* kQueryAllEvidence = "all_evidence";
inline constexpr const char* kRouteEquivocation = "equivocation";
inline constexpr const char* kTypeEquivocation = "equivocation";
inline constexpr const char* kTypeMsgSubmitEvidence = "submit_evidence";
inline constexpr std::string_view kKeyMaxEvidenceAge = "MaxEvidenceAge";

class Evidence {
 public:
  ZYX_INTERFACE(Evidence, "exported.Evidence");
  virtual ~Evidence() = default;
  virtual sdk::types::ConsAddress GetConsensusAddress() const = 0;
  virtual int64_t GetHeight() const = 0;
  virtual int64_t GetTotalPower() const = 0;
  virtual int64_t GetValidatorPower() const = 0;
  virtual vestragraph::types::HexBytes Hash() const = 0;
  virtual std::string Route() const = 0;
  virtual std::string String() const = 0;
  virtual std::string Type() const = 0;
  virtual errors::Error ValidateBasic() const = 0;
};

using EvidencePtr = std::shared_ptr<const Evidence>;

// A validator that signed twice at one height.
class Equivocation final : public Evidence {
 public:
  int64_t Height = 0;
  time::Time Time = time::ZeroTime();
  int64_t Power = 0;
  sdk::types::ConsAddress ConsensusAddress;

  sdk::types::ConsAddress GetConsensusAddress() const override { return ConsensusAddress; }
  int64_t GetHeight() const override { return Height; }
  time::Time GetTime() const { return Time; }
  int64_t GetTotalPower() const override { return 0; }
  int64_t GetValidatorPower() const override { return Power; }
  vestragraph::types::HexBytes Hash() const override;
  std::string Route() const override { return kRouteEquivocation; }
  // The YAML text, the address in bech32.
  std::string String() const override;
  std::string MarshalYAML() const { return String(); }
  std::string Type() const override { return kTypeEquivocation; }
  // The first of: a zero time (year 1), a height below 1, a power below 1,
  // an empty address.
  errors::Error ValidateBasic() const override;

  struct Amino {
    int64_t Height = 0;
    time::Time Time = time::ZeroTime();
    int64_t Power = 0;
    sdk::types::AminoAddress<sdk::types::ConsAddress> ConsensusAddress;
    ZYX_RECORD(Amino, "types.Equivocation", ZYX_F(Height, "height"), ZYX_F(Time, "time"), ZYX_F(Power, "power"),
               ZYX_F(ConsensusAddress, "consensus_address"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(Equivocation, "types.Equivocation", ZYX_F(Height, "height"), ZYX_F(Time, "time"), ZYX_F(Power, "power"),
             ZYX_F(ConsensusAddress, "consensus_address"))
};

class MsgSubmitEvidence final : public sdk::types::Msg {
 public:
  EvidencePtr Evidence;
  sdk::types::AccAddress Submitter;

  std::string Route() const override { return kRouterKey; }
  std::string Type() const override { return kTypeMsgSubmitEvidence; }
  // ErrInvalidEvidence "missing evidence", the evidence's own error
  // unchanged, then ErrInvalidAddress for an empty submitter.
  errors::Error ValidateBasic() const override;
  // Sorted ModuleCdc JSON; the evidence kind must be on ModuleCdc.
  std::vector<uint8_t> GetSignBytes() const override;
  std::vector<sdk::types::AccAddress> GetSigners() const override { return {Submitter}; }

  struct Amino {
    EvidencePtr Evidence;
    sdk::types::AminoAddress<sdk::types::AccAddress> Submitter;
    ZYX_RECORD(Amino, "types.MsgSubmitEvidence", ZYX_F(Evidence, "evidence"), ZYX_F(Submitter, "submitter"))
  };
  errors::Result<Amino> MarshalAmino() const;
  errors::Error UnmarshalAmino(Amino a);

  ZYX_RECORD(MsgSubmitEvidence, "types.MsgSubmitEvidence", ZYX_F(Evidence, "evidence"), ZYX_F(Submitter, "submitter"))
};

struct Params final : public sdk::params::subspace::ParamSet {
  time::Duration MaxEvidenceAge;

  std::string String() const;
  std::string MarshalYAML() const { return String(); }
  sdk::params::subspace::ParamSetPairs GetParamSetPairs() override;

  ZYX_RECORD(Params, "types.Params", ZYX_F(MaxEvidenceAge, "max_evidence_age"))
};

// 120 seconds.
Params DefaultParams();
// A time::Duration, positive.
errors::Error ValidateMaxEvidenceAge(const std::any& v);

struct GenesisState {
  types::Params Params;
  std::vector<EvidencePtr> Evidence;
  // Each evidence's ValidateBasic in order, then an age of at least a minute.
  errors::Error Validate() const;
  ZYX_RECORD(GenesisState, "types.GenesisState", ZYX_F(Params, "params"), ZYX_F(Evidence, "evidence"))
};

GenesisState DefaultGenesisState();

struct QueryEvidenceParams {
  std::string EvidenceHash;
  ZYX_RECORD(QueryEvidenceParams, "types.QueryEvidenceParams", ZYX_F(EvidenceHash, "evidence_hash"))
};

struct QueryAllEvidenceParams {
  int64_t Page = 0;
  int64_t Limit = 0;
  ZYX_RECORD(QueryAllEvidenceParams, "types.QueryAllEvidenceParams", ZYX_F(Page, "page"), ZYX_F(Limit, "limit"))
};

// 9999-12-31T23:59:59Z.
time::Time DoubleSignJailEndTime();

// Codespace "evidence", codes 1 to 4.
void RegisterErrors();
errors::Error ErrNoEvidenceHandlerExists();
errors::Error ErrInvalidEvidence();
errors::Error ErrNoEvidenceExists();
errors::Error ErrEvidenceExists();

// The Evidence interface, "halden-sdk/MsgSubmitEvidence",
// "halden-sdk/Equivocation".
void RegisterCodec(amino::Codec& cdc);
// Start-up: ModuleCdc, the errors, then RegisterCodec on ModuleCdc (left
// open). Idempotent.
void RegisterModule();
amino::Codec& ModuleCdc();

}  // namespace zyx::sdk::evidence::types
