/*
 * Selects the Ethereum logs that match a set of addresses and topics, either from a list already
 * at hand or by walking the chain through a backend. A query turns its items into bloom bits once,
 * tests them against a block's bloom, and requests that block's logs only when a match is
 * possible. Because a bloom can also answer yes for items that were never added, fetched logs
 * still go through the exact matching in Keep. Filter::Logs chooses between the block-hash path
 * and the height-range path, and both end in blockLogs.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/filter.h"

#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace {

class LumbrecFilterBackend final : public Backend {
 public:
  explicit LumbrecFilterBackend(std::shared_ptr<backend::LumbrecBackend> b) : b_(std::move(b)) {}
  errors::Result<ethlib::Bloom> BlockBloom(int64_t height) const override { return b_->BlockBloom(height); }
  std::pair<uint64_t, uint64_t> BloomStatus() const override { return b_->BloomStatus(); }
  errors::Result<std::string> GetBlockByNumber(ethlib::BlockNumber n, bool full_tx) const override {
    return b_->GetBlockByNumber(n, full_tx);
  }
  errors::Result<LogLists> GetLogs(const ethlib::Hash& block_hash) const override { return b_->GetLogs(block_hash); }
  errors::Result<LogLists> GetLogsByNumber(ethlib::BlockNumber n) const override { return b_->GetLogsByNumber(n); }
  // Rebuilds the result in the interface's optional form. An error passes through without a
  // prefix, since Filter::Logs adds its own.
  errors::Result<std::optional<types::EthHeader>> HeaderByHash(const ethlib::Hash& hash) const override {
    auto h = b_->HeaderByHash(hash);
    if (h.err) return h.err;
    return std::optional<types::EthHeader>(std::move(h.value));
  }
  errors::Result<std::optional<types::EthHeader>> HeaderByNumber(ethlib::BlockNumber n) const override {
    auto h = b_->HeaderByNumber(n);
    if (h.err) return h.err;
    return std::optional<types::EthHeader>(std::move(h.value));
  }
  int RPCBlockRangeCap() const override { return b_->RPCBlockRangeCap(); }
  int RPCFilterCap() const override { return b_->RPCFilterCap(); }
  int RPCLogsCap() const override { return b_->RPCLogsCap(); }

 private:
  std::shared_ptr<backend::LumbrecBackend> b_;
};

// One clear bit proves the item was never added; three set bits only mean that it may have been.
bool InBloom(const ethlib::Bloom& bloom, const BloomBits& bits) {
  for (const auto& [byte, mask] : bits) {
    if ((bloom[byte] & mask) == 0) return false;
  }
  return true;
}

// Gives false for an empty list, so bloomFilter must test for emptiness first: there an empty list
// means no restriction.
bool AnyInBloom(const ethlib::Bloom& bloom, const std::vector<BloomBits>& items) {
  for (const auto& b : items) {
    if (InBloom(bloom, b)) return true;
  }
  return false;
}

// The two overloads let Keep serve raw and shared pointers alike. Neither checks for null, so the
// lists must not hold any.
const ethlib::Log& Deref(const ethlib::Log* l) { return *l; }
const ethlib::Log& Deref(const std::shared_ptr<const ethlib::Log>& l) { return *l; }

template <class P>
std::vector<P> Keep(const std::vector<P>& logs, std::optional<int64_t> from_block, std::optional<int64_t> to_block,
                    const std::vector<ethlib::Address>& addresses,
                    const std::vector<std::vector<ethlib::Hash>>& topics) {
  std::vector<P> out;
  for (const auto& p : logs) {
    const ethlib::Log& log = Deref(p);
    // The sign test has to precede the cast: -1 as uint64_t is the largest value and would drop
    // practically every log.
    if (from_block && *from_block >= 0 && log.BlockNumber < static_cast<uint64_t>(*from_block)) continue;
    if (to_block && *to_block >= 0 && log.BlockNumber > static_cast<uint64_t>(*to_block)) continue;
    if (!addresses.empty() && !includes(addresses, log.Address)) continue;
    // Keeps log.Topics[i] below within range. A trailing empty position still demands a topic:
    // [[A], []] drops a log whose only topic is A.
    if (topics.size() > log.Topics.size()) continue;
    bool match = true;
    for (size_t i = 0; i < topics.size() && match; ++i) {
      // Positions are joined by AND, the alternatives within one by OR, and an empty position
      // accepts anything. With [[A], [], [B, C]], a log with topics A, Y, B, D is kept: A matches,
      // Y is not looked at, B is one of the two, and D lies past the last position.
      if (topics[i].empty()) continue;
      match = false;
      for (const auto& t : topics[i]) {
        if (log.Topics[i] == t) {
          match = true;
          break;
        }
      }
    }
    if (match) out.push_back(p);
  }
  return out;
}

}  // namespace

std::shared_ptr<Backend> FromLumbrec(std::shared_ptr<backend::LumbrecBackend> b) {
  return std::make_shared<LumbrecFilterBackend>(std::move(b));
}

BloomBits BloomBitsOf(std::span<const uint8_t> item) {
  const auto h = ::zyx::crypto::keccak::Keccak256(item);
  BloomBits bits{};
  for (size_t i = 0; i < 3; ++i) {
    // Each of the first three big-endian byte pairs of the hash gives an 11-bit index, and bit 0
    // sits in the last byte of the bloom. For the pair 0x0a 0x13: 0x0a13 is 2579, masked to 531,
    // so the byte is 255 - 66 = 189 and the mask is 1 << 3 = 0x08.
    const unsigned index = ((static_cast<unsigned>(h[2 * i]) << 8) | h[2 * i + 1]) & 2047u;
    bits[i] = {static_cast<uint16_t>(255 - index / 8), static_cast<uint8_t>(1u << (index % 8))};
  }
  return bits;
}

BloomQuery BloomQuery::Of(const std::vector<ethlib::Address>& addresses,
                          const std::vector<std::vector<ethlib::Hash>>& topics) {
  BloomQuery q;
  for (const auto& a : addresses) q.addresses.push_back(BloomBitsOf(a));
  // An empty position is pushed as an empty list rather than skipped, so that bloomFilter can tell
  // it is a wildcard.
  for (const auto& position : topics) {
    std::vector<BloomBits> bits;
    for (const auto& t : position) bits.push_back(BloomBitsOf(t));
    q.topics.push_back(std::move(bits));
  }
  return q;
}

bool bloomFilter(const ethlib::Bloom& bloom, const BloomQuery& q) {
  if (!q.addresses.empty() && !AnyInBloom(bloom, q.addresses)) return false;
  for (const auto& position : q.topics) {
    if (!position.empty() && !AnyInBloom(bloom, position)) return false;
  }
  return true;
}

bool bloomFilter(const ethlib::Bloom& bloom, const std::vector<ethlib::Address>& addresses,
                 const std::vector<std::vector<ethlib::Hash>>& topics) {
  return bloomFilter(bloom, BloomQuery::Of(addresses, topics));
}

bool includes(const std::vector<ethlib::Address>& addresses, const ethlib::Address& a) {
  for (const auto& x : addresses) {
    if (x == a) return true;
  }
  return false;
}

std::vector<const ethlib::Log*> FilterLogs(
    const std::vector<const ethlib::Log*>& logs, std::optional<int64_t> from_block, std::optional<int64_t> to_block,
    const std::vector<ethlib::Address>& addresses, const std::vector<std::vector<ethlib::Hash>>& topics) {
  return Keep(logs, from_block, to_block, addresses, topics);
}

LogPtrs FilterLogs(const LogPtrs& logs, std::optional<int64_t> from_block, std::optional<int64_t> to_block,
                   const std::vector<ethlib::Address>& addresses,
                   const std::vector<std::vector<ethlib::Hash>>& topics) {
  return Keep(logs, from_block, to_block, addresses, topics);
}

// bloom_ is built from the member criteria_, not from the parameter, which has been moved from by
// then. This relies on criteria_ being declared before bloom_ in the class.
Filter::Filter(log::Logger logger, std::shared_ptr<const Backend> backend, LogCriteria criteria)
    : logger_(std::move(logger)),
      backend_(std::move(backend)),
      criteria_(std::move(criteria)),
      bloom_(BloomQuery::Of(criteria_.Addresses, criteria_.Topics)) {}

// BlockHash stays unset, which is what sends Logs down the range path.
Filter Filter::NewRangeFilter(log::Logger logger, std::shared_ptr<const Backend> backend, int64_t begin, int64_t end,
                              std::vector<ethlib::Address> addresses, std::vector<std::vector<ethlib::Hash>> topics) {
  LogCriteria c;
  c.FromBlock = begin;
  c.ToBlock = end;
  c.Addresses = std::move(addresses);
  c.Topics = std::move(topics);
  return Filter(std::move(logger), std::move(backend), std::move(c));
}

Filter Filter::NewBlockFilter(log::Logger logger, std::shared_ptr<const Backend> backend, LogCriteria criteria) {
  return Filter(std::move(logger), std::move(backend), std::move(criteria));
}

errors::Result<std::vector<ethlib::Log>> Filter::blockLogs(int64_t number, const ethlib::Bloom& bloom) const {
  std::vector<ethlib::Log> out;
  // With no addresses and no topics this test passes even for a zero bloom, so the logs of such a
  // block are still requested.
  if (!bloomFilter(bloom, bloom_)) return out;
  auto lists = backend_->GetLogsByNumber(number);
  if (lists.err) return errors::WrapPrefix(format::Sprintf("failed to fetch logs block number %d", number), lists.err);
  // These pointers refer into lists.value, so the matches are copied into out before lists goes
  // away.
  std::vector<const ethlib::Log*> all;
  for (const auto& l : lists.value) {
    for (const auto& log : l) all.push_back(&log);
  }
  // No bounds are needed here, as the block has already been chosen by its number.
  for (const auto* log : Keep(all, std::nullopt, std::nullopt, criteria_.Addresses, criteria_.Topics)) {
    out.push_back(*log);
  }
  return out;
}

errors::Result<std::vector<ethlib::Log>> Filter::Logs(const sync::Context& /*ctx*/, int log_limit,
                                                      int64_t block_limit) {
  static constexpr ethlib::Hash kZeroHash{};
  // An all-zero hash counts as no hash and falls through to the range query. The hash path returns
  // before either limit is read.
  if (criteria_.BlockHash && *criteria_.BlockHash != kZeroHash) {
    auto header = backend_->HeaderByHash(*criteria_.BlockHash);
    if (header.err) return errors::WrapPrefix("failed to fetch header by hash", header.err);
    if (!header.value) {
      // HashJSON gives the hash in quotes; substr(1, 66) takes the 0x and the 64 hex digits
      // between them.
      return format::Errorf("unknown block header %s", ethlib::hexutil::HashJSON(*criteria_.BlockHash).substr(1, 66));
    }
    const auto& n = header.value->Number;
    const int64_t number = n && n->FitsInt64() ? n->ToInt64() : 0;
    return blockLogs(number, header.value->Bloom);
  }

  auto latest = backend_->HeaderByNumber(ethlib::LatestBlockNumber);
  if (latest.err) return errors::WrapPrefix("failed to fetch header by number (latest)", latest.err);
  if (!latest.value || !latest.value->Number || !latest.value->Number->FitsInt64()) {
    logger_.Debug("header not found or has no number");
    return std::vector<ethlib::Log>{};
  }
  const int64_t head = latest.value->Number->ToInt64();
  // Negative or missing bounds become the head, and 0 becomes 1. With the head at 50, -1 gives 50
  // and 0 gives 1.
  auto resolve = [head](std::optional<int64_t> b) {
    int64_t v = b.value_or(-1);
    if (v < 0) v = head;
    if (v == 0) v = 1;
    return v;
  };
  const int64_t from = resolve(criteria_.FromBlock);
  int64_t to = resolve(criteria_.ToBlock);
  // The resolved numbers replace the caller's bounds, so Criteria() shows them afterwards and a
  // second call on this filter no longer follows the head.
  criteria_.FromBlock = from;
  criteria_.ToBlock = to;
  // The limit applies to the difference, not to the number of blocks: with a limit of 100, 1 to
  // 101 passes and 1 to 102 fails. It is checked before the cut below, so a far upper bound is an
  // error unless the limit allows it.
  if (to - from > block_limit) return format::Errorf("maximum [from, to] blocks distance: %d", block_limit);
  if (head < from) return std::vector<ethlib::Log>{};
  if (to > head + kMaxToOverhang) to = head + kMaxToOverhang;

  std::vector<ethlib::Log> out;
  for (int64_t height = from; height <= to; ++height) {
    auto bloom = backend_->BlockBloom(height);
    if (bloom.err) return bloom.err;
    auto logs = blockLogs(height, bloom.value);
    if (logs.err) return errors::WrapPrefix(format::Sprintf("failed to fetch block by number %d", height), logs.err);
    // Checked before appending, so exactly log_limit logs are still accepted. A negative limit
    // acts as 0, since the cast to size_t would otherwise make it huge.
    if (out.size() + logs.value.size() > static_cast<size_t>(log_limit < 0 ? 0 : log_limit)) {
      return format::Errorf("query returned more than %d results", log_limit);
    }
    for (auto& l : logs.value) out.push_back(std::move(l));
  }
  return out;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
