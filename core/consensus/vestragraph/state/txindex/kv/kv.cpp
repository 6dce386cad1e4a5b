#include "core/consensus/vestragraph/state/txindex/kv/kv.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <set>

#include "libs/amino/amino.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::vestragraph::state::txindex::kv {

namespace query = pubsub::query;
using HashSet = std::set<std::string>;  // raw hash bytes

namespace {

constexpr std::string_view kTxHeightKey = "tx.height";
constexpr std::string_view kTxHashKey = "tx.hash";
// The last indexed height, in decimal. No search reads it: every search key
// has a "/" and no hash has this length.
constexpr std::string_view kIndexedHeightKey = "indexed.height";

// The indexer's own codec: nothing is registered on it.
const amino::Codec& Cdc() {
  static const amino::Codec* cdc = new amino::Codec();
  return *cdc;
}

std::string AsText(const std::optional<std::vector<uint8_t>>& b) {
  return b ? std::string(b->begin(), b->end()) : std::string();
}

std::string Decimal(int64_t n) { return std::to_string(n); }

std::string KindName(const query::OperandValue& v) {
  switch (v.index()) {
    case 1: return "text";
    case 2: return "integer";
    case 3: return "decimal number";
    case 4: return "time";
    default: return "none";
  }
}

errors::Error WrongKind(const std::string& key, const query::OperandValue& v) {
  return format::Errorf("cannot compare %s with operand of kind %s", key, KindName(v));
}

// Splits at every "/"; how many parts there are tells the key's shape.
std::vector<std::string_view> SplitSlash(std::string_view key) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  for (;;) {
    const size_t next = key.find('/', at);
    if (next == std::string_view::npos) {
      parts.push_back(key.substr(at));
      return parts;
    }
    parts.push_back(key.substr(at, next - at));
    at = next + 1;
  }
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<int64_t> ParseDecimal(std::string_view s) {
  int64_t v = 0;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  if (first != last && *first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, v, 10);
  if (s.empty() || ec != std::errc() || ptr != last) return std::nullopt;
  return v;
}

// Every value under keys that begin with the prefix and that `accept` takes
// (given the key's rest after the prefix).
template <class Accept>
HashSet Collect(cv_db::DB& db, const std::string& prefix, Accept accept) {
  HashSet out;
  auto it = errors::Must(cv_db::IteratePrefix(db, prefix));
  cv_db::ByteView key, value;
  for (bool at = it->Entry(key, value); at; at = it->NextEntry(key, value)) {
    if (accept(key.str())) out.emplace(value.str());
  }
  errors::Must(it->Error());
  return out;
}

// The set rule of a search: an empty candidate set stays empty; the first
// evaluation, or one that finds nothing, replaces the set; any other
// narrows it.
template <class Evaluate>
errors::Error Narrow(HashSet& current, bool& started, Evaluate evaluate) {
  if (started && current.empty()) return {};
  auto got = evaluate();
  if (got.err) return got.err;
  if (!started || got.value.empty()) {
    current = std::move(got.value);
    started = true;
    return {};
  }
  for (auto it = current.begin(); it != current.end();) {
    it = got.value.count(*it) == 0 ? current.erase(it) : std::next(it);
  }
  return {};
}

struct QueryRange {
  std::optional<query::OperandValue> lowerBound;
  std::optional<query::OperandValue> upperBound;
  std::string key;
  bool includeLowerBound = false;
  bool includeUpperBound = false;

  const query::OperandValue& AnyBound() const { return lowerBound ? *lowerBound : *upperBound; }
};

// An exclusive bound made inclusive: one step in for an integer, a time
// becomes its Unix seconds one step in; other kinds cannot be.
errors::Result<std::optional<query::OperandValue>> Inclusive(const std::optional<query::OperandValue>& bound,
                                                             bool inclusive, int64_t step) {
  using R = errors::Result<std::optional<query::OperandValue>>;
  if (!bound || inclusive) return R(bound, {});
  if (const auto* i = std::get_if<int64_t>(&*bound)) return R(query::OperandValue(*i + step), {});
  if (const auto* t = std::get_if<time::Time>(&*bound)) return R(query::OperandValue(t->Unix() + step), {});
  return R(std::nullopt, errors::Error::New("not implemented"));
}

errors::Result<HashSet> matchRange(cv_db::DB& db, const QueryRange& r) {
  auto lower = Inclusive(r.lowerBound, r.includeLowerBound, 1);
  if (lower.err) return lower.err;
  auto upper = Inclusive(r.upperBound, r.includeUpperBound, -1);
  if (upper.err) return upper.err;
  if (!std::holds_alternative<int64_t>(r.AnyBound())) return HashSet{};  // times and decimals match nothing
  for (const auto* b : {&lower.value, &upper.value}) {
    if (*b && !std::holds_alternative<int64_t>(**b)) return WrongKind(r.key, **b);
  }
  // An absent bound admits every number on its side.
  const int64_t lo = lower.value ? std::get<int64_t>(*lower.value) : std::numeric_limits<int64_t>::min();
  const int64_t hi = upper.value ? std::get<int64_t>(*upper.value) : std::numeric_limits<int64_t>::max();
  return Collect(db, r.key + "/", [&](std::string_view key) {
    const auto parts = SplitSlash(key);
    if (parts.size() != 4) return false;
    const auto n = ParseDecimal(parts[1]);
    return n && *n >= lo && *n <= hi;
  });
}

errors::Result<HashSet> match(cv_db::DB& db, const query::Condition& c, int64_t height) {
  if (c.Op == query::OpEqual) {
    std::string prefix = c.CompositeKey + "/" + OperandText(c.Operand) + "/";
    if (height > 0) prefix += Decimal(height) + "/";
    // The rest of the key must be the height and index ("digits/digits"),
    // or only the index when the height is part of the prefix: a value that
    // merely begins with the operand and a "/" is another value.
    return Collect(db, prefix, [&](std::string_view key) {
      const auto rest = SplitSlash(key.substr(prefix.size()));
      if (height > 0) return rest.size() == 1 && AllDigits(rest[0]);
      return rest.size() == 2 && AllDigits(rest[0]) && AllDigits(rest[1]);
    });
  }
  if (c.Op == query::OpContains) {
    const auto* needle = std::get_if<std::string>(&c.Operand);
    if (needle == nullptr) return WrongKind(c.CompositeKey, c.Operand);
    return Collect(db, c.CompositeKey + "/", [&](std::string_view key) {
      const auto parts = SplitSlash(key);
      return parts.size() == 4 && parts[1].find(*needle) != std::string_view::npos;
    });
  }
  return errors::Error::New("other operators should be handled already");
}

bool IsRangeOp(query::Operator op) {
  return op == query::OpLessEqual || op == query::OpGreaterEqual || op == query::OpLess || op == query::OpGreater;
}

}  // namespace

std::string OperandText(const query::OperandValue& operand) {
  if (const auto* s = std::get_if<std::string>(&operand)) return *s;
  if (const auto* i = std::get_if<int64_t>(&operand)) return Decimal(*i);
  if (const auto* t = std::get_if<time::Time>(&operand)) return t->String();
  if (const auto* d = std::get_if<double>(&operand)) {
    char buf[64];
    auto sci = std::to_chars(buf, buf + sizeof(buf), *d, std::chars_format::scientific);
    const std::string scientific(buf, sci.ptr);
    const auto e = scientific.find('e');
    const int exp = e == std::string::npos ? 0 : std::stoi(scientific.substr(e + 1));
    if (exp < -4 || exp >= 6) return scientific;
    auto fixed = std::to_chars(buf, buf + sizeof(buf), *d, std::chars_format::fixed);
    return std::string(buf, fixed.ptr);
  }
  return "";
}

Option IndexEvents(std::vector<std::string> keys) {
  return [keys = std::move(keys)](TxIndex& idx) { idx.compositeKeysToIndex_ = keys; };
}

Option IndexAllEvents() {
  return [](TxIndex& idx) { idx.indexAllEvents_ = true; };
}

TxIndex::TxIndex(cv_db::DBPtr store) : store_(std::move(store)) {}

std::shared_ptr<TxIndex> NewTxIndex(cv_db::DBPtr store, const std::vector<Option>& options) {
  auto idx = std::make_shared<TxIndex>(std::move(store));
  for (const auto& opt : options) opt(*idx);
  return idx;
}

bool TxIndex::isIndexed(const std::string& compositeKey) const {
  return indexAllEvents_ || std::find(compositeKeysToIndex_.begin(), compositeKeysToIndex_.end(), compositeKey) !=
                                compositeKeysToIndex_.end();
}

bool TxIndex::keepsSuccess(const std::string& hash, const std::set<std::string>& succeeded) {
  if (succeeded.count(hash) != 0) return true;
  auto stored = Get(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(hash.data()), hash.size()));
  return !stored.err && stored.value && stored.value->Result.Code == 0;
}

errors::Error TxIndex::add(cv_db::Batch& batch, const types::TxResult& result, std::set<std::string>& succeeded) {
  const auto digest = crypto::sha256::Sum(result.Tx.bytes);
  const std::string hash(digest.begin(), digest.end());
  // The same transaction can be carried twice, in one block or in two (two
  // validators took it into their events); its copy runs again and fails.
  // The first successful result stays the transaction's record, so a
  // committed transfer never reads as failed: nothing after it is written.
  // A failed result is replaced by a later one.
  if (keepsSuccess(hash, succeeded)) return {};
  if (result.Result.Code == 0) succeeded.insert(hash);
  const std::string tail = "/" + Decimal(result.Height) + "/" + Decimal(result.Index);
  for (const auto& event : result.Result.Events) {
    if (event.Type.empty()) continue;
    for (const auto& attr : event.Attributes) {
      const std::string key = AsText(attr.Key);
      if (key.empty()) continue;
      const std::string composite = event.Type + "." + key;
      if (isIndexed(composite)) batch.Set(composite + "/" + AsText(attr.Value) + tail, hash);
    }
  }
  if (isIndexed(std::string(kTxHeightKey))) {
    batch.Set(std::string(kTxHeightKey) + "/" + Decimal(result.Height) + tail, hash);
  }
  auto bz = Cdc().MarshalBinaryBare(result);
  if (bz.err) return bz.err;
  batch.Set(hash, bz.value);
  return {};
}

errors::Error TxIndex::AddBatch(const Batch& b) {
  auto batch = store_->NewBatch();
  std::set<std::string> succeeded;  // hashes of this batch, not yet in the store
  for (const auto& op : b.Ops) {
    if (!op) continue;  // a slot the block's events never filled
    if (auto err = add(*batch, *op, succeeded)) {
      batch->Close();
      return err;
    }
  }
  if (b.Height >= 0) {
    auto indexed = IndexedHeight();
    if (indexed.err) {
      batch->Close();
      return indexed.err;
    }
    if (!indexed.value || *indexed.value < b.Height) batch->Set(std::string(kIndexedHeightKey), Decimal(b.Height));
  }
  auto err = batch->WriteSync();
  batch->Close();
  return err;
}

errors::Error TxIndex::Index(const types::TxResult& result) {
  auto batch = store_->NewBatch();
  std::set<std::string> succeeded;
  if (auto err = add(*batch, result, succeeded)) {
    batch->Close();
    return err;
  }
  auto err = batch->WriteSync();
  batch->Close();
  return err;
}

errors::Result<std::optional<int64_t>> TxIndex::IndexedHeight() {
  using R = errors::Result<std::optional<int64_t>>;
  const std::string key(kIndexedHeightKey);
  auto v = errors::Must(store_->Get(key));
  if (!v.empty()) {
    const auto h = ParseDecimal(v.str());
    if (!h || *h < 0) return R({}, format::Errorf("the index's last indexed height %q does not read", v.str()));
    return std::optional<int64_t>(*h);
  }
  // No height recorded: an index that holds nothing has indexed no block;
  // one that holds results was written before heights were recorded.
  auto it = errors::Must(store_->Iterator(cv_db::ByteView(), cv_db::ByteView()));
  const bool empty = !it->Valid();
  it->Close();
  return empty ? std::optional<int64_t>(0) : std::optional<int64_t>();
}

errors::Result<TxResultPtr> TxIndex::Get(std::span<const uint8_t> hash) {
  if (hash.empty()) return ErrorEmptyHash();
  auto v = errors::Must(store_->Get(hash));
  if (v.empty()) return TxResultPtr();
  auto out = std::make_shared<types::TxResult>();
  if (auto err = Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(v.data(), v.size()), out.get())) {
    return format::Errorf("error reading TxResult: %v", err);
  }
  return out;
}

errors::Result<std::vector<TxResultPtr>> TxIndex::Search(const sync::Context& ctx, const query::Query& q) {
  using R = errors::Result<std::vector<TxResultPtr>>;
  if (ctx.Err()) return R({}, {});
  auto conds = q.Conditions();
  if (conds.err) return R({}, errors::WrapPrefix("error during parsing conditions from query", conds.err));
  const auto& conditions = conds.value;

  for (const auto& c : conditions) {
    if (c.CompositeKey != kTxHashKey) continue;
    const auto* text = std::get_if<std::string>(&c.Operand);
    if (text == nullptr) return R({}, WrongKind(c.CompositeKey, c.Operand));
    auto hash = encoding::HexDecode(*text);
    if (hash.err) return R({}, errors::WrapPrefix("error during searching for a hash in the query", hash.err));
    auto got = Get(hash.value);
    if (got.err) return R({}, errors::WrapPrefix("error while retrieving the result", got.err));
    if (!got.value) return R({}, {});
    return R({got.value}, {});
  }

  std::map<std::string, QueryRange> ranges;
  std::vector<bool> isRange(conditions.size(), false);
  for (size_t i = 0; i < conditions.size(); ++i) {
    const auto& c = conditions[i];
    if (!IsRangeOp(c.Op)) continue;
    isRange[i] = true;
    auto& r = ranges[c.CompositeKey];
    r.key = c.CompositeKey;
    if (c.Op == query::OpGreater || c.Op == query::OpGreaterEqual) {
      r.lowerBound = c.Operand;
      r.includeLowerBound = r.includeLowerBound || c.Op == query::OpGreaterEqual;
    } else {
      r.upperBound = c.Operand;
      r.includeUpperBound = r.includeUpperBound || c.Op == query::OpLessEqual;
    }
  }

  HashSet candidates;
  bool started = false;
  for (const auto& [key, r] : ranges) {
    if (auto err = Narrow(candidates, started, [&] { return matchRange(*store_, r); })) return R({}, err);
  }

  int64_t height = 0;
  for (const auto& c : conditions) {
    if (c.CompositeKey != kTxHeightKey || c.Op != query::OpEqual) continue;
    const auto* h = std::get_if<int64_t>(&c.Operand);
    if (h == nullptr) return R({}, WrongKind(c.CompositeKey, c.Operand));
    height = *h;
    break;
  }

  for (size_t i = 0; i < conditions.size(); ++i) {
    if (isRange[i]) continue;
    if (auto err = Narrow(candidates, started, [&] { return match(*store_, conditions[i], height); })) {
      return R({}, err);
    }
  }

  std::vector<TxResultPtr> out;
  for (const auto& hash : candidates) {
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(hash.data()), hash.size());
    auto got = Get(bytes);
    if (got.err) return R({}, errors::WrapPrefix(format::Sprintf("failed to get Tx{%X}", bytes), got.err));
    if (!got.value) {
      // Every index key is written with its record: only outside damage to
      // the database leaves one without.
      logger_.Error("Indexed transaction without its record", {"hash", format::Sprintf("%X", bytes)});
      continue;
    }
    out.push_back(std::move(got.value));
  }
  return out;
}

}  // namespace zyx::vestragraph::state::txindex::kv
