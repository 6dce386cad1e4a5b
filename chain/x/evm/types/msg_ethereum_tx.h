// One Ethereum legacy transaction (EIP-155 signed) inside the chain: a
// framework message that is also a complete transaction of its own. Its RLP
// form and hash are Ethereum's; its codec form is "evm/MsgEthereumTx"
// {Data, SubAcc}, Data being the text of TxData's codec form.
//
//   auto msg = newMsgEthereumTx(nonce, to, amount, gas, price, payload);
//   msg.Sign(chain_id, *key.ToECDSA());
//   auto from = msg.VerifySig(chain_id);   // cached per message
//
// The hash and the sender are cached once filled and never cleared: a
// message changed after Hash or VerifySig keeps the old values.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chain/crypto/keys.h"
#include "chain/x/evm/types/cache_cell.h"
#include "chain/x/evm/types/tx_data.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/types/tx_msg.h"
#include "libs/amino/out_of_line.h"

namespace zyx::chain::evm::types {

inline constexpr const char* kRouterKey = "evm";
inline constexpr const char* kTypeMsgEthereumTx = "ethereum";

// The sender recovered for one chain id.
struct SenderCache {
  BigInt ChainID;
  ethereum::Address Sender{};
};

// What the EVM executes: an unsigned legacy transaction.
struct Transaction {
  uint64_t Nonce = 0;
  std::optional<ethereum::Address> To;
  BigInt Value;
  uint64_t Gas = 0;
  BigInt GasPrice;
  ethereum::Bytes Data;

  bool IsContractCreation() const { return !To.has_value(); }
};

class MsgEthereumTx final : public sdk::types::Msg, public sdk::types::Tx {
 public:
  TxData Data;
  std::shared_ptr<iam::types::SubAccount> SubAcc;

  MsgEthereumTx() = default;

  std::string Route() const override { return kRouterKey; }
  std::string Type() const override { return kTypeMsgEthereumTx; }
  // A gas price not above 0, then a negative amount: each a new error of
  // "evm" code 1.
  errors::Error ValidateBasic() const override;
  std::vector<std::shared_ptr<sdk::types::Msg>> GetMsgs() const override;
  // Raises: Ethereum transactions sign RLPSignBytes with a chain id.
  std::vector<uint8_t> GetSignBytes() const override;
  // The cached sender; raises when VerifySig has not filled it.
  std::vector<sdk::types::AccAddress> GetSigners() const override;

  const std::optional<ethereum::Address>& To() const { return Data.Recipient; }
  uint64_t GetGas() const { return Data.GasLimit; }
  BigInt Fee() const;   // Price * GasLimit
  BigInt Cost() const;  // Fee + Amount
  BigInt ChainID() const;
  // The cached sender; empty when none.
  sdk::types::AccAddress From() const;
  void StoreFrom(const SenderCache& entry);
  std::optional<SenderCache> LoadFrom() const;

  // Keccak-256 of the RLP form, computed once.
  ethereum::Hash Hash() const;
  // Keccak-256 of [nonce, price, gas, to, value, input, chain id, 0, 0].
  ethereum::Hash RLPSignBytes(const BigInt& chain_id) const;
  // [nonce, gasPrice, gas, to, value, input, v, r, s].
  std::vector<uint8_t> EncodeRLP() const;
  // Reads exactly that list: nine byte strings, canonical integers (the
  // big ones at most 256 bits), a recipient of 0 or 20 bytes. On failure
  // Data is unchanged.
  errors::Error DecodeRLP(std::span<const uint8_t> input);

  // Signs RLPSignBytes(chain_id) and sets V, R, S (V = recovery id + 27
  // for chain id 0, else recovery id + 35 + 2 * chain id). The caches are
  // not touched.
  errors::Error Sign(const BigInt& chain_id, const crypto::ECDSAPrivateKey& key);
  // The sender, recovered from V, R, S for the chain id and cached; the
  // cached one when it was recovered for the same chain id. On failure
  // the zero address and the cache unchanged.
  errors::Result<ethereum::Address> VerifySig(const BigInt& chain_id) const;

  Transaction AsTransaction() const;

  ZYX_RECORD(MsgEthereumTx, "types.MsgEthereumTx", ZYX_F(Data), ZYX_F(SubAcc));
  ZYX_AMINO_OUT_OF_LINE(MsgEthereumTx);

 private:
  mutable detail::CacheCell<ethereum::Hash> hash_;
  mutable detail::CacheCell<SenderCache> from_;
};

// Payload copied, amount and price 0 when not given, V R S 0.
MsgEthereumTx newMsgEthereumTx(uint64_t nonce, const std::optional<ethereum::Address>& to,
                               const std::optional<BigInt>& amount, uint64_t gas_limit,
                               const std::optional<BigInt>& gas_price, std::span<const uint8_t> payload,
                               std::shared_ptr<iam::types::SubAccount> sub_acc = nullptr);

// 0 for V 27 or 28; (V - 35) / 2 otherwise, in unsigned 64-bit arithmetic
// unless V is wider than 64 bits (so a V below 35 wraps around).
BigInt deriveChainID(const BigInt& v);

}  // namespace zyx::chain::evm::types
