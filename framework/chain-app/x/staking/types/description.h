// A validator's free-text description and its length limits.
#pragma once

#include <cstddef>
#include <string>

#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::staking::types {

// A field of an update holding this text keeps the stored value.
inline constexpr const char* kDoNotModifyDesc = "[do-not-modify]";

inline constexpr size_t kMaxMonikerLength = 70;
inline constexpr size_t kMaxIdentityLength = 3000;
inline constexpr size_t kMaxWebsiteLength = 140;
inline constexpr size_t kMaxSecurityContactLength = 140;
inline constexpr size_t kMaxDetailsLength = 280;

struct Description {
  std::string Moniker;
  std::string Identity;
  std::string Website;
  std::string SecurityContact;
  std::string Details;

  // The update's fields, each "[do-not-modify]" one replaced by this
  // description's, then checked with EnsureLength.
  errors::Result<Description> UpdateDescription(const Description& update) const;
  // The description unchanged, or the invalid-request error wrapped with the
  // first over-long field ("invalid moniker length; got: %d, max: %d", ...).
  errors::Result<Description> EnsureLength() const;
  bool Equal(const Description& o) const;
  // True when all five fields are empty.
  bool Empty() const;
  // "{moniker identity website security_contact details}".
  std::string String() const;

  ZYX_RECORD(Description, "types.Description", ZYX_F(Moniker, "moniker"), ZYX_F(Identity, "identity"),
             ZYX_F(Website, "website"), ZYX_F(SecurityContact, "security_contact"), ZYX_F(Details, "details"))
  ZYX_AMINO_OUT_OF_LINE(Description);
};

Description NewDescription(std::string moniker, std::string identity, std::string website, std::string security_contact,
                           std::string details);

}  // namespace zyx::sdk::staking::types
