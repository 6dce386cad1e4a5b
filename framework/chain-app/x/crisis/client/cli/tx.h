// The crisis transaction commands: `tx crisis invariant-broken [module-name]
// [invariant-route]`, a report by `--from` that an invariant is broken.
#pragma once

#include <memory>

#include "libs/amino/amino.h"
#include "libs/cli/command.h"

namespace zyx::sdk::crisis::client::cli {

using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;

// `crisis` with `invariant-broken` (transaction flags) as its only child.
::zyx::cli::CommandPtr GetTxCmd(const CodecPtr& cdc);
// The message goes to the pipeline unchecked: the node judges it.
::zyx::cli::CommandPtr GetCmdInvariantBroken(const CodecPtr& cdc);

}  // namespace zyx::sdk::crisis::client::cli
