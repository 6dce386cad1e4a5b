/*
 * Builds, merges, checks and prints a validator's five-field description. An update is first
 * merged with the stored record and then length-checked as a whole, so kept fields must meet the
 * limits as well as new ones. The methods return new values and leave both descriptions unchanged.
 */
#include "framework/chain-app/x/staking/types/description.h"

#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

namespace sdkerrors = sdk::types::errors;

Description NewDescription(std::string moniker, std::string identity, std::string website, std::string security_contact,
                           std::string details) {
  return Description{
      std::move(moniker), std::move(identity), std::move(website), std::move(security_contact), std::move(details)};
}

errors::Result<Description> Description::UpdateDescription(const Description& update) const {
  // Starting from the update means an empty field clears the stored text; only an exact match with
  // the marker keeps it.
  Description d = update;
  auto keep = [](std::string& field, const std::string& stored) {
    if (field == kDoNotModifyDesc) field = stored;
  };
  keep(d.Moniker, Moniker);
  keep(d.Identity, Identity);
  keep(d.Website, Website);
  keep(d.SecurityContact, SecurityContact);
  keep(d.Details, Details);
  return d.EnsureLength();
}

errors::Result<Description> Description::EnsureLength() const {
  struct Check {
    const std::string& field;
    size_t max;
    const char* name;
  };
  // The order of this table decides which field is reported when several are too long. The rows
  // refer to this object's strings without copying them.
  const Check checks[] = {
      {Moniker, kMaxMonikerLength, "moniker"},
      {Identity, kMaxIdentityLength, "identity"},
      {Website, kMaxWebsiteLength, "website"},
      {SecurityContact, kMaxSecurityContactLength, "security contact"},
      {Details, kMaxDetailsLength, "details"}};
  for (const auto& c : checks) {
    // Sizes are bytes, and the limit itself is allowed: a 70-byte moniker passes, 71 fails.
    if (c.field.size() > c.max) {
      // The description is returned along with the error, so the value is filled in on failure
      // too.
      return {*this, sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "invalid %s length; got: %d, max: %d", c.name,
                                      c.field.size(), c.max)};
    }
  }
  return {*this, {}};
}

bool Description::Equal(const Description& o) const {
  return Moniker == o.Moniker && Identity == o.Identity && Website == o.Website &&
         SecurityContact == o.SecurityContact && Details == o.Details;
}

bool Description::Empty() const {
  return Moniker.empty() && Identity.empty() && Website.empty() && SecurityContact.empty() && Details.empty();
}

std::string Description::String() const {
  return "{" + Moniker + " " + Identity + " " + Website + " " + SecurityContact + " " + Details + "}";
}

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Description)
