/*
 * Checks the context stack with a table of small scenarios over an in-memory store. Each layer
 * leaves one key and one event named after its index, so the keys and events found afterwards show
 * which layers were written down, which were dropped and in what order. A case does its own checks
 * inside its run function, then the shared loop compares the initial context and the layer count.
 */
#include "chain/x/evm/keeper/context_stack.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/chain-app/testutil/memstore/memstore.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::evm::keeper {
namespace {

namespace memstore = sdk::testutil::memstore;
namespace st = sdk::store::types;
using ::zyx::testsupport::PanicText;

// A static, so every caller reaches the same store through the same key object.
const st::StoreKeyPtr& Key() {
  static const st::StoreKeyPtr key = memstore::Key("evm");
  return key;
}

// Writes key `name` and emits an event of type `name` in ctx.
void Touch(const Context& ctx, const std::string& name) {
  ctx.KVStore(Key())->Set(st::ByteView(name), st::ByteView(std::string_view("v")));
  ctx.GetEventManager()->EmitEvent(sdk::types::NewEvent(name));
}

// Pushes a layer and touches "L<index>" in it.
int Layer(ContextStack& s) {
  const int i = s.Snapshot();
  Touch(s.CurrentContext(), "L" + std::to_string(i));
  return i;
}

void Layers(ContextStack& s, int n) {
  for (int i = 0; i < n; ++i) Layer(s);
}

// Probes a fixed list, so the result follows that list and not the write order. It sees three
// layers at most; a deeper case needs more names here.
std::vector<std::string> Keys(const Context& ctx) {
  std::vector<std::string> out;
  for (const char* k : {"L0", "L1", "L2"}) {
    if (ctx.KVStore(Key())->Has(st::ByteView(std::string_view(k)))) out.emplace_back(k);
  }
  return out;
}

// Keeps the order of emission, which is how the cases verify that layers commit from the top.
std::vector<std::string> Events(const Context& ctx) {
  std::vector<std::string> out;
  for (const auto& e : ctx.GetEventManager()->GetEvents()) out.push_back(e.Type);
  return out;
}

using Strings = std::vector<std::string>;

TEST(ContextStackTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(ContextStack&)> run;
    Strings keys;    // of the initial context afterwards
    Strings events;  // of the initial context afterwards
    size_t layers;
  };
  const Case cases[] = {
      {"indexes 0 and 1, each layer over the one below",
       [](ContextStack& s) {
         EXPECT_EQ(Layer(s), 0);
         EXPECT_EQ(Layer(s), 1);
         EXPECT_EQ(Keys(s.CurrentContext()), (Strings{"L0", "L1"})) << "layer 1 reads layer 0";
         EXPECT_EQ(Keys(s.cachedContexts[0].ctx), (Strings{"L0"}));
       },
       {},
       {},
       2},
      {"Commit writes every layer down, the top layer's events first",
       [](ContextStack& s) {
         Layers(s, 3);
         s.Commit();
       },
       {"L0", "L1", "L2"},
       {"L2", "L1", "L0"},
       0},
      {"RevertToSnapshot of 0 drops every layer for good",
       [](ContextStack& s) {
         Layers(s, 2);
         s.RevertToSnapshot(0);
         // Committing after the revert proves that nothing was left behind to be written.
         s.Commit();
       },
       {},
       {},
       0},
      {"RevertToSnapshot of 1 keeps layer 0",
       [](ContextStack& s) {
         Layers(s, 3);
         s.RevertToSnapshot(1);
         s.Commit();
       },
       {"L0"},
       {"L0"},
       0},
      {"the bound is exclusive",
       [](ContextStack& s) {
         Layers(s, 2);
         // Two layers have indexes 0 and 1, so 2 is the first index refused.
         EXPECT_EQ(PanicText([&] { s.RevertToSnapshot(2); }), "snapshot index 2 out of bound [0..2)");
         EXPECT_EQ(PanicText([&] { s.RevertToSnapshot(-1); }), "snapshot index -1 out of bound [0..2)");
         EXPECT_EQ(s.CommitToRevision(2).Text(), "snapshot index 2 out of bound [0..2)");
       },
       {},
       {},
       2},
      {"CommitToRevision of the top writes nothing back",
       [](ContextStack& s) {
         Layers(s, 2);
         // Layer 1 is the top and there is nothing above it to fold, so layer 0 must still lack
         // L1.
         EXPECT_FALSE(s.CommitToRevision(1));
         EXPECT_EQ(Keys(s.cachedContexts[0].ctx), (Strings{"L0"}));
       },
       {},
       {},
       2},
      {"CommitToRevision of 0 folds the layers above into layer 0",
       [](ContextStack& s) {
         Layers(s, 3);
         EXPECT_FALSE(s.CommitToRevision(0));
         EXPECT_EQ(Keys(s.cachedContexts[0].ctx), (Strings{"L0", "L1", "L2"}));
         // L0 was already in this layer's manager; the folded layers then add theirs from the top,
         // L2 before L1.
         EXPECT_EQ(Events(s.cachedContexts[0].ctx), (Strings{"L0", "L2", "L1"}));
       },
       {},
       {},
       1},
      {"Reset drops the layers without writing back",
       [](ContextStack& s) {
         Layers(s, 2);
         // Passing the same initial context back keeps its store and event manager, so any leaked
         // write or event would show in the final checks.
         s.Reset(s.initialCtx);
       },
       {},
       {},
       0},
      {"Commit and RevertAll on an empty stack change nothing",
       [](ContextStack& s) {
         s.Commit();
         s.RevertAll();
       },
       {},
       {},
       0},
      {"RevertAll drops the writes and the events",
       [](ContextStack& s) {
         Layers(s, 2);
         s.RevertAll();
         s.Commit();
       },
       {},
       {},
       0},
      {"a layer without its write-back",
       [](ContextStack& s) {
         Layer(s);
         // Pushed by hand because Snapshot always supplies a write-back. The context is a real
         // cache, so only the missing function can cause the failure.
         s.cachedContexts.push_back(cachedContext{s.CurrentContext().CacheContext().first, nullptr});
         Touch(s.CurrentContext(), "L1");
         Layer(s);
         // Layer 2 is written into layer 1 first, then layer 1 fails, hence index 1.
         EXPECT_EQ(s.CommitToRevision(0).Text(), "commit function at index 1 should not be nil");
         EXPECT_EQ(s.cachedContexts.size(), 3u) << "the list keeps its length";
         EXPECT_EQ(Events(s.cachedContexts[0].ctx), (Strings{"L0", "L2", "L1"}))
             << "the failing layer's events were handed down first";
         // Commit starts again from layer 2 and stops at layer 1. The initial context gets the
         // events L2 and L1, but no keys, since layer 1's cache is never written down.
         EXPECT_EQ(PanicText([&] { s.Commit(); }), "commit function at index 1 should not be nil");
       },
       {},
       {"L2", "L1"},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ContextStack s;
    // A new store for each case, so keys from one cannot appear in another.
    const auto ctx = Context{}.WithMultiStore(memstore::New());
    s.Reset(ctx);
    ASSERT_TRUE(s.initialCtx.GetEventManager()) << "a context without a manager gets one";
    c.run(s);
    EXPECT_EQ(Keys(s.initialCtx), c.keys);
    EXPECT_EQ(Events(s.initialCtx), c.events);
    EXPECT_EQ(s.cachedContexts.size(), c.layers);
    EXPECT_EQ(s.IsEmpty(), c.layers == 0);
  }
}

}  // namespace
}  // namespace zyx::chain::evm::keeper
