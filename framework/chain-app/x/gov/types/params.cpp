#include "framework/chain-app/x/gov/types/params.h"

#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/yaml_lines.h"
#include "libs/format/format.h"

namespace zyx::sdk::gov::types {

using sdk::types::YAMLScalar;

namespace {
// A Dec field's YAML line, left out when unset.
void DecLine(std::string& out, std::string_view key, const sdk::types::Dec& d) {
  if (!d.IsNil()) yaml::Line(out, "", key, YAMLScalar(d.String()));
}
// A group whose every field is left out is an empty mapping.
std::string OrEmpty(std::string body) { return body.empty() ? "{}\n" : body; }
// A group nested under its key.
void Group(std::string& out, std::string_view key, const std::string& body) {
  out.append(key);
  if (body == "{}\n") {
    out += ": {}\n";
  } else {
    out.append(":\n").append(yaml::Indent(body, "  "));
  }
}
}  // namespace

bool DepositParams::Equal(const DepositParams& o) const {
  return MinDeposit.IsEqual(o.MinDeposit) && MaxDepositPeriod == o.MaxDepositPeriod;
}

std::string DepositParams::String() const {
  return format::Sprintf("Deposit Params:\n  Min Deposit:        %s\n  Max Deposit Period: %s", MinDeposit,
                         MaxDepositPeriod);
}

std::string DepositParams::MarshalYAML() const {
  std::string out;
  if (!MinDeposit.Empty()) yaml::Coins(out, "", "min_deposit", MinDeposit);
  if (MaxDepositPeriod.Nanoseconds() != 0) yaml::Line(out, "", "max_deposit_period", MaxDepositPeriod.String());
  return OrEmpty(out);
}

std::string VotingParams::String() const {
  return format::Sprintf("Voting Params:\n  Voting Period:      %s", VotingPeriod);
}

std::string VotingParams::MarshalYAML() const {
  std::string out;
  if (VotingPeriod.Nanoseconds() != 0) yaml::Line(out, "", "voting_period", VotingPeriod.String());
  return OrEmpty(out);
}

std::string TallyParams::String() const {
  return format::Sprintf("Tally Params:\n  Quorum:             %s\n  Threshold:          %s\n  Veto:               %s",
                         Quorum, Threshold, Veto);
}

std::string TallyParams::MarshalYAML() const {
  std::string out;
  DecLine(out, "quorum", Quorum);
  DecLine(out, "threshold", Threshold);
  DecLine(out, "veto", Veto);
  return OrEmpty(out);
}

std::string Params::String() const {
  return VotingParams.String() + "\n" + TallyParams.String() + "\n" + DepositParams.String();
}

std::string Params::MarshalYAML() const {
  std::string out;
  Group(out, "voting_params", VotingParams.MarshalYAML());
  Group(out, "tally_params", TallyParams.MarshalYAML());
  Group(out, "deposit_parmas", DepositParams.MarshalYAML());
  return out;
}

Params NewParams(gov::types::VotingParams voting, gov::types::TallyParams tally, gov::types::DepositParams deposit) {
  return Params{std::move(voting), std::move(tally), std::move(deposit)};
}

DepositParams DefaultDepositParams() {
  return DepositParams{sdk::types::NewCoins({sdk::types::NewCoin("zyx", DefaultMinDepositTokens())}), 48 * time::kHour};
}

}  // namespace zyx::sdk::gov::types
