// Turning node transaction bytes (amino, length-prefixed) back into
// transactions: a standard transaction or an Ethereum one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/amino/codec.h"

namespace zyx::chain::evm::types {

using TxDecodeFunc = std::function<errors::Result<std::shared_ptr<sdk::types::Tx>>(std::span<const uint8_t>)>;

// Over `cdc` (kept by reference; it outlives the decoder): "tx parse error:
// txBytes are empty", "tx parse error: failed to decode tx".
TxDecodeFunc TxDecoder(const amino::Codec& cdc);

// "invalid transaction type, must be an amino encoded Ethereum
// transaction" unless the bytes decode to a MsgEthereumTx.
errors::Result<std::shared_ptr<MsgEthereumTx>> BytesToEthMsg(const amino::Codec& cdc, std::span<const uint8_t> bz);

}  // namespace zyx::chain::evm::types
