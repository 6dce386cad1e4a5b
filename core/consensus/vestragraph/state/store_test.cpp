/*
 * Exercises the state store against an on-disk database in a temporary directory: what one save
 * writes, how loaders follow pointer records, and what happens with missing, undecodable or
 * half-finished data. Tests move LastBlockHeight by hand and save again, so a height can be
 * reached without running the blocks before it. Different key seeds give different sets, which
 * shows from which record a loader took its answer. The last test cuts off writes after a chosen
 * number and reopens the directory like a restart.
 */
#include "core/consensus/vestragraph/state/store.h"

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/consensus/vestragraph/state/state_test.h"
#include "core/consensus/vestragraph/store/faildb_test.h"
#include "libs/encoding/hex.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::state {
namespace {

using testing_support::GenesisState;
using testing_support::KeyFromSeed;

// Two default views leave the range open at both ends, so every key is returned. They come in key
// order, which the expected lists rely on.
std::vector<std::string> Keys(cv_db::DB& db) {
  std::vector<std::string> keys;
  auto it = errors::Must(db.Iterator(cv_db::ByteView(), cv_db::ByteView()));
  for (; it->Valid(); it->Next()) keys.emplace_back(it->Key().str());
  return keys;
}

// Each call builds a new set, so results are compared by Hash and not by pointer.
types::ValidatorSetPtr SetOf(uint8_t seed) {
  return types::NewValidatorSet({types::testing::Val(*KeyFromSeed(seed), 10)});
}

class StateStore : public ::testing::Test {
 protected:
  // Declared before db so that it is destroyed after it: the database goes away while its
  // directory still exists.
  testsupport::TempDir dir;
  cv_db::DBPtr db = errors::Must(cv_db::NewLvlDB("state", dir.path()));

  // Captures standard output only to keep the two lines SaveState prints out of the test log.
  void Save(const State& st) {
    ::testing::internal::CaptureStdout();
    SaveState(*db, st);
    ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(StateStore, GenesisSaveWritesTheFirstRecordsAndTwoLines) {
  State st = GenesisState({1, 2});
  st.AppHash = types::HexBytes{0xAB, 0x01};
  ::testing::internal::CaptureStdout();
  SaveState(*db, st);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "debug apphash save state to db apphash ab01\ndebug apphash save state to db apphash ab01\n");
  // At height 0 the parameters reach height 1 and the validators height 3; the state lies under
  // "stateKey" and again under "stateKey0".
  EXPECT_EQ(Keys(*db), (std::vector<std::string>{"consensusParamsKey:1", "stateKey", "stateKey0", "validatorsKey:1",
                                                 "validatorsKey:2", "validatorsKey:3"}));
  for (int64_t h : {1, 2, 3}) {
    auto vals = LoadValidators(*db, h);
    ASSERT_FALSE(vals.err) << h;
    EXPECT_EQ(vals.value->Hash(), st.Validators->Hash());
  }
  EXPECT_EQ(errors::Must(LoadConsensusParams(*db, 1)).Hash(), st.ConsensusParams.Hash());
  EXPECT_TRUE(LoadState(*db).Equals(st));
  EXPECT_EQ(LoadValidators(*db, 4).err.Text(), "Could not find validator set for height #4");
  EXPECT_EQ(LoadConsensusParams(*db, 2).err.Text(), "Could not find consensus params for height #2");
}

TEST_F(StateStore, ValidatorsReadThroughTheCheckpointAndTheChangeHeight) {
  State st = GenesisState({1});
  Save(st);
  // At 99997 the record of 100000 is written: a checkpoint carries the set
  // although nothing changed since height 1.
  st.LastBlockHeight = 99997;
  // LastHeightValidatorsChanged deliberately stays at 1 while the queue gets another key. Record 1
  // holds the set of seed 1 and record 100000 that of seed 2, so the hash tells which one was
  // read.
  st.NValidators = NewNextValidators(*SetOf(2));
  Save(st);
  st.LastBlockHeight = 99998;  // 100001: points to 1, without a set
  Save(st);
  EXPECT_EQ(errors::Must(LoadValidators(*db, 100000))->Hash(), SetOf(2)->Hash());
  EXPECT_EQ(errors::Must(LoadValidators(*db, 100001))->Hash(), SetOf(2)->Hash());  // the checkpoint, not height 1

  // A change above the checkpoint is read from its own height.
  st.LastBlockHeight = 99999;
  // 99999 + 3 is 100002, equal to the change height, so this save stores the set of seed 3 in
  // full.
  st.LastHeightValidatorsChanged = 100002;
  st.NValidators = NewNextValidators(*SetOf(3));
  Save(st);
  st.LastBlockHeight = 100002;  // 100005 points to 100002
  Save(st);
  // The change at 100002 lies above the checkpoint 100000 and must win; reading the checkpoint
  // would give seed 2.
  EXPECT_EQ(errors::Must(LoadValidators(*db, 100005))->Hash(), SetOf(3)->Hash());
  EXPECT_EQ(errors::Must(LoadValidators(*db, 1))->Hash(), st.Validators->Hash());

  // 100002 + 4 is 100006, one more than the record height 100002 + 3, which is the smallest step
  // that must be refused.
  st.LastHeightValidatorsChanged = st.LastBlockHeight + 4;  // beyond the record's own height
  EXPECT_EQ(testsupport::PanicText([&] { SaveState(*db, st); }),
            "LastHeightChanged 100006 cannot be greater than ValidatorsInfo height 100005");
}

TEST_F(StateStore, ParametersReadThroughTheirChangeHeight) {
  State st = GenesisState({1});
  Save(st);
  const auto first = st.ConsensusParams;
  // Saving at height 1 writes the parameters of height 2. The change height is still 1, so the
  // record is a pointer.
  st.LastBlockHeight = 1;
  Save(st);  // height 2 points to 1
  st.LastBlockHeight = 2;
  st.ConsensusParams.Event.MaxBytes = 4096;
  // The save at height 2 writes record 3, so the change height has to be 3 for the new parameters
  // to be stored in full.
  st.LastHeightConsensusParamsChanged = 3;
  Save(st);
  st.LastBlockHeight = 3;
  Save(st);  // height 4 points to 3
  EXPECT_EQ(errors::Must(LoadConsensusParams(*db, 2)).Hash(), first.Hash());
  EXPECT_EQ(errors::Must(LoadConsensusParams(*db, 3)).Event.MaxBytes, 4096);
  // Record 4 itself holds no parameters; 4096 can only come from following it to height 3.
  EXPECT_EQ(errors::Must(LoadConsensusParams(*db, 4)).Event.MaxBytes, 4096);
}

TEST_F(StateStore, AnEmptyDatabaseStartsFromGenesis) {
  EXPECT_TRUE(LoadState(*db).IsEmpty());
  ::testing::internal::CaptureStdout();
  auto st = LoadStateFromDBOrGenesisDoc(*db, testing_support::Genesis({1}));
  ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(st.err);
  EXPECT_TRUE(LoadState(*db).Equals(st.value));
  // Now stored: a second start loads it.
  auto again = LoadStateFromDBOrGenesisDoc(*db, testing_support::Genesis({2}));
  // The second document has another validator key, so equality with the first state proves that it
  // was not used.
  EXPECT_TRUE(again.value.Equals(st.value));

  auto bad = testing_support::Genesis({1});
  bad.ChainID = "";
  auto fresh = cv_db::NewMemDB();
  EXPECT_TRUE(LoadStateFromDBOrGenesisDoc(*fresh, bad).err);
  // A refused genesis document must leave no key behind, or the next start would find part of a
  // state.
  EXPECT_TRUE(Keys(*fresh).empty());
}

TEST_F(StateStore, ABCIResponsesRoundTripWithoutDeliverTxsForAnEmptyBlock) {
  // Nothing at all to store is still stored: an empty value, read back.
  SaveABCIResponses(*db, 4, NewABCIResponses(0));
  EXPECT_FALSE(LoadABCIResponses(*db, 4).err);
  ABCIResponses empty = NewABCIResponses(0);
  // A single default-built update is enough to make the encoding non-empty, while the list of
  // transactions stays empty.
  empty.EndBlock.ValidatorUpdates.push_back({});
  SaveABCIResponses(*db, 5, empty);
  auto back = LoadABCIResponses(*db, 5);
  ASSERT_FALSE(back.err);
  EXPECT_TRUE(back.value.DeliverTxs.empty());
  EXPECT_EQ(back.value.EndBlock.ValidatorUpdates.size(), 1u);

  ABCIResponses two = NewABCIResponses(2);
  // Only the second slot is filled, so the check also shows that positions survive the round trip
  // with a default response before it.
  two.DeliverTxs[1].Code = 3;
  two.DeliverTxs[1].Data = std::vector<uint8_t>{1};
  SaveABCIResponses(*db, 6, two);
  EXPECT_EQ(errors::Must(LoadABCIResponses(*db, 6)).DeliverTxs[1].Code, 3u);
  EXPECT_EQ(errors::Must(LoadABCIResponses(*db, 6)).ResultsHash(), two.ResultsHash());
  EXPECT_EQ(LoadABCIResponses(*db, 7).err.Text(), "Could not find results for height #7");
}

// A stored record that does not decode ends the process with the loader's
// text on standard output (sent to standard error here for the matcher).
TEST_F(StateStore, UndecodableRecordsEndTheProcessNamingTheLoader) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The length is given explicitly. Three bytes with the continuation bit set form a number that
  // never ends, so each decoder has to fail.
  const std::string garbage("\xFF\xFF\xFF", 3);
  errors::Must(db->Set("stateKey", garbage));
  errors::Must(db->Set(CalcValidatorsKey(1), garbage));
  errors::Must(db->Set(CalcConsensusParamsKey(1), garbage));
  errors::Must(db->Set(CalcABCIResponsesKey(1), garbage));
  // These three loaders break the line after "changed:" and indent the cause. The ending is a
  // literal backslash and n followed by a real line break.
  auto twoLines = [](const std::string& loader) {
    return ::testing::AllOf(
        ::testing::HasSubstr("\n" + loader + ": Data has been corrupted or its spec has changed:\n                "),
        ::testing::EndsWith("\\n\n"));
  };
  // dup2 stands inside the tested statement so that it runs in the child process alone; the
  // parent's standard output stays as it is.
  EXPECT_EXIT((dup2(2, 1), LoadState(*db)), ::testing::ExitedWithCode(1), twoLines("LoadState"));
  EXPECT_EXIT((dup2(2, 1), (void)LoadValidators(*db, 1)), ::testing::ExitedWithCode(1), twoLines("LoadValidators"));
  EXPECT_EXIT(
      (dup2(2, 1), (void)LoadConsensusParams(*db, 1)), ::testing::ExitedWithCode(1), twoLines("LoadConsensusParams"));
  // This loader keeps its message on one line, so the matcher also demands that no line break
  // follows "changed:".
  EXPECT_EXIT(
      (dup2(2, 1), (void)LoadABCIResponses(*db, 1)), ::testing::ExitedWithCode(1),
      ::testing::AllOf(::testing::HasSubstr("\nLoadABCIResponses: Data has been corrupted or its spec has changed: "),
                       ::testing::EndsWith("\\n\n"), ::testing::Not(::testing::HasSubstr("changed:\n"))));
}

// Each save is one batch: whatever write the disk refuses, a restart finds
// the last whole save, and every height it names has its validator and
// parameter records.
TEST(StateStoreCrash, ARestartFindsEverySavedStateWhole) {
  // Since a save is one write, `allowed` equals the number of saves that succeed. With 3, heights
  // 0, 1 and 2 are stored and the save of height 3 fails.
  for (int allowed = 0; allowed < 5; ++allowed) {
    testsupport::TempDir dir;
    {
      auto disk = errors::Must(cv_db::NewLvlDB("state", dir.path()));
      store::testing_support::FailAfterWritesDB db(disk, allowed);
      State st = GenesisState({1});
      ::testing::internal::CaptureStdout();
      try {
        for (int64_t h = 0; h < 10; ++h) {
          st.LastBlockHeight = h;
          // 2 + 3 is 5, so this save stores record 5 in full, and the records of 6 and later point
          // to it.
          if (h == 2) st.LastHeightValidatorsChanged = 5;
          SaveState(db, st);
        }
        // Reached only if all ten saves succeed, which would mean the crash was never simulated.
        ADD_FAILURE() << "the disk never refused";
      } catch (const errors::Panic& p) {
        EXPECT_EQ(std::string(p.what()), "disk gone");
      }
      ::testing::internal::GetCapturedStdout();
      // Closed before the same directory is opened again below, so the new handle sees only what
      // the first one left on disk.
      static_cast<void>(disk->Close());
    }
    auto db = errors::Must(cv_db::NewLvlDB("state", dir.path()));
    State st = LoadState(*db);
    // Even the genesis save was refused, so nothing may be found, not even single records of it.
    if (allowed == 0) {
      EXPECT_TRUE(st.IsEmpty());
      continue;
    }
    EXPECT_EQ(st.LastBlockHeight, allowed - 1);
    // With 3 allowed writes the last height is 2: records 1 to 5 must load, pointers included, and
    // 6 must be missing. Finding 6 would mean that part of the refused save got through.
    for (int64_t h = 1; h <= st.LastBlockHeight + 3; ++h) {
      EXPECT_FALSE(LoadValidators(*db, h).err) << allowed << " " << h;
    }
    EXPECT_FALSE(LoadConsensusParams(*db, st.LastBlockHeight + 1).err);
    EXPECT_EQ(LoadValidators(*db, st.LastBlockHeight + 4).err.Text(),
              "Could not find validator set for height #" + std::to_string(st.LastBlockHeight + 4));
  }
}

}  // namespace
}  // namespace zyx::vestragraph::state
