// The standard transaction StdTx with its fee and signatures, the sign
// document and StdSignBytes (the canonical bytes every signer signs), and
// the default wire encoder (length-prefixed amino binary).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/types/config.h"
#include "framework/chain-app/types/context.h"
#include "framework/chain-app/types/dec_coin.h"
#include "framework/chain-app/types/tx_msg.h"
#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/x/auth/types/account.h"
#include "libs/amino/codec.h"
#include "libs/amino/out_of_line.h"

namespace zyx::sdk::auth::types {

using MsgPtr = std::shared_ptr<sdk::types::Msg>;

// The largest gas limit ValidateBasic accepts (2^63 - 1).
inline constexpr uint64_t kMaxGasWanted = (uint64_t{1} << 63) - 1;

struct StdFee {
  sdk::types::Coins Amount;
  uint64_t Gas = 0;

  // The fee as codec JSON ("amount":[] when there are no coins).
  std::vector<uint8_t> Bytes() const;
  // Each coin divided by the gas, zero quotients dropped; empty for gas 0.
  sdk::types::DecCoins GasPrices() const;

  ZYX_RECORD(StdFee, "types.StdFee", ZYX_F(Amount, "amount"), ZYX_F(Gas, "gas"))
  ZYX_AMINO_OUT_OF_LINE(StdFee);
};
StdFee NewStdFee(uint64_t gas, sdk::types::Coins amount);

struct StdSignature {
  zyx::crypto::PubKeyPtr PubKey;
  std::vector<uint8_t> Signature;

  // YAML text with "pubkey" (bech32, or "" without a key) and "signature"
  // (the raw bytes taken as text).
  errors::Result<std::string> MarshalYAML() const;
  // Inside a transaction that document is the signature's value: one text,
  // shown as a literal block.
  sdk::types::YAMLNode ToYAML(errors::Error& err) const;
  static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
  sdk::types::YAMLNode YAMLField(std::string_view name, errors::Error& err) const;

  ZYX_RECORD(StdSignature, "types.StdSignature", ZYX_F(PubKey, "pub_key"), ZYX_F(Signature, "signature"))
  ZYX_AMINO_OUT_OF_LINE(StdSignature);
};

// In the text output (YAML, under the JSON keys) each message shows its
// registered form (type and value) from the printing codec, the gas a plain
// number, and each signature its YAML document as one text.
class StdTx final : public sdk::types::Tx {
 public:
  std::vector<MsgPtr> Msgs;
  StdFee Fee;
  // Absent for an unsigned transaction (printed "signatures":null).
  std::optional<std::vector<StdSignature>> Signatures;
  std::string Memo;

  std::vector<MsgPtr> GetMsgs() const override { return Msgs; }
  // In this order: gas above kMaxGasWanted, a negative fee coin, no
  // signatures, a signature count other than the signer count.
  errors::Error ValidateBasic() const override;
  // The signers of all messages in order, each address once.
  std::vector<sdk::types::AccAddress> GetSigners() const;
  const std::string& GetMemo() const { return Memo; }
  std::vector<std::vector<uint8_t>> GetSignatures() const;
  std::vector<zyx::crypto::PubKeyPtr> GetPubKeys() const;
  // Chain id from the context; account number 0 at block height 0.
  std::vector<uint8_t> GetSignBytes(const sdk::types::Context& ctx, const Account& acc) const;
  uint64_t GetGas() const { return Fee.Gas; }
  const sdk::types::Coins& GetFee() const { return Fee.Amount; }
  // The first signer, or the empty address.
  sdk::types::AccAddress FeePayer() const;

  ZYX_RECORD(StdTx, "types.StdTx", ZYX_F(Msgs, "msg"), ZYX_F(Fee, "fee"), ZYX_F(Signatures, "signatures"),
             ZYX_F(Memo, "memo"))
  ZYX_AMINO_OUT_OF_LINE(StdTx);
};
StdTx NewStdTx(std::vector<MsgPtr> msgs, StdFee fee, std::optional<std::vector<StdSignature>> sigs, std::string memo);

// The canonical bytes a signer signs: the sign document as codec JSON, keys
// sorted at every depth, <, > and & escaped. Each message's sign bytes are
// empty (null) or one JSON value (errors::Panic otherwise).
std::vector<uint8_t> StdSignBytes(std::string_view chain_id, uint64_t account_number, uint64_t sequence,
                                  const StdFee& fee, const std::vector<MsgPtr>& msgs, std::string_view memo);

struct StdSignMsg {
  std::string ChainID;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  StdFee Fee;
  std::vector<MsgPtr> Msgs;
  std::string Memo;

  std::vector<uint8_t> Bytes() const { return StdSignBytes(ChainID, AccountNumber, Sequence, Fee, Msgs, Memo); }

  ZYX_RECORD(StdSignMsg, "types.StdSignMsg", ZYX_F(ChainID, "chain_id"), ZYX_F(AccountNumber, "account_number"),
             ZYX_F(Sequence, "sequence"), ZYX_F(Fee, "fee"), ZYX_F(Msgs, "msgs"), ZYX_F(Memo, "memo"))
};

// An encoder writing a StdTx as the codec's length-prefixed binary form
// (prefix bytes included); another Tx type is an error.
sdk::types::TxEncoder DefaultTxEncoder(const amino::Codec& cdc);

}  // namespace zyx::sdk::auth::types
