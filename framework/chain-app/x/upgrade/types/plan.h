// A software upgrade plan: a named upgrade due at a block height or from a
// block time (exactly one of the two), with its checks and printed forms,
// and the request record of the applied-upgrade query.
//
//   Plan p{.Name = "v2", .Height = 100};
//   if (auto err = p.ValidateBasic()) ...;
//   p.ShouldExecute(ctx);   // at block 100 and later
#pragma once

#include <cstdint>
#include <string>

#include "framework/chain-app/types/context.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::sdk::upgrade::types {

inline constexpr const char* kModuleName = "upgrade";
inline constexpr const char* kRouterKey = "upgrade";
inline constexpr const char* kQuerierKey = "upgrade";
inline constexpr const char* kQueryCurrent = "current";
inline constexpr const char* kQueryApplied = "applied";

struct Plan {
  std::string Name;
  // The zero time (year 1) when the plan goes by height.
  time::Time Time = time::ZeroTime();
  int64_t Height = 0;
  std::string Info;

  bool HasTime() const { return !Time.IsZero(); }
  // ErrInvalidRequest wrapped with the first of: "name cannot be empty",
  // "height cannot be negative", "must set either time or height",
  // "cannot set both time and height".
  errors::Error ValidateBasic() const;
  // By time when the plan has one: the block time is not before it; else by
  // a positive height: the block height has reached it; else never.
  bool ShouldExecute(const sdk::types::Context& ctx) const;
  // "time: <RFC 3339 in UTC, whole seconds>" or "height: <height>".
  std::string DueAt() const;
  // "Upgrade Plan\n  Name: ...\n  Height: ...\n  Info: ..."
  std::string String() const;
  // The text form writes every field, the empty ones JSON omits too.
  static constexpr bool kYAMLEveryField = true;

  ZYX_RECORD(Plan, "types.Plan", ZYX_F(Name, "name", record::kOmitEmpty), ZYX_F(Time, "time", record::kOmitEmpty),
             ZYX_F(Height, "height", record::kOmitEmpty), ZYX_F(Info, "info", record::kOmitEmpty))
};

// Sent with custom/upgrade/applied; no JSON tag, so keyed "Name".
struct QueryAppliedParams {
  std::string Name;
  ZYX_RECORD(QueryAppliedParams, "types.QueryAppliedParams", ZYX_F(Name, "Name"))
};

}  // namespace zyx::sdk::upgrade::types
