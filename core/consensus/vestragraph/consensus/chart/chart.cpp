/*
 * Turns the stored graph of events, rounds and blocks into data for a chart. GetInfos hands out
 * raw material, while GetInfosByHeightAndDuration picks a range of heights with window, gathers
 * the events, blocks and rounds of that range, and lays them out as axes, rows of points and
 * links. Points, links and axis labels are matched by shared keys: an event's hash while the
 * answer is built, its short EventID in the result, and a creator's position on the Y axis. Lists
 * are cut to kMaxItems in favour of the newest entries, and the cut is logged. The code reads from
 * the store and does not write to it.
 */
#include "core/consensus/vestragraph/consensus/chart/chart.h"

#include <algorithm>
#include <set>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/root.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::chart {

namespace {

int64_t nanos(const time::Time& t) { return t.UnixNano(); }

// A block without a header counts as time 0, the start of the Unix epoch.
int64_t blockTime(const types::Block& b) { return b.Header ? nanos(b.Header->TimeStamp) : 0; }

// Descending byte order of the address texts (upper-case hex keeps the
// bytes' order); of two texts where one is a prefix of the other neither
// comes first.
bool descendingBytes(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) > static_cast<unsigned char>(b[i]);
  }
  return false;
}

}  // namespace

PointWithoutHash Point::WithoutHash() const {
  // Filled by position, so the order here must follow the field order of PointWithoutHash. The
  // hash is left out because it only serves to look up an event's role while the graph is built.
  return PointWithoutHash{XAsTime, Y, ID, Type, Desc, Round, Index, Role, TxCount};
}

std::string EventID(const std::string& hash, int64_t index) {
  // The first four characters of the hash and the index: "9F3C..." with index 7 gives "9F3C-7".
  // Points and links must both take their names from here, or the ends of a link match no point.
  return format::Sprintf("%s-%d", hash.substr(0, 4), index);
}

// Leaves one point per index, in rising order. The first one met wins: indexes 3, 1, 3 become 1, 3
// with the earlier 3 kept. The graph passes rows in hash order, so the lowest hash wins there.
Row unique_sort(Row row) {
  std::set<int64_t> seen;
  Row out;
  out.reserve(row.size());
  for (auto& p : row) {
    if (seen.insert(p.Index).second) out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(), [](const Point& a, const Point& b) { return a.Index < b.Index; });
  return out;
}

int64_t getSliceIdex(const std::vector<std::string>& list, const std::string& s) {
  // A linear search that gives the first match, or -1 when the text is absent.
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == s) return static_cast<int64_t>(i);
  }
  return -1;
}

Graph::Graph(store::StorePtr store, log::Logger logger) : store_(std::move(store)), logger_(std::move(logger)) {}

Graph NewGraph(store::StorePtr store) { return Graph(std::move(store)); }

void Graph::logCapped(const char* what, size_t total) {
  logger_.Info("Chart answer capped", {"items", std::string(what), "total", static_cast<int64_t>(total), "kept",
                                       static_cast<int64_t>(kMaxItems)});
}

// ---- raw material ----

errors::Result<ResultInfos> Graph::GetInfos() {
  ResultInfos out;
  auto events = GetParticipantEvents();
  // Only the events can make the whole answer fail; rounds and blocks end their lists quietly at
  // the first one that cannot be read.
  if (events.err) return events.err;
  out.ParticipantEvents = std::move(events.value);
  out.Rounds = GetRounds();
  out.Blocks = GetBlocks();
  return out;
}

errors::Result<ParticipantEventMap> Graph::GetParticipantEvents() {
  ParticipantEventMap out;
  for (const auto& [key, v] : store_->RepertoireByAddr()) {
    const std::string addr = v ? v->Address.String() : key;
    // Stays at -1 when the participant has no root or the root holds no events. Otherwise it
    // becomes the index of the root's last event, and reading goes on from there.
    int64_t skip = -1;
    auto root = store_->GetRoot(addr);
    // A participant without a root is normal; any other store error ends the call.
    if (root.err && !common::IsStore(root.err, common::StoreErrType::NotFound)) return root.err;
    if (!root.err && root.value && !root.value->Events.empty()) {
      const auto& last = root.value->Events.back();
      if (last && last->Core) skip = last->Core->Index;
    }
    auto hashes = store_->ParticipantEvents(addr, skip);
    if (hashes.err) return hashes.err;
    auto& list = hashes.value;
    if (list.size() > kMaxItems) {
      logCapped("events", list.size());
      // Cuts from the front, so the latest events remain: a list five over the cap loses its first
      // five.
      list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxItems));
    }
    // Created before the loop, so a participant without events still appears, with an empty map.
    auto& filed = out[addr];
    for (const auto& h : list) {
      auto ev = store_->GetEvent(h);
      if (ev.err) return ev.err;
      filed[ev.value->Event->Hex()] = ev.value->Event;
    }
  }
  return out;
}

std::vector<store::RoundInfoPtr> Graph::GetRounds() {
  std::vector<store::RoundInfoPtr> out;
  const int64_t last = store_->LastRound();
  int64_t first = 0;
  // Rounds count from 0, so there are last + 1 of them. If last is kMaxItems + 9, the first ten
  // are dropped and reading starts at round 10.
  if (last + 1 > static_cast<int64_t>(kMaxItems)) {
    logCapped("rounds", static_cast<size_t>(last + 1));
    first = last + 1 - static_cast<int64_t>(kMaxItems);
  }
  // The last round is read again on each pass, so rounds added meanwhile are included; the size
  // check below keeps the list within the cap.
  for (int64_t r = first; r <= store_->LastRound(); ++r) {
    auto info = store_->GetRound(r);
    // A missing round ends the list and is not stepped over, so the result has no gaps.
    if (info.err) break;
    out.push_back(info.value);
    if (out.size() == kMaxItems) break;
  }
  return out;
}

// An end of 0 stands for the last block.
std::vector<types::BlockPtr> Graph::GetBlocks() { return GetBlocksByHeight(1, 0); }

// ---- the window ----

errors::Result<std::pair<int64_t, int64_t>> Graph::window(int64_t h, int64_t d) {
  using Window = std::pair<int64_t, int64_t>;
  // Height 0 means the latest block, and a window after it would have nothing to cover. Positive
  // durations look forward from h and negative ones look back.
  if (h == 0 && d > 0) return errors::Error::New("duration must < 0");
  // No duration means everything from h on, with 0 as the open end.
  if (d == 0) return Window{h, 0};
  // The duration is in seconds and block times are in nanoseconds, so 5 becomes 5000000000.
  const int64_t span = d * 1000000000LL;
  if (d > 0) {
    auto base = store_->GetBlock(h);
    if (base.err) return base.err;
    const int64_t limit = blockTime(*base.value) + span;
    int64_t end = h;
    // Walks up until a block is missing or lies at or past the limit. With h = 10, d = 5 and
    // blocks 10, 11 and 12 at 100s, 103s and 106s, the limit is 105s, block 12 ends the walk and
    // the window is 9 to 12.
    for (int64_t i = 1;; ++i) {
      auto b = store_->GetBlock(h + i);
      if (b.err) {
        // Block h + i does not exist, so the one before it is the end.
        end = h + i - 1;
        break;
      }
      if (!(blockTime(*b.value) < limit)) {
        end = b.value->Height();
        break;
      }
    }
    return Window{h > 1 ? h - 1 : h, end};
  }
  const int64_t anchor = h != 0 ? h : store_->LastBlockHeight();
  auto top = store_->GetBlock(anchor);
  if (top.err) return top.err;
  // The span is negative here, so the threshold lies before the anchor's time.
  const int64_t threshold = blockTime(*top.value) + span;
  int64_t e = 0;
  for (int64_t i = 1;; ++i) {
    auto b = store_->GetBlock(anchor - i);
    // No earlier block can be read, so the window starts at the lowest height found within the
    // span.
    if (b.err) return Window{e, anchor};
    if (blockTime(*b.value) > threshold) {
      e = b.value->Height();
      continue;
    }
    // The first block that is too old sets the start, one height below itself. With h = 10, d = -5
    // and blocks 10, 9 and 8 at 100s, 97s and 94s, the threshold is 95s, block 8 stops the walk
    // and the window is 7 to 11. When h is 0 the end stays open.
    return Window{b.value->Height() - 1, h != 0 ? anchor + 1 : 0};
  }
}

errors::Result<ParticipantWapperMap> Graph::GetParticipantEventsByHeight(int64_t start, int64_t end) {
  auto first = store_->GetBlock(start);
  if (first.err) return first.err;
  auto startFrame = store_->GetFrame(first.value->RoundReceived());
  if (startFrame.err) return startFrame.err;
  // The highest index per creator in the end block's frame. It stays empty for an open end, and
  // each creator is then read without an upper bound.
  std::map<std::string, int64_t> endIndex;
  if (end != 0) {
    auto last = store_->GetBlock(end);
    if (last.err) return last.err;
    auto endFrame = store_->GetFrame(last.value->RoundReceived());
    if (endFrame.err) return endFrame.err;
    for (const auto& fe : endFrame.value->Events) {
      if (!fe || !fe->Core) continue;
      auto creator = fe->Core->CreatorAddr();
      if (creator.err) return creator.err;
      auto [it, fresh] = endIndex.try_emplace(creator.value, fe->Core->Index);
      // A frame may list several events of one creator, and the newest of them is the bound.
      if (!fresh) it->second = std::max(it->second, fe->Core->Index);
    }
  }
  ParticipantWapperMap out;
  // The start frame decides who appears: a creator with no event in it gets no entry in the
  // result.
  for (const auto& fe : startFrame.value->Events) {
    if (!fe || !fe->Core) continue;
    auto creator = fe->Core->CreatorAddr();
    if (creator.err) return creator.err;
    // One less than the frame's event, so that the event itself is included: index 20 gives 19.
    const int64_t skip = fe->Core->Index - 1;
    auto upTo = endIndex.find(creator.value);
    auto hashes = upTo != endIndex.end() ? store_->ParticipantEventsWithEnd(creator.value, skip, upTo->second)
                                         : store_->ParticipantEvents(creator.value, skip);
    if (hashes.err) return hashes.err;
    auto& list = hashes.value;
    if (list.size() > kMaxItems) {
      logCapped("events", list.size());
      list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxItems));
    }
    std::map<std::string, types::WapperEventPtr> filed;
    for (const auto& h : list) {
      auto ev = store_->GetEvent(h);
      if (ev.err) return ev.err;
      filed[ev.value->Event->Hex()] = ev.value;
    }
    out[creator.value] = std::move(filed);
  }
  return out;
}

std::vector<types::BlockPtr> Graph::GetBlocksByHeight(int64_t start, int64_t end) {
  if (end == 0) end = store_->LastBlockHeight();
  // Heights are inclusive at both ends, hence the + 1. When there are too many, the start moves up
  // and the newest blocks remain.
  if (end - start + 1 > static_cast<int64_t>(kMaxItems)) {
    logCapped("blocks", static_cast<size_t>(end - start + 1));
    start = end + 1 - static_cast<int64_t>(kMaxItems);
  }
  std::vector<types::BlockPtr> out;
  for (int64_t h = start; h <= end; ++h) {
    auto b = store_->GetBlock(h);
    if (b.err) break;
    out.push_back(b.value);
  }
  return out;
}

std::vector<RoundInfoWithRound> Graph::GetRoundsByHeight(int64_t start, int64_t end) {
  std::vector<RoundInfoWithRound> out;
  auto first = store_->GetBlock(start);
  // An unreadable start or end block gives an empty list here, not an error.
  if (first.err) return out;
  int64_t from = first.value->RoundReceived();
  // With an open end the range runs to the newest round known, whether or not a block has come
  // from it.
  int64_t to = store_->LastRound();
  if (end != 0) {
    auto last = store_->GetBlock(end);
    if (last.err) return out;
    to = last.value->RoundReceived();
  }
  if (to - from + 1 > static_cast<int64_t>(kMaxItems)) {
    logCapped("rounds", static_cast<size_t>(to - from + 1));
    from = to + 1 - static_cast<int64_t>(kMaxItems);
  }
  for (int64_t r = from; r <= to; ++r) {
    auto info = store_->GetRound(r);
    if (info.err) break;
    out.push_back({info.value, r});
  }
  return out;
}

errors::Result<ResultGraph> Graph::GetInfosByHeightAndDuration(int64_t h, int64_t d) {
  auto win = window(h, d);
  if (win.err) return win.err;
  const auto [start, end] = win.value;
  auto events = GetParticipantEventsByHeight(start, end);
  if (events.err) return events.err;
  const auto blocks = GetBlocksByHeight(start, end);
  const auto rounds = GetRoundsByHeight(start, end);

  ResultGraph out;
  std::vector<std::string> creators;
  for (const auto& [c, evs] : events.value) creators.push_back(c);
  // The map yields addresses in rising order, and the chart wants them falling.
  std::stable_sort(creators.begin(), creators.end(), descendingBytes);
  // The axis must be complete before any point is made, since a point's Y is its creator's
  // position in it. Creators C, B, A give Round 0, C 1, B 2, A 3 and Block 4.
  out.AxisY.push_back("Round");
  out.AxisY.insert(out.AxisY.end(), creators.begin(), creators.end());
  out.AxisY.push_back("Block");

  for (const auto& b : blocks) out.AxisX.TopAxisX.push_back({b->Height(), blockTime(*b)});

  // Spans all creators, because an event's other parent usually belongs to a different one.
  std::map<std::string, types::WapperEventPtr> byHash;
  std::map<int64_t, types::WapperEventPtr> earliest;  // per round
  std::vector<Row> rows;
  for (const auto& c : creators) {
    Row row;
    for (const auto& [hash, w] : events.value.at(c)) {
      const auto& ev = *w->Event;
      // The role is left empty here and filled in once the rounds are searched below.
      row.push_back(Point{nanos(ev.TimeStamp), getSliceIdex(out.AxisY, c), EventID(hash, ev.Index), c,
                          std::to_string(ev.Index), w->Round, ev.Index, hash, "", static_cast<int64_t>(ev.Txs.size())});
      byHash[hash] = w;
      auto [it, fresh] = earliest.try_emplace(w->Round, w);
      // On equal times the event met first stays.
      if (!fresh && nanos(ev.TimeStamp) < nanos(it->second->Event->TimeStamp)) it->second = w;
    }
    rows.push_back(unique_sort(std::move(row)));
  }
  for (const auto& [round, w] : earliest) out.AxisX.BottomAxisX.push_back({round, nanos(w->Event->TimeStamp)});

  for (const auto& [hash, w] : byHash) {
    const int64_t t = nanos(w->Event->TimeStamp);
    const std::string target = EventID(hash, w->Event->Index);
    for (const std::string& parent : {w->Event->OtherParent(), w->Event->SelfParent()}) {
      auto p = byHash.find(parent);
      // A parent that is not among the gathered events has no point to start from, so it gets no
      // link.
      if (parent.empty() || p == byHash.end()) continue;
      // The link carries the child's time, which the sort below orders by.
      out.Links.push_back(Link{EventID(parent, p->second->Event->Index), target, t});
    }
  }
  std::stable_sort(out.Links.begin(), out.Links.end(), [](const Link& a, const Link& b) { return a.time < b.time; });

  int64_t begin = 0;
  int64_t endtime = 0;
  // Tells the first point from later ones; without it the starting 0 would always win the minimum.
  bool any = false;
  for (const auto& row : rows) {
    for (const auto& p : row) {
      begin = any ? std::min(begin, p.XAsTime) : p.XAsTime;
      endtime = any ? std::max(endtime, p.XAsTime) : p.XAsTime;
      any = true;
    }
  }
  // Outside the look-back from the latest block, the marked time is that of block h, or the
  // earliest point's time when h is not among the blocks read.
  if (h != 0 || d >= 0) {
    out.AxisX.BlockTime = begin;
    for (const auto& r : out.AxisX.TopAxisX) {
      if (r.Value == h) {
        out.AxisX.BlockTime = r.Time;
        break;
      }
    }
  } else {
    // Looking back from the latest block marks the latest point instead.
    out.AxisX.BlockTime = endtime;
  }

  for (auto& row : rows) {
    std::vector<PointWithoutHash> written;
    written.reserve(row.size());
    for (auto& p : row) {
      for (const auto& r : rounds) {
        auto it = r.Info->CreatedEvents.find(p.Hash);
        if (it == r.Info->CreatedEvents.end()) continue;
        // A decided fame takes precedence over the plain witness mark, so "Witness" is left for
        // witnesses whose fame is still undecided.
        if (it->second.Famous == types::True) {
          p.Role = "Famous1";
        } else if (it->second.Famous == types::False) {
          p.Role = "Famous2";
        } else if (it->second.Witness) {
          p.Role = "Witness";
        }
      }
      // Covers events that are not witnesses and events that none of the rounds read contains.
      if (p.Role.empty()) p.Role = "Normal";
      written.push_back(p.WithoutHash());
    }
    out.Rows.push_back(std::move(written));
  }
  return out;
}

}  // namespace zyx::vestragraph::consensus::chart
