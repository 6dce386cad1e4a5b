// The body of an Ethereum legacy transaction and its codec form: in the
// chain's codec the big numbers travel as decimal texts inside a record of
// their own, EncodableTxData ("zyx/EncodedMessage"), whose bare binary form
// is carried as one text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "libs/bigint/bigint.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/common.h"
#include "libs/record/record.h"

namespace zyx::chain::evm::types {

using bigint::BigInt;

struct TxData {
  uint64_t AccountNonce = 0;
  BigInt Price;
  uint64_t GasLimit = 0;
  std::optional<ethereum::Address> Recipient;  // none: a contract creation
  BigInt Amount;
  ethereum::Bytes Payload;
  BigInt V, R, S;  // 0 before signing
  // Carried in the codec form only, never in the RLP form.
  std::optional<ethereum::Hash> Hash;

  // The bare binary form of the EncodableTxData of the fields, as a text.
  errors::Result<std::string> MarshalAmino() const;
  // Checks the "zyx/EncodedMessage" prefix and that every byte is used,
  // then reads Price, Amount, V, R, S in this order (a sign and a base
  // prefix are accepted, "<nil>" is not a number). The first failure is
  // returned; the fields are then partly filled.
  errors::Error UnmarshalAmino(std::string text);

  bool operator==(const TxData&) const = default;
};

struct EncodableTxData {
  uint64_t AccountNonce = 0;
  std::string Price;
  uint64_t GasLimit = 0;
  std::optional<ethereum::Address> Recipient;
  std::string Amount;
  ethereum::Bytes Payload;
  std::string V, R, S;
  std::optional<ethereum::Hash> Hash;

  ZYX_RECORD(EncodableTxData, "types.EncodableTxData", ZYX_F(AccountNonce, "nonce"), ZYX_F(Price, "gasPrice"),
             ZYX_F(GasLimit, "gas"), ZYX_F(Recipient, "to"), ZYX_F(Amount, "value"), ZYX_F(Payload, "input"),
             ZYX_F(V, "v"), ZYX_F(R, "r"), ZYX_F(S, "s"), ZYX_F(Hash, "hash"));
};

}  // namespace zyx::chain::evm::types
