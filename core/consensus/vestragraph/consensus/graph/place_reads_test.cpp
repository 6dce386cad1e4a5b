// The graph reads its walks' records at the places the store's memory hands
// out (GetEventAt, GetSelfParentAt, SetFirstDescendantAt). Over a store
// that offers none, every such read is the plain GetEvent look-up: the two
// graphs must decide alike, on a store small enough that events are evicted
// and read back from disk all the while (stale places, records that are not
// the memory's).
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/consensus/graph/simulator/simulator.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/store/block_store.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::graph {
namespace {

// Everything as the store it wraps, but the reads at places are left to the
// Store defaults: GetEvent and SetFirstDescendant.
class PlainReads final : public store::Store {
 public:
  explicit PlainReads(std::shared_ptr<store::Store> s) : s_(std::move(s)) {}

  errors::Error AddConsensusEvent(const types::WapperEventPtr& e) override { return s_->AddConsensusEvent(e); }
  int64_t CacheSize() const override { return s_->CacheSize(); }
  errors::Error Close() override { return s_->Close(); }
  std::vector<std::string> ConsensusEvents() override { return s_->ConsensusEvents(); }
  int64_t ConsensusEventsCount() override { return s_->ConsensusEventsCount(); }
  std::pair<int64_t, bool> FirstRound(const std::string& p) override { return s_->FirstRound(p); }
  errors::Result<store::ValidatorLists> GetAllValidators() override { return s_->GetAllValidators(); }
  errors::Result<types::BlockPtr> GetBlock(int64_t h) override { return s_->GetBlock(h); }
  errors::Result<types::WapperEventPtr> GetEvent(const std::string& h) override { return s_->GetEvent(h); }
  errors::Result<store::FramePtr> GetFrame(int64_t rr) override { return s_->GetFrame(rr); }
  store::ValidatorSets GetHistoryValidatorSet() override { return s_->GetHistoryValidatorSet(); }
  errors::Result<types::RootPtr> GetRoot(const std::string& p) override { return s_->GetRoot(p); }
  errors::Result<store::RoundInfoPtr> GetRound(int64_t r) override { return s_->GetRound(r); }
  errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t r) override { return s_->GetValidatorSet(r); }
  std::map<std::string, int64_t> KnownEvents() override { return s_->KnownEvents(); }
  int64_t LastBlockHeight() override { return s_->LastBlockHeight(); }
  errors::Result<std::string> LastConsensusEventFrom(const std::string& p) override {
    return s_->LastConsensusEventFrom(p);
  }
  errors::Result<std::string> LastEventFrom(const std::string& p) override { return s_->LastEventFrom(p); }
  int64_t LastIndexFrom(const std::string& p) override { return s_->LastIndexFrom(p); }
  int64_t LastRound() override { return s_->LastRound(); }
  errors::Result<std::string> ParticipantEvent(const std::string& p, int64_t i) override {
    return s_->ParticipantEvent(p, i);
  }
  errors::Result<std::vector<std::string>> ParticipantEvents(const std::string& p, int64_t skip) override {
    return s_->ParticipantEvents(p, skip);
  }
  errors::Result<std::vector<std::string>> ParticipantEventsWithEnd(const std::string& p, int64_t skip,
                                                                    int64_t end) override {
    return s_->ParticipantEventsWithEnd(p, skip, end);
  }
  void RemoveUndeterminedEvents(const std::vector<types::WapperEventPtr>& e) override {
    s_->RemoveUndeterminedEvents(e);
  }
  store::Repertoire RepertoireByAddr() override { return s_->RepertoireByAddr(); }
  types::ValidatorPtr RepertoireMember(const std::string& addr) override { return s_->RepertoireMember(addr); }
  errors::Error Reset(const store::FramePtr& f) override { return s_->Reset(f); }
  void ForgetRoundsAbove(int64_t round) override { s_->ForgetRoundsAbove(round); }
  void Flush() override { s_->Flush(); }
  void HoldFlushes(bool on) override { s_->HoldFlushes(on); }
  int64_t RoundEvents(int64_t r) override { return s_->RoundEvents(r); }
  std::vector<std::string> RoundWitnesses(int64_t r) override { return s_->RoundWitnesses(r); }
  errors::Error SetBlock(const types::BlockPtr& b) override { return s_->SetBlock(b); }
  errors::Error SetEvent(const types::WapperEventPtr& e) override { return s_->SetEvent(e); }
  errors::Error SetFirstDescendant(const types::WapperEventPtr& e, const std::string& creator) override {
    return s_->SetFirstDescendant(e, creator);
  }
  errors::Error SetFrame(const store::FramePtr& f) override { return s_->SetFrame(f); }
  void SetLogger(log::Logger l) override { s_->SetLogger(std::move(l)); }
  errors::Error SetRound(int64_t r, const store::RoundInfoPtr& i) override { return s_->SetRound(r, i); }
  void SetUndeterminedEvent(std::span<const uint8_t> h) override { s_->SetUndeterminedEvent(h); }
  errors::Error SetValidatorSet(int64_t r, const types::ValidatorSetPtr& v) override {
    return s_->SetValidatorSet(r, v);
  }
  errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() override { return s_->UndeterminedEvents(); }

 private:
  std::shared_ptr<store::Store> s_;
};

struct Disk {
  testsupport::TempDir dir;
  std::shared_ptr<store::DataStore> store;
  explicit Disk(int64_t cacheSize) {
    auto bs = std::make_shared<vestragraph::store::BlockStore>(
        errors::Must(state_db::cv_db::NewLvlDB("blockstore", dir.path())));
    store = errors::Must(store::NewDataStore(cacheSize, bs, false, log::Logger()));
  }
};

// A node syncs from the frame of an early block and then takes every later
// event of a replica, once over the store and once over the same store
// without places: the same blocks, and the replica's own. The caches hold
// a fraction of the events.
TEST(PlaceReads, DecideAsPlainLookUps) {
  struct Case {
    int validators;
    uint64_t seed;
    int64_t cacheSize;
  };
  for (const Case c : {Case{7, 3, 120}, Case{5, 13, 60}}) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.validators << " seed=" << c.seed << " cache=" << c.cacheSize);
    simulator::Network net(simulator::Config{.validators = c.validators, .seed = c.seed});
    ASSERT_FALSE(net.RunUntilDecidedRounds(25));
    const auto replica = net.Report(0);
    ASSERT_GT(replica.blocks.size(), 10u);
    const int64_t h = 4;
    Disk placed(c.cacheSize), plain(c.cacheSize);
    auto withPlaces = net.FastSyncFrom(0, h, placed.store);
    auto without = net.FastSyncFrom(0, h, std::make_shared<PlainReads>(plain.store));
    ASSERT_FALSE(withPlaces.err) << withPlaces.err.Text();
    ASSERT_FALSE(without.err) << without.err.Text();
    EXPECT_EQ(withPlaces.value.blocks, without.value.blocks);
    ASSERT_GT(withPlaces.value.blocks.size(), 5u);
    ASSERT_GT(net.EventsCreated(), 3 * c.cacheSize);  // evicted all the while
    for (size_t i = 0; i < withPlaces.value.blocks.size(); ++i) {
      ASSERT_LT(static_cast<size_t>(h) + i, replica.blocks.size());
      EXPECT_EQ(withPlaces.value.blocks[i], replica.blocks[static_cast<size_t>(h) + i]) << "height " << h + 1 + i;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::consensus::graph
