// A consensus store for tests that hands every member a store must have
// (and ParticipantEventsWithEnd) to another store. The members with a
// default (the reads at places, flushes, first descendants, the repertoire
// member) are left to Store's defaults, which call this store's own
// members; a test's store derives from it and overrides what it changes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/store.h"

namespace zyx::vestragraph::consensus::store {

// Passes each call one to one to the store behind s_, so a test can change a few members and keep
// real behaviour for the rest. Arguments, results and errors go through unchanged, and records
// held by shared pointers are the same objects on both sides. An override acts only on calls made
// through this object: when the wrapped store calls its own members, the call does not come back
// here. An overridden GetRound is therefore not seen by a forwarded RoundEvents.
class ForwardingStore : public Store {
 public:
  // Shares ownership, so a test may keep its own pointer and look at the same state directly. The
  // pointer must not be null: the forwarders dereference it without a check.
  explicit ForwardingStore(std::shared_ptr<Store> s) : s_(std::move(s)) {}

  // Over an InmemStore each call raises the count, even for an event added before, so an override
  // that forwards twice counts it twice.
  errors::Error AddConsensusEvent(const types::WapperEventPtr& e) override { return s_->AddConsensusEvent(e); }
  int64_t CacheSize() const override { return s_->CacheSize(); }
  errors::Error Close() override { return s_->Close(); }
  std::vector<std::string> ConsensusEvents() override { return s_->ConsensusEvents(); }
  int64_t ConsensusEventsCount() override { return s_->ConsensusEventsCount(); }
  std::pair<int64_t, bool> FirstRound(const std::string& p) override { return s_->FirstRound(p); }
  errors::Result<ValidatorLists> GetAllValidators() override { return s_->GetAllValidators(); }
  errors::Result<types::BlockPtr> GetBlock(int64_t h) override { return s_->GetBlock(h); }
  errors::Result<types::WapperEventPtr> GetEvent(const std::string& h) override { return s_->GetEvent(h); }
  errors::Result<FramePtr> GetFrame(int64_t rr) override { return s_->GetFrame(rr); }
  ValidatorSets GetHistoryValidatorSet() override { return s_->GetHistoryValidatorSet(); }
  errors::Result<types::RootPtr> GetRoot(const std::string& p) override { return s_->GetRoot(p); }
  errors::Result<RoundInfoPtr> GetRound(int64_t r) override { return s_->GetRound(r); }
  errors::Result<types::ValidatorSetPtr> GetValidatorSet(int64_t r) override { return s_->GetValidatorSet(r); }
  std::map<std::string, int64_t> KnownEvents() override { return s_->KnownEvents(); }
  int64_t LastBlockHeight() override { return s_->LastBlockHeight(); }
  // Over an InmemStore a participant without a consensus event gives an empty string and no error.
  errors::Result<std::string> LastConsensusEventFrom(const std::string& p) override {
    return s_->LastConsensusEventFrom(p);
  }
  errors::Result<std::string> LastEventFrom(const std::string& p) override { return s_->LastEventFrom(p); }
  int64_t LastIndexFrom(const std::string& p) override { return s_->LastIndexFrom(p); }
  // Over an InmemStore this is the highest round set, or -1 before the first: setting 5 and then 3
  // leaves 5.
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
  Repertoire RepertoireByAddr() override { return s_->RepertoireByAddr(); }
  // An InmemStore registers the frame's validator sets and the frame through its own members, so
  // overrides of SetValidatorSet and SetFrame do not run here.
  errors::Error Reset(const FramePtr& f) override { return s_->Reset(f); }
  int64_t RoundEvents(int64_t r) override { return s_->RoundEvents(r); }
  std::vector<std::string> RoundWitnesses(int64_t r) override { return s_->RoundWitnesses(r); }
  errors::Error SetBlock(const types::BlockPtr& b) override { return s_->SetBlock(b); }
  errors::Error SetEvent(const types::WapperEventPtr& e) override { return s_->SetEvent(e); }
  errors::Error SetFrame(const FramePtr& f) override { return s_->SetFrame(f); }
  void SetLogger(log::Logger l) override { s_->SetLogger(std::move(l)); }
  errors::Error SetRound(int64_t r, const RoundInfoPtr& i) override { return s_->SetRound(r, i); }
  void SetUndeterminedEvent(std::span<const uint8_t> h) override { s_->SetUndeterminedEvent(h); }
  errors::Error SetValidatorSet(int64_t r, const types::ValidatorSetPtr& v) override {
    return s_->SetValidatorSet(r, v);
  }
  errors::Result<std::vector<types::WapperEventPtr>> UndeterminedEvents() override { return s_->UndeterminedEvents(); }

 protected:
  // An override reaches the real behaviour through this pointer; calling its own member by name
  // instead would recurse.
  std::shared_ptr<Store> s_;
};

}  // namespace zyx::vestragraph::consensus::store
