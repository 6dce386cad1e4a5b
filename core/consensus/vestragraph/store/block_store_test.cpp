#include "core/consensus/vestragraph/store/block_store.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/store/record_writes_test.h"
#include "core/consensus/vestragraph/store/faildb_test.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/encoding/hex.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/util.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::store {
namespace {

using common::IsStore;
using common::StoreErrType;
using types::testing::KeyFromSeed;

// A signed event of the seed's key at a fixed time, wrapped.
types::WapperEventPtr Ev(uint8_t seed, int64_t index, int64_t topo, types::Txs txs = {}) {
  auto key = KeyFromSeed(seed);
  auto ev = types::NewEvent(std::move(txs), {}, "", "", key->PubKey()->Bytes(), index);
  ev->TimeStamp = time::FromUnix(1600000000 + index * 10 + seed);
  errors::Must(ev->Sign(*key));
  auto we = types::NewWapperEvent(ev);
  we->TopologicalIndex = topo;
  we->Round = 1;
  we->LamportTimestamp = index;
  return we;
}

types::BlockPtr Blk(int64_t height, types::Txs txs = {}) {
  return types::NewBlock(
      {}, "chain", height, 1, {}, time::FromUnix(1600000000 + height), {}, {}, {}, {}, {}, {}, std::move(txs), {});
}

std::string Addr(uint8_t seed) { return errors::Must(Ev(seed, 0, 0)->Event->CreatorAddr()); }

types::FrameEventPtr FE(const types::WapperEventPtr& we, int64_t round, int64_t lamport, bool witness) {
  return std::make_shared<types::FrameEvent>(types::FrameEvent{we->Event, round, lamport, witness});
}

class BlockStoreTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  cv_db::DBPtr db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
  BlockStore bs{db};

  cv_db::Bytes Raw(const std::string& key) { return errors::Must(db->Get(key)); }

  // Every key with its value: printable prefixes as text, hash bytes and
  // values in hexadecimal.
  std::string Dump() {
    std::string out;
    auto it = errors::Must(db->Iterator(cv_db::ByteView(), cv_db::ByteView()));
    for (; it->Valid(); it->Next()) {
      const std::string key(it->Key().str());
      size_t text = 0;
      while (text < key.size() && std::isprint(static_cast<unsigned char>(key[text]))) ++text;
      if (key.size() - text < 32) text = key.size();  // a formatted or fixed key
      out += key.substr(0, text);
      if (text < key.size())
        out += "+" + encoding::HexEncode(std::span<const uint8_t>(
                         reinterpret_cast<const uint8_t*>(key.data()) + text, key.size() - text));
      out += " = " + encoding::HexEncode(it->Value().vec()) + "\n";
    }
    return out;
  }
};

TEST_F(BlockStoreTest, KeyFormats) {
  EXPECT_EQ(NumberKey("b", 7), "b_000000007");
  EXPECT_EQ(NumberKey("t", -5), "t_-00000005");
  EXPECT_EQ(NumberKey("rd", 1234567890), "rd_1234567890");
  EXPECT_EQ(TextNumberKey("p", "AB", 3), "p_AB_000000003");
  EXPECT_EQ(TextKey("rt", "AB"), "rt_AB");
  EXPECT_EQ(HashKey("we", std::vector<uint8_t>{0, 0xFF}), std::string("we\0\xFF", 4));
}

// One of every key kind, against the stored golden.
TEST_F(BlockStoreTest, EveryKeyKindMatchesTheGolden) {
  auto e0 = Ev(1, 0, 0, types::Txs{types::Tx(std::vector<uint8_t>{1, 2})});
  auto e1 = Ev(2, 0, 1);
  bs.SetEvent(e0);
  bs.SetEvent(e1);
  bs.SetUndeterminedEvent(e0->Event->Hash().Bytes());
  auto blk = Blk(1, types::Txs{types::Tx(std::vector<uint8_t>{9})});
  bs.SetBlock(blk);
  auto round = std::make_shared<types::RoundInfo>(types::NewRoundInfo());
  round->AddCreatedEvent(e0->Event->Hex(), true);
  round->AddReceivedEvent(e1->Event->Hex());
  bs.SetRound(1, round);
  auto root = types::NewRoot();
  root->Insert(FE(e1, 0, 0, true));
  bs.SetRoot(Addr(2), root);
  auto frame = std::make_shared<types::Frame>();
  frame->Round = 2;
  frame->Validators = {types::testing::Val(*KeyFromSeed(1), 10)};
  frame->Roots[Addr(2)] = root;
  frame->Events = {FE(e0, 1, 2, false)};
  frame->ValidatorSets[0] = frame->Validators;
  bs.SetFrame(frame);
  bs.SetUndeterminedEvent(e1->Event->Hash().Bytes());
  ASSERT_FALSE(bs.SetRepertoire(types::testing::Val(*KeyFromSeed(1), 10)));

  const std::string dump = Dump();
  const std::string path =
      std::string(testsupport::SourceDir()) + "/core/consensus/vestragraph/store/testdata/keys.golden";
  if (std::getenv("ZYX_UPDATE_GOLDEN") != nullptr) std::ofstream(path) << dump;
  EXPECT_EQ(dump, testsupport::ReadTestdata("core/consensus/vestragraph/store", "keys.golden"));

  // And every record reads back.
  auto got = bs.GetEvent(e0->Event->Hash().Bytes());
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value->Event->Hash(), e0->Event->Hash());
  EXPECT_EQ(got.value->TopologicalIndex, 0);
  EXPECT_EQ(errors::Must(bs.GetBlock(1))->Hash(), blk->Hash());
  EXPECT_EQ(errors::Must(bs.GetBlock(1))->Body, blk->Body);
  EXPECT_EQ(errors::Must(bs.GetBlockByHash(blk->Hash().Bytes()))->Height(), 1);
  EXPECT_EQ(errors::Must(bs.GetBlockMeta(1)).NumTxs, 1);
  EXPECT_EQ(errors::Must(bs.LastBlockHeight()), 1);
  EXPECT_EQ(errors::Must(bs.LastRound()), 1);
  EXPECT_EQ(errors::Must(bs.GetRound(1))->Witnesses(), round->Witnesses());
  auto f = errors::Must(bs.GetFrame(2));
  ASSERT_EQ(f->Events.size(), 1u);
  EXPECT_EQ(f->Events[0]->LamportTimestamp, 2);
  EXPECT_EQ(f->Hash(), frame->Hash());
  EXPECT_EQ(errors::Must(bs.GetRootByRound(Addr(2), 2))->Events.size(), 1u);
  EXPECT_EQ(errors::Must(bs.GetRoot(Addr(2)))->Events[0]->Core->Hash(), e1->Event->Hash());
  // The frame took e0 off the list; e1 came on after it.
  auto undetermined = errors::Must(bs.UndeterminedEvents());
  ASSERT_EQ(undetermined.size(), 1u);
  EXPECT_EQ(undetermined[0]->Event->Hash(), e1->Event->Hash());
  EXPECT_EQ(errors::Must(bs.GetRepertoire()).size(), 1u);
  EXPECT_EQ(bs.GetHistoryValidatorSet().size(), 1u);
}

TEST_F(BlockStoreTest, FirstSightDecidesWhatIsWrittenAgain) {
  auto first = Ev(1, 0, 5);
  bs.SetEvent(first);
  auto again = types::NewWapperEvent(first->Event);
  again->TopologicalIndex = 9;
  again->Round = 4;
  bs.SetEvent(again);
  EXPECT_EQ(errors::Must(bs.GetEvent(first->Event->Hash().Bytes()))->Round, 4);  // "we" rewritten
  EXPECT_EQ(errors::Must(bs.TopologicalEvents(5, 1)).size(), 1u);                // "t" as first written
  EXPECT_TRUE(errors::Must(bs.TopologicalEvents(9, 1)).empty());
  EXPECT_TRUE(errors::Must(bs.TopologicalEvents(0, 0)).empty());

  auto b5 = Blk(5, types::Txs{types::Tx(std::vector<uint8_t>{1})});
  bs.SetBlock(b5);
  auto other = Blk(5, types::Txs{types::Tx(std::vector<uint8_t>{2})});
  other->Header->RoundReceived = 8;
  bs.SetBlock(other);
  auto got = errors::Must(bs.GetBlock(5));
  EXPECT_EQ(got->RoundReceived(), 8);  // header rewritten
  EXPECT_EQ(got->Body, b5->Body);      // body as first written
  EXPECT_EQ(errors::Must(bs.GetBlockByHash(b5->Hash().Bytes()))->Height(), 5);
  EXPECT_TRUE(IsStore(bs.GetBlockByHash(other->Hash().Bytes()).err, StoreErrType::NotFound));

  bs.SetBlock(Blk(3));  // below the latest: the latest stays
  EXPECT_EQ(errors::Must(bs.LastBlockHeight()), 5);
  bs.SetRound(7, std::make_shared<types::RoundInfo>());
  bs.SetRound(2, std::make_shared<types::RoundInfo>());
  EXPECT_EQ(errors::Must(bs.LastRound()), 2);
}

TEST_F(BlockStoreTest, MissesAreNotFoundWithTheirDataTypes) {
  const std::vector<uint8_t> h(32, 0xAB);
  const std::string hex(64, 'A');
  std::string abHex;
  for (int i = 0; i < 32; ++i) abHex += "AB";
  struct Case {
    errors::Error err;
    std::string text;
  };
  const std::vector<Case> cases = {
      {bs.GetEvent(h).err, "GetWapperEvent, " + abHex + ", Not Found"},
      {bs.GetBlock(4).err, "GetBlock, 4, Not Found"},
      {bs.GetBlockByHash(h).err, "GetBlockByHash, " + abHex + ", Not Found"},
      {bs.GetBlockMeta(4).err, "GetLatestIndex, , Not Found"},
      {bs.LastBlockHeight().err, "GetLatestIndex, , Not Found"},
      {bs.LastRound().err, "GetLatestIndex, , Not Found"},
      {bs.GetRound(3).err, "DbGetRound, round 3, Not Found"},
      {bs.GetFrame(3).err, "DbGetFrame, 3, Not Found"},
      {bs.GetValidatorSet(3).err, "GetPeerSet, 3, Not Found"},
      {bs.ParticipantEvent("AB", 2).err, "DbParticipantEvent, participant addr AB index 2, Not Found"},
      {bs.GetRepertoire().err, "GetRepertoire, , Not Found"},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(IsStore(c.err, StoreErrType::NotFound)) << c.text;
    EXPECT_EQ(c.err.Text(), c.text);
  }
  EXPECT_FALSE(bs.GetRoot("nobody").err);
  EXPECT_TRUE(errors::Must(bs.GetRoot("nobody"))->Events.empty());
  EXPECT_TRUE(errors::Must(bs.UndeterminedEvents()).empty());

  // A "we" without its "e": the event part is missing.
  errors::Must(db->Set(HashKey("we", h), Ev(1, 0, 0)->MarshalExceptEvent()));
  EXPECT_EQ(bs.GetEvent(h).err.Text(), "GetEvent, " + abHex + ", Not Found");
  // A stored value that does not decode is fatal, never a miss.
  errors::Must(db->Set(NumberKey("b", 4), std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_THROW((void)bs.GetBlock(4), errors::Panic);
  errors::Must(db->Set(std::string("latestHeightKey"), std::string("x")));
  EXPECT_EQ(testsupport::PanicText([&] { static_cast<void>(bs.LastBlockHeight()); }),
            "failed to extract height from x ,err strconv.ParseInt: parsing \"x\": invalid syntax");
}

TEST_F(BlockStoreTest, ParticipantWalksStopAtTheFirstGap) {
  const std::string a = Addr(1);
  for (int64_t i : {1, 2, 3, 5}) bs.SetEvent(Ev(1, i, i));
  auto hexOf = [&](int64_t i) { return Ev(1, i, i)->Event->Hex(); };
  EXPECT_EQ(errors::Must(bs.ParticipantEvent(a, 2)), hexOf(2));
  EXPECT_EQ(errors::Must(bs.ParticipantEvents(a, 0)), (std::vector<std::string>{hexOf(1), hexOf(2), hexOf(3)}));
  EXPECT_EQ(errors::Must(bs.ParticipantEventsWithEnd(a, 1, 2)), std::vector<std::string>{hexOf(2)});
  // An end at or below skip does not shorten the walk.
  EXPECT_EQ(errors::Must(bs.ParticipantEventsWithEnd(a, 1, 1)), (std::vector<std::string>{hexOf(2), hexOf(3)}));
  EXPECT_TRUE(errors::Must(bs.ParticipantEvents("nobody", 0)).empty());
}

TEST_F(BlockStoreTest, UndeterminedListAndRepertoire) {
  auto e1 = Ev(1, 0, 0), e2 = Ev(2, 0, 1);
  bs.RemoveUndeterminedEvents({e1});  // no list: nothing written
  EXPECT_TRUE(Raw("undeterminedEventsKey").IsAbsent());
  EXPECT_EQ(Dump(), "");
  bs.SetEvent(e1);
  bs.SetEvent(e2);
  for (const auto& e : {e1, e2, e1}) bs.SetUndeterminedEvent(e->Event->Hash().Bytes());
  ASSERT_EQ(errors::Must(bs.UndeterminedEvents()).size(), 3u);
  const auto before = Raw("undeterminedEventsKey");
  bs.RemoveUndeterminedEvents({Ev(3, 0, 9)});  // not listed: rewritten unchanged
  EXPECT_EQ(Raw("undeterminedEventsKey"), before);
  bs.RemoveUndeterminedEvents({e1});  // every occurrence goes
  auto left = errors::Must(bs.UndeterminedEvents());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->Event->Hash(), e2->Event->Hash());

  auto v1 = types::testing::Val(*KeyFromSeed(1), 10), v2 = types::testing::Val(*KeyFromSeed(2), 5);
  EXPECT_FALSE(bs.SetRepertoire(v1));
  EXPECT_FALSE(bs.SetRepertoire(v1));  // listed once
  EXPECT_FALSE(bs.SetRepertoire(v2));
  EXPECT_EQ(Raw("validatorKey").str(), v1->Address.String() + "_" + v2->Address.String());
  EXPECT_EQ(errors::Must(bs.GetRepertoire()).at(v2->Address.String())->VotingPower, 5);
  errors::Must(db->Delete(TextKey("r", v1->Address.String())));
  EXPECT_EQ(bs.GetRepertoire().err.Text(), "GetRepertoire, " + v1->Address.String() + ", Not Found");
}

// A frame event whose three numbers are all zero encodes to nothing: it is
// stored as an empty value, which reads as absent.
TEST_F(BlockStoreTest, AnAllZeroFrameEventReadsAsAbsent) {
  auto e = Ev(1, 0, 0);
  auto root = types::NewRoot();
  root->Insert(FE(e, 0, 0, false));
  bs.SetRoot("A", root);
  auto got = bs.GetRoot("A");
  EXPECT_TRUE(IsStore(got.err, StoreErrType::NotFound));
  EXPECT_EQ(got.err.Text(), "DbGetFrameEvent, " + e->Event->Hex() + ", Not Found");
  // A second store counts as a first sight again; the event itself is kept.
  bs.SetRoot("A", root);
  EXPECT_TRUE(Raw(HashKey("e", e->Event->Hash().Bytes())).IsPresent());
}

TEST_F(BlockStoreTest, HistoryWalksOnlyTheValidatorSets) {
  bs.SetEvent(Ev(1, 0, 0));  // "we" keys sort after "vs_"
  for (int64_t r : {0, 4, 12}) {
    bs.SetValidatorSet(r, types::NewValidatorSet({types::testing::Val(*KeyFromSeed(uint8_t(r + 1)), 10)}));
  }
  auto all = bs.GetHistoryValidatorSet();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all.begin()->first, 0);
  EXPECT_EQ(all.rbegin()->first, 12);
  EXPECT_EQ(all.at(4)->Validators[0]->Address, types::testing::Val(*KeyFromSeed(5), 10)->Address);
}

// Each insertion sets first descendants on many stored ancestors: those go
// under keys of their own, and the events read back as the whole record
// would, from a store written before those keys (whole records only) too.
TEST_F(BlockStoreTest, FirstDescendantsWrittenAloneReadBackAsTheWholeRecord) {
  auto ev = Ev(1, 0, 0);
  const auto h = ev->Event->Hash().Bytes();
  const std::string self = Addr(1), a = Addr(2), b = Addr(3), c = Addr(4);
  ev->FirstDescendants[self] = {ev->Event->Hex(), 0};
  ev->FirstDescendants[a] = {"AA", 3};
  // The store as written before: the whole record, descendants inside.
  errors::Must(db->Set(HashKey("we", h), ev->MarshalExceptEvent()));
  errors::Must(db->Set(HashKey("e", h), types::CdcEncode(*ev->Event)));
  const auto readBack = [&] { return errors::Must(bs.GetEvent(h))->MarshalExceptEvent(); };
  EXPECT_EQ(readBack(), ev->MarshalExceptEvent());

  const std::string wholeBefore(Raw(HashKey("we", h)).str());
  ev->FirstDescendants[b] = {"BB", 7};
  ev->FirstDescendants[c] = {"CC", 1};
  bs.SetFirstDescendants(ev, {b, c});
  EXPECT_EQ(std::string(Raw(HashKey("we", h)).str()), wholeBefore);  // the record untouched
  EXPECT_TRUE(Raw(HashKey("wd", h) + b).IsPresent());
  EXPECT_EQ(readBack(), ev->MarshalExceptEvent());

  // A whole write (an earlier descendant kept from a record held before a
  // reset, a new round) leaves nothing of the separate entries.
  ev->FirstDescendants[b] = {"B0", 2};
  ev->Round = 5;
  bs.SetEvent(ev);
  EXPECT_TRUE(Raw(HashKey("wd", h) + b).IsAbsent());
  EXPECT_TRUE(Raw(HashKey("wd", h) + c).IsAbsent());
  EXPECT_EQ(readBack(), ev->MarshalExceptEvent());

  // Written alone and then again: the latest value.
  ev->FirstDescendants[c] = {"C2", 9};
  bs.SetFirstDescendants(ev, {c});
  ev->FirstDescendants[c] = {"C3", 4};
  bs.SetFirstDescendants(ev, {c});
  EXPECT_EQ(readBack(), ev->MarshalExceptEvent());

  // An event the store does not hold yet is written whole, with its entries.
  auto fresh = Ev(2, 0, 1);
  fresh->FirstDescendants[a] = {fresh->Event->Hex(), 0};
  bs.SetFirstDescendants(fresh, {a});
  auto got = bs.GetEvent(fresh->Event->Hash().Bytes());
  ASSERT_FALSE(got.err);
  EXPECT_EQ(got.value->MarshalExceptEvent(), fresh->MarshalExceptEvent());
  EXPECT_EQ(errors::Must(bs.ParticipantEvent(Addr(2), 0)), fresh->Event->Hex());

  // After a restart the same.
  static_cast<void>(db->Close());
  BlockStore again(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
  EXPECT_EQ(errors::Must(again.GetEvent(h))->MarshalExceptEvent(), ev->MarshalExceptEvent());
}

// Held flushes with first descendants written alone against every write
// whole at once (the plain form): seeded steps over a few events, each step
// one of a new event, a new first descendant, an earlier one with a whole
// write, a new round, a flush; after every flush and at the end both
// stores read every event alike, and alike after a restart. The held
// store remembers nothing, a few or all of the latest events' records and
// whether they have entries of their own (the rest asked of the disk).
// 400 steps a seed, three seeds (well under a second).
TEST(BlockStoreFirstDescendants, HeldWritesReadAsWholeWritesOnSeededSteps) {
  for (const size_t known : {size_t{0}, size_t{3}, consensus::store::StoredRecords::kKeep})
    for (const uint32_t seed : {1u, 7u, 2024u}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << ", records known " << known);
      std::mt19937 rng(seed);
      testsupport::TempDir heldDir, plainDir;
      auto heldBs = std::make_shared<BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", heldDir.path())), known);
      auto plainBs = std::make_shared<BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", plainDir.path())));
      auto held = errors::Must(consensus::store::NewDataStore(3, heldBs, false, log::Logger()));
      auto plain = errors::Must(consensus::store::NewDataStore(3, plainBs, false, log::Logger()));
      plain->SetWriteThrough(true);
      std::vector<types::ValidatorPtr> vals;
      for (uint8_t v = 1; v <= 4; ++v) vals.push_back(types::testing::Val(*KeyFromSeed(v), 10));
      ASSERT_FALSE(held->SetValidatorSet(0, types::NewValidatorSet(vals)));
      ASSERT_FALSE(plain->SetValidatorSet(0, types::NewValidatorSet(vals)));
      held->HoldFlushes(true);
      // Two copies of each event, one per store, changed alike.
      std::vector<std::pair<types::WapperEventPtr, types::WapperEventPtr>> evs;
      const auto copy = [](const types::WapperEventPtr& e) { return std::make_shared<types::WapperEvent>(*e); };
      const auto compare = [&] {
        for (const auto& [x, y] : evs) {
          const auto h = x->Event->Hash().Bytes();
          auto a = heldBs->GetEvent(h), b = plainBs->GetEvent(h);
          ASSERT_FALSE(a.err);
          ASSERT_FALSE(b.err);
          EXPECT_EQ(a.value->MarshalExceptEvent(), b.value->MarshalExceptEvent());
          EXPECT_EQ(a.value->MarshalExceptEvent(), y->MarshalExceptEvent());
        }
      };
      for (int step = 0; step < 250; ++step) {
        const int op = evs.empty() ? 0 : static_cast<int>(rng() % 6);
        if (op == 0 && evs.size() < 12) {
          auto e = Ev(static_cast<uint8_t>(1 + evs.size() % 4), static_cast<int64_t>(evs.size() / 4),
                      static_cast<int64_t>(evs.size()));
          e->FirstDescendants[errors::Must(e->Event->CreatorAddr())] = {e->Event->Hex(), e->Event->Index};
          evs.push_back({e, copy(e)});
          ASSERT_FALSE(held->SetEvent(evs.back().first));
          ASSERT_FALSE(plain->SetEvent(evs.back().second));
          continue;
        }
        if (evs.empty()) continue;
        auto& [x, y] = evs[rng() % evs.size()];
        const std::string creator = Addr(static_cast<uint8_t>(1 + rng() % 6));
        const types::EventCoordinates to{"D" + std::to_string(rng() % 100), static_cast<int64_t>(rng() % 50)};
        if (op <= 2) {
          x->FirstDescendants[creator] = to;
          y->FirstDescendants[creator] = to;
          ASSERT_FALSE(held->SetFirstDescendant(x, creator));
          ASSERT_FALSE(plain->SetFirstDescendant(y, creator));
        } else if (op == 3) {
          x->FirstDescendants[creator] = to;
          y->FirstDescendants[creator] = to;
          x->Round = y->Round = static_cast<int64_t>(rng() % 9);
          ASSERT_FALSE(held->SetEvent(x));
          ASSERT_FALSE(plain->SetEvent(y));
        } else if (op == 4) {
          x->RoundReceived = y->RoundReceived = static_cast<int64_t>(rng() % 9);
          ASSERT_FALSE(held->SetEvent(x));
          ASSERT_FALSE(plain->SetEvent(y));
        } else {
          held->HoldFlushes(false);
          compare();
          held->HoldFlushes(true);
        }
      }
      held->HoldFlushes(false);
      compare();
      // The held store's memory reads the same as its disk.
      for (const auto& [x, y] : evs) {
        auto m = held->GetEvent(x->Event->Hex());
        ASSERT_FALSE(m.err);
        EXPECT_EQ(m.value->MarshalExceptEvent(), y->MarshalExceptEvent());
      }
      ASSERT_FALSE(heldBs->Close());
      heldBs = std::make_shared<BlockStore>(errors::Must(cv_db::NewLvlDB("blockstore", heldDir.path())));
      for (const auto& [x, y] : evs) {
        EXPECT_EQ(
            errors::Must(heldBs->GetEvent(x->Event->Hash().Bytes()))->MarshalExceptEvent(), y->MarshalExceptEvent());
      }
    }
}

// The first-descendant keys the store leaves on disk, against the plain
// account of them: a key for each creator set alone since the event's last
// whole write, none for the rest. Seeded writes one at a time and in
// batches of several records, over 24 events and 8 creators whose entries
// change value, with the store opened again over the same database halfway
// (it asks the disk then), with nothing, a few or all of the latest
// events remembered, and every record read back as
// written. 400 steps, well under a second.
TEST(BlockStoreFirstDescendants, KeysOnDiskAreThoseSetSinceTheLastWholeWrite) {
  for (const size_t known : {size_t{0}, size_t{3}, consensus::store::StoredRecords::kKeep}) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", records known " + std::to_string(known));
    std::mt19937 rng(seed);
    testsupport::TempDir dir;
    auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
    auto bs = std::make_shared<BlockStore>(db, known);
    std::vector<types::WapperEventPtr> records;
    for (int c = 0; c < 4; ++c) {
      for (int i = 0; i < 6; ++i) {
        records.push_back(Ev(static_cast<uint8_t>(c + 1), i, static_cast<int64_t>(records.size())));
        bs->SetEvent(records.back());
      }
    }
    const auto name = [](const types::WapperEventPtr& e) {
      const auto h = e->Event->Hash().Bytes();
      return std::string(reinterpret_cast<const char*>(h.data()), h.size());
    };
    std::map<std::string, std::set<std::string>> want;  // raw hash -> creators with a key
    const auto onDisk = [&] {
      std::map<std::string, std::set<std::string>> got;
      auto it = errors::Must(cv_db::IteratePrefix(*db, std::string_view("wd")));
      for (; it->Valid(); it->Next()) {
        const std::string k(it->Key().str());
        got[k.substr(2, 32)].insert(k.substr(34));
      }
      return got;
    };
    for (int step = 0; step < 400; ++step) {
      if (step == 200) {
        bs.reset();
        bs = std::make_shared<BlockStore>(db, known);
      }
      std::vector<consensus::store::RecordWrite> batch;
      std::set<size_t> inBatch;
      const int writes = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 5) : 1;
      for (int k = 0; k < writes; ++k) {
        const size_t r = rng() % records.size();
        if (!inBatch.insert(r).second) continue;  // a batch holds each record once
        auto& ev = records[r];
        std::vector<std::string> creators;
        for (int n = 0, many = 1 + static_cast<int>(rng() % 3); n < many; ++n) {
          const std::string c = Addr(static_cast<uint8_t>(1 + rng() % 8));
          ev->FirstDescendants[c] = {records[rng() % records.size()]->Event->Hex(), static_cast<int64_t>(rng() % 50)};
          if (std::find(creators.begin(), creators.end(), c) == creators.end()) creators.push_back(c);
        }
        const bool whole = rng() % 4 == 0;
        if (whole) {
          want.erase(name(ev));
        } else {
          want[name(ev)].insert(creators.begin(), creators.end());
        }
        batch.push_back({ev, 0, nullptr, {}, whole ? std::vector<std::string>{} : creators});
      }
      if (batch.size() == 1 && rng() % 2 == 0) {
        if (batch[0].firstDescendants.empty()) {
          bs->SetEvent(batch[0].event);
        } else {
          bs->SetFirstDescendants(batch[0].event, batch[0].firstDescendants);
        }
      } else {
        bs->SetRecords(batch);
      }
      ASSERT_EQ(onDisk(), want) << "step " << step;
    }
    for (const auto& r : records) {
      auto got = bs->GetEvent(r->Event->Hash().Bytes());
      ASSERT_FALSE(got.err) << got.err.Text();
      EXPECT_EQ(got.value->MarshalExceptEvent(), r->MarshalExceptEvent());
    }
  }
}

// The records the store remembers (on disk, and which first-descendant keys
// each has) change no byte it writes: the same seeded writes leave its
// database as they leave one of a store that asks the disk every time.
TEST(BlockStoreFirstDescendants, RememberedRecordsWriteAsTheDiskAskedEveryTime) {
  consensus::store::testing::CheckRememberedWritesOnSeededSteps([](cv_db::DBPtr db, size_t keep) {
    return std::make_shared<BlockStore>(std::move(db), keep);
  });
}

// A whole write that never lands leaves the event's separate entries where
// they were, and a later batch that does land must not forget them: the
// record reads back as the disk holds it, entries included.
TEST(BlockStoreFirstDescendants, AFailedWholeWriteLeavesTheEntriesKnown) {
  testsupport::TempDir dir;
  auto gate = std::make_shared<testing_support::FailAfterWritesDB>(
      errors::Must(cv_db::NewLvlDB("blockstore", dir.path())), 1000);
  BlockStore bs(gate);
  auto ev = Ev(1, 0, 0);
  auto other = Ev(2, 0, 1);
  bs.SetEvent(ev);
  bs.SetEvent(other);
  const std::string c = Addr(3);
  ev->FirstDescendants[c] = {other->Event->Hex(), 0};
  bs.SetFirstDescendants(ev, {c});
  const auto landed = ev->MarshalExceptEvent();

  auto changed = std::make_shared<types::WapperEvent>(*ev);
  changed->Round = 4;
  gate->AllowMore(0);
  EXPECT_THROW(bs.SetEvent(changed), errors::Panic);
  gate->AllowMore(1000);
  bs.SetEvent(other);  // a batch that lands

  auto got = bs.GetEvent(ev->Event->Hash().Bytes());
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value->MarshalExceptEvent(), landed);
}

// The undetermined list, one key per entry, against a plain list: seeded
// steps of additions (one alone or several in one batch, repeats too),
// removals (one or more events, listed or not, as a frame's), restarts; the
// store begins as one written before, with the list under one key, or
// empty. After every step the list reads as the plain one, in its order.
// 300 steps a seed with about a dozen restarts, four seeds (a few seconds).
TEST(BlockStoreUndetermined, ReadsAsThePlainListOnSeededSteps) {
  using Hashes = std::vector<std::vector<uint8_t>>;
  std::vector<types::WapperEventPtr> pool;
  for (int i = 0; i < 10; ++i) pool.push_back(Ev(static_cast<uint8_t>(1 + i % 4), i / 4, i));
  for (const uint32_t seed : {1u, 5u, 77u, 2026u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    testsupport::TempDir dir;
    auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
    auto bs = std::make_unique<BlockStore>(db);
    for (const auto& e : pool) bs->SetEvent(e);
    Hashes plain;
    if (seed % 2 == 1) {
      // As a store written before left it: the whole list under one key.
      for (int i = 0; i < 6; ++i) plain.push_back(pool[rng() % pool.size()]->Event->Hash().Bytes());
      errors::Must(db->Set(std::string("undeterminedEventsKey"), types::CdcEncode(plain)));
    }
    const auto pick = [&] { return pool[rng() % pool.size()]; };
    for (int step = 0; step < 300; ++step) {
      const int op = static_cast<int>(rng() % 25);
      if (op <= 9) {
        auto e = pick();
        bs->SetUndeterminedEvent(e->Event->Hash().Bytes());
        plain.push_back(e->Event->Hash().Bytes());
      } else if (op <= 14) {
        std::vector<consensus::store::RecordWrite> writes;
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; --k) {
          auto e = pick();
          consensus::store::RecordWrite w;
          w.undetermined = e->Event->Hash().Bytes();
          writes.push_back(w);
          plain.push_back(w.undetermined);
        }
        bs->SetRecords(writes);
      } else if (op <= 23) {
        std::vector<types::WapperEventPtr> gone;
        for (int k = 1 + static_cast<int>(rng() % 2); k > 0; --k) gone.push_back(pick());
        bs->RemoveUndeterminedEvents(gone);
        Hashes remove;
        for (const auto& e : gone) remove.push_back(e->Event->Hash().Bytes());
        plain = delItems(plain, remove);
      } else {
        bs.reset();
        ASSERT_FALSE(db->Close());
        db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
        bs = std::make_unique<BlockStore>(db);
      }
      Hashes got;
      for (const auto& e : errors::Must(bs->UndeterminedEvents())) got.push_back(e->Event->Hash().Bytes());
      ASSERT_EQ(got, plain) << "step " << step << " op " << op;
    }
    // Moved at the first change: the one key is gone.
    EXPECT_TRUE(errors::Must(db->Get(std::string("undeterminedEventsKey"))).IsAbsent());
  }
}

// Rounds, one key per entry, against the plain record: seeded steps that
// add created events (witnesses or not), set fame, append received events,
// set the flags, replace a round by a smaller one (as a reset to a frame
// rewrites the rounds above it), write one round alone or several in one
// batch with events beside them, and restart. The store begins empty or as
// one written before, with every round whole under one key. After every
// step each round reads as the plain record, from this store and from a
// fresh one over the same database. 250 steps a seed, four seeds (about
// three seconds).
TEST(BlockStoreRounds, ReadAsThePlainRecordsOnSeededSteps) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(Ev(static_cast<uint8_t>(1 + i % 4), i / 4, i)->Event->Hex());
  for (const uint32_t seed : {3u, 8u, 41u, 1999u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    testsupport::TempDir dir;
    auto db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
    auto bs = std::make_unique<BlockStore>(db);
    std::map<int64_t, types::RoundInfo> plain;
    const auto pickId = [&] { return ids[rng() % ids.size()]; };
    if (seed % 2 == 1) {
      // As a store written before left them: each round whole.
      for (int64_t r = 0; r < 4; ++r) {
        auto& info = plain[r];
        for (int k = 0; k < 5; ++k) info.AddCreatedEvent(pickId(), rng() % 2 == 0);
        info.SetFame(pickId(), rng() % 2 == 0);
        info.AddReceivedEvent(pickId());
        info.Decided = r == 0;
        errors::Must(db->Set(NumberKey("rd", r), info.Marshal()));
      }
    }
    for (int step = 0; step < 250; ++step) {
      const int op = static_cast<int>(rng() % 20);
      const int64_t round = static_cast<int64_t>(rng() % 6);
      if (op == 19) {
        bs.reset();
        ASSERT_FALSE(db->Close());
        db = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
        bs = std::make_unique<BlockStore>(db);
      } else {
        std::vector<int64_t> changed{round};
        if (op >= 15) changed.push_back((round + 1 + static_cast<int64_t>(rng() % 5)) % 6);
        for (int64_t r : changed) {
          auto& info = plain[r];
          switch (rng() % 6) {
            case 0: info.AddCreatedEvent(pickId(), rng() % 2 == 0); break;
            case 1: info.SetFame(pickId(), rng() % 2 == 0); break;
            case 2: info.AddReceivedEvent(pickId()); break;
            case 3: info.Queued = !info.Queued; break;
            case 4: info.Decided = !info.Decided; break;
            default: {
              types::RoundInfo smaller;
              if (!info.CreatedEvents.empty()) smaller.CreatedEvents.insert(*info.CreatedEvents.begin());
              if (rng() % 2 == 0) smaller.AddReceivedEvent(pickId());
              info = smaller;
            }
          }
        }
        if (op < 10) {
          bs->SetRound(round, std::make_shared<types::RoundInfo>(plain[round]));
        } else {
          std::vector<consensus::store::RecordWrite> writes;
          for (int64_t r : changed) {
            consensus::store::RecordWrite w;
            w.round = r;
            w.info = std::make_shared<types::RoundInfo>(plain[r]);
            writes.push_back(w);
          }
          consensus::store::RecordWrite ev;
          ev.event = Ev(1, step, step);
          writes.insert(writes.begin() + static_cast<std::ptrdiff_t>(rng() % (writes.size() + 1)), ev);
          bs->SetRecords(writes);
        }
      }
      BlockStore fresh(db);
      for (const auto& [r, want] : plain) {
        for (BlockStore* reader : {bs.get(), &fresh}) {
          auto got = reader->GetRound(r);
          ASSERT_FALSE(got.err) << "step " << step << " round " << r << ": " << got.err;
          ASSERT_EQ(got.value->Marshal(), want.Marshal()) << "step " << step << " round " << r << " op " << op;
        }
      }
    }
    // Each old record moved to entries at its first change.
    for (const auto& [r, info] : plain) {
      EXPECT_TRUE(errors::Must(db->Get(NumberKey("rd", r))).IsAbsent()) << "round " << r;
    }
    EXPECT_TRUE(IsStore(bs->GetRound(7).err, StoreErrType::NotFound));
  }
}

// A change to a round of hundreds of events writes the entries it changed,
// not the record.
TEST_F(BlockStoreTest, ARoundChangeWritesTheChangedEntriesOnly) {
  auto info = std::make_shared<types::RoundInfo>();
  for (int i = 0; i < 300; ++i)
    info->AddCreatedEvent(Ev(static_cast<uint8_t>(1 + i % 30), i / 30, i)->Event->Hex(), i % 7 == 0);
  bs.SetRound(4, info);
  const std::string before = Dump();
  const std::string added = Ev(31, 0, 400)->Event->Hex();
  info->AddCreatedEvent(added, true);
  info->SetFame(info->Witnesses().front(), true);
  bs.SetRound(4, info);
  const std::string after = Dump();
  // Two entries (the new event, the fame) more or changed; nothing else.
  std::vector<std::string> b, a, diff;
  for (size_t at = 0, next; at < before.size(); at = next + 1)
    b.push_back(before.substr(at, (next = before.find('\n', at)) - at));
  for (size_t at = 0, next; at < after.size(); at = next + 1)
    a.push_back(after.substr(at, (next = after.find('\n', at)) - at));
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(diff));
  ASSERT_EQ(diff.size(), 2u);
  EXPECT_TRUE(std::any_of(diff.begin(), diff.end(), [&](const auto& l) { return l.find(added) != std::string::npos; }));
  EXPECT_EQ(errors::Must(bs.GetRound(4))->Marshal(), info->Marshal());
}

// A frame takes its events off the list in the batch that stores it, also
// off a list a store written before kept under one key.
TEST_F(BlockStoreTest, AFrameTakesItsEventsOffAnOldList) {
  auto e0 = Ev(1, 0, 0), e1 = Ev(2, 0, 1), e2 = Ev(3, 0, 2);
  for (const auto& e : {e0, e1, e2}) bs.SetEvent(e);
  const std::vector<std::vector<uint8_t>> old{
      e0->Event->Hash().Bytes(), e1->Event->Hash().Bytes(), e0->Event->Hash().Bytes(), e2->Event->Hash().Bytes()};
  errors::Must(db->Set(std::string("undeterminedEventsKey"), types::CdcEncode(old)));
  auto frame = std::make_shared<types::Frame>();
  frame->Round = 3;
  frame->Events = {FE(e0, 1, 0, true), FE(e2, 1, 2, false)};
  bs.SetFrame(frame);
  auto left = errors::Must(bs.UndeterminedEvents());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]->Event->Hash(), e1->Event->Hash());
  EXPECT_TRUE(Raw("undeterminedEventsKey").IsAbsent());
  bs.SetUndeterminedEvent(e2->Event->Hash().Bytes());
  BlockStore again(db);
  left = errors::Must(again.UndeterminedEvents());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]->Event->Hash(), e1->Event->Hash());
  EXPECT_EQ(left[1]->Event->Hash(), e2->Event->Hash());
}

// The writes of a first sight land together: whichever write the disk
// refuses, a restart reads every event and block whole or not at all.
TEST(BlockStoreCrash, ARestartReadsEveryRecordWholeOrNotAtAll) {
  const auto e0 = Ev(1, 0, 0), e1 = Ev(1, 1, 1);
  const auto blk = Blk(1, types::Txs{types::Tx(std::vector<uint8_t>{4})});
  auto fe = FE(Ev(2, 0, 2), 1, 3, true);
  for (int allowed = 0; allowed < 6; ++allowed) {
    testsupport::TempDir dir;
    {
      auto disk = errors::Must(cv_db::NewLvlDB("blockstore", dir.path()));
      BlockStore bs(std::make_shared<testing_support::FailAfterWritesDB>(disk, allowed));
      try {
        bs.SetEvent(e0);
        bs.SetEvent(e1);
        bs.SetBlock(blk);
        auto root = types::NewRoot();
        root->Insert(fe);
        bs.SetRoot("A", root);
        bs.SetEvent(e0);
      } catch (const errors::Panic& p) {
        EXPECT_EQ(std::string(p.what()), "disk gone");
      }
      static_cast<void>(disk->Close());
    }
    BlockStore bs(errors::Must(cv_db::NewLvlDB("blockstore", dir.path())));
    for (const auto& e : {e0, e1}) {
      auto got = bs.GetEvent(e->Event->Hash().Bytes());
      auto byIndex = bs.ParticipantEvent(Addr(1), e->Event->Index);
      auto topo = errors::Must(bs.TopologicalEvents(e->TopologicalIndex, 1));
      if (got.err) {
        EXPECT_EQ(got.err.Text().rfind("GetWapperEvent", 0), 0u) << allowed;
        EXPECT_TRUE(byIndex.err) << allowed;
      } else {
        EXPECT_FALSE(byIndex.err) << allowed;
        EXPECT_EQ(topo.size(), 1u) << allowed;
      }
    }
    auto b = bs.GetBlock(1);
    if (b.err) {
      EXPECT_TRUE(bs.LastBlockHeight().err) << allowed;
      EXPECT_TRUE(bs.GetBlockMeta(1).err) << allowed;
    } else {
      EXPECT_EQ(b.value->Body, blk->Body) << allowed;
      EXPECT_EQ(errors::Must(bs.LastBlockHeight()), 1) << allowed;
      EXPECT_FALSE(bs.GetBlockByHash(blk->Hash().Bytes()).err) << allowed;
    }
    auto root = bs.GetRoot("A");
    EXPECT_FALSE(root.err) << allowed << " " << root.err;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::store
