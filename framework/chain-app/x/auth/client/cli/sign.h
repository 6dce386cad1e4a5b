// The offline signing commands' group and `sign`: completing a document
// made with --generate-only away from the pipeline.
//
//   tx->AddCommand(cli::GetSignCommand(cdc));        // "sign [file]"
//   tx->AddCommand(cli::GetMultiSignCommand(cdc));   // multisign.h
//   auto auth = cli::GetTxCmd(cdc);                  // the "auth" group: multisign, sign
//
// `sign` appends a signature made with the key of --from (or replaces the
// old ones with --append=false), prints only the new signature
// (--signature-only), signs on behalf of a multisig account (--multisig,
// which implies --signature-only), or prints who must sign and who has
// (--validate-signatures). The result goes to standard output or, with
// --output-document, to a file; a failed write or close of that file is
// the command's error.
#pragma once

#include <ostream>
#include <string>

// Before this package's namespace opens: the builder's header names
// client::input relative to auth::types.
#include "framework/chain-app/x/auth/types/txbuilder.h"

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/cli/command.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::cli {

using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// Registry keys of the signing commands' own flags.
inline constexpr char kFlagMultisig[] = "multisig";
inline constexpr char kFlagAppend[] = "append";
inline constexpr char kFlagValidateSignatures[] = "validate-signatures";
inline constexpr char kFlagOffline[] = "offline";
inline constexpr char kFlagSigOnly[] = "signature-only";
inline constexpr char kFlagOutfile[] = "output-document";

// The status of a signature whose key has none (a simulation's signature,
// a hand-edited file): it cannot belong to any signer.
inline constexpr char kStatusNoPubKey[] = "ERROR: signature has no public key";

// The group "auth" (flag parsing off, suggestions within 2): multisign,
// then sign.
::zyx::cli::CommandPtr GetTxCmd(const CodecPtr& cdc);
// "sign [file]".
::zyx::cli::CommandPtr GetSignCommand(const CodecPtr& cdc);

// The validation printout of `sign --validate-signatures` on `out`: the
// signers, then each signature with its status (offline: places only;
// online: each signature is also verified against the sign bytes of its
// account, fetched through ctx). True when every signer signed in order.
bool PrintAndValidateSigs(std::ostream& out, const ::zyx::sdk::client::context::CLIContext& ctx,
                          const std::string& chain_id, const ::zyx::sdk::auth::types::StdTx& tx, bool offline);

// Writes `text` and a line feed to standard output, or, when `path` is not
// empty, to that file (created 0644, or truncated). Open, write and close
// errors are returned.
errors::Error WriteOutput(const std::string& path, const std::string& text);

}  // namespace zyx::sdk::auth::client::cli
