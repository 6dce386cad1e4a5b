/*
 * Turns messages into signed, encoded transaction bytes. BuildSignMsg gathers chain id, numbers,
 * fee and memo into a sign message, MakeSignature signs its bytes through the keybase, and Encode
 * runs the encoder over the finished StdTx. SignStdTx takes the same signing step for a
 * transaction that already exists and stops before encoding. NewTxBuilderFromCLI fills a builder
 * from process-wide settings but leaves the encoder empty, so WithTxEncoder has to come before any
 * call that yields bytes.
 */
#include "framework/chain-app/x/auth/types/txbuilder.h"

#include <utility>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/client/flags/gas.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/with.h"
#include "framework/chain-app/version/version.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::sdk::auth::types {

namespace flags = ::zyx::sdk::client::flags;
using sdk::types::Coin;
using sdk::types::Coins;
using sdk::types::DecCoins;

// Like the other setters, this hands CopyWith a pointer to the member to change, so the builder it
// is called on stays as it was and the result must be used.
TxBuilder TxBuilder::WithTxEncoder(sdk::types::TxEncoder encoder) const {
  return sdk::types::CopyWith(*this, &TxBuilder::tx_encoder_, std::move(encoder));
}

TxBuilder TxBuilder::WithKeybase(KeybasePtr keybase) const {
  return sdk::types::CopyWith(*this, &TxBuilder::keybase_, std::move(keybase));
}

TxBuilder TxBuilder::WithChainID(std::string chain_id) const {
  return sdk::types::CopyWith(*this, &TxBuilder::chain_id_, std::move(chain_id));
}

// Gas also drives the derived fee: BuildSignMsg multiplies it by the gas prices at build time, so
// changing it here changes that fee too. A fixed fee is unaffected.
TxBuilder TxBuilder::WithGas(uint64_t gas) const { return sdk::types::CopyWith(*this, &TxBuilder::gas_, gas); }

TxBuilder TxBuilder::WithAccountNumber(uint64_t number) const {
  return sdk::types::CopyWith(*this, &TxBuilder::account_number_, number);
}

TxBuilder TxBuilder::WithSequence(uint64_t sequence) const {
  return sdk::types::CopyWith(*this, &TxBuilder::sequence_, sequence);
}

TxBuilder TxBuilder::WithMemo(std::string_view memo) const {
  return sdk::types::CopyWith(*this, &TxBuilder::memo_, std::string(strings::TrimSpace(memo)));
}

// Replaces the fees without looking at the gas prices. A builder may hold both for a while; the
// conflict surfaces in BuildSignMsg.
errors::Result<TxBuilder> TxBuilder::WithFees(std::string_view fees) const {
  auto parsed = sdk::types::ParseCoins(fees);
  if (parsed.err) return parsed.err;
  return sdk::types::CopyWith(*this, &TxBuilder::fees_, std::move(parsed.value));
}

errors::Result<TxBuilder> TxBuilder::WithGasPrices(std::string_view gas_prices) const {
  auto parsed = sdk::types::ParseDecCoins(gas_prices);
  if (parsed.err) return parsed.err;
  return sdk::types::CopyWith(*this, &TxBuilder::gas_prices_, std::move(parsed.value));
}

namespace {

// price x gas rounded up to a whole amount. Gas prices come from flags and
// request bodies, so a product too large for an amount is an error here,
// not the arithmetic's overflow panic.
errors::Result<sdk::types::Int> FeeAmount(const sdk::types::Dec& price, uint64_t gas) {
  using sdk::types::BigInteger;
  // BigInt() is the price as an integer scaled by 10^18. For 0.025 and gas 200000 that is 25*10^15
  // * 200000 = 5*10^21, and dividing by 10^18 gives 5000 with no remainder.
  const BigInteger scaled = price.BigInt() * BigInteger(gas);
  const BigInteger one = sdk::types::PrecisionMultiplier(0);
  // Rounded up (toward plus infinity for a positive remainder).
  BigInteger whole = scaled / one;
  // A price of 0.0000001 with gas 1 scales to 10^11: the quotient is 0 and the remainder positive,
  // so the amount becomes 1.
  if (scaled % one > 0) whole += 1;
  // Both limits are checked on plain big integers before any Dec or Int arithmetic runs: the
  // scaled product against the decimal limit, the rounded amount against the integer limit.
  if (sdk::types::BitLen(scaled) >= sdk::types::kMaxDecBits || sdk::types::BitLen(whole) > sdk::types::kMaxIntBits) {
    return format::Errorf("fee for gas price %s and gas %d is too large", price.String(), gas);
  }
  // The result comes from the decimal types; `whole` serves only the size check above, so its
  // rounding has to stay in step with Ceil().
  return price.MulInt(sdk::types::NewIntFromUint64(gas)).Ceil().RoundInt();
}

}  // namespace

// The chain id is checked first, so a builder with several problems reports that one. The messages
// are copied into the result without being inspected.
errors::Result<StdSignMsg> TxBuilder::BuildSignMsg(const std::vector<MsgPtr>& msgs) const {
  if (chain_id_.empty()) return ErrChainIDRequired();
  Coins fees = fees_;
  // Zero covers both an empty list and prices that are all 0; either way the fixed fees stand.
  if (!gas_prices_.IsZero()) {
    if (!fees_.IsZero()) return ErrFeesAndGasPrices();
    std::vector<Coin> derived;
    derived.reserve(gas_prices_.items.size());
    for (const auto& price : gas_prices_.items) {
      auto amount = FeeAmount(price.amount, gas_);
      if (amount.err) return amount.err;
      // The denomination is checked here because a builder can be given DecCoins directly through
      // NewTxBuilder, without passing a parser.
      if (auto err = sdk::types::ValidateCoin(price.denom, amount.value)) return err;
      // One coin is added per price, in the order of the prices, even when its amount is 0: gas 0
      // at 1.0zyx yields 0zyx.
      derived.push_back(Coin{price.denom, std::move(amount.value)});
    }
    fees = Coins(std::move(derived));
  }
  StdSignMsg sm;
  sm.ChainID = chain_id_;
  sm.AccountNumber = account_number_;
  sm.Sequence = sequence_;
  sm.Fee = NewStdFee(gas_, std::move(fees));
  sm.Msgs = msgs;
  sm.Memo = memo_;
  return sm;
}

errors::Result<std::vector<uint8_t>> TxBuilder::Encode(const StdTx& tx) const {
  if (!tx_encoder_) return ErrTxEncoderNotSet();
  return tx_encoder_(tx);
}

// Only the keybase and the encoder come from the builder. Fee, memo, chain id and numbers are
// those of `msg`, even if the builder's own fields differ.
errors::Result<std::vector<uint8_t>> TxBuilder::Sign(std::string_view name, std::string_view passphrase,
                                                     const StdSignMsg& msg) const {
  auto sig = MakeSignature(keybase_, name, passphrase, msg);
  if (sig.err) return sig.err;
  return Encode(NewStdTx(msg.Msgs, msg.Fee, std::vector<StdSignature>{std::move(sig.value)}, msg.Memo));
}

errors::Result<std::vector<uint8_t>> TxBuilder::BuildAndSign(std::string_view name, std::string_view passphrase,
                                                             const std::vector<MsgPtr>& msgs) const {
  auto msg = BuildSignMsg(msgs);
  if (msg.err) return msg.err;
  return Sign(name, passphrase, msg.value);
}

// Goes through BuildSignMsg, so a missing chain id or a clash of fees and gas prices fails here
// just as it does for a real transaction.
errors::Result<std::vector<uint8_t>> TxBuilder::BuildTxForSim(const std::vector<MsgPtr>& msgs) const {
  auto msg = BuildSignMsg(msgs);
  if (msg.err) return msg.err;
  // The node needs a signature slot to charge for; no key is involved.
  return Encode(NewStdTx(msg.value.Msgs, msg.value.Fee, std::vector<StdSignature>(1), msg.value.Memo));
}

// Fee, messages and memo are taken from `tx`, and the builder's gas, fees and memo are ignored.
// The result is a StdTx, not bytes, so no encoder is needed.
errors::Result<StdTx> TxBuilder::SignStdTx(std::string_view name, std::string_view passphrase, const StdTx& tx,
                                           bool append) const {
  if (chain_id_.empty()) return ErrChainIDRequired();
  StdSignMsg sm;
  sm.ChainID = chain_id_;
  sm.AccountNumber = account_number_;
  sm.Sequence = sequence_;
  sm.Fee = tx.Fee;
  sm.Msgs = tx.Msgs;
  sm.Memo = tx.Memo;
  auto sig = MakeSignature(keybase_, name, passphrase, sm);
  if (sig.err) return sig.err;
  std::vector<StdSignature> sigs;
  // Signatures is optional, so it is tested before it is read. The list is copied, which leaves
  // `tx` unchanged and keeps the older signatures ahead of the new one.
  if (append && tx.Signatures && !tx.Signatures->empty()) sigs = *tx.Signatures;
  sigs.push_back(std::move(sig.value));
  return NewStdTx(tx.Msgs, tx.Fee, std::move(sigs), tx.Memo);
}

TxBuilder NewTxBuilder(sdk::types::TxEncoder encoder, uint64_t account_number, uint64_t sequence, uint64_t gas,
                       double gas_adjustment, bool simulate_and_execute, std::string chain_id, std::string memo,
                       Coins fees, DecCoins gas_prices) {
  TxBuilder b;
  b.tx_encoder_ = std::move(encoder);
  b.account_number_ = account_number;
  b.sequence_ = sequence;
  b.gas_ = gas;
  b.gas_adjustment_ = gas_adjustment;
  b.simulate_and_execute_ = simulate_and_execute;
  b.chain_id_ = std::move(chain_id);
  b.memo_ = std::move(memo);
  b.fees_ = std::move(fees);
  b.gas_prices_ = std::move(gas_prices);
  return b;
}

// Falls back to "zyx" for an empty product name and to the default backend when none is set. The
// home directory is passed on as configured.
errors::Result<KeybasePtr> OpenKeybaseFromSettings(client::input::Reader& in) {
  std::string app = sdk::version::kName;
  if (app.empty()) app = "zyx";
  std::string backend = cli::Config().GetString(flags::kFlagKeyringBackend);
  if (backend.empty()) backend = flags::kDefaultKeyringBackend;
  return sdk::crypto::keys::NewKeyring(app, backend, cli::Config().GetString("home"), in);
}

namespace {

// A setting read as a number; unset gives `fallback`, a text that is not a
// number an error naming the setting.
template <class T, class Conv>
errors::Result<T> NumberSetting(std::string_view key, T fallback, Conv conv) {
  // The fallback applies only when the key is absent or holds None. A value that is present but
  // does not convert is an error and is not replaced by the fallback.
  auto s = cli::Config().Get(key);
  if (!s || s->IsNone()) return fallback;
  auto v = conv(*s);
  if (v.err) return errors::WrapPrefix(format::Sprintf("invalid %s", key), v.err);
  return v.value;
}

}  // namespace

// The keyring is opened before the other settings are read, so a bad backend is reported ahead of
// a bad number, fee or price. The first failure ends the call.
errors::Result<TxBuilder> NewTxBuilderFromCLI(client::input::Reader& in) {
  auto kb = OpenKeybaseFromSettings(in);
  if (kb.err) return kb.err;
  auto number =
      NumberSetting<uint64_t>(flags::kFlagAccountNumber, 0, [](const cli::Setting& s) { return s.AsUint64(); });
  if (number.err) return number.err;
  auto sequence = NumberSetting<uint64_t>(flags::kFlagSequence, 0, [](const cli::Setting& s) { return s.AsUint64(); });
  if (sequence.err) return sequence.err;
  auto adjustment = NumberSetting<double>(
      flags::kFlagGasAdjustment, flags::kDefaultGasAdjustment, [](const cli::Setting& s) { return s.AsFloat64(); });
  if (adjustment.err) return adjustment.err;
  auto fees = sdk::types::ParseCoins(cli::Config().GetString(flags::kFlagFees));
  if (fees.err) return fees.err;
  auto prices = sdk::types::ParseDecCoins(cli::Config().GetString(flags::kFlagGasPrices));
  if (prices.err) return prices.err;
  // Gas is read from the shared flag variable and not from the Config registry; one value supplies
  // both the gas limit and the simulate choice.
  const auto& gas = flags::GasFlagVar();
  TxBuilder b = NewTxBuilder({}, number.value, sequence.value, gas.gas, adjustment.value, gas.simulate,
                             cli::Config().GetString(flags::kFlagChainID), cli::Config().GetString(flags::kFlagMemo),
                             std::move(fees.value), std::move(prices.value));
  return b.WithKeybase(std::move(kb.value));
}

errors::Result<StdSignature> MakeSignature(KeybasePtr keybase, std::string_view name, std::string_view passphrase,
                                           const StdSignMsg& msg) {
  // `keybase` is a by-value parameter, so the keyring opened here fills only the local copy. A
  // builder without a keybase therefore opens it anew for each signature.
  if (!keybase) {
    auto kb = OpenKeybaseFromSettings(client::input::Stdin());
    if (kb.err) return kb.err;
    keybase = std::move(kb.value);
  }
  // These bytes cover the chain id, account number and sequence, which the StdTx itself does not
  // carry. A verifier has to supply the same three values to rebuild them.
  const std::vector<uint8_t> bytes = msg.Bytes();
  auto signed_ = keybase->Sign(name, passphrase, bytes);
  if (signed_.err) return signed_.err;
  StdSignature sig;
  sig.PubKey = std::move(signed_.pub);
  sig.Signature = std::move(signed_.sig);
  return sig;
}

}  // namespace zyx::sdk::auth::types
