/*
 * Converts transaction bodies to and from their codec text by way of EncodableTxData. Both
 * directions use EncodingCodec, so the two field lists must stay in step.
 */
#include "chain/x/evm/types/tx_data.h"

#include "chain/types/chain_id.h"
#include "chain/x/evm/types/codec.h"
#include "libs/amino/amino.h"

namespace zyx::chain::evm::types {

errors::Result<std::string> TxData::MarshalAmino() const {
  EncodableTxData e;
  e.AccountNonce = AccountNonce;
  e.Price = Price.str();
  e.GasLimit = GasLimit;
  e.Recipient = Recipient;
  e.Amount = Amount.str();
  e.Payload = Payload;
  e.V = V.str();
  e.R = R.str();
  e.S = S.str();
  e.Hash = Hash;
  // The result is binary held in a string and may contain zero bytes, so its size must travel with
  // it.
  auto bz = EncodingCodec().MarshalBinaryBare(e);
  if (bz.err) return bz.err;
  return std::string(bz.value.begin(), bz.value.end());
}

errors::Error TxData::UnmarshalAmino(std::string text) {
  EncodableTxData e;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  if (auto err = EncodingCodec().UnmarshalBinaryBare(amino::Window(p, text.size()), &e)) return err;
  AccountNonce = e.AccountNonce;
  GasLimit = e.GasLimit;
  Recipient = e.Recipient;
  Payload = std::move(e.Payload);
  Hash = e.Hash;
  struct Target {
    const std::string& text;
    BigInt* out;
  };
  // Each target refers to a text inside e, which outlives the loop. If R fails to parse, Price,
  // Amount and V are already replaced while R and S keep their old values.
  for (const Target& t :
       {Target{e.Price, &Price}, Target{e.Amount, &Amount}, Target{e.V, &V}, Target{e.R, &R}, Target{e.S, &S}}) {
    auto n = chain::types::UnmarshalBigInt(t.text);
    if (n.err) return n.err;
    *t.out = std::move(n.value);
  }
  return {};
}

}  // namespace zyx::chain::evm::types
