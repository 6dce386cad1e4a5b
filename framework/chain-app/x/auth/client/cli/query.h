// The auth module's read commands: `account` (one account record, by
// hexadecimal address), `txs` (a page of committed transactions matching
// events the user writes) and `tx` (one committed transaction by hash).
// Each builds its own client context from the configuration registry.
//
//   query->AddCommand(cli::GetAccountCmd(cdc));
//   query->AddCommand(cli::QueryTxsByEventsCmd(cdc));
//   query->AddCommand(cli::QueryTxCmd(cdc));
//   query->AddCommand(cli::GetQueryCmd(cdc));         // the "auth" group
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/types/address.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// Registry keys of the search flags.
inline constexpr char kFlagEvents[] = "events";
inline constexpr char kFlagPage[] = "page";
inline constexpr char kFlagLimit[] = "limit";
// The form every event takes.
inline constexpr char kEventFormat[] = "{eventType}.{eventAttribute}={value}";

// The group "auth" with its one child, `account`.
::zyx::cli::CommandPtr GetQueryCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr GetAccountCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr QueryTxsByEventsCmd(const CodecPtr& cdc);
::zyx::cli::CommandPtr QueryTxCmd(const CodecPtr& cdc);

// The `--events` text as search conditions: single quotes trimmed from
// both ends, split at "&", each "key=value" becoming key=value for
// "tx.height" and key='value' otherwise. An event with no or several "="
// fails with "invalid event; event %s should be of the format: %s".
errors::Result<std::vector<std::string>> ParseEvents(std::string_view events);

}  // namespace zyx::sdk::auth::client::cli
