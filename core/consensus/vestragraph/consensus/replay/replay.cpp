/*
 * Brings an application level with the stored chain by comparing three heights: the application's,
 * the block store's and the saved state's. Handshake asks for the first, then ReplayBlocks reads
 * the other two and picks a path. Blocks the state already covers are only executed on the
 * application, while the one block the store may hold beyond the state goes through the block
 * executor, on the real application or on a mock. The working state is a copy that the genesis
 * step and the replay loop update in place.
 */
#include "core/consensus/vestragraph/consensus/replay/replay.h"

#include <mutex>

#include "core/abci/client/local_client.h"
#include "core/abci/types/application.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/types/protobuf.h"
#include "core/consensus/vestragraph/types/stdout_line.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::replay {

namespace abci_types = abci::types;

namespace {

std::string upperHex(const std::vector<uint8_t>& b) { return encoding::HexEncodeUpper(b); }

// Answers by position, not by transaction content: the nth DeliverTx gets the nth saved result, so
// the block must be the one the results were saved for. Requests not overridden here fall to
// BaseApplication.
class mockProxyApp final : public abci_types::BaseApplication {
 public:
  mockProxyApp(std::vector<uint8_t> appHash, state::ABCIResponses responses)
      : appHash_(std::move(appHash)), abciResponses_(std::move(responses)) {}

  abci_types::ResponseDeliverTx DeliverTx(abci_types::RequestDeliverTx) override {
    // A block with more transactions than saved results gets empty answers.
    abci_types::ResponseDeliverTx r;
    if (txCount_ < abciResponses_.DeliverTxs.size()) r = abciResponses_.DeliverTxs[txCount_];
    ++txCount_;
    return r;
  }
  abci_types::ResponseEndBlock EndBlock(abci_types::RequestEndBlock) override {
    // Back to the first result, so a further block on this object would not start beyond the saved
    // list.
    txCount_ = 0;
    return abciResponses_.EndBlock;
  }
  abci_types::ResponseCommit Commit() override {
    abci_types::ResponseCommit r;
    // ReplayBlocks passes the hash the real application reported, so the state can reach that hash
    // without a second commit there.
    r.Data = appHash_;
    return r;
  }

 private:
  std::vector<uint8_t> appHash_;
  size_t txCount_ = 0;
  state::ABCIResponses abciResponses_;
};

}  // namespace

proxy::AppConnConsensusPtr newMockProxyApp(std::vector<uint8_t> appHash, state::ABCIResponses abciResponses) {
  auto app = std::make_shared<mockProxyApp>(std::move(appHash), std::move(abciResponses));
  auto client = abci::client::NewLocalClient(std::make_shared<std::mutex>(), app);
  if (auto err = client->Start()) throw errors::Panic(err);
  return proxy::NewAppConnConsensus(client);
}

// A header carries the application hash left by the block before it, so the caller passes the hash
// after height i - 1 together with block i.
void assertAppHashEqualsOneFromBlock(const std::vector<uint8_t>& appHash, const types::Block& block) {
  // A block without a header expects an empty hash.
  const std::vector<uint8_t> want = block.Header ? block.Header->AppHash.Bytes() : std::vector<uint8_t>{};
  if (appHash != want) {
    throw errors::Panic(format::Sprintf(
        "block.AppHash does not match AppHash after replay. Got %s, expected %s.\n\nBlock: %v\n", upperHex(appHash),
        upperHex(want), block.String()));
  }
}

void assertAppHashEqualsOneFromState(const std::vector<uint8_t>& appHash, const state::State& st) {
  if (appHash != st.AppHash.Bytes()) {
    throw errors::Panic(format::Sprintf(
        "state.AppHash does not match AppHash after replay. Got\n%s, expected %s.\n\nState: %v\n\nDid you reset "
        "Corvane without resetting your application's data?",
        upperHex(appHash), upperHex(st.AppHash.Bytes()), st));
  }
}

// The state is copied because Handshake writes the application's version into it. The no-op bus
// serves until SetEventBus replaces it, so replayBlock has one to hand on.
Handshaker::Handshaker(state_db::cv_db::DBPtr stateDB, const state::State& st,
                       std::shared_ptr<vestragraph::store::BlockStore> store, types::GenesisDoc genDoc)
    : stateDB_(std::move(stateDB)),
      initialState_(st.Copy()),
      store_(std::move(store)),
      eventBus_(std::make_shared<types::NopEventBus>()),
      genDoc_(std::move(genDoc)) {}

errors::Error Handshaker::Handshake(proxy::AppConns& proxyApp) {
  auto res = proxyApp.Query()->InfoSync(proxy::RequestInfo());
  if (res.err) return format::Errorf("error calling Info: %v", res.err);
  const abci_types::ResponseInfo& info = *res.value;
  const int64_t appBlockHeight = info.LastBlockHeight;
  // Replay begins at this height plus one, so -1 would ask the store for block 0.
  if (appBlockHeight < 0) return format::Errorf("got a negative last block height (%d) from the app", appBlockHeight);
  const std::vector<uint8_t> appHash = info.LastBlockAppHash.value_or(std::vector<uint8_t>{});

  logger_.Info("ABCI Handshake App Info", {"height", appBlockHeight, "hash", upperHex(appHash), "software-version",
                                           info.Version, "protocol-version", info.AppVersion});

  // The application's version is saved before anything is replayed.
  if (initialState_.Version.Consensus.App.value != info.AppVersion) {
    // The member changes along with the database because the copy given to ReplayBlocks is taken
    // from it.
    initialState_.Version.Consensus.App.value = info.AppVersion;
    state::SaveState(*stateDB_, initialState_);
  }

  auto replayed = ReplayBlocks(initialState_.Copy(), appHash, appBlockHeight, proxyApp);
  if (replayed.err) return format::Errorf("error on replay: %v", replayed.err);

  logger_.Info("Completed ABCI Handshake - Velmor and App are synced",
               {"appHeight", appBlockHeight, "appHash", upperHex(appHash)});
  return {};
}

// Sends the genesis data whatever the state's height, but lets the answer alter st only at height
// 0. A wiped application under a chain at height 5 is thus initialised while the engine keeps its
// own validators and limits.
errors::Error Handshaker::initChain(state::State& st, proxy::AppConns& proxyApp) {
  std::vector<types::ValidatorPtr> vals;
  for (const auto& gv : genDoc_.Validators) vals.push_back(std::make_shared<types::Validator>(gv.PubKey, gv.Power));
  auto set = types::NewValidatorSet(vals);

  const types::ConsensusParams params =
      genDoc_.ConsensusParams ? *genDoc_.ConsensusParams : types::DefaultConsensusParams();
  abci_types::ConsensusParams pbParams;
  pbParams.Block = abci_types::BlockParams{};
  pbParams.Block->MaxBytes = params.Event.MaxBytes;
  pbParams.Block->MaxGas = params.Event.MaxGas;
  pbParams.Evidence = abci_types::EvidenceParams{};
  pbParams.Validator = abci_types::ValidatorParams{};
  pbParams.Validator->PubKeyTypes = params.Validator.PubKeyTypes;

  abci_types::RequestInitChain req;
  req.Time = genDoc_.GenesisTime;
  req.ChainId = genDoc_.ChainID;
  req.ConsensusParams = pbParams;
  req.Validators = types::cv2pb.ValidatorUpdates(*set);
  req.AppStateBytes = std::vector<uint8_t>(genDoc_.AppState.text.begin(), genDoc_.AppState.text.end());
  auto res = proxyApp.Consensus()->InitChainSync(req);
  if (res.err) return res.err;

  // Only an engine at its initial state takes the application's answer.
  if (st.LastBlockHeight != 0) return {};
  const abci_types::ResponseInitChain& resp = *res.value;
  // A non-empty list replaces the validators in st outright. An empty one leaves them as they are,
  // provided genesis names at least one.
  if (!resp.Validators.empty()) {
    auto updates = types::pb2cv.ValidatorUpdates(resp.Validators);
    if (updates.err) return updates.err;
    st.Validators = types::NewValidatorSet(updates.value);
    st.NValidators = state::NewNextValidators(*types::NewValidatorSet(updates.value));
  } else if (genDoc_.Validators.empty()) {
    return errors::Error::New("validator set is nil in genesis and still empty after InitChain");
  }
  // Each group is optional on its own; one absent from the answer leaves the values in st.
  if (resp.ConsensusParams) {
    if (resp.ConsensusParams->Block) {
      st.ConsensusParams.Event.MaxBytes = resp.ConsensusParams->Block->MaxBytes;
      st.ConsensusParams.Event.MaxGas = resp.ConsensusParams->Block->MaxGas;
    }
    if (resp.ConsensusParams->Validator)
      st.ConsensusParams.Validator.PubKeyTypes = resp.ConsensusParams->Validator->PubKeyTypes;
  }
  state::SaveState(*stateDB_, st);
  return {};
}

errors::Result<std::vector<uint8_t>> Handshaker::ReplayBlocks(state::State st, const std::vector<uint8_t>& appHash,
                                                              int64_t appBlockHeight, proxy::AppConns& proxyApp) {
  using R = errors::Result<std::vector<uint8_t>>;
  auto last = store_->LastBlockHeight();
  const int64_t storeBlockHeight = last.err ? 0 : last.value;  // a store without blocks: 0
  const int64_t stateBlockHeight = st.LastBlockHeight;
  logger_.Info("ABCI Replay Blocks",
               {"appHeight", appBlockHeight, "storeHeight", storeBlockHeight, "stateHeight", stateBlockHeight});

  // Must precede the first replayed block, and applies even when the store already holds blocks.
  // It may change st, which the hash checks below then use.
  if (appBlockHeight == 0) {
    if (auto err = initChain(st, proxyApp)) return R({}, err);
  }

  const int64_t A = appBlockHeight, S = storeBlockHeight, T = stateBlockHeight;
  // Nothing can be replayed from an empty store, so only the hash is checked, against the state as
  // initChain left it.
  if (S == 0) {
    assertAppHashEqualsOneFromState(appHash, st);
    return appHash;
  }
  if (S < A) return R(appHash, state::ErrAppBlockHeightTooHigh(S, A));
  // Past these two checks S is either T or T + 1. With S=13 and T=11 the second one throws, since
  // 13 > 12.
  if (S < T) throw errors::Panic(format::Sprintf("StateBlockHeight (%d) > StoreBlockHeight (%d)", T, S));
  if (S > T + 1) throw errors::Panic(format::Sprintf("StoreBlockHeight (%d) > StateBlockHeight + 1 (%d)", S, T + 1));

  if (S == T) {
    // The state already includes block S, so it is not advanced: with S=T=10 and A=7, blocks 8, 9
    // and 10 run on the application alone.
    if (A < S) return replayBlocks(st, proxyApp, A, S, false);
    assertAppHashEqualsOneFromState(appHash, st);
    return appHash;
  }
  // S == T + 1
  if (A < T) return replayBlocks(st, proxyApp, A, S, true);
  if (A == T) {
    logger_.Info("Replay last block using real app");
    auto next = replayBlock(st, S, proxyApp.Consensus());
    return R(next.value.AppHash.Bytes(), next.err);
  }
  // Here A == S: the application has committed block S but the state has not. Running it there
  // again would apply its transactions twice, so the saved results feed a mock instead.
  auto responses = state::LoadABCIResponses(*stateDB_, S);
  if (responses.err) return R({}, responses.err);
  auto mock = newMockProxyApp(appHash, std::move(responses.value));
  logger_.Info("Replay last block using mock app");
  auto next = replayBlock(st, S, mock);
  return R(next.value.AppHash.Bytes(), next.err);
}

errors::Result<std::vector<uint8_t>> Handshaker::replayBlocks(
    state::State& st, proxy::AppConns& proxyApp, int64_t appBlockHeight, int64_t storeBlockHeight, bool mutateState) {
  using R = errors::Result<std::vector<uint8_t>>;
  // With mutateState the last block is held back for the executor: A=8 and S=11 give finalBlock
  // 10, so the loop runs 9 and 10 and replayBlock takes 11.
  const int64_t finalBlock = mutateState ? storeBlockHeight - 1 : storeBlockHeight;
  std::vector<uint8_t> appHash;
  bool haveHash = false;
  for (int64_t i = appBlockHeight + 1; i <= finalBlock; ++i) {
    logger_.Info("Applying block", {"height", i});
    auto block = store_->GetBlock(i);
    if (block.err || !block.value) {
      return R({}, format::Errorf("cannot read the block at height %d from the block store: %v", i, block.err));
    }
    // The first block of the run has no earlier hash to compare. From the second on, a divergence
    // stops the replay at the first header that disagrees.
    if (haveHash) assertAppHashEqualsOneFromBlock(appHash, *block.value);
    auto hash = state::ExecCommitBlock(*proxyApp.Consensus(), *block.value, logger_, *stateDB_);
    if (hash.err) return R({}, hash.err);
    appHash = std::move(hash.value);
    haveHash = true;
    ++nBlocks_;
  }
  if (mutateState) {
    auto next = replayBlock(st, storeBlockHeight, proxyApp.Consensus());
    if (next.err) return R({}, next.err);
    st = std::move(next.value);
    appHash = st.AppHash.Bytes();
  }
  // Without mutateState st still stands at storeBlockHeight, so the hash of the last executed
  // block has to equal its hash.
  assertAppHashEqualsOneFromState(appHash, st);
  return appHash;
}

errors::Result<state::State> Handshaker::replayBlock(const state::State& st, int64_t height,
                                                     const proxy::AppConnConsensusPtr& proxyApp) {
  using R = errors::Result<state::State>;
  auto block = store_->GetBlock(height);
  if (block.err || !block.value) {
    return R({}, format::Errorf("cannot read the block at height %d from the block store: %v", height, block.err));
  }
  auto meta = store_->GetBlockMeta(height);
  if (meta.err) {
    return R({}, format::Errorf("cannot read the block meta at height %d from the block store: %v", height, meta.err));
  }
  // The connection passed in decides whether the real application or the mock runs the block.
  state::BlockExecutor exec(stateDB_, logger_, proxyApp, std::make_shared<mock::Mempool>());
  exec.SetEventBus(eventBus_);
  types::PrintStdoutLine({block.value->String()});
  // The new state is returned and st stays as it was, so a failed block does not advance the
  // caller's state.
  auto next = exec.ApplyBlock(st, meta.value.BlockID, block.value);
  if (next.err) return R({}, next.err);
  ++nBlocks_;
  return next;
}

}  // namespace zyx::vestragraph::consensus::replay
