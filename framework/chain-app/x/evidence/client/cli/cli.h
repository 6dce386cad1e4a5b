// The evidence module's commands: `query evidence [hash]` (one evidence by
// hash, or all evidence page by page) with its `params` sub-command, and the
// `tx evidence submit` group into which evidence handlers plug their
// submission commands.
#pragma once

#include <string>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "libs/cli/command.h"

namespace zyx::sdk::evidence::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

inline constexpr char kFlagPage[] = "page";
inline constexpr char kFlagLimit[] = "limit";

// `evidence` (with the query flags) and `evidence params`.
::zyx::cli::CommandPtr GetQueryCmd(const std::string& query_route, const CodecPtr& cdc);
::zyx::cli::CommandPtr QueryParamsCmd(const CodecPtr& cdc);
// `evidence` holding `submit`, which holds `children` with the
// transaction flags, in order.
::zyx::cli::CommandPtr GetTxCmd(const std::string& store_key, const CodecPtr& cdc,
                                std::vector<::zyx::cli::CommandPtr> children);

}  // namespace zyx::sdk::evidence::client::cli
