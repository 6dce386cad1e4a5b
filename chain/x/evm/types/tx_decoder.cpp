/*
 * Decodes length-prefixed bytes through the codec's Tx interface, which picks the concrete type.
 * TxDecoder accepts whichever registered transaction comes out, while BytesToEthMsg narrows it to
 * MsgEthereumTx.
 */
#include "chain/x/evm/types/tx_decoder.h"

#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/amino.h"

namespace zyx::chain::evm::types {
namespace {

namespace sdkerrors = ::zyx::sdk::types::errors;

ZYX_SENTINEL(ErrNotEthTx, "invalid transaction type, must be an amino encoded Ethereum transaction")

}  // namespace

TxDecodeFunc TxDecoder(const amino::Codec& cdc) {
  return [&cdc](std::span<const uint8_t> bz) -> errors::Result<std::shared_ptr<sdk::types::Tx>> {
    if (bz.empty()) return sdkerrors::Wrap(sdkerrors::ErrTxDecode(), "txBytes are empty");
    std::shared_ptr<sdk::types::Tx> tx;
    // The decoder's own error is not passed on.
    if (cdc.UnmarshalBinaryLengthPrefixed(bz, &tx) || !tx) {
      return sdkerrors::Wrap(sdkerrors::ErrTxDecode(), "failed to decode tx");
    }
    return tx;
  };
}

errors::Result<std::shared_ptr<MsgEthereumTx>> BytesToEthMsg(const amino::Codec& cdc, std::span<const uint8_t> bz) {
  std::shared_ptr<sdk::types::Tx> tx;
  // An error converts to true, hence the negation. Undecodable bytes and a transaction of another
  // type both fall through to the same error.
  if (!cdc.UnmarshalBinaryLengthPrefixed(bz, &tx)) {
    if (auto msg = std::dynamic_pointer_cast<MsgEthereumTx>(tx)) return msg;
  }
  return ErrNotEthTx();
}

}  // namespace zyx::chain::evm::types
