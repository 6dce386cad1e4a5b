// Keys, validators, events and frames for the tests of the consensus store.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/store/store.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus::store::testing {

inline types::ValidatorPtr Val(uint8_t seed, int64_t power = 10) {
  return types::testing::Val(*types::testing::KeyFromSeed(seed), power);
}

inline std::string Addr(uint8_t seed) { return Val(seed)->Address.String(); }

// A set of the seeds' validators (its own records).
inline types::ValidatorSetPtr SetOf(const std::vector<uint8_t>& seeds, int64_t power = 10) {
  std::vector<types::ValidatorPtr> vals;
  for (auto s : seeds) vals.push_back(Val(s, power));
  return types::NewValidatorSet(vals);
}

// The seed's event at the index, made distinct by tag; fixed time, unsigned.
inline types::WapperEventPtr Ev(uint8_t seed, int64_t index, int tag = 0) {
  auto ev = std::make_shared<types::Event>();
  ev->Index = index;
  ev->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Bytes());
  ev->Parents.Other = std::to_string(tag);
  ev->TimeStamp = time::FromUnix(1600000000 + index, tag);
  return types::NewWapperEvent(ev);
}

inline std::string Hex(const types::WapperEventPtr& e) { return e->Event->Hex(); }

// A frame of the round with one root per seed (one frame event each) and
// the given validator sets.
inline FramePtr FrameOf(int64_t round, const std::vector<uint8_t>& rootSeeds,
                        const std::map<int64_t, std::vector<uint8_t>>& sets) {
  auto f = std::make_shared<types::Frame>();
  f->Round = round;
  for (auto s : rootSeeds) {
    auto root = types::NewRoot();
    auto fe = std::make_shared<types::FrameEvent>();
    fe->Core = Ev(s, 0, round)->Event;
    root->Insert(fe);
    f->Roots[Addr(s)] = root;
    f->Validators.push_back(Val(s));
  }
  for (const auto& [r, seeds] : sets) {
    std::vector<types::ValidatorPtr> vals;
    for (auto s : seeds) vals.push_back(Val(s));
    types::SortByAddress(vals);
    f->ValidatorSets[r] = vals;
  }
  return f;
}

}  // namespace zyx::vestragraph::consensus::store::testing
