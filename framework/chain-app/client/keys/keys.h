// The `keys` command and its children: create, recover and register keys
// (add), print a fresh mnemonic, move one private key out and in as an
// armored encrypted text (export, import), copy the legacy database keybase
// into the keyring (migrate), and look at and maintain stored keys (show,
// list, parse, delete, update).
//
//   root->AddCommand(keys::Commands());
//
// Settings come from the configuration registry under the flag names
// ("home", "output", "keyring-backend", the commands' own flags). Key
// records go to standard output; prompts, notices, mnemonics and exported
// keys go to standard error.
#pragma once

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client::keys {

// The "keys" group with its children in their listing order.
cli::CommandPtr Commands();

cli::CommandPtr AddKeyCommand();
cli::CommandPtr MnemonicKeyCommand();
cli::CommandPtr ExportKeyCommand();
cli::CommandPtr ImportKeyCommand();
cli::CommandPtr MigrateCommand();
cli::CommandPtr ShowKeysCmd();
cli::CommandPtr ListKeysCmd();
cli::CommandPtr ParseKeyStringCommand();
cli::CommandPtr DeleteKeyCommand();
cli::CommandPtr UpdateKeyCommand();

// The whole add flow on the keybase given: the entry point opens its own
// keybase (with its own key generation) and calls this.
errors::Error RunAddCmd(cli::Command& cmd, const cli::Args& args, const ::zyx::sdk::crypto::keys::KeybasePtr& kb,
                        input::Reader& in);

// A new in-memory keybase when `transient`, else the keyring.
errors::Result<::zyx::sdk::crypto::keys::KeybasePtr> getKeybase(bool transient, input::Reader& in);

}  // namespace zyx::sdk::client::keys
