/*
 * Answers the ABCI calls of a consensus node from a state held in memory. InitChain writes genesis
 * into the root store; for each block, BeginBlock, DeliverTx and EndBlock then work on one shared
 * cache layer, which Commit writes into the root and hashes. CheckTx uses a layer of its own. The
 * calls reach the stores through contexts that Ctx builds from values prepared by BlockChanged, so
 * a new header, hash or chain id must be followed by BlockChanged. Exceptions in transactions and
 * queries become refused responses, while those in InitChain go on to the caller.
 */
#include <exception>

#include "chain/app/app.h"
#include "chain/gateway/ethereum/evm/keys.h"
#include "chain/gateway/ethereum/evm/params.h"
#include "chain/testutil/nodeapp/state.h"
#include "chain/types/chain_id.h"
#include "chain/types/main_account.h"
#include "framework/chain-app/store/types/gas.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/params/subspace/subspace.h"
#include "libs/format/format.h"

namespace zyx::chain::testutil::nodeapp {

namespace abcit = ::zyx::abci::types;
namespace sdkerrors = ::zyx::sdk::types::errors;

namespace {

evm::keeper::Keeper NewEvmKeeper(const sdk::auth::keeper::AccountKeeper& ak, const st::MultiStorePtr& ms) {
  const auto& cdc = sdk::auth::types::ModuleCdc();
  auto space =
      sdk::params::subspace::NewSubspace(cdc, memstore::Key(kParamsStore), memstore::Key(kTransientParams), "evm");
  return evm::keeper::NewKeeper(&cdc, memstore::Key(kEvmStore), memstore::Key(kTransientEvm), memstore::Key(kCodeStore),
                                space, ak, nullptr, ms, {});
}

// Rethrows to learn the type of what was thrown, so the pointer must not be null.
std::string ExceptionText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

TxOutcome Refused(const errors::Error& err) {
  TxOutcome out;
  const auto info = sdkerrors::ABCIInfo(err);
  // Code 0 means success in ABCI, so an error that maps to 0 is sent as 1 and cannot pass for an
  // accepted transaction.
  out.code = info.code == 0 ? 1 : info.code;
  out.codespace = info.codespace;
  out.log = err.Text();
  return out;
}

App::State::State() {
  cdc = chain::app::MakeCodec();
  cdc->Seal();
  ak.key = memstore::Key(kAccStore);
  ak.cdc = &sdk::auth::types::ModuleCdc();
  ak.proto = [] { return std::make_shared<chain::types::MainAccount>(); };
  deliver_evm = NewEvmKeeper(ak, store.Root());
  check_evm = NewEvmKeeper(ak, store.Root());
  check = store.Root()->CacheMultiStore();
  BlockChanged();
}

Context App::State::Ctx(const st::MultiStorePtr& ms, Mode mode) const {
  // Starts from the mode's prepared context and adds what calls must not share: new unlimited gas
  // meters and an empty event manager. BeginBlock and EndBlock thus report just the events of
  // their own context.
  return block_ctx[static_cast<size_t>(mode)]
      .WithMultiStore(ms)
      .WithGasMeter(st::NewInfiniteGasMeter())
      .WithBlockGasMeter(st::NewInfiniteGasMeter())
      .WithEventManager(std::make_shared<sdk::types::EventManager>());
}

// Ctx starts from these contexts, so they keep the old header, hash or chain id until this runs
// again. The mode's number is the index into block_ctx; kDeliver leaves both flags false.
void App::State::BlockChanged() {
  for (const Mode mode : {Mode::kCheck, Mode::kDeliver, Mode::kSimulate}) {
    block_ctx[static_cast<size_t>(mode)] =
        Context{}
            .WithBlockHeader(header)
            .WithHeaderHash(block_hash)
            .WithChainID(chain_id)
            .WithIsCheckTx(mode == Mode::kCheck)
            .WithIsSimulate(mode == Mode::kSimulate);
  }
}

const st::CacheMultiStorePtr& App::State::DeliverStore() {
  // Opened on first use and kept until Commit clears it, so the calls of one block work on the
  // same layer.
  if (!deliver) deliver = store.Root()->CacheMultiStore();
  return deliver;
}

App::App(LogFn log, bool remember_checks) : s_(std::make_unique<State>()) {
  s_->log = std::move(log);
  s_->remember_checks = remember_checks;
}

// Defined here, where State is a complete type, because the unique_ptr must be able to delete it.
App::~App() = default;

abcit::ResponseInfo App::Info(abcit::RequestInfo) {
  abcit::ResponseInfo res;
  res.Data = "zyxapp";
  res.Version = "0.1.0";
  res.LastBlockHeight = s_->store.LastHeight();
  // Before the first Commit the height is 0 and the hash stays unset, which tells the node that
  // the chain has to begin with InitChain.
  if (res.LastBlockHeight > 0) res.LastBlockAppHash = s_->store.LastHash();
  return res;
}

abcit::ResponseSetOption App::SetOption(abcit::RequestSetOption) { return {}; }

abcit::ResponseInitChain App::InitChain(abcit::RequestInitChain req) {
  auto& s = *s_;
  s.chain_id = req.ChainId;
  s.header = abcit::Header{};
  s.header.ChainID = req.ChainId;
  s.header.Time = req.Time;
  s.BlockChanged();
  auto parsed = chain::types::ParseChainID(req.ChainId);
  // A chain id that does not parse gives eth_chain_id no value, and without one BeginBlock and
  // EndBlock skip the EVM's part.
  if (!parsed.err) s.eth_chain_id = parsed.value;
  // Genesis goes straight into the latest state; the first Commit makes it
  // part of height 1.
  const Context ctx = s.Ctx(s.store.Root(), Mode::kDeliver);
  try {
    s.deliver_evm.SetParams(ctx, chain::gateway::ethereum::evm::DefaultParams());
    const std::string_view app_state(
        reinterpret_cast<const char*>(req.AppStateBytes ? req.AppStateBytes->data() : nullptr),
        req.AppStateBytes ? req.AppStateBytes->size() : 0);
    if (auto err = s.LoadGenesis(ctx, app_state, req.Validators)) {
      // A genesis the application cannot take is the operator's mistake;
      // the chain cannot start on it.
      throw errors::Panic("genesis: " + err.Text());
    }
  } catch (const errors::Panic& p) {
    s.Log(std::string("InitChain refused: ") + p.what());
    // Rethrown after the log line, since genesis is written straight into the root and may be
    // there in part.
    throw;
  }
  s.check = s.store.Root()->CacheMultiStore();
  s.Log(format::Sprintf("InitChain chain_id=%s validators=%d", req.ChainId, req.Validators.size()));
  return {};
}

abcit::ResponseBeginBlock App::BeginBlock(abcit::RequestBeginBlock req) {
  auto& s = *s_;
  s.header = req.Header;
  if (s.chain_id.empty()) s.chain_id = req.Header.ChainID;
  s.block_hash = req.Hash.value_or(Bytes{});
  s.BlockChanged();
  s.eth_tx_index = 0;
  const auto& ms = s.DeliverStore();
  abcit::ResponseBeginBlock res;
  // The EVM's block entries need the block's hash whenever the previous
  // block's is given.
  if (s.eth_chain_id && (req.Hash || !req.Header.LastBlockId.Hash)) {
    const Context ctx = s.Ctx(ms, Mode::kDeliver);
    s.deliver_evm.BeginBlock(ctx, req);
    res.Events = ctx.GetEventManager()->ABCIEvents();
  }
  // This comes last for two reasons: the accounts are read after the EVM's BeginBlock writes, and
  // the move takes the transactions out of req, which that call still needs whole.
  s.CheckAhead(std::move(req.Transactions));
  return res;
}

abcit::ResponseDeliverTx App::DeliverTx(abcit::RequestDeliverTx req) {
  auto& s = *s_;
  const auto tx = req.Tx.value_or(Bytes{});
  TxOutcome out;
  try {
    // TakeAhead runs before RunTx is entered, so signature checks that passed on the workers are
    // already remembered when the transaction runs. If the bytes differ from those announced next,
    // it drops all announced work and returns null.
    out = s.RunTx(Mode::kDeliver, tx, s.DeliverStore(), s.TakeAhead(tx));
  } catch (...) {
    // A broken invariant inside one transaction refuses that transaction;
    // its writes went to its own cache layer and are dropped.
    out = Refused(sdkerrors::Wrap(sdkerrors::ErrPanic(), ExceptionText(std::current_exception())));
  }
  if (out.code != 0) s.Log(format::Sprintf("height %d: tx refused: code %d: %s", s.header.Height, out.code, out.log));
  abcit::ResponseDeliverTx res;
  res.Code = out.code;
  res.Codespace = out.codespace;
  res.Log = out.log;
  if (!out.data.empty()) res.Data = out.data;
  res.GasWanted = out.gas_wanted;
  res.GasUsed = out.gas_used;
  res.Events = std::move(out.events);
  return res;
}

abcit::ResponseCheckTx App::CheckTx(abcit::RequestCheckTx req) {
  auto& s = *s_;
  const auto tx = req.Tx.value_or(Bytes{});
  TxOutcome out;
  try {
    // No decoded transaction is passed, because only a block's transactions are announced. The
    // check layer stays the same from one Commit to the next.
    out = s.RunTx(Mode::kCheck, tx, s.check);
  } catch (...) {
    out = Refused(sdkerrors::Wrap(sdkerrors::ErrPanic(), ExceptionText(std::current_exception())));
  }
  abcit::ResponseCheckTx res;
  res.Code = out.code;
  res.Codespace = out.codespace;
  res.Log = out.log;
  res.GasWanted = out.gas_wanted;
  res.GasUsed = out.gas_used;
  return res;
}

abcit::ResponseEndBlock App::EndBlock(abcit::RequestEndBlock) {
  auto& s = *s_;
  s.DropAhead();  // what was announced and not delivered
  abcit::ResponseEndBlock res;
  if (s.eth_chain_id) {
    const Context ctx = s.Ctx(s.DeliverStore(), Mode::kDeliver);
    static_cast<void>(s.deliver_evm.EndBlock(ctx, {}));  // always no validator updates
    // The block's bloom, for the "logsBloom" query; a block without logs
    // keeps none (the query answers the zero bloom).
    const auto bloom = s.deliver_evm.GetBlockBloomTransient(ctx);
    if (!bloom.is_zero()) {
      s.deliver_evm.SetBlockBloom(
          ctx, s.header.Height, ethereum::BytesToBloom(chain::gateway::ethereum::evm::BigIntToBytes(bloom)));
    }
    res.Events = ctx.GetEventManager()->ABCIEvents();
  }
  return res;
}

abcit::ResponseCommit App::Commit() {
  auto& s = *s_;
  // The block's writes must be in the root before the store commits, or they would miss this
  // height's hash. The layer is null when no block call opened one, as after InitChain alone.
  if (s.deliver) s.deliver->Write();
  s.deliver = nullptr;
  const Bytes hash = s.store.Commit();
  // Drops the old layer with whatever CheckTx left in it; later checks start from the state just
  // committed.
  s.check = s.store.Root()->CacheMultiStore();
  s.Log(format::Sprintf("committed height %d app_hash %X", s.store.LastHeight(), hash));
  abcit::ResponseCommit res;
  res.Data = hash;
  return res;
}

App::CheckCounts App::Counts() const { return s_->counts; }

abcit::ResponseQuery App::Query(abcit::RequestQuery req) {
  try {
    return s_->RunQuery(req);
  } catch (...) {
    abcit::ResponseQuery res;
    const auto out = Refused(sdkerrors::Wrap(sdkerrors::ErrPanic(), ExceptionText(std::current_exception())));
    res.Code = out.code;
    res.Codespace = out.codespace;
    res.Log = out.log;
    return res;
  }
}

}  // namespace zyx::chain::testutil::nodeapp
