#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph_test_util.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

using store::testing::Addr;
using testing::Dag;
using testing::StartsWith;
using types::testing::KeyFromSeed;

struct BadEvent {
  const char* name;
  std::function<types::WapperEventPtr(Dag&)> make;
  std::string error;    // the text, or its beginning when it ends in ": "
  int selfParent;       // -1: not a self-parent error; else its normal flag
  const char* logLine;  // the error-level line, or null for none at all
};

// Events refused by insertion: the named error, nothing stored, no
// topological number taken.
TEST(BadInput, RefusedEvents) {
  const std::vector<BadEvent> cases = {
      {"bad signature",
       [](Dag& d) {
         auto w = d.Make(3, "b0");
         errors::Must(w->Event->Sign(*KeyFromSeed(9)));
         return w;
       },
       "Invalid Event signature", -1, "Invalid Event signature"},
      {"unknown creator", [](Dag& d) { return d.Make(9, "b0"); }, "", 0, "CheckSelfParent"},
      {"duplicate", [](Dag& d) { return types::NewWapperEvent(std::make_shared<types::Event>(*d.ev.at("b0")->Event)); },
       "Self-parent  not last known ", 1, nullptr},
      {"unknown other parent",
       [](Dag& d) {
         auto w = d.Make(3);
         w->Event->Parents.Other = std::string(64, 'A');
         errors::Must(w->Event->Sign(*KeyFromSeed(3)));
         return w;
       },
       "Other-parent not known", -1, "CheckOtherParent"},
      {"undecodable creator key",
       [](Dag& d) {
         auto w = d.Make(3, "b0");
         w->Event->CreatorPubkey = types::HexBytes(std::vector<uint8_t>{1, 2, 3});
         return w;
       },
       "Invalid Event creator key: ", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dag d({1, 2, 3, 4});
    ASSERT_FALSE(d.Add("a0", 1));
    ASSERT_FALSE(d.Add("b0", 2, "a0"));
    d.log->Clear();
    auto w = c.make(d);
    const std::string hex = w->Event->Hex();
    auto err = d.g->InsertEventAndRunConsensus(w, true);
    ASSERT_TRUE(err);
    if (c.error.size() >= 2 && c.error.substr(c.error.size() - 2) == ": ") {
      EXPECT_TRUE(StartsWith(err, c.error)) << err.Text();
    } else if (c.selfParent == 1) {
      EXPECT_TRUE(StartsWith(err, c.error)) << err.Text();
    } else if (!c.error.empty()) {
      EXPECT_EQ(err.Text(), c.error);
    }
    bool normal = false;
    EXPECT_EQ(IsSelfParentError(err, &normal), c.selfParent >= 0);
    if (c.selfParent >= 0) {
      EXPECT_EQ(normal, c.selfParent == 1);
    }
    if (c.logLine) {
      EXPECT_EQ(d.log->Count("error", c.logLine), 1);
    } else if (c.selfParent == 1) {
      EXPECT_EQ(d.log->Errors(), 0);
    }
    EXPECT_EQ(d.g->TopologicalIndex(), 2);
    EXPECT_EQ(d.g->UndeterminedEvents().size(), 2u);
    if (c.selfParent != 1) {
      EXPECT_TRUE(common::IsStore(d.store->GetEvent(hex).err, common::StoreErrType::NotFound));
    }
  }
}

TEST(BadInput, ReadWireInfo) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Add("a0", 1));
  ASSERT_FALSE(d.Add("b0", 2, "a0"));
  auto wireOf = [&](uint8_t seed, int64_t self, const std::string& otherCreator, int64_t other) {
    types::WireEvent w;
    w.Event = d.Make(seed)->Event;
    w.SelfParentIndex = self;
    w.OtherParentCreatorAddr = otherCreator;
    w.OtherParentIndex = other;
    return w;
  };
  struct Case {
    const char* name;
    types::WireEvent wire;
    std::string error;
  };
  auto undecodable = wireOf(3, -1, "", -1);
  undecodable.Event = std::make_shared<types::Event>(*undecodable.Event);
  undecodable.Event->CreatorPubkey = types::HexBytes(std::vector<uint8_t>{9, 9});
  const std::vector<Case> cases = {
      {"unknown creator", wireOf(9, -1, "", -1), "Creator " + Addr(9) + " not found"},
      {"unknown other creator", wireOf(3, -1, "ABCD", 0), "Participant ABCD not found"},
      {"unknown other index", wireOf(3, -1, Addr(1), 5), "OtherParent (creator: " + Addr(1) + ", index: 5) err "},
      {"unknown self index", wireOf(2, 7, "", -1), ""},
      {"undecodable creator key", undecodable, "Invalid Event creator key: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = d.g->ReadWireInfo(c.wire);
    ASSERT_TRUE(got.err);
    if (c.error.empty()) continue;
    if (c.error.back() == ' ') {
      EXPECT_TRUE(StartsWith(got.err, c.error)) << got.err.Text();
    } else {
      EXPECT_EQ(got.err.Text(), c.error);
    }
  }
  // Both parents by index; the creator key comes from the repertoire.
  auto ok = d.g->ReadWireInfo(wireOf(2, 0, Addr(1), 0));
  ASSERT_FALSE(ok.err);
  EXPECT_EQ(ok.value->Event->SelfParent(), d.Hex("b0"));
  EXPECT_EQ(ok.value->Event->OtherParent(), d.Hex("a0"));
  EXPECT_EQ(ok.value->Round, -1);
  // Without parents the other creator is carried but not looked up.
  auto none = d.g->ReadWireInfo(wireOf(3, -1, "ABCD", -1));
  ASSERT_FALSE(none.err);
  EXPECT_TRUE(none.value->Event->OtherParent().empty());
  EXPECT_EQ(none.value->OtherParentCreatorAddr, "ABCD");
}

// The first event of a registered creator passes; with no parents it is a
// round-0 witness and has Lamport timestamp 0.
TEST(BadInput, FirstEventOfACreator) {
  Dag d({1, 2, 3, 4});
  ASSERT_FALSE(d.Add("c0", 3));
  EXPECT_EQ(d.ev.at("c0")->Round, 0);
  EXPECT_EQ(d.ev.at("c0")->LamportTimestamp, 0);
  EXPECT_TRUE(errors::Must(d.g->Witness(d.Hex("c0"))));
  EXPECT_EQ(d.ev.at("c0")->SelfParentIndex, -1);
  EXPECT_EQ(d.ev.at("c0")->OtherParentIndex, -1);
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
