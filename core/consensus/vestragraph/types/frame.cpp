/*
 * Turns a frame into its codec and storage forms and computes the hash that a block carries. Hash
 * encodes the codec form without its roots. FrameHash first asks CreditedValidators whose events
 * count at a height, removes the others from Events, and then calls Hash, so it changes the frame
 * it is called on. Roots and ValidatorSets are ordered maps, and the lists built from them inherit
 * that order, which keeps the encoding independent of the order of insertion.
 */
#include "core/consensus/vestragraph/types/frame.h"

#include <algorithm>
#include <set>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/stdout_line.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

namespace {

// A null frame event, or one without its event, gives the empty text and so sorts ahead of signed
// events with the same timestamp.
std::string SignatureText(const FrameEventPtr& e) { return e && e->Core ? e->Core->Signature.String() : ""; }
int64_t Lamport(const FrameEventPtr& e) { return e ? e->LamportTimestamp : 0; }

constexpr std::string_view kDropMark = "--------->";

}  // namespace

Frame CdcFrame::ToFrame() const {
  Frame f;
  f.Round = Round;
  f.Validators = Peers;
  for (const auto& r : Roots) f.Roots[r.PubKey] = r.R;
  f.Events = Events;
  for (const auto& vs : ValidatorSets) f.ValidatorSets[vs.Round] = vs.Vals;
  return f;
}

std::vector<FrameEventPtr> Frame::SortedFrameEvents() const {
  std::vector<FrameEventPtr> all;
  for (const auto& [participant, root] : Roots) {
    if (root) all.insert(all.end(), root->Events.begin(), root->Events.end());
  }
  all.insert(all.end(), Events.begin(), Events.end());
  // Timestamps 4 and 5 order by number; two events at 5 fall back to comparing signature texts.
  // Full ties stay as gathered: the roots' events by participant, then Events.
  std::stable_sort(all.begin(), all.end(), [](const FrameEventPtr& a, const FrameEventPtr& b) {
    if (Lamport(a) != Lamport(b)) return Lamport(a) < Lamport(b);
    return SignatureText(a) < SignatureText(b);
  });
  return all;
}

FrameValidatorSets Frame::SortedFrameValidatorSets() const {
  FrameValidatorSets out;
  out.reserve(ValidatorSets.size());
  for (const auto& [round, vals] : ValidatorSets) out.push_back(FrameValidatorSet{round, vals});  // map order: by round
  return out;
}

std::optional<FrameValidatorSet> Frame::LastValidatorSets() const {
  if (ValidatorSets.empty()) return std::nullopt;
  // The map ascends by round, so the reverse iterator starts at the highest; with rounds 0, 10 and
  // 25 this gives 25 and SecondValidatorSets gives 10.
  const auto& [round, vals] = *ValidatorSets.rbegin();
  return FrameValidatorSet{round, vals};
}

std::optional<FrameValidatorSet> Frame::SecondValidatorSets() const {
  if (ValidatorSets.size() < 2) return std::nullopt;
  const auto& [round, vals] = *std::next(ValidatorSets.rbegin());
  return FrameValidatorSet{round, vals};
}

CdcFrame Frame::ToCdcFrame() const {
  CdcFrame c;
  c.Round = Round;
  c.Peers = Validators;
  for (const auto& [participant, root] : Roots) c.Roots.push_back(FrameRoot{participant, root});  // by key
  c.Events = Events;
  c.ValidatorSets = SortedFrameValidatorSets();
  return c;
}

// Lists only the keys of the roots and validator sets, in map order; Hashes stays empty here.
WapperDBFrame Frame::ToWapperDBFrame() const {
  WapperDBFrame w;
  w.Round = Round;
  w.Validators = Validators;
  for (const auto& [participant, root] : Roots) w.Roots.push_back(participant);
  for (const auto& [round, vals] : ValidatorSets) w.Rounds.push_back(round);
  return w;
}

HexBytes Frame::Hash() const {
  CdcFrame c = ToCdcFrame();
  // Clears the roots of the local codec form only. Two frames that differ in nothing but their
  // roots therefore hash alike.
  c.Roots.clear();
  return HexBytes(crypto::merkle::Sha256(CdcEncode(c)));
}

// With sets at rounds 0 and 10, height 9 credits the set of 0, height 10 both, and height 11 the
// set of 10 alone.
errors::Result<std::vector<ValidatorPtr>> Frame::CreditedValidators(int64_t height) const {
  const auto last = LastValidatorSets();
  const auto second = SecondValidatorSets();
  // Without any set one is still required, so the size check below fails first and `last` and
  // `second` are dereferenced only where they exist.
  const size_t needed = !last || height > last->Round ? 1 : 2;
  if (ValidatorSets.size() < needed) {
    return format::Errorf("frame holds %d validator sets, %d needed", ValidatorSets.size(), needed);
  }
  std::vector<ValidatorPtr> out;
  if (height < last->Round) {
    out = second->Vals;
  } else if (height == last->Round) {
    out = last->Vals;
    // A validator in both sets appears twice in the result; FrameHash collects addresses in a set,
    // so this makes no difference there.
    out.insert(out.end(), second->Vals.begin(), second->Vals.end());
  } else {
    out = last->Vals;
  }
  return out;
}

// Only prints. Either set may be absent here, in which case its line carries the mark and an empty
// text.
void Frame::ReportDroppedEvent(int64_t height, const std::string& creator, const Event& event) const {
  const auto last = LastValidatorSets();
  const auto second = SecondValidatorSets();
  const std::string index = std::to_string(event.Index);
  PrintStdoutLine({kDropMark, std::to_string(height)});
  PrintStdoutLine({kDropMark, last ? std::to_string(last->Round) : ""});
  PrintStdoutLine({kDropMark, creator, event.Hex(), index});
  PrintStdoutLine({kDropMark, last ? ValidatorListString(last->Vals) : ""});
  PrintStdoutLine({kDropMark, second ? ValidatorListString(second->Vals) : ""});
}

errors::Result<HexBytes> Frame::FrameHash(int64_t height) {
  auto credited = CreditedValidators(height);
  if (credited.err) return errors::WrapPrefix("FrameHash", credited.err);
  // Address texts, the same form CreatorAddr returns, so that creators can be looked up directly.
  std::set<std::string> selected;
  for (const auto& v : credited.value) {
    if (v) selected.insert(v->Address.String());
  }

  std::vector<FrameEventPtr> kept;
  kept.reserve(Events.size());
  bool dropped = false;
  for (const auto& fe : Events) {
    // An error leaves Events as it was, since the kept list is swapped in only after the loop;
    // reports of events dropped before it have already been printed.
    if (!fe || !fe->Core) return errors::Error::New("FrameHash: a frame event without its event");
    auto creator = fe->Core->CreatorAddr();
    if (creator.err) return errors::WrapPrefix("FrameHash: event " + fe->Core->Hex(), creator.err);
    if (selected.count(creator.value) != 0) {
      kept.push_back(fe);
      continue;
    }
    dropped = true;
    ReportDroppedEvent(height, creator.value, *fe->Core);
  }
  // Must come before Hash, which reads Events. The order of the kept events is unchanged, and if
  // none is kept the hash covers an empty list.
  if (dropped) Events = std::move(kept);
  return Hash();
}

// Returns the first failure in the order of the checks. A frame from which FrameHash dropped every
// event fails here on Events.
errors::Error Frame::ValidateBasic() const {
  if (Round < 0) return errors::Error::New("negative Frame.Round");
  if (Validators.empty()) return errors::Error::New("Frame.Validators length equal 0");
  if (Roots.empty()) return errors::Error::New("Frame.Roots length equal 0");
  if (Events.empty()) return errors::Error::New("Frame.Events length equal 0");
  if (ValidatorSets.empty()) return errors::Error::New("Frame.ValidatorSets length equal 0");
  return {};
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::CdcFrame)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::WapperDBFrame)
