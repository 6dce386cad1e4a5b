// First: txbuilder.h (through utils.h) names client::input relatively, which
// breaks once this package's namespace zyx::sdk::auth::client is declared.
#include "framework/chain-app/x/auth/client/utils/utils.h"

#include "framework/chain-app/x/auth/client/cli/tx_document.h"

namespace zyx::sdk::auth::client::cli {

errors::Result<std::vector<uint8_t>> ReadTxDocumentBytes(
    ::zyx::cli::Command& cmd, const ::zyx::sdk::client::context::CodecPtr& cdc, const std::string& filename) {
  if (!cdc) return errors::Error::New("no codec set to encode transactions");
  // "-" is the command's input, which is standard input unless the caller
  // gave the command another stream.
  auto tx =
      filename == "-" ? utils::ReadStdTxFromStream(*cdc, cmd.InOrStdin()) : utils::ReadStdTxFromFile(*cdc, filename);
  if (tx.err) return tx.err;
  return cdc->MarshalBinaryLengthPrefixed(tx.value);
}

}  // namespace zyx::sdk::auth::client::cli
