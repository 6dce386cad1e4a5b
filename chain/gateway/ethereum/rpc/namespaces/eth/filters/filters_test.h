// Test support of the filters: an in-memory backend and node events in the
// node's pushed form.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"
#include "chain/gateway/ethereum/rpc/pubsub/event_bus.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "libs/amino/json/json.h"
#include "libs/ethereum/bloom.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters::testing_support {

namespace cv = ::zyx::vestragraph::types;

// Blocks 1..head; each with its logs (one list per transaction) and a bloom
// made from them unless one is set.
class FakeBackend final : public Backend {
 public:
  // Mutable, like the two call lists, so that the const overrides can lock it and record their
  // calls.
  mutable std::mutex mu;
  int64_t head = 0;
  bool no_head = false;
  bool blooms_past_head = false;  // answer blooms beyond the head (zero)
  std::map<int64_t, LogLists> logs;
  std::map<int64_t, ethlib::Bloom> blooms;
  // Maps a block hash to its height; HeaderByHash reports no header for a hash that is not entered
  // here.
  std::map<ethlib::Hash, int64_t> by_hash;
  // Heights whose log request fails with "node down"; their blooms are still answered.
  std::set<int64_t> failing_logs;
  mutable std::vector<int64_t> bloom_calls;
  mutable std::vector<int64_t> log_calls;
  int logs_cap = 100, range_cap = 100, filter_cap = 10000;

  // One call adds one transaction's list, so repeated calls for a height give it several
  // transactions. The block number in every log is overwritten with the height.
  void AddLogs(int64_t height, std::vector<ethlib::Log> tx_logs) {
    std::lock_guard<std::mutex> lk(mu);
    for (auto& l : tx_logs) l.BlockNumber = static_cast<uint64_t>(height);
    logs[height].push_back(tx_logs);
    // The bloom is rebuilt from all the lists of this height, which discards one set by hand; a
    // test that wants its own bloom must set it after the last AddLogs.
    blooms[height] = ethlib::Bloom{};
    for (const auto& list : logs[height]) {
      for (const auto& l : list) {
        ethlib::BloomAdd(blooms[height], l.Address);
        for (const auto& t : l.Topics) ethlib::BloomAdd(blooms[height], t);
      }
    }
  }

  errors::Result<ethlib::Bloom> BlockBloom(int64_t height) const override {
    std::lock_guard<std::mutex> lk(mu);
    // Recorded before the head check, so a refused height appears in the list too.
    bloom_calls.push_back(height);
    if (height > head && !blooms_past_head) return errors::Error::New("height beyond the head");
    auto it = blooms.find(height);
    // A height without an entry gets a zero bloom, which rules out every address and topic but
    // still passes a query that names none.
    return it == blooms.end() ? ethlib::Bloom{} : it->second;
  }
  std::pair<uint64_t, uint64_t> BloomStatus() const override { return {4096, 0}; }
  errors::Result<std::string> GetBlockByNumber(ethlib::BlockNumber, bool) const override { return std::string("{}"); }
  errors::Result<LogLists> GetLogs(const ethlib::Hash&) const override { return LogLists{}; }
  errors::Result<LogLists> GetLogsByNumber(ethlib::BlockNumber n) const override {
    std::lock_guard<std::mutex> lk(mu);
    // Recorded before the failure check, so an empty list proves that no request was made at all.
    log_calls.push_back(n);
    if (failing_logs.count(n)) return errors::Error::New("node down");
    auto it = logs.find(n);
    return it == logs.end() ? LogLists{} : it->second;
  }
  errors::Result<std::optional<types::EthHeader>> HeaderByHash(const ethlib::Hash& hash) const override {
    std::lock_guard<std::mutex> lk(mu);
    auto it = by_hash.find(hash);
    if (it == by_hash.end()) return std::optional<types::EthHeader>();
    return HeaderAt(it->second);
  }
  errors::Result<std::optional<types::EthHeader>> HeaderByNumber(ethlib::BlockNumber n) const override {
    std::lock_guard<std::mutex> lk(mu);
    if (no_head) return std::optional<types::EthHeader>();
    // Any number below 1 stands for the head, which covers the request for the latest block.
    return HeaderAt(n < 1 ? head : n);
  }
  int RPCBlockRangeCap() const override { return range_cap; }
  int RPCFilterCap() const override { return filter_cap; }
  int RPCLogsCap() const override { return logs_cap; }

 private:
  // Both callers already hold mu, which is not recursive, so this must not lock it again. The
  // height is not compared with head, and a block without an entry in blooms keeps the header's
  // default bloom.
  std::optional<types::EthHeader> HeaderAt(int64_t h) const {
    types::EthHeader e;
    e.Number = types::BigInt(h);
    auto it = blooms.find(h);
    if (it != blooms.end()) e.Bloom = it->second;
    return e;
  }
};

// Fills all 20 bytes with b, so Addr(1) is 0x0101...01 and can be written out easily in JSON
// texts. Topic does the same over 32 bytes.
inline ethlib::Address Addr(uint8_t b) {
  ethlib::Address a{};
  a.fill(b);
  return a;
}
inline ethlib::Hash Topic(uint8_t b) {
  ethlib::Hash h{};
  h.fill(b);
  return h;
}
inline ethlib::Log MakeLog(uint8_t addr, std::vector<ethlib::Hash> topics, uint64_t block = 0) {
  ethlib::Log l;
  l.Address = Addr(addr);
  l.Topics = std::move(topics);
  l.BlockNumber = block;
  return l;
}

// The codec is built once, on first use, with its types registered before anyone can see it. It is
// never deleted, so it stays valid for code that runs during program exit.
inline const amino::Codec& EventCodec() {
  static const amino::Codec* cdc = [] {
    auto* c = new amino::Codec();
    ::zyx::vestragraph::rpc::core::types::RegisterAmino(*c);
    return c;
  }();
  return *cdc;
}

inline std::string EventJSON(const pubsub::Event& ev) {
  auto text = amino::json::MarshalJSON(EventCodec(), ev);
  // Throwing makes a broken test event stop the test at its source instead of passing an empty
  // text on to the code under test.
  if (text.err) throw errors::Panic("event JSON: " + text.err.Text());
  return text.value;
}

inline pubsub::Event HeaderEvent(const std::string& query, int64_t height) {
  auto data = std::make_shared<cv::EventDataNewBlockHeader>();
  data->Header = std::make_shared<cv::Header>();
  data->Header->ChainID = "test-chain";
  data->Header->Height = height;
  // The time moves with the height, so height 5 gives 1600000005 and headers of different heights
  // differ in both fields.
  data->Header->TimeStamp = time::FromUnix(1600000000 + height, 0);
  pubsub::Event ev;
  ev.Query = query;
  ev.Data = data;
  ev.Events["cv.event"] = {"NewBlockHeader"};
  return ev;
}

// A transaction event as the node pushes an EVM transaction's: the
// delivery result's data in the state transition's layout (the created
// address, the bloom, the return bytes: here 276 zero bytes and no return
// bytes), the logs as JSON texts in the "tx_log.txLog" attributes (an
// undecodable text first when `corrupt`).
inline pubsub::Event TxEvent(const std::string& query, std::vector<uint8_t> tx, const std::vector<ethlib::Log>& logs,
                             bool corrupt = false) {
  auto data = std::make_shared<cv::EventDataTx>();
  data->TxResult.Height = 3;
  data->TxResult.Tx = cv::Tx(std::move(tx));
  data->TxResult.Result.Data = std::vector<uint8_t>(20 + 256, 0);
  pubsub::Event ev;
  ev.Query = query;
  ev.Data = data;
  ev.Events["cv.event"] = {"Tx"};
  std::vector<std::string> texts;
  // A JSON object cut off after its first key. Since it comes first and TxLogsOf stops at the
  // first value that does not decode, none of the good logs after it are returned.
  if (corrupt) texts.push_back("{\"address\":");
  for (const auto& l : logs) texts.push_back(l.MarshalJSON());
  // Without any texts the attribute is left out altogether, rather than present with an empty
  // list.
  if (!texts.empty()) ev.Events["tx_log.txLog"] = texts;
  return ev;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters::testing_support
