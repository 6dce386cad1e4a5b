/*
 * Checks an upgrade plan, tells whether it is due and prints it. The zero time means that no time
 * was set, so the checks, the due test and the printed due line all hinge on HasTime.
 */
#include "framework/chain-app/x/upgrade/types/plan.h"

#include "framework/chain-app/types/errors/errors.h"
#include "libs/format/format.h"
#include "libs/strings/ascii.h"

namespace zyx::sdk::upgrade::types {

namespace sdkerrors = ::zyx::sdk::types::errors;

errors::Error Plan::ValidateBasic() const {
  if (Name.empty()) return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "name cannot be empty");
  if (Height < 0) return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "height cannot be negative");
  if (!HasTime() && Height == 0) {
    return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "must set either time or height");
  }
  if (HasTime() && Height != 0) {
    return sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "cannot set both time and height");
  }
  return {};
}

bool Plan::ShouldExecute(const sdk::types::Context& ctx) const {
  // Written as "not before", so a block at exactly the plan's time counts as due.
  if (HasTime()) return !(ctx.BlockTime() < Time);
  if (Height > 0) return Height <= ctx.BlockHeight();
  return false;
}

std::string Plan::DueAt() const {
  if (HasTime()) return "time: " + Time.UTC().FormatRFC3339();
  return format::Sprintf("height: %d", Height);
}

std::string Plan::String() const {
  std::string due = DueAt();
  // DueAt starts with a literal word in both branches, so due[0] exists: "height: 100" becomes
  // "Height: 100".
  due[0] = strings::ToUpperAscii(due[0]);
  return format::Sprintf("Upgrade Plan\n  Name: %s\n  %s\n  Info: %s", Name, due, Info);
}

}  // namespace zyx::sdk::upgrade::types
