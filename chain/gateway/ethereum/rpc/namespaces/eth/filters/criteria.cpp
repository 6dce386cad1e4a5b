/*
 * Turns the JSON filter object into LogCriteria. ParseLogCriteria first collects the raw text of
 * the known members, treating null as missing, then checks that a block hash and bounds do not
 * come together, and then parses each value in turn. The first error ends the parse and is
 * returned in place of criteria, so a caller does not see a half-filled object.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/criteria.h"

#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace {

// One bad item fails the whole list. For a list of a valid address followed by the number 5 the
// error is "invalid address at index 1: non-string address". An empty list is accepted and gives
// no addresses, which matches every address. Null is dropped by the caller and does not come here.
errors::Result<std::vector<ethlib::Address>> ParseAddresses(std::string_view raw) {
  std::vector<ethlib::Address> out;
  switch (json::KindOf(raw)) {
    case json::Kind::kString: {
      auto a = ethlib::hexutil::ParseAddressJSON(raw);
      if (a.err) return format::Errorf("invalid address: %v", a.err.Text());
      out.push_back(a.value);
      return out;
    }
    case json::Kind::kArray: {
      auto items = json::ArrayElements(raw);
      if (items.err) return items.err;
      for (size_t i = 0; i < items.value.size(); ++i) {
        auto a = json::KindOf(items.value[i]) == json::Kind::kString
                     ? ethlib::hexutil::ParseAddressJSON(items.value[i])
                     : errors::Result<ethlib::Address>(errors::Error::New("non-string address"));
        if (a.err) return format::Errorf("invalid address at index %d: %v", i, a.err.Text());
        out.push_back(a.value);
      }
      return out;
    }
    default: return errors::Error::New("invalid addresses in query");
  }
}

// The place in the outer list is the topic position, so a null item adds an empty entry instead of
// being skipped: [null, h] gives {{}, {h}}, meaning any first topic and then h.
errors::Result<std::vector<std::vector<ethlib::Hash>>> ParseTopics(std::string_view raw) {
  const auto bad = [] { return errors::Error::New("invalid topic(s)"); };
  auto items = json::ArrayElements(raw);
  if (items.err) return bad();
  std::vector<std::vector<ethlib::Hash>> out;
  for (auto item : items.value) {
    std::vector<ethlib::Hash> position;
    switch (json::KindOf(item)) {
      case json::Kind::kNull: break;
      case json::Kind::kString: {
        auto h = ethlib::hexutil::ParseHashJSON(item);
        if (h.err) return bad();
        position.push_back(h.value);
        break;
      }
      case json::Kind::kArray: {
        auto alts = json::ArrayElements(item);
        if (alts.err) return bad();
        for (auto alt : alts.value) {
          if (json::KindOf(alt) == json::Kind::kNull) {
            // Alternatives read so far are dropped and later ones are not looked at: [h, null, 5]
            // gives an empty position, although 5 alone would be an error.
            position.clear();  // a null alternative matches any topic
            break;
          }
          if (json::KindOf(alt) != json::Kind::kString) return bad();
          auto h = ethlib::hexutil::ParseHashJSON(alt);
          if (h.err) return bad();
          position.push_back(h.value);
        }
        break;
      }
      default: return bad();
    }
    out.push_back(std::move(position));
  }
  return out;
}

}  // namespace

errors::Result<LogCriteria> ParseLogCriteria(std::string_view text) {
  auto members = json::ObjectMembers(text, "Go value of type filters.FilterCriteria");
  if (members.err) return members.err;
  LogCriteria c;
  std::optional<std::string_view> block_hash, from, to, address, topics;
  // Keys are matched exactly and unknown ones are passed over. Should a key come twice, the later
  // member replaces the earlier one, and a later null clears it.
  for (const auto& m : members.value) {
    std::optional<std::string_view> v;
    if (!json::IsNull(m.raw)) v = m.raw;
    if (m.key == "blockHash") block_hash = v;
    else if (m.key == "fromBlock") from = v;
    else if (m.key == "toBlock") to = v;
    else if (m.key == "address") address = v;
    else if (m.key == "topics") topics = v;
  }
  if (block_hash) {
    // Bounds given as null do not count here, so a block hash next to a null "fromBlock" is
    // accepted.
    if (from || to)
      return errors::Error::New("cannot specify both BlockHash and FromBlock/ToBlock, choose one or the other");
    auto h = ethlib::hexutil::ParseHashJSON(*block_hash);
    if (h.err) return h.err;
    c.BlockHash = h.value;
  }
  // A bound that was not given stays unset, which differs from 0, the number for "earliest".
  if (from) {
    auto n = ethlib::ParseBlockNumberJSON(*from);
    if (n.err) return n.err;
    c.FromBlock = n.value;
  }
  if (to) {
    auto n = ethlib::ParseBlockNumberJSON(*to);
    if (n.err) return n.err;
    c.ToBlock = n.value;
  }
  if (address) {
    auto a = ParseAddresses(*address);
    if (a.err) return a.err;
    c.Addresses = std::move(a.value);
  }
  if (topics) {
    auto t = ParseTopics(*topics);
    if (t.err) return t.err;
    c.Topics = std::move(t.value);
  }
  return c;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
