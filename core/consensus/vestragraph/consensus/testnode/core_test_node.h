// A consensus node for the core, reactor and cluster tests: a LevelDB
// store, a file validator and a core over the test doubles.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/consensus/core.h"
#include "core/consensus/vestragraph/consensus/store/data_store.h"
#include "core/consensus/vestragraph/consensus/testnode/core_test_util.h"
#include "core/consensus/vestragraph/privval/file_pv.h"
#include "libs/state-db/cv-db/db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::consensus::testing {

// Waits for a condition the nodes' threads make true, checking it every
// millisecond; false after the limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A node: LevelDB block store, data store, fake executor, a file validator
// with the key of `seed`, and a core over them.
struct Node {
  testsupport::TempDir& dir;
  std::string name;
  state_db::cv_db::DBPtr db;
  std::shared_ptr<store::DataStore> ds;
  std::shared_ptr<FakeExec> exec = std::make_shared<FakeExec>();
  privval::FilePVPtr pv;
  std::shared_ptr<Core> core;
  std::atomic<int> knowns{0};
  std::atomic<int> kills{0};

  Node(testsupport::TempDir& d, std::string n, const std::vector<uint8_t>& seeds, uint8_t seed,
       privval::FilePVPtr sharedPV = nullptr, const state::State* from = nullptr,
       const config::ConsensusConfig& cfg = {});

  privval::FilePVPtr makePV(uint8_t seed);

  std::string addr() const;
  int64_t known();
};

// Hands `to` the events of `from` it lacks, in sync messages as gossip
// does, until it lacks none or an answer brings it nothing.
errors::Error syncInto(Node& from, Node& to);

}  // namespace zyx::vestragraph::consensus::testing
