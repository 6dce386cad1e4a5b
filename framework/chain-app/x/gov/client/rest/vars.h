// Route variables the package's handlers share.
#pragma once

namespace zyx::sdk::gov::client::rest {

inline constexpr const char* kProposalIDVar = "proposal-id";

}  // namespace zyx::sdk::gov::client::rest
