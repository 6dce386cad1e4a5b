// Transaction execution: the checks of a standard transaction's signers,
// then its messages; an Ethereum transaction through the EVM keeper.
#include <optional>
#include <string>

#include "chain/gateway/ethereum/evm/state_transition.h"
#include "chain/testutil/nodeapp/state.h"
#include "chain/types/main_account.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "chain/x/evm/types/msgs.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/events.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/msgs.h"
#include "framework/chain-app/x/staking/types/params.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/ethereum/log.h"
#include "libs/format/format.h"

namespace zyx::chain::testutil::nodeapp {

namespace sdkerrors = ::zyx::sdk::types::errors;
namespace auth = ::zyx::sdk::auth::types;
namespace bank = ::zyx::sdk::bank::types;
namespace staking = ::zyx::sdk::staking::types;
namespace evmtypes = ::zyx::chain::evm::types;
namespace statedb = ::zyx::chain::gateway::ethereum::evm;
using sdk::types::AccAddress;
using sdk::types::Coins;

namespace {

// What one message of a standard transaction costs in gas: a fixed part
// and the bytes of the transaction, as a rough estimate for simulations.
constexpr int64_t kGasPerMsg = 20000;
// For a standard transaction of 300 bytes with two sends this comes to 10 * 300 + 2 * 20000 =
// 43000 gas used; an EVM call adds what the gas meter counted for it.
constexpr int64_t kGasPerTxByte = 10;

constexpr const char* kDenom = "zyx";

sdk::types::Attribute Attr(std::string key, std::string value) {
  return sdk::types::Attribute{std::move(key), std::move(value)};
}

errors::Error NoAccount(const AccAddress& addr) {
  return sdkerrors::Wrapf(sdkerrors::ErrUnknownAddress(), "account %s does not exist", addr.String());
}

// Takes coins from an account; an account that lacks them is refused.
errors::Error Debit(const App::State& s, const Context& ctx, const AccAddress& addr, const Coins& amount,
                    std::string_view what) {
  auto acc = s.ak.GetAccount(ctx, addr);
  if (!acc) return NoAccount(addr);
  auto [left, negative] = acc->GetCoins().SafeSub(amount);
  if (negative) {
    return sdkerrors::Wrapf(
        sdkerrors::ErrInsufficientFunds(), "insufficient %s; %s < %s", what, acc->GetCoins().String(), amount.String());
  }
  if (auto err = acc->SetCoins(left)) return err;
  s.ak.SetAccount(ctx, acc);
  return {};
}

// Gives coins to an account, making it when the address is new. It reads the account afresh, so a
// transfer to oneself adds up: with 20 held and 5 sent, Debit stores 15 and Credit then reads 15
// and stores 20.
void Credit(const App::State& s, const Context& ctx, const AccAddress& addr, const Coins& amount) {
  auto acc = s.ak.GetAccount(ctx, addr);
  if (!acc) acc = s.ak.NewAccountWithAddress(ctx, addr);
  static_cast<void>(acc->SetCoins(acc->GetCoins().Add(amount)));  // a sum of valid coins is valid
  s.ak.SetAccount(ctx, acc);
}

errors::Error RunSend(const App::State& s, const Context& ctx, const bank::MsgSend& msg) {
  if (auto err = Debit(s, ctx, msg.FromAddress, msg.Amount, "account funds")) return err;
  Credit(s, ctx, msg.ToAddress, msg.Amount);
  ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent(
      "transfer", {Attr("recipient", msg.ToAddress.String()), Attr("sender", msg.FromAddress.String()),
                   Attr("amount", msg.Amount.String())}));
  ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent(
      "message", {Attr("action", "send"), Attr("module", "bank"), Attr("sender", msg.FromAddress.String())}));
  return {};
}

// The store key of a delegation: the prefix, the delegator's address, then the validator's. The
// order is part of the key, so both the read of an old record and the write in RunDelegate use the
// key built here.
std::vector<uint8_t> DelegationKey(const AccAddress& del, const sdk::types::ValAddress& val) {
  std::vector<uint8_t> key{staking::kDelegationKey};
  const auto& d = del.Bytes();
  const auto& v = val.Bytes();
  key.insert(key.end(), d.begin(), d.end());
  key.insert(key.end(), v.begin(), v.end());
  return key;
}

// The delegation's records only: the validator's tokens and shares and the
// delegation; no validator set change.
errors::Error RunDelegate(const App::State& s, const Context& ctx, const staking::MsgDelegate& msg) {
  auto store = ctx.MultiStore()->GetKVStore(memstore::Key(kStakingStore));
  const auto vkey = staking::GetValidatorKey(msg.ValidatorAddress);
  auto raw = store->Get(st::ByteView(vkey));
  if (!raw.IsPresent()) return staking::ErrNoValidatorFound();
  auto validator = staking::UnmarshalValidator(*s.cdc, raw.vec());
  if (validator.err) return validator.err;
  if (msg.Amount.denom != staking::kDefaultBondDenom) {
    return sdkerrors::Wrapf(
        staking::ErrBadDenom(), "got %s, expected %s", msg.Amount.denom, std::string(staking::kDefaultBondDenom));
  }
  if (auto err = Debit(s, ctx, msg.DelegatorAddress, sdk::types::NewCoins({msg.Amount}), "delegator funds")) return err;
  auto added = validator.value.AddTokensFromDel(msg.Amount.amount);
  auto vbz = staking::MarshalValidator(*s.cdc, added.validator);
  if (vbz.err) return vbz.err;
  store->Set(st::ByteView(vkey), st::ByteView(vbz.value));

  const auto dkey = DelegationKey(msg.DelegatorAddress, msg.ValidatorAddress);
  staking::Delegation delegation(msg.DelegatorAddress, msg.ValidatorAddress, added.shares);
  // Set replaces the whole record, so shares from an earlier delegation must be read and added in:
  // 100 held and 40 bought are stored as 140.
  if (auto old = store->Get(st::ByteView(dkey)); old.IsPresent()) {
    staking::Delegation before;
    if (auto err = s.cdc->UnmarshalBinaryLengthPrefixed(old.vec(), &before)) return err;
    delegation.Shares = before.Shares.Add(added.shares);
  }
  auto dbz = s.cdc->MarshalBinaryLengthPrefixed(delegation);
  if (dbz.err) return dbz.err;
  store->Set(st::ByteView(dkey), st::ByteView(dbz.value));
  ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent(
      "delegate", {Attr("validator", msg.ValidatorAddress.String()), Attr("amount", msg.Amount.amount.String())}));
  ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent(
      "message",
      {Attr("action", "delegate"), Attr("module", "staking"), Attr("sender", msg.DelegatorAddress.String())}));
  return {};
}

// The outcome of one run of the EVM; the state database is left without
// cached objects either way.
struct EvmRun {
  errors::Error err;
  Bytes data;
  std::vector<ethereum::Log> logs;
};

// Runs a prepared transition on the state database of the mode's keeper and stores its result on
// success. The caller has made sure eth_chain_id is set, as it is dereferenced here, and has
// filled in sender, nonce, gas and payload. Simulations use the check keeper's database, blocks
// their own.
EvmRun RunTransition(App::State& s, Mode mode, const Context& ctx, statedb::StateTransition st) {
  auto& k = s.Evm(mode);
  auto db = k.CommitStateDB;
  // Nothing cached from an earlier read (a query may have looked at another
  // height) may leak into this run.
  static_cast<void>(db->Reset(ethereum::Hash{}));  // always succeeds
  db->WithContext(ctx);
  db->Prepare(st.THash, ethereum::BytesToHash(s.block_hash), static_cast<int>(s.eth_tx_index));
  st.Csdb = db;
  st.ChainID = *s.eth_chain_id;
  st.Simulate = mode == Mode::kSimulate;
  EvmRun run;
  try {
    auto out = st.TransitionCSDB(ctx, false, kDenom);
    // A failure can show as an EVM error or as a failed result; either way neither SetNonce nor
    // Commit runs. The result's own message is preferred, and the EVM error's text fills in when
    // it is empty.
    if (out.vmerr || out.res.IsErr()) {
      run.err =
          sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), out.res.ErrMsg.empty() ? out.vmerr.Text() : out.res.ErrMsg);
    } else {
      // The nonce goes up once per executed transaction; the transition
      // itself leaves the stored one alone.
      db->SetNonce(st.Sender, st.AccountNonce + 1);
      // Commit comes after SetNonce so that the new nonce is stored with the rest. Data and logs
      // are filled in even when it fails; both callers look at err first.
      auto committed = db->Commit(true);
      if (committed.err) run.err = committed.err;
      run.data = std::move(out.res.Data);
      run.logs = std::move(out.logs);
    }
  } catch (...) {
    static_cast<void>(db->Reset(ethereum::Hash{}));  // always succeeds
    throw;
  }
  static_cast<void>(db->Reset(ethereum::Hash{}));  // always succeeds
  return run;
}

ethereum::Address EthAddr(const AccAddress& a) { return ethereum::BytesToAddress(a.Bytes()); }

// Checks go from the transaction itself to the account: signature, nonce, then balance. Beyond
// them a check only raises the sequence, while the other modes pay for gas and run the EVM. A
// refusal after the gas was paid takes the payment back too, since RunTx does not write the cache.
TxOutcome RunEthTx(App::State& s, Mode mode, const Context& ctx, const evmtypes::MsgEthereumTx& msg,
                   std::span<const uint8_t> raw) {
  if (!s.eth_chain_id) {
    return Refused(sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "chain id %q is not a number", s.chain_id));
  }
  if (auto err = msg.ValidateBasic()) return Refused(err);
  const auto eth_hash = msg.Hash();
  const std::string hash_key(eth_hash.begin(), eth_hash.end());
  errors::Result<ethereum::Address> sender;
  if (auto it = s.eth_senders.find(hash_key); s.remember_checks && it != s.eth_senders.end()) {
    sender.value = it->second;
  } else {
    sender = msg.VerifySig(*s.eth_chain_id);
    if (sender.err) return Refused(sdkerrors::Wrap(sdkerrors::ErrUnauthorized(), sender.err.Text()));
    if (s.remember_checks) {
      if (s.eth_senders.size() >= kVerifiedCacheSize) s.eth_senders.clear();
      s.eth_senders.emplace(hash_key, sender.value);
    }
  }
  const AccAddress from(std::vector<uint8_t>(sender.value.begin(), sender.value.end()));
  auto acc = s.ak.GetAccount(ctx, from);
  if (!acc) return Refused(NoAccount(from));
  // The nonce must match exactly: with sequence 4 stored, 3 is a replay and 5 leaves a gap, and
  // both are refused.
  if (msg.Data.AccountNonce != acc->GetSequence()) {
    return Refused(sdkerrors::Wrapf(sdkerrors::ErrInvalidSequence(), "invalid nonce; got %d, expected %d",
                                    msg.Data.AccountNonce, acc->GetSequence()));
  }
  const auto cost = msg.Cost();
  const auto balance = acc->GetCoins().AmountOf(kDenom).BigInt();
  if (balance < cost) {
    return Refused(sdkerrors::Wrapf(sdkerrors::ErrInsufficientFunds(), "insufficient balance for transfer; %s%s < %s%s",
                                    balance.str(), kDenom, cost.str(), kDenom));
  }
  TxOutcome out;
  out.gas_wanted = static_cast<int64_t>(msg.Data.GasLimit);
  if (mode == Mode::kCheck) {
    // RunTx writes this to the check state, so a sender's next transaction can be checked before
    // the first is in a block: after nonce 4 passes, 5 is expected.
    static_cast<void>(acc->SetSequence(acc->GetSequence() + 1));  // a base account takes any sequence
    s.ak.SetAccount(ctx, acc);
    return out;
  }
  // Gas is paid up front at the transaction's price; the transition
  // refunds what is left.
  const auto fee = sdk::types::NewIntFromBigInt(msg.Fee());
  if (fee.IsPositive()) {
    if (auto err = Debit(s, ctx, from, sdk::types::NewCoins({sdk::types::NewCoin(kDenom, fee)}), "funds for gas")) {
      return Refused(err);
    }
  }
  statedb::StateTransition st;
  st.Payload = msg.Data.Payload;
  st.Recipient = msg.Data.Recipient;
  st.AccountNonce = msg.Data.AccountNonce;
  st.GasLimit = msg.Data.GasLimit;
  st.Price = msg.Data.Price;
  st.Amount = msg.Data.Amount;
  st.THash = eth_hash;
  st.Sender = sender.value;
  auto run = RunTransition(s, mode, ctx, st);
  out.gas_used = static_cast<int64_t>(ctx.GasMeter()->GasConsumed());
  if (run.err) {
    auto refused = Refused(run.err);
    refused.gas_wanted = out.gas_wanted;
    refused.gas_used = out.gas_wanted;
    return refused;
  }
  out.data = std::move(run.data);
  if (mode == Mode::kDeliver) {
    // The digest of the raw bytes is stored as the partner of the Ethereum hash. Only a delivered
    // transaction gets such a pair; a simulation gets this far but skips the step.
    const auto node_hash = ::zyx::crypto::sha256::Sum(raw);
    s.deliver_evm.SetHashPair(
        ctx, st::ByteView(std::span<const uint8_t>(st.THash)), st::ByteView(std::span<const uint8_t>(node_hash)));
    // This counter is not part of the cache, so nothing would undo it. It goes up only once no
    // refusal can follow, and a failed transaction takes no index.
    ++s.eth_tx_index;
  }
  std::vector<sdk::types::Attribute> attrs;
  for (const auto& log : run.logs) attrs.push_back(Attr("txLog", log.MarshalJSON()));
  if (!attrs.empty()) ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent("tx_log", attrs));
  ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent(
      "message", {Attr("action", "ethereum"), Attr("module", "evm"), Attr("sender", from.String())}));
  // Built after the events are emitted, since the log repeats the events gathered so far. An
  // Ethereum transaction counts as one message, hence the single entry with index 0.
  out.log = sdk::types::String(sdk::types::ABCIMessageLogs(
      std::vector{sdk::types::NewABCIMessageLog(0, "", ctx.GetEventManager()->GetEvents())}));
  return out;
}

// A native EVM call (the gateway's simulated calls): the sender is the
// message's From.
errors::Error RunVelmor(App::State& s, Mode mode, const Context& ctx, const evmtypes::MsgVelmor& msg, Bytes* data) {
  // Runs within a standard transaction, whose signers RunStdTx has already dealt with, so no
  // signature is looked at here. data is written only on success.
  if (!s.eth_chain_id) {
    return sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "chain id %q is not a number", s.chain_id);
  }
  // Gas is paid up front (a simulation neither pays nor is refunded).
  if (mode != Mode::kSimulate) {
    // A price of 2 and a limit of 21000 take 42000 from the sender before the run; with a zero
    // price the debit is skipped.
    const auto fee = msg.Price.Mul(sdk::types::NewIntFromUint64(msg.GasLimit));
    if (fee.IsPositive()) {
      if (auto err =
              Debit(s, ctx, msg.From, sdk::types::NewCoins({sdk::types::NewCoin(kDenom, fee)}), "funds for gas")) {
        return err;
      }
    }
  }
  statedb::StateTransition st;
  st.Payload = msg.Payload;
  // The gateway's calls name no recipient with an empty address.
  if (msg.Recipient && !msg.Recipient->Empty()) st.Recipient = EthAddr(*msg.Recipient);
  st.AccountNonce = msg.AccountNonce;
  st.GasLimit = msg.GasLimit;
  st.Price = msg.Price.BigInt();
  st.Amount = msg.Amount.BigInt();
  st.Sender = EthAddr(msg.From);
  auto run = RunTransition(s, mode, ctx, st);
  if (run.err) return run.err;
  *data = std::move(run.data);
  return {};
}

// Works in four steps: the shape of the transaction, each signer, the fee, then the messages in
// order. The steps write to the cache behind ctx as they go and leave the undoing to RunTx, which
// drops it on a refusal. evm_data receives the result bytes of an EVM call; with several calls the
// last one's remain.
TxOutcome RunStdTx(App::State& s, Mode mode, const Context& ctx, const auth::StdTx& tx, std::span<const uint8_t> raw,
                   Bytes* evm_data) {
  if (auto err = tx.ValidateBasic()) return Refused(err);
  const auto signers = tx.GetSigners();
  const auto sigs = tx.Signatures.value_or(std::vector<auth::StdSignature>{});
  // Signatures belong to signers by position, so the loop below may index sigs with i only once
  // the lengths agree.
  if (sigs.size() != signers.size()) {
    return Refused(sdkerrors::Wrapf(
        sdkerrors::ErrUnauthorized(), "wrong number of signers; expected %d, got %d", signers.size(), sigs.size()));
  }
  for (const auto& m : tx.Msgs) {
    if (!m) return Refused(sdkerrors::Wrap(sdkerrors::ErrUnknownRequest(), "empty message"));
    if (auto err = m->ValidateBasic()) return Refused(err);
  }
  std::optional<::zyx::crypto::sha256::Digest> tx_digest;  // taken at the first signer that needs it
  for (size_t i = 0; i < signers.size(); ++i) {
    auto acc = s.ak.GetAccount(ctx, signers[i]);
    // A simulated call may come from an address the chain has not seen.
    if (!acc && mode == Mode::kSimulate) continue;
    if (!acc) return Refused(NoAccount(signers[i]));
    if (mode != Mode::kSimulate) {
      auto pub = acc->GetPubKey();
      // The first transaction of an account brings its public key, which must hash to the signer's
      // address, or any key could sign for the account; SetAccount below keeps it. Once a key is
      // stored, that one verifies and the key sent along is not looked at.
      if (!pub) {
        pub = sigs[i].PubKey;
        if (!pub) return Refused(sdkerrors::Wrap(sdkerrors::ErrInvalidPubKey(), "pubKey not found"));
        const auto addr = pub->Address();
        if (addr.Bytes() != signers[i].Bytes()) {
          return Refused(sdkerrors::Wrapf(
              sdkerrors::ErrInvalidPubKey(), "pubKey does not match signer address %s with signer index: %d",
              signers[i].String(), i));
        }
        if (auto err = acc->SetPubKey(pub)) return Refused(err);
      }
      std::string seen;
      if (s.remember_checks) {
        if (!tx_digest) tx_digest = ::zyx::crypto::sha256::Sum(raw);
        // The sequence is part of the key, so a check remembered at sequence 7 does not count once
        // the account stands at 8; the signature is then verified in full.
        seen = VerifiedKey(*tx_digest, i, pub->Bytes(), s.chain_id, acc->GetAccountNumber(), acc->GetSequence());
      }
      if (!s.remember_checks || !s.verified_sigs.contains(seen)) {
        const auto sign_bytes =
            auth::StdSignBytes(s.chain_id, acc->GetAccountNumber(), acc->GetSequence(), tx.Fee, tx.Msgs, tx.Memo);
        ++s.counts.in_line;
        if (!pub->VerifyBytes(sign_bytes, sigs[i].Signature)) {
          return Refused(sdkerrors::Wrap(
              sdkerrors::ErrUnauthorized(),
              "signature verification failed; verify correct account sequence and chain-id"));
        }
        // Only a pass is remembered; a bad signature is verified anew each time it comes.
        if (s.remember_checks) s.RememberVerified(std::move(seen));
      }
    }
    // Raised only after the check, because the sign bytes hold the old value. It also stops a
    // repeat: bytes signed for sequence 7 are checked against 8 the next time and fail.
    if (auto err = acc->SetSequence(acc->GetSequence() + 1)) return Refused(err);
    s.ak.SetAccount(ctx, acc);
  }
  // With no signers and no signatures the lengths agree and the loop does nothing, so this case
  // needs its own test, and it must come before signers.front().
  if (signers.empty()) return Refused(sdkerrors::Wrap(sdkerrors::ErrNoSignatures(), "no signers"));
  // The first signer pays. Debit reads the account again, so it has to follow the loop's
  // SetAccount to keep the raised sequence. A simulation from an unknown address pays nothing.
  if (!tx.Fee.Amount.IsZero() && (mode != Mode::kSimulate || s.ak.GetAccount(ctx, signers.front()))) {
    if (auto err = Debit(s, ctx, signers.front(), tx.Fee.Amount, "funds to pay for fees")) return Refused(err);
  }
  TxOutcome out;
  out.gas_wanted = static_cast<int64_t>(tx.Fee.Gas);
  out.gas_used = kGasPerTxByte * static_cast<int64_t>(raw.size());
  // A check ends here with the sequences raised and the fee taken, which RunTx writes to the check
  // state; the messages do not run.
  if (mode == Mode::kCheck) return out;
  std::vector<sdk::types::ABCIMessageLog> msg_logs;
  const auto& em = ctx.GetEventManager();
  for (const auto& m : tx.Msgs) {
    // Marks where this message's events begin in the shared list. A send emits two, so after one
    // send the next message starts two further on.
    const size_t events_before = em->GetEvents().size();
    errors::Error err;
    if (auto send = std::dynamic_pointer_cast<bank::MsgSend>(m)) {
      err = RunSend(s, ctx, *send);
    } else if (auto del = std::dynamic_pointer_cast<staking::MsgDelegate>(m)) {
      err = RunDelegate(s, ctx, *del);
    } else if (auto call = std::dynamic_pointer_cast<evmtypes::MsgVelmor>(m)) {
      const auto before = ctx.GasMeter()->GasConsumed();
      // The call's EVM result bytes are the simulation's data.
      err = RunVelmor(s, mode, ctx, *call, evm_data);
      out.gas_used += static_cast<int64_t>(ctx.GasMeter()->GasConsumed() - before);
    } else {
      err = sdkerrors::Wrapf(sdkerrors::ErrUnknownRequest(), "unrecognized message type: %s", m ? m->Type() : "nil");
    }
    if (err) return Refused(err);
    out.gas_used += kGasPerMsg;
    const auto& all = em->GetEvents();
    msg_logs.push_back(sdk::types::NewABCIMessageLog(
        static_cast<uint16_t>(msg_logs.size()), "",
        sdk::types::Events(all.begin() + static_cast<std::ptrdiff_t>(events_before), all.end())));
  }
  out.log = sdk::types::String(sdk::types::ABCIMessageLogs(std::move(msg_logs)));
  out.events = em->ABCIEvents();
  return out;
}

}  // namespace

// The transaction's bytes (by digest) fix its fee, messages, memo and
// signatures; the chain id, account number and sequence complete its sign
// bytes. The same key means the same sign bytes, key and signature, so the
// check need not be built or verified again.
std::string VerifiedKey(std::span<const uint8_t> tx_digest, size_t signer, const std::vector<uint8_t>& pub,
                        const std::string& chain_id, uint64_t number, uint64_t sequence) {
  ::zyx::crypto::sha256::Hasher h;
  // The length goes in front so that neighbouring parts cannot run into each other: without it
  // "ab" and "c" would hash like "a" and "bc".
  auto put = [&h](std::span<const uint8_t> part) {
    const uint64_t n = part.size();
    h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&n), sizeof n));
    h.Update(part);
  };
  auto put_u64 = [&h](uint64_t v) {
    // A fixed eight bytes, so no length is needed. Host byte order is enough, as the keys live in
    // this process's memory.
    h.Update(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&v), sizeof v));
  };
  put(tx_digest);
  put_u64(signer);
  put(pub);
  put(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(chain_id.data()), chain_id.size()));
  put_u64(number);
  put_u64(sequence);
  const auto d = h.Final();
  return std::string(d.begin(), d.end());
}

// Clears before inserting, so the new key is present afterwards even when the memo was full. No
// lock is taken; calls must not overlap other uses of verified_sigs.
void App::State::RememberVerified(std::string key) {
  if (verified_sigs.size() >= kVerifiedCacheSize) verified_sigs.clear();
  verified_sigs.insert(std::move(key));
}

// Runs one transaction in a cache of its own over base, picks the path by the decoded type and
// writes the cache back only for a success outside a simulation. Nothing compares a given decoded
// form with tx, so it must come from the same bytes: the digests and the gas estimate still use
// tx.
TxOutcome App::State::RunTx(Mode mode, std::span<const uint8_t> tx, const st::MultiStorePtr& base,
                            std::shared_ptr<sdk::types::Tx> given) {
  errors::Result<std::shared_ptr<sdk::types::Tx>> decoded;
  if (given) {
    decoded.value = std::move(given);
  } else {
    decoded = evmtypes::TxDecoder(*cdc)(tx);
  }
  if (decoded.err) return Refused(decoded.err);
  auto cache = base->CacheMultiStore();
  const Context ctx = Ctx(cache, mode).WithTxBytes(std::vector<uint8_t>(tx.begin(), tx.end()));
  TxOutcome out;
  Bytes evm_data;
  if (auto eth = std::dynamic_pointer_cast<evmtypes::MsgEthereumTx>(decoded.value)) {
    out = RunEthTx(*this, mode, ctx, *eth, tx);
    if (out.code == 0) out.events = ctx.GetEventManager()->ABCIEvents();
  } else if (auto std_tx = std::dynamic_pointer_cast<auth::StdTx>(decoded.value)) {
    out = RunStdTx(*this, mode, ctx, *std_tx, tx, &evm_data);
    if (out.code == 0 && mode == Mode::kSimulate && !evm_data.empty()) out.data = std::move(evm_data);
  } else {
    return Refused(sdkerrors::Wrap(sdkerrors::ErrTxDecode(), "unknown transaction type"));
  }
  // The next transaction run over the same base sees these writes; for a refusal or a simulation
  // the cache is simply dropped, with any fee, sequence or key set in it.
  if (out.code == 0 && mode != Mode::kSimulate) cache->Write();
  return out;
}

}  // namespace zyx::chain::testutil::nodeapp
