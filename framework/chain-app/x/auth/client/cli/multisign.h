// `multisign`: gathers the signatures that members of a multisig key made
// with `sign --multisig` into the one signature of the multisig account and
// attaches it to the document (dropping the signatures it carried).
//
//   tx->AddCommand(cli::GetMultiSignCommand(cdc));
//   // zyxcli tx multisign tx.json k1k2k3 k1sig.json k3sig.json
//
// Each signature is verified against the document's sign bytes for the
// multisig account (number and sequence from the node, or from the flags
// with --offline) and placed at its member's position whatever the order of
// the files. A signature file without a public key, a signer who is not a
// member and a signature that does not verify are errors.
#pragma once

#include "framework/chain-app/x/auth/client/cli/sign.h"

namespace zyx::sdk::auth::client::cli {

// "multisign [file] [name] [[signature]...]".
::zyx::cli::CommandPtr GetMultiSignCommand(const CodecPtr& cdc);

}  // namespace zyx::sdk::auth::client::cli
