#include "core/consensus/vestragraph/consensus/chart/chart.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "libs/amino/json/json.h"

namespace zyx::vestragraph::consensus::chart {
namespace {

using store::testing::Addr;
using store::testing::SetOf;

constexpr int64_t kSec = 1000000000LL;
const time::Time kBase = time::FromUnix(1600000000, 0);

// Two creators (seeds 1 and 2) with events 0..12, event i of each in round
// i, each the self parent of the next and the other creator's event i - 1
// its other parent; block h (1..12) received in round h at base + h s,
// its frame holding both creators' events h; block 13 with an empty frame.
struct Chain {
  std::shared_ptr<store::InmemStore> s = errors::Must(store::NewInmemStore(log::Logger(), 10000));
  std::map<std::pair<int, int64_t>, types::WapperEventPtr> ev;  // (seed, index)

  Chain() {
    errors::Must(s->SetValidatorSet(0, SetOf({1, 2})));
    for (int64_t i = 0; i <= 12; ++i) {
      for (int seed : {1, 2}) {
        auto e = std::make_shared<types::Event>();
        e->Index = i;
        e->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(uint8_t(seed))->PubKey()->Bytes());
        if (i > 0) {
          e->Parents.Self = ev[{seed, i - 1}]->Event->Hex();
          e->Parents.Other = ev[{3 - seed, i - 1}]->Event->Hex();
        }
        e->TimeStamp = kBase.Add(i * time::kSecond + seed * time::kMillisecond);
        auto w = types::NewWapperEvent(e);
        w->Round = i;
        errors::Must(s->SetEvent(w));
        ev[{seed, i}] = w;
      }
      auto info = std::make_shared<types::RoundInfo>(types::NewRoundInfo());
      errors::Must(s->SetRound(i, info));
    }
    for (int64_t h = 1; h <= 13; ++h) {
      auto b = std::make_shared<types::Block>();
      b->Header = std::make_shared<types::Header>();
      b->Header->Height = h;
      b->Header->RoundReceived = h;
      b->Header->TimeStamp = kBase.Add(h * time::kSecond);
      errors::Must(s->SetBlock(b));
      auto f = std::make_shared<types::Frame>();
      f->Round = h;
      if (h <= 12) {
        for (int seed : {1, 2}) {
          auto fe = std::make_shared<types::FrameEvent>();
          fe->Core = ev[{seed, h}]->Event;
          f->Events.push_back(fe);
        }
      }
      errors::Must(s->SetFrame(f));
    }
  }
  std::string hex(int seed, int64_t i) { return ev[{seed, i}]->Event->Hex(); }
  int64_t time(int64_t h) const { return kBase.UnixNano() + h * kSec; }
};

std::vector<int64_t> heights(const ResultGraph& g) {
  std::vector<int64_t> out;
  for (const auto& r : g.AxisX.TopAxisX) out.push_back(r.Value);
  return out;
}

std::vector<int64_t> range(int64_t a, int64_t b) {
  std::vector<int64_t> out;
  for (int64_t i = a; i <= b; ++i) out.push_back(i);
  return out;
}

TEST(ChartTest, WindowTable) {
  Chain c;
  Graph g(c.s);
  struct Case {
    int64_t h, d;
    std::vector<int64_t> blocks;
  };
  const std::vector<Case> cases{
      {10, -3, range(6, 11)},   // block 7 first at or before the threshold
      {10, 100, range(9, 13)},  // all later blocks within: up to the newest
      {3, 2, range(2, 5)},      // a block exactly at h + d ends and is included
      {1, 1, range(1, 2)},      // forward from 1 starts at 1
      {5, 0, range(5, 13)},     // open-ended
      {0, -5, range(7, 13)},    // backward from the newest, open-ended
      {3, -10, range(1, 3)},    // nothing at or before the threshold: from the lowest
  };
  for (const auto& tc : cases) {
    auto r = g.GetInfosByHeightAndDuration(tc.h, tc.d);
    ASSERT_FALSE(r.err) << tc.h << " " << tc.d << ": " << r.err.Text();
    EXPECT_EQ(heights(r.value), tc.blocks) << tc.h << " " << tc.d;
  }
  auto bad = g.GetInfosByHeightAndDuration(0, 5);
  EXPECT_EQ(bad.err.Text(), "duration must < 0");
  // Windows that start at block 0 fail with the store's miss.
  for (auto [h, d] : std::vector<std::pair<int64_t, int64_t>>{{0, 0}, {3, -2}, {1, -1}}) {
    auto r = g.GetInfosByHeightAndDuration(h, d);
    EXPECT_TRUE(common::IsStore(r.err, common::StoreErrType::NotFound)) << h << " " << d;
  }
  // Backward from the newest given block needs block h + 1.
  EXPECT_TRUE(common::IsStore(g.GetInfosByHeightAndDuration(13, -2).err, common::StoreErrType::NotFound));
}

TEST(ChartTest, PointsRolesLinksAndAxes) {
  Chain c;
  // Round 6: creator 1 famous, creator 2 decided not famous; round 7:
  // creator 1 an undecided witness; everything else a normal event.
  auto r6 = errors::Must(c.s->GetRound(6));
  r6->AddCreatedEvent(c.hex(1, 6), true);
  r6->SetFame(c.hex(1, 6), true);
  r6->AddCreatedEvent(c.hex(2, 6), true);
  r6->SetFame(c.hex(2, 6), false);
  errors::Must(c.s->GetRound(7))->AddCreatedEvent(c.hex(1, 7), true);
  errors::Must(c.s->GetRound(8))->AddCreatedEvent(c.hex(2, 8), false);
  Graph g(c.s);
  auto r = g.GetInfosByHeightAndDuration(10, -3);
  ASSERT_FALSE(r.err) << r.err.Text();
  const auto& out = r.value;

  // Creators in descending byte order between the labels.
  std::vector<std::string> creators{Addr(1), Addr(2)};
  std::sort(creators.begin(), creators.end(), std::greater<>());
  EXPECT_EQ(out.AxisY, (std::vector<std::string>{"Round", creators[0], creators[1], "Block"}));

  ASSERT_EQ(out.Rows.size(), 2u);
  for (size_t row = 0; row < 2; ++row) {
    const auto& points = out.Rows[row];
    ASSERT_EQ(points.size(), 6u);  // indexes 6..11: start frame to end frame
    const std::string creator = points[0].Type;
    const int seed = creator == Addr(1) ? 1 : 2;
    for (size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i];
      const int64_t idx = 6 + int64_t(i);
      EXPECT_EQ(p.Index, idx);
      EXPECT_EQ(p.Round, idx);
      EXPECT_EQ(p.Desc, std::to_string(idx));
      EXPECT_EQ(p.Y, creator == creators[0] ? 1 : 2);
      EXPECT_EQ(p.ID, c.hex(seed, idx).substr(0, 4) + "-" + std::to_string(idx));
      EXPECT_EQ(p.XAsTime, c.time(idx) + seed * 1000000);
      std::string role = "Normal";
      if (idx == 6) role = seed == 1 ? "Famous1" : "Famous2";
      if (idx == 7 && seed == 1) role = "Witness";
      EXPECT_EQ(p.Role, role) << seed << " " << idx;  // a non-witness stays Normal (2, 8)
    }
  }
  // Bottom axis: each round's earliest event (creator 1's).
  ASSERT_EQ(out.AxisX.BottomAxisX.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(out.AxisX.BottomAxisX[i].Value, 6 + int64_t(i));
    EXPECT_EQ(out.AxisX.BottomAxisX[i].Time, c.time(6 + int64_t(i)) + 1000000);
  }
  // Two parents for every event after the first of the window, by time.
  EXPECT_EQ(out.Links.size(), 20u);
  for (size_t i = 1; i < out.Links.size(); ++i) EXPECT_LE(out.Links[i - 1].time, out.Links[i].time);
  const std::string target = c.hex(1, 9).substr(0, 4) + "-9";
  int into = 0;
  for (const auto& l : out.Links) {
    if (l.Target != target) continue;
    ++into;
    EXPECT_TRUE(l.Source == c.hex(1, 8).substr(0, 4) + "-8" || l.Source == c.hex(2, 8).substr(0, 4) + "-8");
  }
  EXPECT_EQ(into, 2);
  EXPECT_EQ(out.AxisX.BlockTime, c.time(10));

  // Backward from the newest: BlockTime is the newest event's time.
  auto open = g.GetInfosByHeightAndDuration(0, -5);
  ASSERT_FALSE(open.err) << open.err.Text();
  EXPECT_EQ(open.value.AxisX.BlockTime, c.time(12) + 2000000);
}

TEST(ChartTest, AnEmptyWindow) {
  Chain c;
  auto r = Graph(c.s).GetInfosByHeightAndDuration(13, 0);
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.value.AxisY, (std::vector<std::string>{"Round", "Block"}));
  EXPECT_TRUE(r.value.Rows.empty());
  EXPECT_TRUE(r.value.Links.empty());
  EXPECT_TRUE(r.value.AxisX.BottomAxisX.empty());
  EXPECT_EQ(r.value.AxisX.BlockTime, c.time(13));
}

TEST(ChartTest, HelpersAndRawMaterial) {
  EXPECT_EQ(EventID("00AB1234", 0), "00AB-0");
  EXPECT_EQ(EventID("9F3A77", 17), "9F3A-17");
  Row row;
  for (int64_t i : {3, 1, 3, 2}) {
    Point p;
    p.ID = std::to_string(i) + (row.size() == 2 ? "b" : "");
    p.Index = i;
    row.push_back(p);
  }
  auto sorted = unique_sort(row);
  ASSERT_EQ(sorted.size(), 3u);
  EXPECT_EQ(sorted[2].ID, "3");  // the first of a repeated index stays
  EXPECT_EQ(getSliceIdex({"a", "b", "b"}, "b"), 1);
  EXPECT_EQ(getSliceIdex({"a"}, "z"), -1);

  Chain c;
  auto infos = Graph(c.s).GetInfos();
  ASSERT_FALSE(infos.err) << infos.err.Text();
  EXPECT_EQ(infos.value.ParticipantEvents.size(), 2u);
  EXPECT_EQ(infos.value.ParticipantEvents.at(Addr(1)).size(), 13u);  // no root: every event
  EXPECT_EQ(infos.value.Rounds.size(), 13u);
  ASSERT_EQ(infos.value.Blocks.size(), 13u);
  EXPECT_EQ(infos.value.Blocks.front()->Height(), 1);
}

TEST(ChartTest, LongChainsAreCappedToTheNewest) {
  auto s = errors::Must(store::NewInmemStore(log::Logger(), 10000));
  for (int64_t h = 1; h <= int64_t(kMaxItems) + 5; ++h) {
    auto b = std::make_shared<types::Block>();
    b->Header = std::make_shared<types::Header>();
    b->Header->Height = h;
    errors::Must(s->SetBlock(b));
  }
  const auto blocks = Graph(s).GetBlocks();
  ASSERT_EQ(blocks.size(), kMaxItems);
  EXPECT_EQ(blocks.front()->Height(), 6);
  EXPECT_EQ(blocks.back()->Height(), int64_t(kMaxItems) + 5);
}

TEST(ChartTest, GoldenJSON) {
  ResultGraph g;
  g.AxisY = {"Round", "AB", "Block"};
  g.AxisX.BlockTime = 1600000001000000000;
  g.AxisX.TopAxisX = {{1, 1600000001000000000}};
  g.AxisX.BottomAxisX = {{0, 1600000000000000000}};
  g.Rows = {{PointWithoutHash{1600000000000000000, 1, "00AB-0", "AB", "0", 0, 0, "Famous1", 2}}};
  g.Links = {Link{"00AB-0", "00CD-1", 7}};
  amino::Codec cdc;
  auto text = amino::json::MarshalJSON(cdc, g);
  ASSERT_FALSE(text.err) << text.err.Text();
  EXPECT_EQ(text.value,
            R"({"AxisY":["Round","AB","Block"],"AxisX":{"BlockTime":"1600000001000000000",)"
            R"("TopAxisX":[{"Value":"1","Time":"1600000001000000000"}],)"
            R"("BottomAxisX":[{"Value":"0","Time":"1600000000000000000"}]},)"
            R"("Rows":[[{"XAsTime":"1600000000000000000","Y":"1","ID":"00AB-0","Type":"AB","Desc":"0",)"
            R"("Round":"0","Index":"0","Role":"Famous1","TxCount":"2"}]],)"
            R"("Links":[{"Source":"00AB-0","Target":"00CD-1"}]})");
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::chart
