// EVM construction for the keeper and the re-execution of one transaction
// under a tracer.
#include <atomic>
#include <thread>

#include "chain/gateway/ethereum/evm/return_data.h"
#include "chain/gateway/ethereum/evm/state_transition.h"
#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer.h"
#include "chain/x/evm/keeper/keeper.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "core/abci/grpc/conn.h"
#include "libs/cli/parse.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/evm/evm.h"
#include "libs/evm/struct_logger.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/tagged/tagged.h"

namespace zyx::chain::evm::keeper {

namespace tracers = ::zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers;
using abci::grpc::StatusCode;
using abci::grpc::StatusError;

namespace {

// The EVM's block difficulty and the gas price's denomination.
constexpr uint64_t kTraceDifficulty = 0x30000;
constexpr const char* kGasDenom = "zyx";

// From() is filled in by a successful VerifySig, so callers verify first. A message with no
// recorded sender yields the zero address instead of an error.
eth::Address SenderOf(const types::MsgEthereumTx& msg) {
  const auto from = msg.From();
  if (from.Empty()) return eth::Address{};
  return eth::BytesToAddress(from.Bytes());
}

// Copies the message's fields into a state transition. The caller must have run VerifySig already,
// since the sender is read from the message and not recovered here.
statedb::StateTransition TransitionOf(const types::MsgEthereumTx& msg,
                                      const std::shared_ptr<statedb::CommitStateDB>& csdb, const Context& ctx,
                                      const BigInteger& chainID, bool simulate) {
  statedb::StateTransition st;
  st.AccountNonce = msg.Data.AccountNonce;
  st.Price = msg.Data.Price;
  st.GasLimit = msg.Data.GasLimit;
  st.Amount = msg.Data.Amount;
  st.Payload = msg.Data.Payload;
  st.Recipient = msg.Data.Recipient;
  // This changes the shared database, not a private one: transitions built on the same csdb run
  // one after another on the same state, so each sees what the earlier ones left.
  csdb->WithContext(ctx);
  st.Csdb = csdb;
  st.ChainID = chainID;
  st.THash = msg.Hash();
  st.Sender = SenderOf(msg);
  st.Simulate = simulate;
  return st;
}

// The one time-out task of a JavaScript trace: stops the tracer once the
// deadline context is done, unless the trace returned first.
class TraceDeadline {
 public:
  // The limit counts from construction. The thread starts in the constructor body, when the
  // members it reads are already initialised, and it keeps the raw tracer pointer, so the tracer
  // must outlive this object.
  TraceDeadline(sync::Context parent, std::chrono::nanoseconds limit, tracers::Tracer* tracer)
      : ctx_(parent.WithTimeout(limit)), deadline_(std::chrono::steady_clock::now() + limit) {
    task_ = std::thread([this, tracer] {
      ctx_.Done().WaitUntil(deadline_);
      // The wait ends on the deadline, on the parent's cancellation or on the destructor's Cancel.
      // The flag singles out the last case, in which the tracer is left alone; the other two stop
      // it with the time-out error.
      if (!returned_.load(std::memory_order_acquire)) tracer->Stop(errors::Error::New("execution timeout"));
    });
  }
  ~TraceDeadline() {
    // The flag must be raised before Cancel wakes the thread, or the thread could read false and
    // stop a tracer that had finished in time. The release store pairs with the acquire load in
    // the task. After join nothing touches the tracer from that thread.
    returned_.store(true, std::memory_order_release);
    ctx_.Cancel();
    task_.join();
  }
  // The thread captures this, so a copied or moved object would leave it pointing at the old one.
  // Deleting the copies also rules out implicit moves, which is why traceTx builds the object in
  // place.
  TraceDeadline(const TraceDeadline&) = delete;
  TraceDeadline& operator=(const TraceDeadline&) = delete;

 private:
  sync::Context ctx_;
  std::chrono::steady_clock::time_point deadline_;
  std::atomic<bool> returned_{false};
  std::thread task_;
};

}  // namespace

errors::Result<std::shared_ptr<keeper::EVMConfig>> Keeper::EVMConfig(const Context& ctx) const {
  auto cfg = std::make_shared<keeper::EVMConfig>();
  cfg->Params = GetParams(ctx);
  // The chain id comes from the keeper's own setting, with zero when none is set; NewEVM instead
  // parses it from the context. No path in this method returns an error.
  const BigInteger chainID = eip155ChainID ? *eip155ChainID : BigInteger();
  cfg->ChainConfig =
      std::make_shared<eth::ChainConfig>(cfg->Params.ChainConfig.EthereumConfig(sdk::types::NewIntFromBigInt(chainID)));
  return cfg;
}

// Gathers the block and transaction position for ctx. The index and log count come from transient
// counters, so they describe the block in progress.
keeper::TxConfig Keeper::TxConfig(const Context& ctx, const eth::Hash& txHash) const {
  keeper::TxConfig cfg;
  CommitStateDB->WithContext(ctx);
  cfg.BlockHash = GetHeightHash(ctx, static_cast<uint64_t>(ctx.BlockHeight()));
  cfg.TxHash = txHash;
  cfg.TxIndex = GetTxIndexTransient(ctx);
  cfg.LogIndex = GetLogSizeTransient(ctx);
  return cfg;
}

::zyx::evm::Config Keeper::VMConfig(const Context& ctx, const types::MsgEthereumTx&, const keeper::EVMConfig& cfg,
                                    ::zyx::evm::Tracer* tracer) const {
  ::zyx::evm::Config vm;
  vm.Tracer = tracer;
  vm.Logger = ctx.Logger();  // the EVM reports extra EIPs it does not know there
  // The parameter set holds EIP numbers as 64-bit values while the EVM takes int, hence the cast.
  for (int64_t eip : cfg.Params.EIPs()) vm.ExtraEips.push_back(static_cast<int>(eip));
  return vm;
}

std::unique_ptr<::zyx::evm::EVM> Keeper::NewEVM(const Context& ctx, const types::MsgEthereumTx& msg,
                                                const keeper::EVMConfig& cfg, ::zyx::evm::Tracer* tracer,
                                                const std::shared_ptr<statedb::CommitStateDB>& csdb) const {
  ::zyx::evm::BlockContext block;
  block.GetHash = statedb::GetHashFn(ctx, csdb);
  // The block's gas limit is the message's own gas, so a contract that asks for the block limit
  // sees the transaction's limit: 100000 for a transaction with 100000 gas.
  block.GasLimit = msg.GetGas();
  block.BlockNumber = static_cast<uint64_t>(ctx.BlockHeight());
  block.Time = static_cast<uint64_t>(ctx.BlockTime().Unix());
  block.Difficulty = Uint256(kTraceDifficulty);
  ::zyx::evm::TxContext tx;
  tx.Origin = SenderOf(msg);
  const auto& prices = ctx.MinGasPrices();
  // The price is the node's minimum for the denomination, not the one in the message; with no
  // minimum prices set it keeps its default.
  if (!prices.Empty()) tx.GasPrice = statedb::WordOf(prices.AmountOf(kGasDenom).BigInt());
  const auto chainID = sdk::types::NewIntFromString(ctx.ChainID());
  // A chain id that is not a number falls back to zero here, whereas traceTx rejects one it cannot
  // parse before it builds an EVM.
  const auto chainConfig = statedb::GenerateChainConfig(chainID ? *chainID : sdk::types::NewInt(0));
  return std::make_unique<::zyx::evm::EVM>(
      std::move(block), std::move(tx), *csdb, chainConfig, VMConfig(ctx, msg, cfg, tracer));
}

// Checks the request, has traceTx run it, then turns either kind of result into JSON bytes. Both
// checks come before any store is opened, so a bad request fails the same way whatever block it
// names.
errors::Result<std::shared_ptr<statedb::TraceTxResponse>> Keeper::TraceTx(const Context& ctx,
                                                                          const statedb::TraceTxRequest* req) {
  if (req == nullptr) return StatusError(StatusCode::InvalidArgument, "empty request");
  // Zero is accepted and a missing TraceConfig skips the check; a limit of -1 is refused with the
  // value in the message.
  if (req->TraceConfig && req->TraceConfig->Limit < 0) {
    return StatusError(StatusCode::InvalidArgument,
                       format::Sprintf("output limit cannot be negative, got %d", req->TraceConfig->Limit));
  }
  auto value = traceTx(ctx, *req);
  if (value.err) return value.err;
  auto resp = std::make_shared<statedb::TraceTxResponse>();
  std::string json;
  // The variant tells which tracer ran: an ExecutionResult comes from the step logger and is
  // marshalled here, a string comes from a JavaScript tracer and is JSON already.
  if (const auto* res = std::get_if<statedb::ExecutionResult>(&value.value)) {
    auto text = json::tagged::Marshal(*res);
    if (text.err) return text.err;
    json = std::move(text.value);
  } else {
    // A tracer's JSON goes out as it is; an empty one (a result of no value)
    // is not JSON.
    json = std::get<std::string>(value.value);
    if (auto err = json::Validate(json); err) {
      return errors::WrapPrefix("json: error calling MarshalJSON for type json.RawMessage", err);
    }
  }
  resp->Data.assign(json.begin(), json.end());
  return resp;
}

// Rebuilds the state from before the block, replays the transactions ahead of the traced one, then
// runs that one with a tracer attached. The replay and the trace share csdb, which carries state
// from one to the next.
errors::Result<std::variant<statedb::ExecutionResult, std::string>> Keeper::traceTx(
    const Context& octx, const statedb::TraceTxRequest& req) {
  // Execution works on a copy, so balances, nonces and storage changed by the trace stay out of
  // the keeper's own database.
  std::shared_ptr<statedb::CommitStateDB> csdb = CommitStateDB->Copy();
  // Version N holds the state after block N, so tracing block 2 starts from version 1. A version
  // that was not kept ends the trace here: block 99 asks for 98.
  auto cached = cms->CacheMultiStoreWithVersion(req.BlockNumber - 1);
  if (cached.err) {
    Ctx().Logger().Error("in trace tx cache multi store failed", {"err", cached.err});
    return cached.err;
  }
  const Context ctx =
      octx.WithMultiStore(cached.value)
          .WithBlockHeight(req.BlockNumber - 1)
          .WithBlockTime(req.BlockTime)
          .WithHeaderHash(eth::DecodeHexUntilInvalid(req.BlockHash))
          .WithGasMeter(sdk::store::types::NewInfiniteGasMeter());
  ctx.Logger().Info("octx info", {"chainid", octx.ChainID()});
  // The id must be a base-10 number because signatures are checked against it: "8" gives 8, "abc"
  // returns an error.
  const auto parsed = bigint::BigInt::Parse(octx.ChainID(), 10);
  if (!parsed) return errors::Error::New(format::Sprintf("invalid chainid %s", octx.ChainID()));
  const BigInteger intChainID = *parsed;

  if (req.Predecessors) {
    for (const std::string& text : *req.Predecessors) {
      auto raw = encoding::Base64::Std().Decode(text);
      // A predecessor that cannot be decoded is logged and skipped, while the same failure in the
      // traced message below ends the call.
      if (raw.err) {
        ctx.Logger().Error("decode repdecessors tx failed", {"err", raw.err});
        continue;
      }
      auto msg = types::BytesToEthMsg(*cdc, raw.value);
      if (msg.err) {
        ctx.Logger().Error("decode to ethtx failed", {"err", msg.err});
        continue;
      }
      // A verified signature records the sender in the message; an
      // unverified one leaves the zero sender.
      (void)msg.value->VerifySig(intChainID);
      const statedb::StateTransition st = TransitionOf(*msg.value, csdb, ctx, intChainID, ctx.IsCheckTx());
      CommitStateDB->Prepare(eth::Hash{}, eth::Hash{}, static_cast<int>(TxCount->Get()));
      (void)st.TransitionCSDB(ctx, false, kGasDenom);  // a predecessor's outcome plays no part
    }
  }

  auto raw = encoding::Base64::Std().Decode(req.Msg);
  if (raw.err) {
    ctx.Logger().Error("base64 decode req.msg failed", {"err", raw.err});
    return raw.err;
  }
  auto decoded = types::BytesToEthMsg(*cdc, raw.value);
  if (decoded.err) {
    ctx.Logger().Error("decode req.msg to ethtx failed", {"err", decoded.err});
    return decoded.err;
  }
  const types::MsgEthereumTx& msg = *decoded.value;
  // This has to run before TransitionOf and NewEVM, which both take the sender from the message. A
  // failure is logged and does not end the trace.
  if (auto from = msg.VerifySig(intChainID); from.err) {
    ctx.Logger().Error("in current message msg.VerifySig failed", {"error", from.err});
  } else {
    ctx.Logger().Info(
        "in current message msg.VerifySig ok",
        {"msg.from",
         sdk::types::HexString(sdk::types::AccAddress(std::vector<uint8_t>(from.value.begin(), from.value.end())))});
  }
  ctx.Logger().Info("in current message", {"msg.from", sdk::types::HexString(msg.From())});
  const statedb::StateTransition st = TransitionOf(msg, csdb, ctx, intChainID, false);
  auto evmconf = EVMConfig(ctx);

  // Declaration order matters. On an early return deadline is destroyed before jsTracer, so its
  // thread is joined while the tracer it points to still exists.
  std::unique_ptr<tracers::Tracer> jsTracer;
  std::unique_ptr<::zyx::evm::StructLogger> logger;
  std::optional<TraceDeadline> deadline;
  ::zyx::evm::Tracer* tracer = nullptr;
  // A named or inline tracer selects the JavaScript path; a missing config or an empty tracer
  // string selects the step logger, which runs without a deadline.
  if (req.TraceConfig && !req.TraceConfig->Tracer.empty()) {
    std::chrono::nanoseconds limit = kDefaultTraceTimeout;
    // An empty time-out keeps the default, "1ns" gives one nanosecond, and text that is no
    // duration, such as "soon", returns the parse error before anything runs.
    if (!req.TraceConfig->Timeout.empty()) {
      auto parsedLimit = cli::ParseDuration(req.TraceConfig->Timeout);
      if (parsedLimit.err) return parsedLimit.err;
      limit = parsedLimit.value;
    }
    auto made = tracers::Tracer::New(req.TraceConfig->Tracer);
    if (made.err) return made.err;
    jsTracer = std::move(made.value);
    jsTracer->SetFallbackState(csdb.get());
    const auto& parent = ctx.BaseCtx().Cancellation();
    // The clock starts here, so building the EVM counts against the limit. Cancelling the
    // request's context also ends the trace; without one, the background context leaves only the
    // time limit.
    deadline.emplace(parent ? *parent : sync::Context::Background(), limit, jsTracer.get());
    tracer = jsTracer.get();
  } else {
    ::zyx::evm::LogConfig lc;
    if (req.TraceConfig) {
      lc.DisableMemory = req.TraceConfig->DisableMemory;
      lc.DisableStack = req.TraceConfig->DisableStack;
      lc.DisableStorage = req.TraceConfig->DisableStorage;
      lc.Debug = req.TraceConfig->Debug;
      lc.Limit = req.TraceConfig->Limit;
    }
    logger = std::make_unique<::zyx::evm::StructLogger>(lc);
    tracer = logger.get();
  }

  // The config can be dereferenced without a check because EVMConfig has no failing path.
  auto vmenv = NewEVM(ctx, msg, *evmconf.value, tracer, csdb);
  // This prepares the keeper's own database, not the copy, so after a trace the keeper's BlockHash
  // and TxIndex answer for the traced transaction.
  CommitStateDB->Prepare(msg.Hash(), eth::HexToHash(req.BlockHash), static_cast<int>(TxCount->Get()));
  // A failed execution shows in the result record.
  const statedb::TransitionOutcome out = st.TransitionCSDBForTrace(ctx, *vmenv);

  if (logger) {
    statedb::ExecutionResult res;
    res.Gas = 0;
    // A reverted execution still gives a successful response; only this flag, set from a non-empty
    // error message, reports it.
    res.Failed = !out.res.ErrMsg.empty();
    auto ret = statedb::DecodeReturnData(out.res.Data);  // empty parts for short data
    res.ReturnValue = encoding::HexEncode(ret.value.ret);
    res.StructLogs = statedb::FormatLogs(logger->StructLogs());
    return std::variant<statedb::ExecutionResult, std::string>(std::move(res));
  }
  // Joining the time-out thread first means it cannot stop the tracer while the result is being
  // read. A stop that already happened remains, and GetResult reports it as an error.
  deadline.reset();
  auto result = jsTracer->GetResult();
  if (result.err) return StatusError(StatusCode::Internal, result.err.Text());
  return std::variant<statedb::ExecutionResult, std::string>(std::move(result.value));
}

}  // namespace zyx::chain::evm::keeper
