/*
 * Formats a commit identifier as text, hash before version.
 */
#include "framework/chain-app/store/types/commit_id.h"

namespace zyx::sdk::store::types {

std::string CommitID::String() const { return format::Sprintf("CommitID{%X:%d}", Hash, Version); }

}  // namespace zyx::sdk::store::types
