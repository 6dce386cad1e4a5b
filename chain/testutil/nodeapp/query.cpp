// The application's queries (the paths are listed in nodeapp.h).
#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/testutil/nodeapp/state.h"
#include "chain/types/main_account.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/result.h"
#include "framework/chain-app/x/bank/types/types.h"
#include "framework/chain-app/x/staking/types/delegation.h"
#include "framework/chain-app/x/staking/types/errors.h"
#include "framework/chain-app/x/staking/types/keys.h"
#include "framework/chain-app/x/staking/types/params.h"
#include "framework/chain-app/x/staking/types/query_params.h"
#include "framework/chain-app/x/staking/types/validator.h"
#include "framework/chain-iavl/proof_ops.h"
#include "libs/amino/json/json.h"
#include "libs/ethereum/common.h"
#include "libs/format/format.h"
#include "libs/kv/kv.h"
#include "libs/state-db/cv-db/util.h"
#include "libs/strings/ascii.h"

namespace zyx::chain::testutil::nodeapp {

namespace abcit = ::zyx::abci::types;
namespace sdkerrors = ::zyx::sdk::types::errors;
namespace staking = ::zyx::sdk::staking::types;
namespace evmq = ::zyx::chain::gateway::ethereum::evm;
namespace merkle = ::zyx::crypto::merkle;

namespace {

// Splits at each '/' after dropping one leading slash, so "/store/main/key" and "store/main/key"
// both give {"store", "main", "key"}. Empty parts are kept: a trailing slash adds an empty last
// part, which makes the exact part counts in RunQuery fail. Even an empty path gives one empty
// part, so the result has an element 0 to read.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  if (!path.empty() && path.front() == '/') i = 1;
  while (i <= path.size()) {
    const size_t j = path.find('/', i);
    const size_t end = j == std::string_view::npos ? path.size() : j;
    parts.emplace_back(path.substr(i, end - i));
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return parts;
}

// Turns an error into a response by way of Refused, so a failed query carries the same code,
// codespace and log as other refusals built there. Callers that have not settled on a height yet
// leave it at 0.
abcit::ResponseQuery Failed(const errors::Error& err, int64_t height = 0) {
  const auto out = Refused(err);
  abcit::ResponseQuery res;
  res.Code = out.code;
  res.Codespace = out.codespace;
  res.Log = out.log;
  res.Height = height;
  return res;
}

abcit::ResponseQuery Answer(Bytes value, int64_t height) {
  abcit::ResponseQuery res;
  res.Value = std::move(value);
  res.Height = height;
  return res;
}

Bytes BytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// "0x" and exactly n bytes in hexadecimal (either case).
std::optional<Bytes> FixedHex(std::string_view text, size_t n) {
  // The length test comes first because the two prefix characters and then every digit pair are
  // indexed without further bounds checks. For a 20-byte address the text must be 42 characters
  // long.
  if (text.size() != 2 + 2 * n || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    const int hi = strings::HexDigitValue(text[2 + 2 * i]);
    const int lo = strings::HexDigitValue(text[3 + 2 * i]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The first digit of a pair is the high half of the byte: "0x2f" with n = 1 gives 2 * 16 + 15
    // = 47.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

errors::Error Unknown() { return sdkerrors::Wrap(sdkerrors::ErrUnknownRequest(), "unknown query path"); }

// Codec JSON of a query's request record.
template <class T>
errors::Error ParseRequest(const amino::Codec& cdc, const Bytes& data, T* out) {
  // A decoding failure is reported under the JSON unmarshal error with only the decoder's text
  // kept. The empty error returned at the end means success, and callers must not use *out
  // otherwise.
  if (auto err = amino::json::UnmarshalJSON(cdc, std::string(data.begin(), data.end()), out)) {
    return sdkerrors::Wrap(sdkerrors::ErrJSONUnmarshal(), err.Text());
  }
  return {};
}

// The encoding counterpart of ParseRequest: the codec's JSON text as response bytes, or the
// failure wrapped as a JSON marshal error.
template <class T>
errors::Result<Bytes> JSONOf(const amino::Codec& cdc, const T& v) {
  auto text = amino::json::MarshalJSON(cdc, v);
  if (text.err) return sdkerrors::Wrap(sdkerrors::ErrJSONMarshal(), text.err.Text());
  return BytesOf(text.value);
}

// Every value under a prefix of a store, in key order.
std::vector<std::pair<Bytes, Bytes>> PrefixItems(const st::KVStorePtr& store, const Bytes& prefix) {
  std::vector<std::pair<Bytes, Bytes>> out;
  // The end bound is exclusive and is the first key past the prefix: for a prefix ending in byte 5
  // it is the same prefix ending in 6.
  const auto end = state_db::cv_db::PrefixEndBytes(prefix);
  auto it = store->Iterator(st::ByteView(prefix), st::ByteView(end));
  // Keys and values are taken out into owned bytes before the iterator moves on, so the result
  // outlives the iterator. The whole range is held in memory at once.
  for (; it->Valid(); it->Next()) out.emplace_back(it->Key().Take(), it->Value().Take());
  it->Close();
  return out;
}

}  // namespace

// Answers one query in three stages: settle the height and find its version, handle the paths that
// need no keeper context ("/store/..." and "app/simulate"), then build a read context for
// "custom/<module>/<what>" and pick the module's branch. Each branch returns its own answer, and a
// path that fits none of them ends as an unknown query path. Failures come back as response codes
// built by Failed.
abcit::ResponseQuery App::State::RunQuery(const abcit::RequestQuery& req) {
  const int64_t latest = store.LastHeight();
  if (req.Height < 0) {
    return Failed(
        sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "cannot query with height < 0; please provide a valid height"));
  }
  if (req.Height > latest) {
    return Failed(sdkerrors::Wrap(
        sdkerrors::ErrInvalidRequest(), "cannot query with height in the future; please provide a valid height"));
  }
  // Height 0 asks for the latest one. With 10 as the last height, 0 reads 10, 7 reads version 7 if
  // it is still kept, and 11 has already been refused.
  const int64_t height = req.Height == 0 ? latest : req.Height;
  // After the check below, version is null only when nothing has been committed yet, and then
  // height is 0 too. Later code relies on this when it tests version alone.
  VersionPtr version = latest > 0 ? store.At(height) : nullptr;
  if (latest > 0 && !version) {
    return Failed(sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "version %d was not kept", height), height);
  }
  const Bytes data = req.Data.value_or(Bytes{});
  const auto parts = SplitPath(req.Path);
  if (parts.empty()) return Failed(Unknown(), height);

  // ---- direct store reads
  if (parts[0] == "store" && req.Path.front() == '/' && parts.size() == 3) {
    const auto& name = parts[1];
    const auto& names = store.Committed();
    // The name comes from the caller, so it is matched against the committed stores before it is
    // used to build a store key or to look up a tree.
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      return Failed(sdkerrors::Wrapf(sdkerrors::ErrUnknownRequest(), "no such store: %s", name), height);
    }
    if (parts[2] == "key") {
      abcit::ResponseQuery res;
      res.Key = data;
      res.Height = height;
      // Before the first commit there is no tree to search, so the value comes from the root
      // store, and a request for a proof is refused.
      if (!version) {
        auto v = store.Root()->GetKVStore(memstore::Key(name))->Get(st::ByteView(data));
        if (v.IsPresent()) res.Value = v.vec();
        if (req.Prove) return Failed(sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), "no committed height to prove"));
        return res;
      }
      const auto& tree = version->trees.at(name);
      // A negative index means the key is absent. That is not an error: the answer then has the
      // key and height but no value, and the same index decides below between a proof of the value
      // and a proof of absence.
      const int64_t i = tree.Find(data);
      if (i >= 0) res.Value = tree.Get(data);
      // A tree with no entries has nothing to build a range proof from, so the answer goes out
      // without a proof.
      if (req.Prove && tree.Size() > 0) {
        merkle::Proof proof;
        if (i >= 0) {
          proof.Ops.push_back(iavl::ValueOp(data, std::make_shared<iavl::RangeProof>(tree.ProveKey(i))).ProofOp());
        } else {
          proof.Ops.push_back(
              iavl::AbsenceOp(data, std::make_shared<iavl::RangeProof>(tree.ProveAbsent(data))).ProofOp());
        }
        // The order of the ops matters: the store's own proof comes first and yields that store's
        // root, which this second op, keyed by the store name, ties to the root over all stores. A
        // verifier runs them in the order they were pushed.
        proof.Ops.push_back(
            rootmulti::MultiStoreProofOp(
                Bytes(name.begin(), name.end()),
                std::make_shared<rootmulti::MultiStoreProof>(rootmulti::MultiStoreProof{version->infos}))
                .ProofOp());
        res.Proof = std::move(proof);
      }
      return res;
    }
    if (parts[2] == "subspace") {
      // The same choice as for a single key: the version's view when there is one, the root store
      // before the first commit. A prefix that matches nothing gives an encoded empty list, not an
      // error.
      auto view = version ? store.ViewOf(*version) : store.Root();
      std::vector<kv::Pair> pairs;
      for (auto& [k, v] : PrefixItems(view->GetKVStore(memstore::Key(name)), data)) {
        kv::Pair p;
        p.Key = std::move(k);
        p.Value = std::move(v);
        pairs.push_back(std::move(p));
      }
      auto bz = cdc->MarshalBinaryLengthPrefixed(pairs);
      if (bz.err) return Failed(bz.err, height);
      return Answer(std::move(bz.value), height);
    }
    return Failed(Unknown(), height);
  }

  // ---- simulation against the latest state
  if (parts[0] == "app" && parts.size() == 2 && parts[1] == "simulate") {
    // The request data is the raw transaction. It runs against the root store whatever height was
    // asked for, which is why the answers in this branch report latest and not height.
    auto out = RunTx(Mode::kSimulate, data, store.Root());
    if (out.code != 0) {
      abcit::ResponseQuery res;
      res.Code = out.code;
      res.Codespace = out.codespace;
      res.Log = out.log;
      res.Height = latest;
      return res;
    }
    // The leading slash selects the form of the answer: "/app/simulate" returns only the gas used,
    // while "app/simulate" returns the full simulation record encoded below without a length
    // prefix.
    if (req.Path.front() == '/') {
      // The client's gas estimate: the gas used, length-prefixed.
      auto bz = cdc->MarshalBinaryLengthPrefixed(static_cast<uint64_t>(out.gas_used));
      if (bz.err) return Failed(bz.err, latest);
      return Answer(std::move(bz.value), latest);
    }
    sdk::types::SimulationResponse sim;
    sim.GasInfo.GasWanted = static_cast<uint64_t>(out.gas_wanted);
    sim.GasInfo.GasUsed = static_cast<uint64_t>(out.gas_used);
    sim.Result = std::make_shared<sdk::types::Result>();
    sim.Result->Data = std::move(out.data);
    auto bz = cdc->MarshalBinaryBare(sim);
    if (bz.err) return Failed(bz.err, latest);
    return Answer(std::move(bz.value), latest);
  }

  // From here on only "custom" paths with at least a module and a query name remain, so parts[1]
  // and parts[2] can be read. A leading slash makes no difference to them.
  if (parts[0] != "custom" || parts.size() < 3) return Failed(Unknown(), height);
  // The latest height is read through the root store; only an older one needs a view built over
  // its version.
  const auto view = version && height != latest ? store.ViewOf(*version) : store.Root();
  // The context's height is set to the one being read, so keeper code that looks at the block
  // height sees the queried block.
  const Context ctx = Ctx(view, Mode::kCheck).WithBlockHeight(height);
  const auto& module = parts[1];
  const auto& what = parts[2];

  // ---- accounts and balances
  if (module == "acc" && what == "account" && parts.size() == 3) {
    // QueryAccountParams, {"Address": "<bech32>"}: the balance request
    // record has the same one field.
    sdk::bank::types::QueryBalanceParams p;
    if (auto err = ParseRequest(*cdc, data, &p)) return Failed(err, height);
    const auto& addr = p.Address;
    auto acc = ak.GetAccount(ctx, addr);
    if (!acc) {
      return Failed(
          sdkerrors::Wrapf(sdkerrors::ErrUnknownAddress(), "account %s does not exist", addr.String()), height);
    }
    auto bz = JSONOf(*cdc, acc);
    if (bz.err) return Failed(bz.err, height);
    return Answer(std::move(bz.value), height);
  }
  if (module == "bank" && what == "balances" && parts.size() == 3) {
    sdk::bank::types::QueryBalanceParams p;
    if (auto err = ParseRequest(*cdc, data, &p)) return Failed(err, height);
    auto acc = ak.GetAccount(ctx, p.Address);
    // An account that does not exist has an empty balance here, whereas the account query above
    // answers with an error.
    auto bz = JSONOf(*cdc, acc ? acc->GetCoins() : sdk::types::Coins{});
    if (bz.err) return Failed(bz.err, height);
    return Answer(std::move(bz.value), height);
  }

  // ---- staking records
  if (module == "staking" && parts.size() == 3) {
    // Staking queries decode the store's records directly, without a keeper. Both lambdas below
    // read this one store, so validators and delegations come from the same height.
    auto sstore = view->GetKVStore(memstore::Key(kStakingStore));
    auto validator_of = [&](const sdk::types::ValAddress& op) -> errors::Result<staking::Validator> {
      auto raw = sstore->Get(st::ByteView(staking::GetValidatorKey(op)));
      if (!raw.IsPresent()) return staking::ErrNoValidatorFound();
      return staking::UnmarshalValidator(*cdc, raw.vec());
    };
    // Collects the delegations whose keys start with the prefix and works out what each is worth.
    // The three delegation queries differ only in the prefix they pass and in how they treat the
    // result. A record that cannot be decoded, or whose validator is missing, fails the whole
    // list.
    auto delegations = [&](const Bytes& prefix) -> errors::Result<std::vector<staking::DelegationResponse>> {
      std::vector<staking::DelegationResponse> out;
      for (const auto& [k, v] : PrefixItems(sstore, prefix)) {
        staking::Delegation d;
        if (auto err = cdc->UnmarshalBinaryLengthPrefixed(v, &d)) return err;
        auto val = validator_of(d.ValidatorAddress);
        if (val.err) return val.err;
        // Shares are converted at the validator's current rate and rounded down. If a validator
        // has 90 tokens for 100 shares, 33 shares are worth 29.7 and are reported as 29.
        const auto tokens = val.value.TokensFromShares(d.Shares).TruncateInt();
        out.emplace_back(d, sdk::types::NewCoin(std::string(staking::kDefaultBondDenom), tokens));
      }
      return out;
    };
    // Each branch below only fills bz; the error check and the answer after the chain are shared
    // by all of them.
    errors::Result<Bytes> bz;
    if (what == staking::kQueryValidator) {
      staking::QueryValidatorParams p;
      if (auto err = ParseRequest(*cdc, data, &p)) return Failed(err, height);
      auto val = validator_of(p.ValidatorAddr);
      if (val.err) return Failed(val.err, height);
      bz = JSONOf(*cdc, val.value);
    } else if (what == staking::kQueryValidators) {
      std::vector<staking::Validator> list;
      for (const auto& [k, v] : PrefixItems(sstore, staking::ValidatorsKeyPrefix())) {
        auto val = staking::UnmarshalValidator(*cdc, v);
        if (val.err) return Failed(val.err, height);
        list.push_back(std::move(val.value));
      }
      bz = JSONOf(*cdc, list);
    } else if (what == staking::kQueryDelegation) {
      staking::QueryBondsParams p;
      if (auto err = ParseRequest(*cdc, data, &p)) return Failed(err, height);
      // The key is the delegation prefix, then the delegator, then the validator. The order must
      // match the stored keys, or nothing is found.
      Bytes key{staking::kDelegationKey};
      key.insert(key.end(), p.DelegatorAddr.Bytes().begin(), p.DelegatorAddr.Bytes().end());
      key.insert(key.end(), p.ValidatorAddr.Bytes().begin(), p.ValidatorAddr.Bytes().end());
      auto found = delegations(key);
      if (found.err) return Failed(found.err, height);
      // A missing single delegation is an error, while the two list queries below answer with an
      // empty list.
      if (found.value.empty()) {
        return Failed(
            sdkerrors::Wrap(staking::ErrNoDelegation(), "no delegation for (address, validator) tuple"), height);
      }
      bz = JSONOf(*cdc, found.value.front());
    } else if (what == staking::kQueryDelegatorDelegations) {
      staking::QueryDelegatorParams p;
      if (auto err = ParseRequest(*cdc, data, &p)) return Failed(err, height);
      // Because the delegator comes first in the key, stopping after it gives a prefix that covers
      // all of that delegator's records.
      Bytes key{staking::kDelegationKey};
      key.insert(key.end(), p.DelegatorAddr.Bytes().begin(), p.DelegatorAddr.Bytes().end());
      auto found = delegations(key);
      if (found.err) return Failed(found.err, height);
      bz = JSONOf(*cdc, staking::DelegationResponses{std::move(found.value)});
    } else if (what == staking::kQueryValidatorDelegations) {
      staking::QueryValidatorParams p;
      if (auto err = ParseRequest(*cdc, data, &p)) return Failed(err, height);
      // The validator comes last in the key, so no prefix selects its delegations. All delegations
      // are read and filtered, and the cost grows with the total number on the chain, not with
      // this validator's share.
      auto all = delegations(Bytes{staking::kDelegationKey});
      if (all.err) return Failed(all.err, height);
      std::vector<staking::DelegationResponse> mine;
      for (auto& d : all.value) {
        if (d.Delegation.ValidatorAddress.Bytes() == p.ValidatorAddr.Bytes()) mine.push_back(std::move(d));
      }
      bz = JSONOf(*cdc, staking::DelegationResponses{std::move(mine)});
    } else {
      return Failed(Unknown(), height);
    }
    if (bz.err) return Failed(bz.err, height);
    return Answer(std::move(bz.value), height);
  }

  // ---- the EVM module
  if (module == "evm") {
    // A reference, not a copy: the context and reset calls below act on check_evm itself.
    auto& k = check_evm;
    auto record = [&](const auto& rec) {
      auto bz = JSONOf(*cdc, rec);
      if (bz.err) return Failed(bz.err, height);
      return Answer(std::move(bz.value), height);
    };
    const std::string arg = parts.size() > 3 ? parts[3] : std::string();
    // The argument is tried as both an address and a hash, and each branch checks the one it
    // needs. At most one can succeed, since 20 bytes take 42 characters and 32 bytes take 66. A
    // missing argument fits neither.
    const auto addr_arg = FixedHex(arg, ethereum::Address{}.size());
    const auto hash_arg = FixedHex(arg, ethereum::Hash{}.size());
    auto bad_arg = [&](const char* kind) {
      return Failed(sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "invalid %s %q", kind, arg), height);
    };
    if ((what == "balance" || what == "account" || what == "code") && parts.size() == 4) {
      if (!addr_arg) return bad_arg("address");
      const auto addr = ethereum::BytesToAddress(*addr_arg);
      // The state database is pointed at this query's context and reset before any read, because k
      // is reused from one query to the next and each may ask for a different height.
      k.CommitStateDB->WithContext(ctx);
      static_cast<void>(k.Reset(ctx, ethereum::Hash{}));  // always succeeds
      if (what == "balance") return record(evmq::QueryResBalance{k.GetBalance(ctx, addr).ToDecimal()});
      if (what == "code") {
        const auto code = k.GetCode(ctx, addr);
        return record(evmq::QueryResCode{std::vector<uint8_t>(code.begin(), code.end())});
      }
      evmq::QueryResAccount acc;
      acc.Balance = k.GetBalance(ctx, addr).ToDecimal();
      const auto ch = k.GetCodeHash(ctx, addr);
      acc.CodeHash.assign(ch.begin(), ch.end());
      acc.Nonce = k.GetNonce(ctx, addr);
      return record(acc);
    }
    if (what == "storage" && parts.size() == 5) {
      if (!addr_arg) return bad_arg("address");
      const auto addr = ethereum::BytesToAddress(*addr_arg);
      // Unlike the address, the slot does not go through FixedHex, so its length is not checked
      // here.
      const auto slot = ethereum::HexToHash(parts[4]);
      static_cast<void>(k.Reset(ctx, ethereum::Hash{}));  // always succeeds
      const auto value = k.GetState(ctx, addr, slot);
      return record(evmq::QueryResStorage{std::vector<uint8_t>(value.begin(), value.end())});
    }
    if (what == "hashToHeight" && parts.size() == 4) {
      if (!hash_arg) return bad_arg("hash");
      const auto hash = ethereum::BytesToHash(*hash_arg);
      // A failed lookup is passed on as an invalid request with the keeper's own text.
      auto h = k.GetBlockHashMapping(ctx, st::ByteView(std::span<const uint8_t>(hash)));
      if (h.err) return Failed(sdkerrors::Wrap(sdkerrors::ErrInvalidRequest(), h.err.Text()), height);
      return record(evmq::QueryResBlockNumber{h.value});
    }
    if (what == "logsBloom" && parts.size() == 4) {
      const auto n = sdk::types::NewIntFromString(arg);
      // The text may hold a number too large for 64 bits, so that is ruled out before Int64 is
      // called.
      if (!n || !n->IsInt64()) {
        return Failed(sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "invalid height %q", arg), height);
      }
      const int64_t at = n->Int64();
      // Blocks are numbered from 1. With 10 as the last height, 0 and 11 are both refused, and
      // before the first commit no height is accepted.
      if (at < 1 || at > latest) {
        return Failed(sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "no block at height %s", arg), height);
      }
      // Blocks without logs keep no bloom: theirs is zero.
      return record(evmq::QueryBloomFilter{k.GetBlockBloom(ctx, at).first});
    }
    if ((what == "txLogs" || what == "txHashPair") && parts.size() == 4) {
      if (!hash_arg) return bad_arg("hash");
      const auto hash = ethereum::BytesToHash(*hash_arg);
      const st::ByteView key{std::span<const uint8_t>(hash)};
      // Looks up the hash paired with the one given. The two queries treat a missing pair
      // differently: txHashPair answers with empty bytes, while txLogs reports that there is no
      // such transaction.
      const auto pair = k.GetTxHash(ctx, key);
      if (what == "txHashPair") {
        return record(evmq::QueryResTxHashPair{pair.IsPresent() ? pair.vec() : std::vector<uint8_t>{}});
      }
      if (!pair.IsPresent() || pair.vec().empty()) {
        return Failed(sdkerrors::Wrapf(sdkerrors::ErrInvalidRequest(), "no Ethereum transaction %s", arg), height);
      }
      // Either hash of the pair names the transaction; its logs are kept
      // under the Ethereum one.
      k.CommitStateDB->WithContext(ctx);
      auto logs = k.GetLogs(ctx, hash);
      // Nothing under the given hash may mean that it was the other one of the pair, so the paired
      // hash is tried next. A transaction that wrote no logs goes through both lookups and answers
      // with an empty list.
      if (logs.empty()) logs = k.GetLogs(ctx, ethereum::BytesToHash(pair.vec()));
      return record(evmq::QueryETHLogs{std::move(logs)});
    }
  }
  // Reached by unknown modules and also by known queries with the wrong number of parts, such as
  // "custom/evm/storage/<address>" without a slot.
  return Failed(Unknown(), height);
}

}  // namespace zyx::chain::testutil::nodeapp
