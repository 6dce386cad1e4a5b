// Gov's three parameter groups and the record that gathers them. In JSON
// and YAML an empty field is left out; Params writes its deposit group
// under "deposit_params" in JSON but "deposit_parmas" in YAML, the key the
// chain has always printed.
#pragma once

#include <string>
#include <string_view>

#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/dec.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::gov::types {

struct DepositParams {
  sdk::types::Coins MinDeposit;
  time::Duration MaxDepositPeriod;

  bool Equal(const DepositParams& o) const;
  // "Deposit Params:\n  Min Deposit:        %s\n  Max Deposit Period: %s"
  std::string String() const;
  std::string MarshalYAML() const;

  ZYX_RECORD(DepositParams, "types.DepositParams", ZYX_F(MinDeposit, "min_deposit", kOmitEmpty),
             ZYX_F(MaxDepositPeriod, "max_deposit_period", kOmitEmpty))
};

struct VotingParams {
  time::Duration VotingPeriod;

  // "Voting Params:\n  Voting Period:      %s"
  std::string String() const;
  std::string MarshalYAML() const;

  ZYX_RECORD(VotingParams, "types.VotingParams", ZYX_F(VotingPeriod, "voting_period", kOmitEmpty))
};

struct TallyParams {
  sdk::types::Dec Quorum;
  sdk::types::Dec Threshold;
  sdk::types::Dec Veto;

  // "Tally Params:\n  Quorum:             %s\n  Threshold:          %s\n  Veto:               %s"
  std::string String() const;
  std::string MarshalYAML() const;

  ZYX_RECORD(TallyParams, "types.TallyParams", ZYX_F(Quorum, "quorum", kOmitEmpty),
             ZYX_F(Threshold, "threshold", kOmitEmpty), ZYX_F(Veto, "veto", kOmitEmpty))
};

struct Params {
  gov::types::VotingParams VotingParams;
  gov::types::TallyParams TallyParams;
  gov::types::DepositParams DepositParams;

  // The three texts joined by "\n": voting, tally, deposit.
  std::string String() const;
  std::string MarshalYAML() const;
  static constexpr std::string_view YAMLKey(std::string_view json) {
    return json == "deposit_params" ? "deposit_parmas" : json;
  }

  ZYX_RECORD(Params, "types.Params", ZYX_F(VotingParams, "voting_params"), ZYX_F(TallyParams, "tally_params"),
             ZYX_F(DepositParams, "deposit_params"))
  ZYX_AMINO_OUT_OF_LINE(Params);
};

Params NewParams(VotingParams voting, TallyParams tally, DepositParams deposit);

// One coin of DefaultMinDepositTokens "zyx"; 48 hours.
DepositParams DefaultDepositParams();

}  // namespace zyx::sdk::gov::types
