// Division into rounds and the fame of witnesses.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/round.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::graph {

namespace {

// voter -> candidate -> vote, for one run of DecideFame. The ids are views
// of the witness lists the run keeps, which outlive the votes; they order
// as the id texts do.
using Votes = std::map<std::string_view, std::map<std::string_view, bool>>;

std::string VotesString(const Votes& votes) {
  // Built by concatenation: this runs after every insertion.
  std::string out = "\n\tvotes:{\n\t\t";
  for (const auto& [voter, candidates] : votes) {
    out += "\n\t";
    out += voter;
    out += ":";
    for (const auto& [c, v] : candidates) {
      out += "\n\t\t\t";
      out += c;
      out += v ? ":true" : ":false";
    }
  }
  out += "\n\t}\n\t";
  return out;
}

bool VoteOf(const Votes& votes, std::string_view voter, std::string_view candidate) {
  auto v = votes.find(voter);
  if (v == votes.end()) return false;
  auto c = v->second.find(candidate);
  return c != v->second.end() && c->second;
}

// A round record, or a new one when the store has none.
errors::Result<store::RoundInfoPtr> RoundOrNew(store::Store& s, int64_t round) {
  auto info = s.GetRound(round);
  if (!info.err) return info;
  if (common::IsStore(info.err, common::StoreErrType::NotFound)) {
    return {std::make_shared<types::RoundInfo>(types::NewRoundInfo()), {}};
  }
  return info;
}

}  // namespace

errors::Result<std::vector<uint8_t>> DecodeFromString(const std::string& text) {
  if (text.size() < 2) return {{}, errors::Error::New("hex text shorter than two characters")};
  return encoding::HexDecode(std::string_view(text).substr(2));
}

bool MiddleBit(const std::string& hexId) {
  auto bytes = DecodeFromString(hexId);
  if (bytes.err) throw errors::Panic(format::Errorf("ERROR decoding hex string: %s\n", bytes.err.Text()));
  if (bytes.value.empty()) return true;
  return bytes.value[bytes.value.size() / 2] != 0;
}

errors::Error Vestragraph::DivideRounds() {
  logger_.Debug("Divide Rounds", {"undeterMinedEvents", static_cast<int64_t>(undeterminedEvents_.size())});
  for (const auto& h : undeterminedEvents_) {
    auto got = store_->GetEvent(h);
    if (got.err) return got.err;
    const auto ev = got.value;
    bool changed = false;
    if (ev->Round == -1) {
      auto r = Round(h);
      if (r.err) return r.err;
      ev->Round = r.value;
      changed = true;
      auto info = RoundOrNew(*store_, r.value);
      if (info.err) return info.err;
      if (!pendingRounds_.Queued(r.value) && !info.value->Decided &&
          (!roundLowerBound_ || *roundLowerBound_ < r.value)) {
        pendingRounds_.Set(std::make_shared<PendingRound>(PendingRound{r.value, false}));
      }
      auto w = Witness(h);
      if (w.err) return w.err;
      if (w.value && debug_) logger_.Debug("witness", {"roundNumber", r.value, "hash", h});
      info.value->AddCreatedEvent(h, w.value);
      if (auto err = store_->SetRound(r.value, info.value)) return err;
    }
    if (ev->LamportTimestamp == -1) {
      auto t = LamportTimestamp(h);
      if (t.err) return t.err;
      ev->LamportTimestamp = t.value;
      changed = true;
    }
    if (changed) {
      if (auto err = store_->SetEvent(ev)) return err;
    }
  }
  return {};
}

errors::Error Vestragraph::DecideFame() {
  logger_.Debug("Divide Fame");
  // The witnesses of each round met: fame changes, the witness flags do not.
  // Declared first: the votes and the lists below hold views of its ids.
  std::map<int64_t, std::vector<std::string>> witnessesOf;
  // The witnesses of the round below that a voter strongly sees: the same
  // for every candidate, and nothing this stage writes changes them.
  std::map<std::string_view, std::vector<std::string_view>> stronglySeen;
  auto witnesses = [&](int64_t round, const types::RoundInfo& record) -> const std::vector<std::string>& {
    auto it = witnessesOf.find(round);
    if (it == witnessesOf.end()) it = witnessesOf.emplace(round, record.Witnesses()).first;
    return it->second;
  };
  Votes votes;
  std::vector<int64_t> decided;
  const OrderedPendingRounds pending = pendingRounds_.GetOrderedPendingRounds();
  for (const auto& p : pending) {
    const int64_t r = p->Index;
    auto info = store_->GetRound(r);
    if (info.err) return info.err;
    auto set = store_->GetValidatorSet(r);
    if (set.err) return set.err;
    auto& record = *info.value;
    for (const auto& x : witnesses(r, record)) {
      if (record.IsDecided(x)) continue;
      bool done = false;
      for (int64_t j = r + 1; !done && j <= store_->LastRound(); ++j) {
        auto jInfo = store_->GetRound(j);
        if (jInfo.err) return jInfo.err;
        auto vj = store_->GetValidatorSet(j);
        if (vj.err) return vj.err;
        const int64_t d = j - r;
        const int64_t sm = SuperMajority(vj.value->Size());
        for (const auto& y : witnesses(j, *jInfo.value)) {
          if (d == 1) {
            auto a = Ancestor(y, x);
            if (a.err) return a.err;
            votes[y][x] = a.value;
            continue;
          }
          auto seen = stronglySeen.find(y);
          if (seen == stronglySeen.end()) {
            auto pInfo = store_->GetRound(j - 1);
            if (pInfo.err) return pInfo.err;
            auto vp = store_->GetValidatorSet(j - 1);
            if (vp.err) return vp.err;
            std::vector<std::string_view> s;
            for (const auto& w : witnesses(j - 1, *pInfo.value)) {
              auto ss = StronglySee(y, w, vp.value);
              if (ss.err) return ss.err;
              if (ss.value) s.push_back(w);
            }
            seen = stronglySeen.emplace(y, std::move(s)).first;
          }
          int64_t yays = 0, nays = 0;
          for (const auto& w : seen->second) {
            if (VoteOf(votes, w, x)) {
              ++yays;
            } else {
              ++nays;
            }
          }
          const int64_t v = std::max(yays, nays);
          const bool t = yays >= nays;
          if (yays == nays) ++stats_.tieVotes;
          if (d % 4 != 0) {
            if (v >= sm) {
              record.SetFame(x, t);
              votes[y][x] = t;
              done = true;
              break;
            }
            votes[y][x] = t;
          } else {
            if (v < sm) ++stats_.coinVotes;
            votes[y][x] = v < sm ? MiddleBit(y) : t;
          }
        }
      }
    }
    if (debug_) {
      const auto famous = record.FamousWitnesses();
      if (!famous.empty()) {
        logger_.Debug("Divide Fame votes info", {"round", r, "famous", format::Sprintf("%v", famous)});
      }
      if (!votes.empty()) logger_.Debug(VotesString(votes));
    }
    if (record.WitnessesDecided(*set.value)) decided.push_back(r);
    if (auto err = store_->SetRound(r, info.value)) return err;
  }
  pendingRounds_.Update(decided);
  return {};
}

}  // namespace zyx::vestragraph::consensus::graph
