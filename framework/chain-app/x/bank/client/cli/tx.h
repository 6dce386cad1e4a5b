// The bank's one transaction command, `send`: a transfer from a key (or an
// address, with --generate-only) to a recipient given in hexadecimal,
// checked and handed to the transaction pipeline. The client's root puts
// it directly under `tx`; the `bank` group that also holds it is not
// reachable from the root.
//
//   tx->AddCommand(cli::SendTxCmd(cdc));
#pragma once

#include <memory>
#include <string_view>

#include "framework/chain-app/types/address.h"
#include "libs/amino/amino.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::bank::client::cli {

using CodecPtr = std::shared_ptr<const ::zyx::amino::Codec>;

// `bank` with `send` as its only child.
::zyx::cli::CommandPtr GetTxCmd(const CodecPtr& cdc);
// `send [from_key_or_address] [to_address] [amount]`, with the transaction
// flags.
::zyx::cli::CommandPtr SendTxCmd(const CodecPtr& cdc);

// The recipient of `send`: exactly 40 hexadecimal digits (either case)
// after an optional "0x" or "0X". Anything else (bech32 text, a short or
// odd number of digits, a stray character) is refused: a transfer must
// never go to an address cut short by a typo.
errors::Result<sdk::types::AccAddress> ParseHexRecipient(std::string_view text);

}  // namespace zyx::sdk::bank::client::cli
