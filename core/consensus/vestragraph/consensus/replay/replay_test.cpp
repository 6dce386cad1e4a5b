/*
 * Runs the handshake against real databases in a temporary directory, with the store, the state
 * and the application each set to a chosen height of one shared test chain. A recording wrapper
 * around the application shows which requests reached it and can alter its Info and InitChain
 * answers. Each test builds its databases, sets any such hook, creates the handshaker and runs it,
 * then checks the result against the saved state, the block count, the recorded calls, or the
 * error or panic text. Hooks and database changes have to come before the run, because the
 * handshaker loads the state when it is created.
 */
#include "core/consensus/vestragraph/consensus/replay/replay.h"

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <mutex>

#include "core/abci/client/local_client.h"
#include "core/abci/example/counter/counter.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/abci/types/methods.h"
#include "core/consensus/vestragraph/mock/mempool.h"
#include "core/consensus/vestragraph/p2p/testswitch/testswitch.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "core/consensus/vestragraph/proxy/client.h"
#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "core/consensus/vestragraph/store/testchain/testchain.h"
#include "core/consensus/vestragraph/types/protobuf.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::replay {
namespace {

namespace abci_types = abci::types;
namespace cv_db = state_db::cv_db;
namespace testchain = vestragraph::store::testchain;
using p2p::testing_support::WaitLogger;

// Forwards to an application and keeps the names of the requests it gets;
// Info and InitChain answers can be adjusted.
class CountingApp final : public abci_types::Application {
 public:
  explicit CountingApp(std::shared_ptr<abci_types::Application> inner) : inner_(std::move(inner)) {}
// Stamps out one override per ABCI method from the method list. The name is noted before the inner
// call, so a request is recorded even if the application throws, and overload resolution on the
// response type picks the adjust to run.
#define ZYX_COUNTING_FORWARD(Name, Params, AppParams, Args) \
  abci_types::Response##Name Name AppParams override {      \
    note(#Name);                                            \
    auto r = inner_->Name Args;                             \
    adjust(r);                                              \
    return r;                                               \
  }
  ZYX_ABCI_APP_METHODS(ZYX_COUNTING_FORWARD)
#undef ZYX_COUNTING_FORWARD

  std::vector<std::string> Calls() {
    // Returns a copy taken under the lock, so callers can search it while further requests are
    // recorded.
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }
  size_t Count(const std::string& name) {
    auto c = Calls();
    return static_cast<size_t>(std::count(c.begin(), c.end(), name));
  }
  std::function<void(abci_types::ResponseInfo&)> onInfo;
  std::function<void(abci_types::ResponseInitChain&)> onInitChain;

 private:
  // Catch-all for the responses without a hook. The two plain overloads below win for their exact
  // types, and an unset hook leaves the answer untouched.
  template <class R>
  void adjust(R&) {}
  void adjust(abci_types::ResponseInfo& r) {
    if (onInfo) onInfo(r);
  }
  void adjust(abci_types::ResponseInitChain& r) {
    if (onInitChain) onInitChain(r);
  }
  void note(const char* name) {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.emplace_back(name);
  }
  std::shared_ptr<abci_types::Application> inner_;
  std::mutex mu_;
  std::vector<std::string> calls_;
};

// Runs f with standard output (the executor's app-hash lines) kept aside;
// a panic is passed on after the capture ends.
template <class F>
auto quiet(F&& f) {
  ::testing::internal::CaptureStdout();
  // The capture has to end on both paths, or the next CaptureStdout would find one still active.
  try {
    // A void result cannot be held in a variable, so that case needs its own branch.
    if constexpr (std::is_void_v<decltype(f())>) {
      f();
      ::testing::internal::GetCapturedStdout();
    } else {
      // The result is held so that the capture ends before it is returned.
      auto r = f();
      ::testing::internal::GetCapturedStdout();
      return r;
    }
  } catch (...) {
    ::testing::internal::GetCapturedStdout();
    throw;
  }
}

// Validator 1 alone, 13 kvstore blocks.
const testchain::Chain& chain() {
  // Built on first use, then shared by the tests and never freed. Tests only read it, so one chain
  // serves them all.
  static const testchain::Chain* c = quiet([] { return new testchain::Chain(testchain::Make({1}, 13)); });
  return *c;
}

// The node's databases on disk: blocks 1..S in the store, the state of
// height T, the results of every stored block saved; an application (a
// kvstore unless given) that has executed blocks 1..A, behind the proxy.
struct Databases {
  // Declared first and so destroyed last, after the members that hold the databases inside the
  // directory.
  testsupport::TempDir dir;
  std::shared_ptr<WaitLogger> log = WaitLogger::Make();
  cv_db::DBPtr stateDB;
  std::shared_ptr<vestragraph::store::BlockStore> blocks;
  std::shared_ptr<CountingApp> app;
  proxy::AppConnsPtr conns;

  // EXPECT is used because gtest's fatal assertions cannot return from a constructor. PanicText
  // sits outside quiet, so it sees a panic only after the capture has ended.
  Databases(int64_t S, int64_t T, int64_t A, std::shared_ptr<abci_types::Application> inner = nullptr) {
    static_cast<void>(chain());  // made before the capture below: captures do not nest
    const std::string panic = testsupport::PanicText([&] { quiet([&] { fill(S, T, A, std::move(inner)); }); });
    EXPECT_EQ(panic, testsupport::kNoPanic);
  }
  void fill(int64_t S, int64_t T, int64_t A, std::shared_ptr<abci_types::Application> inner) {
    stateDB = errors::Must(cv_db::NewLvlDB("state", dir.path()));
    blocks = std::make_shared<vestragraph::store::BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
    testchain::Store(chain(), *blocks, S);
    // The results of blocks 1..max(S, A), through a scratch application.
    {
      auto scratch =
          abci::client::NewLocalClient(std::make_shared<std::mutex>(), abci::example::kvstore::NewApplication());
      EXPECT_FALSE(scratch->Start());
      state::BlockExecutor exec(
          stateDB, log::Logger(), proxy::NewAppConnConsensus(scratch), std::make_shared<mock::Mempool>());
      state::State st = chain().states[0].Copy();
      state::SaveState(*stateDB, st);
      // Goes up to the larger height so that an application ahead of the store has its results
      // saved too: S=3 and A=5 run blocks 1 to 5.
      for (int64_t h = 1; h <= std::max(S, A); ++h)
        st = errors::Must(exec.ApplyBlock(st, {chain().Block(h)->Hash()}, chain().Block(h)));
      static_cast<void>(scratch->Stop());  // a local client
    }
    // Has to follow the scratch run, which leaves the state at max(S, A). Saving the chain's state
    // of height T over it gives, for example, T=10 under a store at 11.
    state::SaveState(*stateDB, chain().states.at(static_cast<size_t>(T)));
    if (!inner) inner = abci::example::kvstore::NewApplication();
    // The scratch application is not wrapped, so its calls are not recorded, but the blocks
    // executed in the loop below are.
    app = std::make_shared<CountingApp>(inner);
    conns = proxy::NewAppConns(proxy::NewLocalClientCreator(app));
    EXPECT_FALSE(conns->Start());
    // Sends no InitChain, so one that is counted later comes from the handshake.
    for (int64_t h = 1; h <= A; ++h) {
      EXPECT_FALSE(state::ExecCommitBlock(*conns->Consensus(), *chain().Block(h), log::Logger(), *stateDB).err);
    }
  }
  ~Databases() { static_cast<void>(conns->Stop()); }

  std::unique_ptr<Handshaker> handshaker(const types::GenesisDoc& gen = chain().genesis) {
    // The state is loaded at this moment, as on a restart, so a test that saves another one must
    // do so before this call.
    auto h = std::make_unique<Handshaker>(stateDB, state::LoadState(*stateDB), blocks, gen);
    h->SetLogger(log->Handle());
    return h;
  }
  // The calls the application got after setting up.
  std::vector<std::string> CallsAfterSetup(size_t setupCalls) {
    auto c = app->Calls();
    return {c.begin() + static_cast<std::ptrdiff_t>(setupCalls), c.end()};
  }
  errors::Error Run(Handshaker& h) {
    return quiet([&] { return h.Handshake(*conns); });
  }
  // Sends another Info request, which is recorded as well and goes through onInfo.
  int64_t AppHeight() { return errors::Must(conns->Query()->InfoSync(proxy::RequestInfo()))->LastBlockHeight; }
};

TEST(Handshake, NewChainSendsInitChainOnceAndTakesItsAnswer) {
  Databases s(0, 0, 0);
  // A key other than that of validator 1, who alone is in the genesis, so finding it in the saved
  // state proves the answer was used.
  const auto newVal = testchain::Key(7)->PubKey();
  s.app->onInitChain = [&](abci_types::ResponseInitChain& r) {
    r.Validators = {abci_types::ValidatorUpdate{types::cv2pb.PubKey(newVal), 10}};
    abci_types::ConsensusParams p;
    p.Block = abci_types::BlockParams{};
    p.Block->MaxBytes = 5000;
    p.Block->MaxGas = 77;
    p.Validator = abci_types::ValidatorParams{};
    p.Validator->PubKeyTypes = {"ed25519", "sr25519"};
    r.ConsensusParams = p;
  };
  auto h = s.handshaker();
  ASSERT_FALSE(s.Run(*h));
  EXPECT_EQ(s.app->Count("InitChain"), 1u);
  const state::State saved = state::LoadState(*s.stateDB);
  ASSERT_TRUE(saved.Validators);
  ASSERT_EQ(saved.Validators->Validators.size(), 1u);
  EXPECT_EQ(saved.Validators->Validators[0]->PubKey->Bytes(), newVal->Bytes());
  EXPECT_EQ(saved.ConsensusParams.Event.MaxBytes, 5000);
  EXPECT_EQ(saved.ConsensusParams.Event.MaxGas, 77);
  EXPECT_EQ(saved.ConsensusParams.Validator.PubKeyTypes, (std::vector<std::string>{"ed25519", "sr25519"}));
  auto done = s.log->Find("Completed ABCI Handshake - Velmor and App are synced");
  ASSERT_EQ(done.size(), 1u);
  // The items alternate keys and values, so index 1 is the value of appHeight.
  EXPECT_EQ(done[0].items[1], "0");
}

TEST(Handshake, NewChainOnTheCounterApplication) {
  Databases s(0, 0, 0, std::make_shared<abci::example::counter::Application>());
  auto h = s.handshaker();
  ASSERT_FALSE(s.Run(*h));
  EXPECT_EQ(s.app->Count("InitChain"), 1u);
  // With an empty store the replay ends after InitChain and the hash check, so no block is
  // counted.
  EXPECT_EQ(h->NBlocks(), 0);
}

TEST(Handshake, NoValidatorsAnywhere) {
  Databases s(0, 0, 0);
  types::GenesisDoc gen = chain().genesis;
  // Only the genesis document is emptied. The loaded state still has its validators, yet the error
  // is returned because initChain looks at the genesis list.
  gen.Validators.clear();
  auto h = s.handshaker(gen);
  auto err = s.Run(*h);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "error on replay: validator set is nil in genesis and still empty after InitChain");
}

TEST(Handshake, WipedApplicationGetsInitChainAndEveryBlock) {
  // S=T=5 with the application at 0 leads to InitChain and then blocks 1 to 5 executed directly.
  Databases s(5, 5, 0);
  s.app->onInitChain = [](abci_types::ResponseInitChain& r) {
    r.Validators = {abci_types::ValidatorUpdate{types::cv2pb.PubKey(testchain::Key(7)->PubKey()), 10}};
  };
  auto h = s.handshaker();
  ASSERT_FALSE(s.Run(*h));
  EXPECT_EQ(s.app->Count("InitChain"), 1u);
  EXPECT_EQ(h->NBlocks(), 5);
  EXPECT_EQ(s.AppHeight(), 5);
  // The answer is not used at T > 0.
  const state::State saved = state::LoadState(*s.stateDB);
  EXPECT_EQ(saved.Validators->Hash(), chain().states[5].Validators->Hash());
}

TEST(Handshake, DecisionRows) {
  // The first three numbers set the databases up; the rest are expected after the handshake. In
  // the last row blocks 9, 10 and 11 give nBlocks 3.
  struct Case {
    int64_t S, T, A;
    int nBlocks;
    int64_t appHeight;
    int64_t savedHeight;
  };
  const std::vector<Case> cases = {
      {10, 10, 7, 3, 10, 10},   // blocks 8..10 executed, the state left alone
      {10, 10, 10, 0, 10, 10},  // in step
      {11, 10, 10, 1, 11, 11},  // block 11 through the executor on the real app
      {11, 10, 8, 3, 11, 11},   // 9 and 10 directly, 11 through the executor
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "S=" << c.S << " T=" << c.T << " A=" << c.A);
    Databases s(c.S, c.T, c.A);
    auto h = s.handshaker();
    // A panic becomes a failure carrying the row's trace. The inner ASSERT leaves only the lambda,
    // so the checks below still run.
    ASSERT_EQ(testsupport::PanicText([&] {
                auto err = s.Run(*h);
                ASSERT_FALSE(err) << err.Text();
              }),
              testsupport::kNoPanic);
    EXPECT_EQ(h->NBlocks(), c.nBlocks);
    EXPECT_EQ(s.AppHeight(), c.appHeight);
    const state::State saved = state::LoadState(*s.stateDB);
    EXPECT_EQ(saved.LastBlockHeight, c.savedHeight);
    EXPECT_EQ(saved.AppHash, chain().states.at(static_cast<size_t>(c.savedHeight)).AppHash);
  }
}

TEST(Handshake, LastBlockThroughTheMockLeavesTheApplicationAlone) {
  Databases s(11, 10, 11);
  // Taken before the run to leave out the eleven blocks executed during setup. AppHeight is not
  // used here because its Info would join the list.
  const size_t before = s.app->Calls().size();
  auto h = s.handshaker();
  ASSERT_FALSE(s.Run(*h));
  EXPECT_EQ(s.CallsAfterSetup(before), (std::vector<std::string>{"Info"}));
  EXPECT_EQ(h->NBlocks(), 1);
  const state::State saved = state::LoadState(*s.stateDB);
  EXPECT_EQ(saved.LastBlockHeight, 11);
  EXPECT_EQ(saved.AppHash, chain().states[11].AppHash);
}

TEST(Handshake, ReturnedErrors) {
  {
    // The application is ahead of the store, which is a returned error and not a panic.
    Databases s(3, 3, 5);
    auto h = s.handshaker();
    auto err = s.Run(*h);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "error on replay: App block height (5) is higher than core (3)");
  }
  {
    Databases s(3, 3, 0);
    // Rejected before ReplayBlocks is called, so the text has no "error on replay" prefix.
    s.app->onInfo = [](abci_types::ResponseInfo& r) { r.LastBlockHeight = -1; };
    auto h = s.handshaker();
    auto err = s.Run(*h);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "got a negative last block height (-1) from the app");
  }
  {
    // A block missing inside the replayed range is an error naming its height.
    Databases s(0, 0, 7);
    // The store gets blocks 1 to 8 and then 10, leaving a gap at 9. With S=T=10 and A=7 the replay
    // executes block 8 and fails on the next read.
    testchain::Store(chain(), *s.blocks, 8);
    s.blocks->SetFrame(chain().Frame(10));
    s.blocks->SetBlock(chain().Block(10));
    state::SaveState(*s.stateDB, chain().states[10]);
    auto h = s.handshaker();
    auto err = s.Run(*h);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("error on replay: cannot read the block at height 9"), std::string::npos) << err.Text();
  }
}

TEST(Handshake, ChangedAppVersionIsSavedBeforeAnyReplay) {
  Databases s(3, 3, 5);  // the replay then fails
  s.app->onInfo = [](abci_types::ResponseInfo& r) { r.AppVersion = 9; };
  auto h = s.handshaker();
  ASSERT_TRUE(s.Run(*h));
  // The version was written before the replay failed and stays in the database.
  EXPECT_EQ(state::LoadState(*s.stateDB).Version.Consensus.App.value, 9u);
}

TEST(Handshake, FatalContradictions) {
  {
    // The application matches the store at 11, so the check for one that is too high passes and
    // the state's height is reached.
    Databases s(11, 12, 11);
    auto h = s.handshaker();
    EXPECT_TRUE(testsupport::PanicsWith(
        [&] { static_cast<void>(s.Run(*h)); }, "StateBlockHeight (12) > StoreBlockHeight (11)"));
  }
  {
    Databases s(13, 11, 11);
    auto h = s.handshaker();
    EXPECT_TRUE(testsupport::PanicsWith(
        [&] { static_cast<void>(s.Run(*h)); }, "StoreBlockHeight (13) > StateBlockHeight + 1 (12)"));
  }
  {
    // An application at the chain's height whose data is not the chain's.
    Databases s(3, 3, 3);
    // All heights are 3, so nothing is replayed and the false hash meets the state's hash
    // directly.
    s.app->onInfo = [](abci_types::ResponseInfo& r) { r.LastBlockAppHash = std::vector<uint8_t>{0xAB}; };
    auto h = s.handshaker();
    const std::string text = testsupport::PanicText([&] { static_cast<void>(s.Run(*h)); });
    // rfind from position 0 tests for a prefix, as the rest of the text holds hashes and the
    // printed state.
    EXPECT_EQ(text.rfind("state.AppHash does not match AppHash after replay. Got\n", 0), 0u) << text;
    EXPECT_NE(text.find("Did you reset Corvane without resetting your application's data?"), std::string::npos);
  }
  {
    // Replayed blocks whose application hashes do not chain (the counter
    // reports height 0, so every block is replayed on it).
    Databases s(6, 6, 2, std::make_shared<abci::example::counter::Application>());
    auto h = s.handshaker();
    // The first replayed block has no earlier hash to compare, so the panic can come at the second
    // block at the earliest, when its header is set against the counter's hash.
    const std::string text = testsupport::PanicText([&] { static_cast<void>(s.Run(*h)); });
    EXPECT_EQ(text.rfind("block.AppHash does not match AppHash after replay. Got ", 0), 0u) << text;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::replay
