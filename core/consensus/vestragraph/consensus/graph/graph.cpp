// Construction, insertion of events and the graph relations.
#include "core/consensus/vestragraph/consensus/graph/graph.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/fame_state.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/log/debug_enabled.h"

namespace zyx::vestragraph::consensus::graph {

namespace {
ZYX_SENTINEL(ErrSelfParentNormal, "self-parent: not the creator's last event")
ZYX_SENTINEL(ErrSelfParentFailed, "self-parent: store failure")

// -1 for a byte that is not an upper-case hexadecimal digit: events are
// named by that form only, and the store tells a lower-case text from it.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int c = 0; c < 10; ++c) t['0' + c] = static_cast<int8_t>(c);
  for (int c = 0; c < 6; ++c) t['A' + c] = static_cast<int8_t>(10 + c);
  return t;
}();

int HexDigit(char c) { return kHexValue[static_cast<uint8_t>(c)]; }

// Asks for an id's text ahead of the step that decodes it: the step's reads
// of its record come first, and the text's own block is read nowhere else.
void PrefetchId(const std::string& id) {
  if (id.size() != 64) return;
  __builtin_prefetch(id.data());
  __builtin_prefetch(id.data() + 63);
}
}  // namespace

Participants::Participants() {
  static std::atomic<uint64_t> made{0};
  id = ++made;
}

namespace {
constexpr uint64_t kEachByte = 0x0101010101010101ULL;

// The byte-wise flags (0x80 in each byte) of the bytes of w in [lo, hi];
// every byte of w below 0x80, so no sum carries into the next byte.
constexpr uint64_t InRange(uint64_t w, uint64_t lo, uint64_t hi) {
  return (w + (0x80 - lo) * kEachByte) & ~(w + (0x7F - hi) * kEachByte) & (0x80 * kEachByte);
}

// The 4 bytes that 8 upper-case hexadecimal digits (in memory order) spell,
// in the low 32 bits in memory order; false when any is not such a digit.
// Little-endian words only.
bool DecodeEight(const char* p, uint32_t& out) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if ((w & (0x80 * kEachByte)) != 0) return false;
  const uint64_t digit = InRange(w, '0', '9');
  const uint64_t letter = InRange(w, 'A', 'F');
  if ((digit | letter) != 0x80 * kEachByte) return false;
  // '0'..'9' -> 0..9 from the low half-byte; 'A'..'F' -> 1..6, plus 9.
  const uint64_t v = (w & (0x0F * kEachByte)) + (letter >> 7) * 9;
  // Each pair of digits into the even byte: high digit first in memory.
  uint64_t t = ((v << 4) | (v >> 8)) & 0x00FF00FF00FF00FFULL;
  t = (t | (t >> 8)) & 0x0000FFFF0000FFFFULL;
  t = (t | (t >> 16)) & 0x00000000FFFFFFFFULL;
  out = static_cast<uint32_t>(t);
  return true;
}

#if defined(__SSE2__)
// The 16 bytes that 32 upper-case hexadecimal digits spell, into out in
// memory order; false when any is not such a digit. Two 16-digit halves a step, as DecodeEight
// does a word.
bool DecodeThirtyTwo(const char* p, uint8_t* out) {
  __m128i bad = _mm_setzero_si128();
  const auto value = [&bad](__m128i c) {
    // Signed compares: bytes from 0x80 on are negative, in neither range.
    const __m128i digit =
        _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('9' + 1)));
    const __m128i letter =
        _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8('A' - 1)), _mm_cmplt_epi8(c, _mm_set1_epi8('F' + 1)));
    bad = _mm_or_si128(bad, _mm_cmpeq_epi8(_mm_or_si128(digit, letter), _mm_setzero_si128()));
    // '0'..'9' -> 0..9 from the low half-byte; letters -> 1..6, plus 9.
    const __m128i v = _mm_add_epi8(_mm_and_si128(c, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
    // Each pair of digits (high digit first in memory) into one 16-bit lane.
    return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(v, _mm_set1_epi16(0x00FF)), 4), _mm_srli_epi16(v, 8));
  };
  const __m128i a = value(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m128i b = value(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  if (_mm_movemask_epi8(bad) != 0) return false;
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(a, b));
  return true;
}
#endif
}  // namespace

std::optional<IdKey> IdKeyOf(const std::string& hexId) {
  if (hexId.size() != 64) return std::nullopt;
  IdKey k{};
#if defined(__SSE2__)
  // This runs for every id a relation is cached by, and for every record a
  // first-descendant walk sets an entry on.
  if (!DecodeThirtyTwo(hexId.data(), k.data()) || !DecodeThirtyTwo(hexId.data() + 32, k.data() + 16)) {
    return std::nullopt;
  }
  return k;
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight digits a step (this runs for every id a relation is cached by).
    for (size_t i = 0; i < 8; ++i) {
      uint32_t four = 0;
      if (!DecodeEight(hexId.data() + 8 * i, four)) return std::nullopt;
      std::memcpy(k.data() + 4 * i, &four, sizeof four);
    }
    return k;
  }
  int bad = 0;  // negative once any digit is not one: tested once, after the loop
  for (size_t i = 0; i < 32; ++i) {
    const int hi = HexDigit(hexId[2 * i]);
    const int lo = HexDigit(hexId[2 * i + 1]);
    bad |= hi | lo;
    k[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  if (bad < 0) return std::nullopt;
  return k;
}

errors::Error SelfParentError(const std::string& msg, bool normal) {
  return errors::Wrap(normal ? ErrSelfParentNormal() : ErrSelfParentFailed(), msg);
}

bool IsSelfParentError(const errors::Error& err, bool* normal) {
  if (!err) return false;
  const bool n = err.Is(ErrSelfParentNormal());
  if (!n && !err.Is(ErrSelfParentFailed())) return false;
  if (normal) *normal = n;
  return true;
}

Vestragraph::Vestragraph(store::StorePtr store, InternalCommitCallback commit, MakeBlock makeBlock, log::Logger logger)
    : store_(std::move(store)),
      anchorBlock_(kNoAnchor),
      commitCallback_(std::move(commit)),
      makeBlock_(std::move(makeBlock)),
      caches_(std::make_unique<Caches>(store_->CacheSize())),
      fame_(std::make_unique<FameState>()),
      logger_(std::move(logger)),
      debug_(log::DebugEnabled(logger_)) {}

Vestragraph::~Vestragraph() = default;

void Vestragraph::SetLogger(log::Logger logger) {
  latency_ = logger.With({"module", types::kLatencyModule});
  traced_ = log::DebugEnabled(latency_);
  logger_ = std::move(logger);
  debug_ = log::DebugEnabled(logger_);
}

void Vestragraph::resetCaches() {
  caches_ = std::make_unique<Caches>(store_->CacheSize());
  fame_ = std::make_unique<FameState>();
}

errors::Error Vestragraph::Init(const types::ValidatorSetPtr& set) {
  auto existing = store_->GetValidatorSet(0);
  if (existing.err || !existing.value || existing.value->Size() == 0) return store_->SetValidatorSet(0, set);
  logger_.Debug("The round 0", {"already has validator set", existing.value->StringIndented("")});
  return {};
}

int64_t Vestragraph::GetAnchorBlock() const {
  const int64_t a = anchorBlock_.load(std::memory_order_acquire);
  return a == kNoAnchor ? 0 : a;
}

// ---------------------------------------------------------------------------
// Running the stages

errors::Error Vestragraph::InsertEventAndRunConsensus(const types::WapperEventPtr& event, bool setWireInfo) {
  // The events and rounds the insertion wrote go to disk together, in one
  // batch, whatever stage it ended in.
  auto err = insertAndRun(event, setWireInfo);
  store_->Flush();
  return err;
}

errors::Error Vestragraph::insertAndRun(const types::WapperEventPtr& event, bool setWireInfo) {
  // A set registered outside a stage whose division again did not finish.
  if (auto err = redivide()) {
    logger_.Error("Redivide", {"error", err});
    return err;
  }
  const StageRun running(inStages_);
  if (auto err = InsertEvent(event, setWireInfo)) {
    bool normal = false;
    if (IsSelfParentError(err, &normal) && normal) return err;
    if (IsForkError(err)) return err;  // the core says it, once
    logger_.Error("InsertEvent", {"error", err});
    return err;
  }
  struct Stage {
    const char* name;
    errors::Error (Vestragraph::*run)();
  };
  static constexpr Stage kStages[] = {
      {"DivideRounds", &Vestragraph::DivideRounds},
      {"DecideFame", &Vestragraph::DecideFame},
      {"DecideRoundReceived", &Vestragraph::DecideRoundReceived},
      {"ProcessDecidedRounds", &Vestragraph::ProcessDecidedRounds}};
  for (const auto& stage : kStages) {
    if (auto err = (this->*stage.run)()) {
      logger_.Error(stage.name, {"error", err});
      return err;
    }
  }
  return {};
}

// ---------------------------------------------------------------------------
// Insertion

errors::Error Vestragraph::InsertEvent(const types::WapperEventPtr& event, bool setWireInfo) {
  // A creator key that does not decode leaves the event without an address:
  // refuse it before anything reads one.
  auto creator = event->Event->CreatorAddr();
  if (creator.err) return format::Errorf("Invalid Event creator key: %v", creator.err);
  const std::string& hex = event->Event->Hex();  // kept by the event once worked out
  if (debug_) {
    logger_.Debug("Insert Event", {"hash", event->Event->Hash(), "addr", creator.value, "index", event->Event->Index,
                                   "self", event->Event->SelfParent(), "other", event->Event->OtherParent()});
  }

  auto ok = event->Event->Verify();
  if (ok.err || !ok.value) {
    logger_.Error("Invalid Event signature",
                  {"event", hex, "creator", event->Event->Creator(), "self_parent", event->Event->SelfParent()});
    return ok.err ? ok.err : errors::Error::New("Invalid Event signature");
  }

  if (!event->Event->BlockSigs.empty()) {
    if (auto err = ProcessSigPool(event->Event->BlockSigs)) return err;
  }

  if (auto err = checkSelfParent(event, creator.value)) {
    bool normal = false;
    IsSelfParentError(err, &normal);
    if (!normal) {
      logger_.Error("CheckSelfParent", {"err", err, "event", hex, "creator", event->Event->Creator(), "self_parent",
                                        event->Event->SelfParent()});
    }
    return err;
  }
  if (auto err = checkIndex(event, creator.value)) {
    logger_.Error("CheckIndex", {"err", err, "event", hex, "creator", event->Event->Creator(), "index",
                                 event->Event->Index, "self_parent", event->Event->SelfParent()});
    return err;
  }
  if (auto err = checkOtherParent(event)) {
    logger_.Error("CheckOtherParent",
                  {"event", hex, "creator", event->Event->Creator(), "other_parent", event->Event->OtherParent()});
    return err;
  }
  if (auto err = checkParentsDivisible(event)) {
    logger_.Error("CheckParentsDivisible", {"err", err, "event", hex, "self_parent", event->Event->SelfParent(),
                                            "other_parent", event->Event->OtherParent()});
    return format::Errorf("Event not divisible into a round: %s", err.Text());
  }

  event->TopologicalIndex = topologicalIndex_++;

  if (setWireInfo) {
    if (auto err = SetWireInfo(event)) return format::Errorf("SetWireInfo: %s", err.Text());
  }
  if (auto err = initEventCoordinates(event)) return format::Errorf("InitEventCoordinates: %s", err.Text());
  if (auto err = updateAncestorFirstDescendant(event, creator.value)) {
    return format::Errorf("UpdateAncestorFirstDescendant: %s", err.Text());
  }
  if (auto err = store_->SetEvent(event)) return format::Errorf("SetEvent: %s", err.Text());
  storedAnew(hex);
  const auto& hash = event->Event->Hash();
  store_->SetUndeterminedEvent(hash);
  undeterminedEvents_.push_back(hex);
  fame_->undivided.push_back(hex);
  if (event->Event->IsLoaded()) ++pendingLoadedEvents_;
  return {};
}

errors::Error Vestragraph::checkSelfParent(const types::WapperEventPtr& event, const std::string& creator) {
  const std::string& selfParent = event->Event->SelfParent();
  auto last = store_->LastEventFrom(creator);
  if (last.err) {
    if (common::IsStore(last.err, common::StoreErrType::Empty) && selfParent.empty()) return {};
    return SelfParentError(last.err.Text(), false);
  }
  if (last.value == selfParent) return {};
  return SelfParentError(
      format::Sprintf("Self-parent %v not last known %v event by creator", selfParent, last.value), true);
}

errors::Error Vestragraph::checkIndex(const types::WapperEventPtr& event, const std::string& creator) {
  // Over the creator's newest event (the self-parent check passed), the
  // index must be the next one. Else the store would refuse it only once
  // its ancestors had taken it as their first descendant of the creator
  // (so its true next event never would), or place it over the event held
  // at that index. The creator's window names the self parent's index
  // whether or not its record is still in memory.
  const std::string& selfParent = event->Event->SelfParent();
  if (selfParent.empty()) return {};
  const int64_t index = event->Event->Index;
  if (index > 0) {
    auto at = store_->ParticipantEvent(creator, index - 1);
    if (!at.err && at.value == selfParent) return {};
  }
  return format::Errorf("Event index %d does not follow its self parent %v", index, selfParent);
}

errors::Error Vestragraph::checkOtherParent(const types::WapperEventPtr& event) {
  const std::string& other = event->Event->OtherParent();
  if (other.empty()) return {};
  if (store_->GetEvent(other).err) return errors::Error::New("Other-parent not known");
  return {};
}

errors::Error Vestragraph::checkParentsDivisible(const types::WapperEventPtr& event) {
  // The same look-ups, in the same order, as the division of the event
  // makes first; they fill the caches with what it would fill them with.
  // A parent still waiting to be divided (events inserted with no division
  // run between them) is divided ahead of the event, in the same run: it
  // and its round's record are not looked at here.
  const auto& undivided = fame_->undivided;
  const std::string* parents[] = {&event->Event->SelfParent(), &event->Event->OtherParent()};
  // Each parent's cache key, worked out once for both of its look-ups;
  // none for a parent passed over (absent, or waiting to be divided).
  std::optional<IdKey> keys[2];
  bool looked[2] = {false, false};
  std::optional<int64_t> parentRound;
  bool waiting = false;
  for (size_t i = 0; i < 2; ++i) {
    const std::string& p = *parents[i];
    if (p.empty()) continue;
    if (std::find(undivided.begin(), undivided.end(), p) != undivided.end()) {
      waiting = true;
      continue;
    }
    looked[i] = true;
    keys[i] = IdKeyOf(p);
    auto r = roundKeyed(p, keys[i], nullptr);
    if (r.err) return r.err;
    parentRound = std::max(parentRound.value_or(r.value), r.value);
  }
  if (!parentRound) return {};
  if (!waiting) {
    if (auto set = store_->GetValidatorSet(*parentRound); set.err) return set.err;
    if (auto info = store_->GetRound(*parentRound); info.err) return info.err;
  }
  for (size_t i = 0; i < 2; ++i) {
    if (!looked[i]) continue;
    if (auto t = lamportTimestampKeyed(*parents[i], keys[i], nullptr); t.err) return t.err;
  }
  return {};
}

errors::Error Vestragraph::SetWireInfo(const types::WapperEventPtr& event) {
  // The creators' texts are read where their events keep them.
  const std::string* creator = event->Event->CreatorAddrOrNull();
  if (!creator) return format::Errorf("Invalid Event creator key: %v", event->Event->CreatorAddr().err);
  if (!store_->RepertoireMember(*creator)) return format::Errorf("Creator %s not found", *creator);

  int64_t selfParentIndex = -1;
  if (!event->Event->SelfParent().empty()) {
    auto sp = store_->GetEvent(event->Event->SelfParent());
    if (sp.err) return sp.err;
    selfParentIndex = sp.value->Event->Index;
  }
  std::string otherCreator;
  int64_t otherParentIndex = -1;
  if (!event->Event->OtherParent().empty()) {
    auto op = store_->GetEvent(event->Event->OtherParent());
    if (op.err) return op.err;
    const std::string* opCreator = op.value->Event->CreatorAddrOrNull();
    if (!opCreator) return format::Errorf("Invalid Event creator key: %v", op.value->Event->CreatorAddr().err);
    const auto member = store_->RepertoireMember(*opCreator);
    if (!member) return format::Errorf("Creator %s not found", *opCreator);
    otherCreator = member->Address.String();
    otherParentIndex = op.value->Event->Index;
  }
  event->SetWireInfo(selfParentIndex, otherParentIndex, otherCreator);
  return {};
}

errors::Result<types::WapperEventPtr> Vestragraph::ReadWireInfo(const types::WireEvent& wire) {
  using R = errors::Result<types::WapperEventPtr>;
  if (!wire.Event) return R(nullptr, errors::Error::New("Wire event without an event"));
  auto creator = wire.Event->CreatorAddr();
  if (creator.err) return R(nullptr, format::Errorf("Invalid Event creator key: %v", creator.err));
  const auto member = store_->RepertoireMember(creator.value);
  if (!member) return R(nullptr, format::Errorf("Creator %v not found", creator.value));

  std::string selfParent;
  if (wire.SelfParentIndex >= 0) {
    auto sp = store_->ParticipantEvent(member->Address.String(), wire.SelfParentIndex);
    if (sp.err) return R(nullptr, sp.err);
    selfParent = sp.value;
  }
  std::string otherParent;
  if (wire.OtherParentIndex >= 0) {
    const auto other = store_->RepertoireMember(wire.OtherParentCreatorAddr);
    if (!other) return R(nullptr, format::Errorf("Participant %v not found", wire.OtherParentCreatorAddr));
    auto op = store_->ParticipantEvent(other->Address.String(), wire.OtherParentIndex);
    if (op.err) {
      return R(nullptr, format::Errorf("OtherParent (creator: %v, index: %d) err %v", wire.OtherParentCreatorAddr,
                                       wire.OtherParentIndex, op.err));
    }
    otherParent = op.value;
  }

  auto ev = std::make_shared<types::Event>();
  ev->Index = wire.Event->Index;
  ev->Txs = wire.Event->Txs;
  ev->BlockSigs = wire.Event->BlockSigs;
  ev->TimeStamp = wire.Event->TimeStamp;
  ev->Signature = wire.Event->Signature;
  ev->CreatorPubkey = types::HexBytes(member->PubKey->Bytes());
  ev->Parents.Self = selfParent;
  ev->Parents.Other = otherParent;
  auto we = types::NewWapperEvent(ev);
  we->Round = -1;
  we->LamportTimestamp = -1;
  we->RoundReceived = -1;
  we->OtherParentCreatorAddr = wire.OtherParentCreatorAddr;
  we->SelfParentIndex = wire.SelfParentIndex;
  we->OtherParentIndex = wire.OtherParentIndex;
  we->TopologicalIndex = 0;
  we->LastAncestors.clear();
  we->FirstDescendants.clear();
  return R(we, {});
}

errors::Error Vestragraph::initEventCoordinates(const types::WapperEventPtr& event) {
  // A parent the store does not hold (below the window a restart began
  // from) is simply absent. One it fails to read is not: the event would
  // take last ancestors without that parent's, and this node would count
  // strong sight otherwise than its peers. Nothing is changed before both
  // are read.
  types::WapperEventPtr self, other;
  for (auto [id, into] :
       {std::pair{&event->Event->SelfParent(), &self}, std::pair{&event->Event->OtherParent(), &other}}) {
    if (id->empty()) continue;
    auto r = store_->GetEvent(*id);
    if (!r.err) {
      *into = r.value;
    } else if (!NotHeld(r.err)) {
      return format::Errorf("reading parent %s: %s", *id, r.err.Text());
    }
  }
  // By participant number: each entry is the parent's with the higher index
  // (the self parent's on a tie), its texts shared with that parent's.
  std::vector<types::LastAncestorMap::Entry> merged;
  const auto* a = self ? &numberedLastAncestors(*self).Entries() : nullptr;
  const auto* b = other ? &numberedLastAncestors(*other).Entries() : nullptr;
  merged.resize(std::max(a ? a->size() : 0, b ? b->size() : 0));
  for (size_t i = 0; i < merged.size(); ++i) {
    const types::LastAncestorMap::Entry* ea = a && i < a->size() && (*a)[i].Held() ? &(*a)[i] : nullptr;
    const types::LastAncestorMap::Entry* eb = b && i < b->size() && (*b)[i].Held() ? &(*b)[i] : nullptr;
    if (ea && eb) {
      merged[i] = ea->index < eb->index ? *eb : *ea;
    } else if (ea) {
      merged[i] = *ea;
    } else if (eb) {
      merged[i] = *eb;
    }
  }
  // A record inserted anew over itself loses its entries: no walk may end
  // at it on the strength of one it held. (Every record a walk ended at
  // holds at least its own creator's entry; a new event holds none.)
  if (!event->FirstDescendants.empty()) caches_->walkStops.Clear();
  event->FirstDescendants.clear();
  // The event's own texts, read where the event keeps them (not copied).
  const std::string* creator = event->Event->CreatorAddrOrNull();
  if (!creator) {
    auto c = event->Event->CreatorAddr();
    return c.err ? c.err : errors::Error::New("undecodable creator key");
  }
  const std::string& ownHash = event->Event->Hex();
  const int64_t ownIndex = event->Event->Index;
  const auto at = static_cast<size_t>(caches_->participants.Of(*creator));
  if (at >= merged.size()) merged.resize(at + 1);
  merged[at] = {types::SharedHash::Of(ownHash), ownIndex};
  event->LastAncestors.SetEntries(caches_->participants.id, caches_->participants.names, std::move(merged));
  event->FirstDescendants[*creator] = types::EventCoordinates{ownHash, ownIndex};
  return {};
}

bool Vestragraph::NotHeld(const errors::Error& err) {
  return common::IsStore(err, common::StoreErrType::NotFound) || common::IsStore(err, common::StoreErrType::TooLate);
}

const types::LastAncestorMap& Vestragraph::numberedLastAncestors(types::WapperEvent& ev) {
  auto& la = ev.LastAncestors;
  if (!la.NumberedBy(caches_->participants.id)) {
    std::vector<types::LastAncestorMap::Entry> entries;
    for (const auto& [participant, c] : la) {
      const auto at = static_cast<size_t>(caches_->participants.Of(participant));
      if (at >= entries.size()) entries.resize(at + 1);
      entries[at] = {types::SharedHash::Of(c.Hash), c.Index};
    }
    la.NumberAs(caches_->participants.id, caches_->participants.names, std::move(entries));
  }
  return la;
}

errors::Error Vestragraph::updateAncestorFirstDescendant(const types::WapperEventPtr& event, const std::string& creator,
                                                         bool* unreadable) {
  // The event's id and index, its id read where the event keeps it.
  struct Own {
    const std::string& Hash;
    int64_t Index;
  };
  const Own own{event->Event->Hex(), event->Event->Index};
  // The creator's participant number (its own entry numbered it already).
  std::optional<int> creatorNumber = caches_->participants.Of(creator);
  types::SharedHash ownHash;  // the new entries' hash text, made once
  auto& stops = caches_->walkStops;
  // The walk reads every record it goes through first, deciding as it goes
  // where each chain ends, and sets the entries only once all were read: a
  // read that fails leaves no record naming the event. (Within one walk a
  // chain's records are its participant's alone, and only this walk gives
  // them the creator's entry: no decision waits on an entry not yet set.)
  auto& steps = caches_->walkSteps;
  steps.clear();
  // A walk whose write failed part way has set the entry on some records:
  // retried, the event's walk goes past the entries naming it, as the first
  // would have, and stops only at an entry naming another event.
  const auto failedBefore = std::find(walksFailed_.begin(), walksFailed_.end(), own.Hash);
  const bool retried = failedBefore != walksFailed_.end();
  // The stops kept during a walk that did not go through may name records
  // it did not set, which would end the next walk of the event at them.
  const auto failed = [&](errors::Error err, bool written) {
    stops.Clear();
    steps.clear();
    if (written && !retried) {
      if (walksFailed_.size() >= kWalksFailedKept) walksFailed_.pop_front();
      walksFailed_.push_back(own.Hash);
    }
    return err;
  };
  // Whether the store holds the event's record, looked up once and only
  // when a walk begins at an entry naming the event: one the store does
  // not hold can only be left from a walk of it that did not go through
  // (in an earlier process, or by an older build whose failed reads left
  // entries), and the walk goes past it. One it holds was set by the
  // event's own walk when it went in before: that walk ended there.
  std::optional<bool> ownHeld;
  errors::Error ownUnreadable;
  const auto leftOver = [&]() {
    if (!ownHeld) {
      auto held = store_->GetEvent(own.Hash);
      if (held.err && !NotHeld(held.err)) ownUnreadable = held.err;
      ownHeld = !held.err || !NotHeld(held.err);
    }
    return !*ownHeld;
  };
  // The event's last ancestors by number, asked for again at each chain (as
  // numbered as they are, mostly: the check alone, inline).
  const auto entries = [this, &event]() -> const std::vector<types::LastAncestorMap::Entry>& {
    const auto& la = event->LastAncestors;
    return la.NumberedBy(caches_->participants.id) ? la.Entries() : numberedLastAncestors(*event).Entries();
  };
  // The participants' texts, held here (a participant met on the way makes
  // a new list), taken once the entries are numbered: numbering them may
  // meet participants new to this numbering.
  entries();
  types::ParticipantNamesPtr names = caches_->participants.names;
  for (size_t number = 0; number < entries().size(); ++number) {
    store::EventPlace* head = nullptr;
    {
      const auto& e = entries()[number];
      if (!e.Held()) continue;
      if (e.hash->empty()) continue;  // no walk
      // The creator's own chain begins at the event itself, which holds its
      // own entry (and is most often not stored yet: looked up, it was a
      // read of the disk that found nothing, one per insertion). Every
      // record holds its creator's entry, so that walk ends where it
      // begins, setting nothing.
      if (static_cast<int>(number) == *creatorNumber && *e.hash == own.Hash) continue;
      // Mostly the walk would begin where this creator's last walk on the
      // chain began and end there at once: when the memory still holds
      // that very record at the place kept for the id, it is only made the
      // most recently used, as the read would, and not read.
      head = &caches_->walkHeads.For(number, e.hash);
      const void* stop = stops.At(*creatorNumber, static_cast<int>(number));
      if (stop && store_->TouchEventAt(*head, stop)) continue;
    }
    // The entry's texts are held here: nothing below may drop them.
    const auto entry = entries()[number];
    if (number >= names->size()) names = caches_->participants.names;
    const std::string& participant = (*names)[number];
    // The walk stays on one participant's chain. Only events of the graph
    // take the new first descendant: after a restart from a frame the store
    // still reads older ones from disk, and writing one back would place it
    // in its creator's window, which (empty until the frame's own events of
    // that creator come) would then start at that old index and refuse the
    // frame's events with Skipped Index.
    std::optional<int64_t> last;  // the participant's newest index in the graph, looked up once
    std::optional<int> participantNumber;
    // The step's record, and the one above it, which holds the text of the
    // step's id unless a step holds it (no id is copied along the way).
    types::WapperEventPtr ev, above;
    const std::string* current = entry.hash.get();
    bool first = true;
    // Whether the walk is to set a record of this chain: entries a walk
    // that did not go through left begin where the chain does (above them
    // only records above the participant's window).
    bool setting = false;
    // Where the store's memory holds the step's record: the next step goes
    // from its entry to its self parent's, without looking the id up.
    store::EventPlace place;
    while (!current->empty()) {
      // Made in place: the step's answer is not moved into one made before.
      auto got = first ? store_->GetEventAt(*current, *head) : store_->GetSelfParentAt(*current, place);
      if (first) place = *head;
      if (got.err) {
        if (common::IsStore(got.err, common::StoreErrType::NotFound)) break;
        if (unreadable) *unreadable = true;
        return failed(format::Errorf("reading %s: %s", *current, got.err.Text()), false);
      }
      above = std::move(ev);
      ev = std::move(got.value);
      const bool atStart = first;
      first = false;
      if (atStart) {
        participantNumber = static_cast<int>(number);
        // Where this creator's last walk on the chain began: the record
        // still holds the entry.
        if (stops.Is(*creatorNumber, *participantNumber, ev.get())) break;
      }
      // Whether the creator has an entry, by number: a record met for the
      // first time (new from disk, or changed by text) is numbered once.
      auto& fd = ev->FirstDescendants;
      if (!fd.NumberedBy(caches_->participants.id)) numberFirstDescendants(fd);
      bool named = false;  // the entry is this event's, from a walk of it that did not go through
      if (fd.Has(*creatorNumber)) {
        std::string_view hash;
        int64_t index = 0;
        named = (retried || !setting) && fd.Peek(creator, &hash, &index) && hash == own.Hash && (retried || leftOver());
        if (ownUnreadable) {
          if (unreadable) *unreadable = true;
          return failed(format::Errorf("reading %s: %s", own.Hash, ownUnreadable.Text()), false);
        }
        if (!named) {
          if (atStart) stops.Set(*creatorNumber, *participantNumber, ev);
          break;
        }
      }
      if (!last) last = lastIndexInGraph(participant, number);
      if (*last < 0) break;
      if (ev->Event->Index > *last) {
        current = &ev->Event->SelfParent();
        continue;
      }
      if (!named) setting = true;
      // Set once every record is read (one named already is only noted for
      // a tracked witness). The step holds the record from here on, and
      // with it the text of the next step's id.
      steps.push_back({std::move(ev), place, IdKeyOf(*current), static_cast<int>(number), !named});
      const WalkStep& step = steps.back();
      if (atStart) stops.Set(*creatorNumber, *participantNumber, step.record);
      auto w = witnessKeyed(*current, step.id);
      if (!w.err && w.value) break;
      current = &step.record->Event->SelfParent();
      PrefetchId(*current);
    }
  }
  // Every record read: the entries go on, in the order the walk met them.
  for (const WalkStep& s : steps) {
    if (s.set) {
      if (!ownHash) ownHash = types::SharedHash::Of(own.Hash);
      s.record->FirstDescendants.Add(*creatorNumber, caches_->participants.names, ownHash, own.Index);
      ++stats_.firstDescendantsSet;
      // An ancestor below its creator's window (the graph restarted from a
      // later frame) takes the entry as any other: the store keeps it in
      // the record alone, and the walk goes on below it as on a node that
      // never restarted.
      if (auto err = store_->SetFirstDescendantAt(s.record, creator, s.place)) return failed(err, true);
    }
    // Whatever the witness flag reads now (a set registered since can
    // change it), a tracked witness follows its record, once stored. The
    // records of the walk are all the chain's participant's (a self parent
    // is its creator's previous event): the chain and the record's index
    // rule out nearly every one without the id.
    if (!s.id) continue;
    if (const auto* at = fame_->witnessAt.FindAt(s.participant, s.record->Event->Index, *s.id)) {
      noteFirstDescendant(*at, creator, creatorNumber, own.Index);
    }
  }
  steps.clear();
  if (retried) walksFailed_.erase(failedBefore);
  return {};
}

void Vestragraph::numberFirstDescendants(types::FirstDescendantMap& fd) {
  std::vector<int> numbers;
  numbers.reserve(fd.size());
  for (const auto& [participant, c] : fd) numbers.push_back(caches_->participants.Of(participant));
  fd.Number(caches_->participants.id, caches_->participants.names, numbers);
}

int64_t Vestragraph::lastIndexInGraph(const std::string& participant, size_t number) {
  auto& places = caches_->lastEvents;
  if (number >= places.size()) places.resize(number + 1);
  return store_->LastIndexFromAt(participant, places[number]);  // the participant's window in memory
}

// ---------------------------------------------------------------------------
// Relations

const KnownSet& Vestragraph::knownSet(const types::ValidatorSetPtr& set) {
  // A store that hands out a new record per call must not grow the memo.
  auto& keys = caches_->setKeys;
  if (keys.size() >= 256 && keys.count(set.get()) == 0) keys.clear();
  auto& known = keys[set.get()];
  if (known.set.lock() != set) {
    known.set = set;
    known.key = SetKey{};
    const auto h = set->Hash();
    std::copy_n(h.begin(), std::min<size_t>(h.size(), known.key.bytes.size()), known.key.bytes.begin());
    known.addresses.clear();
    known.numbers.clear();
    known.holds.clear();
    for (const auto& v : set->Validators) {
      known.addresses.push_back(v->Address.String());
      known.numbers.push_back(caches_->participants.Of(known.addresses.back()));
    }
    std::vector<bool> met(known.numbers.size(), false);
    known.dense = true;
    for (const int m : known.numbers) {
      const auto at = static_cast<size_t>(m);
      if (at >= met.size() || met[at]) {
        known.dense = false;
        break;
      }
      met[at] = true;
    }
    known.size = set->Size();
  }
  return known;
}

errors::Result<bool> Vestragraph::isMember(const KnownSet& known, const types::ValidatorSet& set,
                                           const std::string& addr) {
  const auto n = caches_->participants.number.find(addr);
  const size_t at = n == caches_->participants.number.end() ? SIZE_MAX : static_cast<size_t>(n->second);
  if (at < known.holds.size() && known.holds[at] >= 0) return {known.holds[at] == 1, {}};
  auto bytes = encoding::HexDecode(addr);
  if (bytes.err) return {false, bytes.err};
  const bool holds = set.HasAddress(bytes.value);
  if (at != SIZE_MAX) {
    if (at >= known.holds.size()) known.holds.resize(at + 1, -1);
    known.holds[at] = holds ? 1 : 0;
  }
  return {holds, {}};
}

errors::Result<bool> Vestragraph::Ancestor(const std::string& x, const std::string& y) {
  return ancestorKeyed(x, IdKeyOf(x), y, IdKeyOf(y));
}

errors::Result<bool> Vestragraph::ancestorKeyed(const std::string& x, const std::optional<IdKey>& kx,
                                                const std::string& y, const std::optional<IdKey>& ky,
                                                AncestorSide* ySide) {
  if (kx && ky) {
    const PairKey key{*kx, *ky};
    if (auto [v, ok] = caches_->ancestor.Get(key); ok) return {v, {}};
    auto r = ancestorUncached(x, y, ySide);
    if (!r.err) caches_->ancestor.Add(key, r.value);
    return r;
  }
  return ancestorUncached(x, y, ySide);
}

errors::Result<bool> Vestragraph::ancestorUncached(const std::string& x, const std::string& y, AncestorSide* ySide) {
  if (x == y) return {true, {}};
  auto ex = store_->GetEvent(x);
  if (ex.err) return {false, ex.err};
  auto ey = store_->GetEvent(y);
  if (ey.err) return {false, ey.err};
  AncestorSide local;
  AncestorSide& side = ySide ? *ySide : local;
  if (!side.known) {
    auto yCreator = ey.value->Event->CreatorAddr();
    if (yCreator.err) return {false, yCreator.err};
    side.index = ey.value->Event->Index;
    if (auto n = caches_->participants.number.find(yCreator.value); n != caches_->participants.number.end()) {
      side.number = n->second;
    }
    side.known = true;
    // Without a number (or for one look-up alone) the plain read below.
    if (!side.number || !ySide) {
      auto it = ex.value->LastAncestors.find(yCreator.value);
      return {it != ex.value->LastAncestors.end() && it->second.Index >= side.index, {}};
    }
  }
  if (side.number && ex.value->LastAncestors.NumberedBy(caches_->participants.id)) {
    // The entries by number hold what the map holds.
    const auto& la = ex.value->LastAncestors.Entries();
    const auto at = static_cast<size_t>(*side.number);
    return {at < la.size() && la[at].Held() && la[at].index >= side.index, {}};
  }
  auto yCreator = ey.value->Event->CreatorAddr();
  if (yCreator.err) return {false, yCreator.err};
  auto it = ex.value->LastAncestors.find(yCreator.value);
  return {it != ex.value->LastAncestors.end() && it->second.Index >= side.index, {}};
}

errors::Result<bool> Vestragraph::StronglySee(const std::string& x, const std::string& y,
                                              const types::ValidatorSetPtr& set) {
  const KnownSet& known = knownSet(set);
  auto kx = IdKeyOf(x), ky = IdKeyOf(y);
  if (kx && ky && caches_->stronglySeeGate.Use()) {
    const TreKey key{*kx, *ky, known.key};
    auto [held, ok] = caches_->stronglySee.Get(key);
    caches_->stronglySeeGate.Looked(ok);
    if (ok) {
      ++stats_.stronglySeeHits;
      return {held, {}};
    }
    auto r = stronglySeeUncached(x, y, known);
    if (!r.err) caches_->stronglySee.Add(key, r.value);
    return r;
  }
  return stronglySeeUncached(x, y, known);
}

errors::Result<bool> Vestragraph::stronglySeeUncached(const std::string& x, const std::string& y, const KnownSet& set) {
  ++stats_.stronglySeeComputed;
  auto ex = store_->GetEvent(x);
  if (ex.err) return {false, ex.err};
  auto ey = store_->GetEvent(y);
  if (ey.err) return {false, ey.err};
  const auto& la = numberedLastAncestors(*ex.value).Entries();
  const auto& fd = ey.value->FirstDescendants;
  int64_t count = 0;
  for (size_t k = 0; k < set.addresses.size(); ++k) {
    const auto at = static_cast<size_t>(set.numbers[k]);
    if (at >= la.size() || !la[at].Held()) continue;
    auto f = fd.find(set.addresses[k]);
    if (f == fd.end()) continue;
    if (la[at].index >= f->second.Index) ++count;
  }
  return {count >= SuperMajority(set.size), {}};
}

errors::Result<int64_t> Vestragraph::Round(const std::string& x) { return roundKeyed(x, IdKeyOf(x), nullptr); }

errors::Result<int64_t> Vestragraph::roundKeyed(const std::string& x, const std::optional<IdKey>& kx,
                                                const types::WapperEventPtr* held) {
  if (kx) {
    if (auto [v, ok] = caches_->round.Get(*kx); ok) return {v, {}};
  }
  auto r = roundUncached(x, kx, held);
  if (r.err) return {-1, r.err};
  if (kx) caches_->round.Add(*kx, r.value);
  return r;
}

errors::Result<types::WapperEventPtr> Vestragraph::heldOrStored(const std::string& x,
                                                                const types::WapperEventPtr* held) {
  if (held) return {*held, {}};
  return store_->GetEvent(x);
}

errors::Result<int64_t> Vestragraph::roundUncached(const std::string& x, const std::optional<IdKey>& kx,
                                                   const types::WapperEventPtr* held) {
  auto got = heldOrStored(x, held);
  if (got.err) return {-1, got.err};
  types::WapperEventPtr ev = std::move(got.value);
  if (ev->Round != -1) return {ev->Round, {}};

  int64_t parentRound = -1;
  bool anyParent = false;
  for (const std::string* p : {&ev->Event->SelfParent(), &ev->Event->OtherParent()}) {
    if (p->empty()) continue;
    auto r = Round(*p);
    if (r.err) return {-1, r.err};
    parentRound = anyParent ? std::max(parentRound, r.value) : r.value;
    anyParent = true;
  }
  if (!anyParent) return {0, {}};

  auto set = store_->GetValidatorSet(parentRound);
  if (set.err) return {-1, set.err};
  const int64_t sm = SuperMajority(set.value->Size());
  // The witnesses of the parents' round, from their coordinates as arrays
  // while the round is tracked. Every pair is looked at, though the rest
  // cannot change this answer once a super-majority is reached: the cache
  // then holds what the plain algorithm's holds, and a later look-up of a
  // pair worked out over an older copy of an event answers alike.
  auto tracked = trackedRound(parentRound);
  if (tracked.err) return {-1, tracked.err};
  if (tracked.value) {
    auto record = store_->GetRound(parentRound);
    if (record.err) return {-1, record.err};
    if (record.value != tracked.value->record) {
      dropTrackedFrom(parentRound);
      tracked = trackedRound(parentRound);
      if (tracked.err) return {-1, tracked.err};
    }
  }
  if (tracked.value) {
    const KnownSet& known = knownSet(set.value);
    auto& la = caches_->lastAncestors;
    lastAncestorsInto(*ev, la);
    int64_t count = 0;
    const auto& witnesses = tracked.value->witnesses;
    // The calls among the witnesses not yet looked at that would ask the
    // memo's gate (both sides keyed).
    uint32_t gated = 0;
    if (kx) {
      for (const auto& w : witnesses) gated += w.key ? 1 : 0;
    }
    // Where the memo would be left out for every pair (or cannot key them),
    // the count alone, stopped as soon as it is settled; the calls pass the
    // memo's gate as they would one by one.
    if (gated == 0 || caches_->stronglySeeGate.SkipLeftOut(gated)) {
      stats_.stronglySeeComputed += static_cast<int64_t>(witnesses.size());
      return {superMajoritySeen(la, *tracked.value, known, sm) ? parentRound + 1 : parentRound, {}};
    }
    for (size_t i = 0; i < witnesses.size(); ++i) {
      if (seesOnce(kx, la, witnesses[i], known)) ++count;
      if (kx && witnesses[i].key) --gated;
      // Once the count is settled either way, the pairs left would only be
      // worked out and dropped while the memo is left out: they are passed
      // over, as their calls would pass the memo's gate.
      const auto rest = static_cast<int64_t>(witnesses.size() - i - 1);
      if (rest == 0 || (count < sm && count + rest >= sm)) continue;
      if (gated == 0 || caches_->stronglySeeGate.SkipLeftOut(gated)) {
        stats_.stronglySeeComputed += rest;
        break;
      }
    }
    return {count >= sm ? parentRound + 1 : parentRound, {}};
  }
  auto info = store_->GetRound(parentRound);
  if (info.err) return {-1, info.err};
  int64_t count = 0;
  // The witnesses in the record's order, read in place (RoundInfo::Witnesses
  // would copy every id, and this runs for every new event).
  for (const auto& [w, e] : info.value->CreatedEvents) {
    if (!e.Witness) continue;
    auto ss = StronglySee(x, w, set.value);
    if (ss.err) return {-1, ss.err};
    if (ss.value) ++count;
  }
  return {count >= sm ? parentRound + 1 : parentRound, {}};
}

errors::Result<bool> Vestragraph::Witness(const std::string& x) { return witnessKeyed(x, IdKeyOf(x)); }

errors::Result<bool> Vestragraph::witnessKeyed(const std::string& x, const std::optional<IdKey>& kx,
                                               const types::WapperEventPtr* held) {
  if (kx) {
    if (auto [v, ok] = caches_->witness.Get(*kx); ok) return {v, {}};
  }
  auto r = witnessUncached(x, held);
  if (r.err) return {false, r.err};
  if (kx) caches_->witness.Add(*kx, r.value);
  return r;
}

errors::Result<bool> Vestragraph::witnessUncached(const std::string& x, const types::WapperEventPtr* held) {
  auto got = heldOrStored(x, held);
  if (got.err) return {false, got.err};
  types::WapperEventPtr ev = std::move(got.value);
  auto r = Round(x);
  if (r.err) return {false, r.err};
  auto set = store_->GetValidatorSet(r.value);
  if (set.err) return {false, set.err};
  const std::string* creator = ev->Event->CreatorAddrOrNull();
  if (!creator) {
    auto c = ev->Event->CreatorAddr();
    return {false, c.err ? c.err : errors::Error::New("undecodable creator key")};
  }
  auto member = isMember(knownSet(set.value), *set.value, *creator);
  if (member.err) return {false, member.err};
  if (!member.value) return {false, {}};
  const std::string& sp = ev->Event->SelfParent();
  if (sp.empty()) return {true, {}};
  auto spr = Round(sp);
  if (spr.err) return {false, spr.err};
  return {spr.value < r.value, {}};
}

errors::Result<int64_t> Vestragraph::LamportTimestamp(const std::string& x) {
  return lamportTimestampKeyed(x, IdKeyOf(x), nullptr);
}

errors::Result<int64_t> Vestragraph::lamportTimestampKeyed(const std::string& x, const std::optional<IdKey>& kx,
                                                           const types::WapperEventPtr* held) {
  if (kx) {
    if (auto [v, ok] = caches_->timestamp.Get(*kx); ok) return {v, {}};
  }
  auto r = lamportTimestampUncached(x, held);
  if (r.err) return {-1, r.err};
  if (kx) caches_->timestamp.Add(*kx, r.value);
  return r;
}

errors::Result<int64_t> Vestragraph::lamportTimestampUncached(const std::string& x, const types::WapperEventPtr* held) {
  auto got = heldOrStored(x, held);
  if (got.err) return {-1, got.err};
  types::WapperEventPtr ev = std::move(got.value);
  if (ev->LamportTimestamp != -1) return {ev->LamportTimestamp, {}};
  int64_t value = -1;
  if (!ev->Event->SelfParent().empty()) {
    auto t = LamportTimestamp(ev->Event->SelfParent());
    if (t.err) return {-1, t.err};
    value = t.value;
  }
  const std::string& other = ev->Event->OtherParent();
  if (!other.empty() && !store_->GetEvent(other).err) {
    auto t = LamportTimestamp(other);
    if (t.err) return {-1, t.err};
    value = std::max(value, t.value);
  }
  return {value + 1, {}};
}

}  // namespace zyx::vestragraph::consensus::graph
