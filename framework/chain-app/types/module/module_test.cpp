/*
 * Runs BasicManager and ModuleBasic against small fake modules and checks what reaches them. The
 * fakes write each codec registration and genesis check into a Calls record that the test owns,
 * and the test reads it back after the manager has walked its modules. Records and command names
 * are compared as sets, because the walk has no promised order. Route tests mount the handlers on
 * a router first, then serve it and send real requests. The last two tests use a module that
 * supplies only its genesis, so every other answer comes from the base.
 */
#include "framework/chain-app/types/module/module.h"

#include <gtest/gtest.h>

#include <set>

#include "framework/chain-app/client/context/context.h"
#include "framework/chain-app/client/router/router.h"
#include "framework/chain-app/client/router/serve_test.h"
#include "framework/chain-app/codec/codec.h"

namespace zyx::sdk::types::module {
namespace {

namespace router = client::router;

// What the fake modules saw, shared by all of them.
struct Calls {
  std::vector<std::string> registered;  // "<module>@<codec address>"
  std::vector<std::string> validated;   // "<module>:<genesis>"
};

// A module whose answers are fixed by its constructor. It holds a plain pointer to the Calls
// record, so the record must outlive the module; the tests declare it before the manager for that
// reason.
class FakeModule : public AppModuleBasic {
 public:
  // The defaults describe a willing module: an empty refusal means ValidateGenesis accepts, and
  // commands set to false makes both command getters return null.
  FakeModule(std::string name, Calls* calls, std::string genesis = "{}", errors::Error refusal = {},
             bool commands = true)
      : name_(std::move(name)), calls_(calls), genesis_(std::move(genesis)), refusal_(refusal), commands_(commands) {}

  std::string DefaultGenesis() const override { return genesis_; }
  cli::CommandPtr GetQueryCmd(const CodecPtr&) const override {
    return commands_ ? cli::NewCommand({.use = name_ + "-query"}) : nullptr;
  }
  cli::CommandPtr GetTxCmd(const CodecPtr&) const override {
    return commands_ ? cli::NewCommand({.use = name_ + "-tx"}) : nullptr;
  }
  std::string Name() const override { return name_; }
  void RegisterCodec(amino::Codec& cdc) const override {
    // The codec's address is recorded so that a test can tell that the manager passed on the very
    // codec it was given, not just some codec.
    calls_->registered.push_back(name_ + "@" + std::to_string(reinterpret_cast<uintptr_t>(&cdc)));
  }
  void RegisterRESTRoutes(const CLIContext& ctx, router::Router& r) const override {
    // The handler runs later, when a request arrives, so it captures its own copies of the name
    // and chain ID and depends on neither this module nor the context still being there.
    const std::string name = name_;
    const std::string chain = ctx.ChainID;
    r.HandleFunc("/" + name_ + "/{item}", [name, chain](router::ResponseWriter& w, router::Request& req) {
       (void)w.Write(name + " " + chain + " " + req.Var("item"));
     }).Methods("GET");
  }
  errors::Error ValidateGenesis(std::string_view genesis) const override {
    // Recorded before the answer is given, so a refused check is counted too; the test of the
    // first refusal relies on that.
    calls_->validated.push_back(name_ + ":" + std::string(genesis));
    return refusal_;
  }

 private:
  std::string name_;
  Calls* calls_;
  std::string genesis_;
  errors::Error refusal_;
  bool commands_;
};

ZYX_SENTINEL(ErrBadGenesis, "bad genesis")

std::set<std::string> Names(const std::vector<cli::CommandPtr>& cmds) {
  std::set<std::string> out;
  for (const auto& c : cmds) out.insert(c->Name());
  return out;
}

TEST(BasicManagerTest, KeysModulesByNameTheLaterWinning) {
  Calls calls;
  auto mgr = NewBasicManager({std::make_shared<FakeModule>("bank", &calls, "{\"old\":1}"),
                              std::make_shared<FakeModule>("gov", &calls, "{\"g\":2}"),
                              std::make_shared<FakeModule>("bank", &calls, "{\"new\":1}")});
  // Three modules go in under two names. The second "bank" takes the place of the first, so its
  // default genesis is the "new" one, and only one "bank" registers with the codec below.
  EXPECT_EQ(mgr.Modules().size(), 2u);
  EXPECT_EQ(mgr.DefaultGenesis(), (std::map<std::string, std::string>{{"bank", "{\"new\":1}"}, {"gov", "{\"g\":2}"}}));

  auto cdc = codec::New();
  mgr.RegisterCodec(*cdc);
  const std::string at = "@" + std::to_string(reinterpret_cast<uintptr_t>(cdc.get()));
  EXPECT_EQ(std::set<std::string>(calls.registered.begin(), calls.registered.end()),
            (std::set<std::string>{"bank" + at, "gov" + at}));
}

TEST(BasicManagerTest, ValidateGenesisHandsEachModuleItsEntry) {
  Calls calls;
  auto mgr =
      NewBasicManager({std::make_shared<FakeModule>("bank", &calls), std::make_shared<FakeModule>("staking", &calls)});
  // The "other" entry belongs to no module: it causes no error and shows up in no record.
  EXPECT_FALSE(mgr.ValidateGenesis({{"bank", "{\"b\":1}"}, {"other", "{}"}}));
  EXPECT_EQ(std::set<std::string>(calls.validated.begin(), calls.validated.end()),
            (std::set<std::string>{"bank:{\"b\":1}", "staking:"}));  // a missing entry is empty

  // The first refusal comes back unchanged and ends the walk.
  Calls calls2;
  auto refusing = NewBasicManager({std::make_shared<FakeModule>("bank", &calls2, "{}", ErrBadGenesis()),
                                   std::make_shared<FakeModule>("gov", &calls2, "{}", ErrBadGenesis())});
  // Both modules refuse, so the count of one below holds whichever of them is visited first.
  auto err = refusing.ValidateGenesis({});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(ErrBadGenesis()));
  // The exact text shows that the manager adds no prefix of its own, such as the module's name.
  EXPECT_EQ(std::string(err.what()), "bad genesis");
  EXPECT_EQ(calls2.validated.size(), 1u);
}

TEST(BasicManagerTest, CommandsSkipModulesWithout) {
  Calls calls;
  auto mgr = NewBasicManager({std::make_shared<FakeModule>("bank", &calls),
                              std::make_shared<FakeModule>("crisis", &calls, "{}", errors::Error(), false),
                              std::make_shared<FakeModule>("gov", &calls)});
  auto query = cli::NewCommand({.use = "query"});
  auto tx = cli::NewCommand({.use = "tx"});
  CodecPtr cdc = codec::New();
  mgr.AddQueryCommands(query, cdc);
  mgr.AddTxCommands(tx, cdc);
  // "crisis" returned null for both commands, so it adds nothing to either root, while its
  // neighbours are still added.
  EXPECT_EQ(Names(query->Commands()), (std::set<std::string>{"bank-query", "gov-query"}));
  EXPECT_EQ(Names(tx->Commands()), (std::set<std::string>{"bank-tx", "gov-tx"}));
}

TEST(BasicManagerTest, RESTRoutesOfEveryModuleAreServed) {
  Calls calls;
  auto mgr =
      NewBasicManager({std::make_shared<FakeModule>("bank", &calls), std::make_shared<FakeModule>("gov", &calls)});
  router::Router r;
  CLIContext ctx;
  // Set before the routes are mounted, because the fake copies the chain ID while registering; a
  // later change would not reach its handlers.
  ctx.ChainID = "test-chain";
  mgr.RegisterRESTRoutes(ctx, r);
  router::testing::TestServer srv(r.AsHandler());
  // The path fits "/bank/{item}" with item "balances", and the handler writes name, chain and item
  // in that order.
  EXPECT_EQ(router::testing::Do(srv.Port(), "GET", "/bank/balances").body, "bank test-chain balances");
  EXPECT_EQ(router::testing::Do(srv.Port(), "GET", "/gov/proposals").body, "gov test-chain proposals");
  EXPECT_EQ(router::testing::Do(srv.Port(), "GET", "/mint/params").status, 404);
}

// A module that writes only its genesis: the base gives the rest.
class GenesisOnly final : public ModuleBasic {
 public:
  explicit GenesisOnly(int* checks) : ModuleBasic("genesis-only"), checks_(checks) {}
  std::string DefaultGenesis() const override { return "{}"; }
  errors::Error ValidateGenesis(std::string_view genesis) const override {
    // Stands in for a decoder: exactly "{}" decodes, and any other text gives ErrBadGenesis.
    const errors::Error decoded = genesis == "{}" ? errors::Error() : ErrBadGenesis();
    return CheckGenesis(decoded, [this] {
      // Counts how often the check really runs, which is how the test sees that a decode failure
      // skips it.
      ++*checks_;
      return errors::Error();
    });
  }

 private:
  int* checks_;
};

TEST(ModuleBasicTest, OffersNothingButItsName) {
  int checks = 0;
  GenesisOnly m(&checks);
  auto owned = codec::New();
  m.RegisterCodec(*owned);
  // Registration needs a codec that can still be changed; the command getters take the shared
  // const pointer, so ownership moves over only after RegisterCodec.
  CodecPtr cdc = std::move(owned);
  EXPECT_EQ(m.Name(), "genesis-only");
  EXPECT_EQ(m.GetQueryCmd(cdc), nullptr);
  EXPECT_EQ(m.GetTxCmd(cdc), nullptr);
  router::Router r;
  m.RegisterRESTRoutes(CLIContext(), r);
  router::testing::TestServer srv(r.AsHandler());
  EXPECT_EQ(router::testing::Do(srv.Port(), "GET", "/genesis-only").status, 404);
}

TEST(ModuleBasicTest, CheckGenesisWrapsADecodeFailureAndSkipsTheCheck) {
  int checks = 0;
  GenesisOnly m(&checks);
  EXPECT_FALSE(m.ValidateGenesis("{}"));
  EXPECT_EQ(checks, 1);
  const errors::Error err = m.ValidateGenesis("[");
  ASSERT_TRUE(err);
  // "[" is not "{}", so the answer is the wrapped decode failure, carrying the module's name and
  // then the cause.
  EXPECT_EQ(err.Text(), "failed to unmarshal genesis-only genesis state: bad genesis");
  EXPECT_TRUE(err.Is(ErrBadGenesis()));
  // Still one, from the "{}" call above: the failed decode did not run the check.
  EXPECT_EQ(checks, 1);
}

}  // namespace
}  // namespace zyx::sdk::types::module
