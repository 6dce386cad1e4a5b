// A hand-built DAG over a fresh in-memory store, a recording logger and the
// stub block maker, for the tests of this package.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/consensus/graph/simulator/stub_block_maker.h"
#include "core/consensus/vestragraph/consensus/store/inmem_store.h"
#include "core/consensus/vestragraph/consensus/store/store_test_util.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::consensus::graph::testing {

// Records every line's level and message.
class RecordingLogger : public log::LoggerImpl {
 public:
  struct Line {
    std::string level;
    std::string msg;
  };
  void Debug(std::string_view msg, log::Items) const override { add("debug", msg); }
  void Error(std::string_view msg, log::Items) const override { add("error", msg); }
  void Info(std::string_view msg, log::Items) const override { add("info", msg); }
  log::Logger With(log::Items) const override { return log::Logger(self_.lock()); }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> l(mu_);
    return lines_;
  }
  int Count(const std::string& level, const std::string& msg) const {
    int n = 0;
    for (const auto& line : Lines()) n += (line.level == level && line.msg == msg) ? 1 : 0;
    return n;
  }
  int Errors() const {
    int n = 0;
    for (const auto& line : Lines()) n += line.level == "error" ? 1 : 0;
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(mu_);
    lines_.clear();
  }

  static std::pair<log::Logger, std::shared_ptr<RecordingLogger>> Make() {
    auto impl = std::make_shared<RecordingLogger>();
    impl->self_ = impl;
    return {log::Logger(impl), impl};
  }

 private:
  void add(const char* level, std::string_view msg) const {
    std::lock_guard<std::mutex> l(mu_);
    lines_.push_back(Line{level, std::string(msg)});
  }
  mutable std::mutex mu_;
  mutable std::vector<Line> lines_;
  std::weak_ptr<RecordingLogger> self_;
};

// Events by name over the validators of `seeds`; each Add signs with the
// seed's key, takes the creator's previous event as self parent and inserts
// with all stages.
struct Dag {
  std::shared_ptr<store::InmemStore> store;
  std::unique_ptr<Vestragraph> g;
  std::shared_ptr<RecordingLogger> log;
  std::vector<types::BlockPtr> committed;
  std::map<std::string, types::WapperEventPtr> ev;
  std::map<uint8_t, types::WapperEventPtr> last;
  int64_t clock = 0;
  errors::Error commitErr;  // what the commit callback answers

  explicit Dag(const std::vector<uint8_t>& seeds, int64_t cacheSize = 1000) {
    store = errors::Must(store::NewInmemStore(log::Logger(), cacheSize));
    auto [logger, rec] = RecordingLogger::Make();
    log = rec;
    g = std::make_unique<Vestragraph>(
        store,
        [this](const types::BlockPtr& b) {
          committed.push_back(b);
          return commitErr;
        },
        simulator::StubBlockMaker(), logger);
    errors::Must(g->Init(store::testing::SetOf(seeds)));
  }

  // The signed event, not inserted.
  types::WapperEventPtr Make(uint8_t seed, const std::string& other = "", int txs = 0) {
    auto e = std::make_shared<types::Event>();
    auto prev = last.find(seed);
    e->Index = prev == last.end() ? 0 : prev->second->Event->Index + 1;
    e->CreatorPubkey = types::HexBytes(types::testing::KeyFromSeed(seed)->PubKey()->Bytes());
    e->Parents.Self = prev == last.end() ? "" : prev->second->Event->Hex();
    e->Parents.Other = other.empty() ? "" : ev.at(other)->Event->Hex();
    for (int i = 0; i < txs; ++i)
      e->Txs.items.push_back(types::Tx(std::vector<uint8_t>{static_cast<uint8_t>(i), seed}));
    e->TimeStamp = time::FromUnix(1600000000 + ++clock, 0);
    errors::Must(e->Sign(*types::testing::KeyFromSeed(seed)));
    return types::NewWapperEvent(e);
  }

  errors::Error Insert(const std::string& name, uint8_t seed, const types::WapperEventPtr& w) {
    auto err = g->InsertEventAndRunConsensus(w, true);
    if (!err) {
      ev[name] = w;
      last[seed] = w;
    }
    return err;
  }

  errors::Error Add(const std::string& name, uint8_t seed, const std::string& other = "", int txs = 0) {
    return Insert(name, seed, Make(seed, other, txs));
  }

  // Validators 1..4 creating one event at a time, A B C D A B ..., each
  // taking the event before it as other parent (see the fixture's test).
  errors::Error Linear(int from, int to) {
    for (int k = from; k < to; ++k) {
      if (auto err = Add(
              "e" + std::to_string(k), static_cast<uint8_t>(k % 4 + 1), k == 0 ? "" : "e" + std::to_string(k - 1))) {
        return err;
      }
    }
    return {};
  }

  std::string Hex(const std::string& name) const { return ev.at(name)->Event->Hex(); }
};

// True when err is set and its text begins with prefix.
inline bool StartsWith(const errors::Error& err, const std::string& prefix) {
  return err && err.Text().rfind(prefix, 0) == 0;
}

}  // namespace zyx::vestragraph::consensus::graph::testing
