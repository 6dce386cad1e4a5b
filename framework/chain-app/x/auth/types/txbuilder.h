// TxBuilder: everything besides the messages that turns messages into a
// transaction (encoder, keybase, account number, sequence, gas and its
// adjustment, chain id, memo, fees or gas prices). It is an immutable value:
// every With... returns a modified copy.
//
//   auto b = NewTxBuilderFromCLI(input::Stdin());      // reads the flags
//   if (b.err) return b.err;
//   auto tb = b.value.WithTxEncoder(DefaultTxEncoder(cdc));
//   auto bytes = tb.BuildAndSign("alice", passphrase, {msg});
//
// The fee comes from the fixed fees, or is derived from the gas prices
// (each price times the gas, rounded up); giving both is refused when the
// sign message is built. A builder without an encoder fails to encode with
// "tx encoder not set" rather than crash.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keybase.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/types/config.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/types/dec_coin.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::types {

using KeybasePtr = ::zyx::sdk::crypto::keys::KeybasePtr;

ZYX_SENTINEL(ErrChainIDRequired, "chain ID required but not specified")
ZYX_SENTINEL(ErrFeesAndGasPrices, "cannot provide both fees and gas prices")
ZYX_SENTINEL(ErrTxEncoderNotSet, "tx encoder not set")

class TxBuilder {
 public:
  TxBuilder() = default;

  const sdk::types::TxEncoder& TxEncoder() const { return tx_encoder_; }
  const KeybasePtr& Keybase() const { return keybase_; }
  uint64_t AccountNumber() const { return account_number_; }
  uint64_t Sequence() const { return sequence_; }
  uint64_t Gas() const { return gas_; }
  double GasAdjustment() const { return gas_adjustment_; }
  bool SimulateAndExecute() const { return simulate_and_execute_; }
  const std::string& ChainID() const { return chain_id_; }
  const std::string& Memo() const { return memo_; }
  const sdk::types::Coins& Fees() const { return fees_; }
  const sdk::types::DecCoins& GasPrices() const { return gas_prices_; }

  TxBuilder WithTxEncoder(sdk::types::TxEncoder encoder) const;
  TxBuilder WithKeybase(KeybasePtr keybase) const;
  TxBuilder WithChainID(std::string chain_id) const;
  TxBuilder WithGas(uint64_t gas) const;
  TxBuilder WithAccountNumber(uint64_t number) const;
  TxBuilder WithSequence(uint64_t sequence) const;
  // The memo with leading and trailing white space removed.
  TxBuilder WithMemo(std::string_view memo) const;
  // ParseCoins of the text; unparsable text gives its parse error and no
  // builder.
  errors::Result<TxBuilder> WithFees(std::string_view fees) const;
  // ParseDecCoins of the text; unparsable text gives its parse error.
  errors::Result<TxBuilder> WithGasPrices(std::string_view gas_prices) const;

  // The sign message of the builder's fields and the messages. Fails with
  // ErrChainIDRequired, ErrFeesAndGasPrices, or a gas price whose fee is
  // not a valid coin (bad denomination, too large an amount).
  errors::Result<StdSignMsg> BuildSignMsg(const std::vector<MsgPtr>& msgs) const;
  // Signs the message with the named key and encodes the transaction that
  // carries that one signature.
  errors::Result<std::vector<uint8_t>> Sign(std::string_view name, std::string_view passphrase,
                                            const StdSignMsg& msg) const;
  // BuildSignMsg, then Sign.
  errors::Result<std::vector<uint8_t>> BuildAndSign(std::string_view name, std::string_view passphrase,
                                                    const std::vector<MsgPtr>& msgs) const;
  // The transaction for gas simulation: one signature with no key and no
  // bytes. Needs no keybase.
  errors::Result<std::vector<uint8_t>> BuildTxForSim(const std::vector<MsgPtr>& msgs) const;
  // Signs an existing transaction with the builder's chain id, account
  // number and sequence; with `append` and existing signatures the new one
  // is appended, otherwise it replaces them.
  errors::Result<StdTx> SignStdTx(std::string_view name, std::string_view passphrase, const StdTx& tx,
                                  bool append) const;

 private:
  friend TxBuilder NewTxBuilder(sdk::types::TxEncoder, uint64_t, uint64_t, uint64_t, double, bool, std::string,
                                std::string, sdk::types::Coins, sdk::types::DecCoins);
  errors::Result<std::vector<uint8_t>> Encode(const StdTx& tx) const;

  sdk::types::TxEncoder tx_encoder_;
  KeybasePtr keybase_;
  uint64_t account_number_ = 0;
  uint64_t sequence_ = 0;
  uint64_t gas_ = 0;
  double gas_adjustment_ = 0;
  bool simulate_and_execute_ = false;
  std::string chain_id_;
  std::string memo_;
  sdk::types::Coins fees_;
  sdk::types::DecCoins gas_prices_;
};

// Stores every argument unchanged (the memo is not trimmed); no keybase.
TxBuilder NewTxBuilder(sdk::types::TxEncoder encoder, uint64_t account_number, uint64_t sequence, uint64_t gas,
                       double gas_adjustment, bool simulate_and_execute, std::string chain_id, std::string memo,
                       sdk::types::Coins fees, sdk::types::DecCoins gas_prices);

// The builder of the running command's settings: the keyring keybase of
// "keyring-backend" under "home" (prompting on `in`, which must outlive the
// builder), "account-number", "sequence", the gas of GasFlagVar(),
// "gas-adjustment", "chain-id", "memo" (untrimmed), "fees" and
// "gas-prices". No encoder. A keyring that does not open, or a setting that
// does not parse, gives its error and no builder.
errors::Result<TxBuilder> NewTxBuilderFromCLI(::zyx::sdk::client::input::Reader& in);

// The keyring keybase of the settings (the service name of the product,
// "keyring-backend", "home"), prompting on `in`.
errors::Result<KeybasePtr> OpenKeybaseFromSettings(::zyx::sdk::client::input::Reader& in);

// Signs the sign bytes of `msg` with the named key. Without a keybase, the
// keyring of the settings is opened over standard input.
errors::Result<StdSignature> MakeSignature(KeybasePtr keybase, std::string_view name, std::string_view passphrase,
                                           const StdSignMsg& msg);

}  // namespace zyx::sdk::auth::types
