#include "core/consensus/vestragraph/types/frame.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/crypto/merkle/hash.h"

namespace zyx::vestragraph::types {

namespace {

std::string SignatureText(const FrameEventPtr& e) { return e && e->Core ? e->Core->Signature.String() : ""; }
int64_t Lamport(const FrameEventPtr& e) { return e ? e->LamportTimestamp : 0; }

void Report(const std::string& line) {
  const std::string text = "---------> " + line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
}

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
  c.Roots.clear();
  return HexBytes(crypto::merkle::Sha256(CdcEncode(c)));
}

errors::Result<HexBytes> Frame::FrameHash(int64_t height) {
  const auto last = LastValidatorSets();
  if (!last) return errors::Error::New("FrameHash: the frame has no validator sets");
  const auto second = SecondValidatorSets();
  if (height <= last->Round && !second) {
    return format::Errorf(
        "FrameHash: height %d is not above round %d of the last validator set and the frame has no second set",
        height, last->Round);
  }
  std::set<std::string> selected;
  auto select = [&](const std::vector<ValidatorPtr>& vals) {
    for (const auto& v : vals) {
      if (v) selected.insert(v->Address.String());
    }
  };
  if (height < last->Round) {
    select(second->Vals);
  } else if (height == last->Round) {
    select(last->Vals);
    select(second->Vals);
  } else {
    select(last->Vals);
  }

  std::vector<FrameEventPtr> kept;
  kept.reserve(Events.size());
  bool dropped = false;
  for (const auto& fe : Events) {
    if (!fe || !fe->Core) return errors::Error::New("FrameHash: a frame event without its event");
    auto creator = fe->Core->CreatorAddr();
    if (creator.err) return errors::WrapPrefix("FrameHash: event " + fe->Core->Hex(), creator.err);
    if (selected.count(creator.value) != 0) {
      kept.push_back(fe);
      continue;
    }
    dropped = true;
    Report(std::to_string(height));
    Report(std::to_string(last->Round));
    Report(creator.value + " " + fe->Core->Hex() + " " + std::to_string(fe->Core->Index));
    Report(ValidatorListString(last->Vals));
    if (second) Report(ValidatorListString(second->Vals));
  }
  if (dropped) {
    std::fflush(stdout);
    Events = std::move(kept);
  }
  return Hash();
}

errors::Error Frame::ValidateBasic() const {
  if (Round < 0) return errors::Error::New("negative Frame.Round");
  if (Validators.empty()) return errors::Error::New("Frame.Validators length equal 0");
  if (Roots.empty()) return errors::Error::New("Frame.Roots length equal 0");
  if (Events.empty()) return errors::Error::New("Frame.Events length equal 0");
  if (ValidatorSets.empty()) return errors::Error::New("Frame.ValidatorSets length equal 0");
  return {};
}

}  // namespace zyx::vestragraph::types
