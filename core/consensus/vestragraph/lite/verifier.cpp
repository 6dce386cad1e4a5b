/*
 * Certifies signed headers by starting from the newest trusted full commit below them.
 * DynamicVerifier::Verify makes later callers for a height wait for the first, VerifyOwned looks
 * in the trusted store, and Certify does the proof: the header must match its validator set, that
 * set must have signed the block, and after a set change the trusted set must have signed it too.
 * When the trusted signatures fall short, Certify and CertifyHeight call each other on a height in
 * between. A certified header whose next set is known goes into the trusted store, where the next
 * step finds it.
 */
#include "core/consensus/vestragraph/lite/verifier.h"

#include <optional>
#include <set>
#include <thread>

#include "core/consensus/vestragraph/lite/errors.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::lite {

namespace {

// Bisection halves a gap at each level, so a 64-bit height range needs at
// most 64 levels per change; past this the chain of changes is not worth
// following.
constexpr int kMaxBridgeDepth = 256;

types::HexBytes HashOf(const types::ValidatorSetPtr& set) { return set ? set->Hash() : types::HexBytes{}; }

errors::Error CheckChainAndHeight(const std::string& chain_id, int64_t height, const types::SignedHeader& shdr) {
  if (!shdr.Header) return shdr.ValidateBasic(chain_id);
  if (shdr.Header->ChainID != chain_id) {
    return errors::Error::NewWithStack(
        format::Sprintf("BaseVerifier chainID is %v, cannot verify chainID %v", chain_id, shdr.Header->ChainID));
  }
  if (shdr.Header->Height < height) {
    return errors::Error::NewWithStack(
        format::Sprintf("BaseVerifier height is %v, cannot verify height %v", height, shdr.Header->Height));
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------- base

BaseVerifier::BaseVerifier(std::string chain_id, int64_t height, types::ValidatorSetPtr valset)
    : chain_id_(std::move(chain_id)), height_(height), valset_(std::move(valset)) {}

errors::Result<std::shared_ptr<BaseVerifier>> NewBaseVerifier(std::string chain_id, int64_t height,
                                                              types::ValidatorSetPtr valset) {
  if (types::IsNilOrEmpty(valset.get())) return errors::Error::New("NewBaseVerifier requires a valid valset");
  return std::make_shared<BaseVerifier>(std::move(chain_id), height, std::move(valset));
}

errors::Error BaseVerifier::Verify(const types::SignedHeader& shdr) {
  if (auto err = CheckChainAndHeight(chain_id_, height_, shdr)) return err;
  const auto want = valset_->Hash();
  if (shdr.Header->ValidatorsHash != want) return ErrUnexpectedValidators(shdr.Header->ValidatorsHash, want);
  if (auto err = shdr.ValidateBasic(chain_id_)) return errors::WrapPrefix("in verify", err);
  return {};
}

// Counts distinct addresses of the set with a valid signature, so repeated signatures of one
// validator add one. Signatures with unreadable keys or from outside the set are passed over, not
// errors: after a set change a block also carries those of new validators. A set of several whose
// TrustCount is 2 needs three signers.
errors::Error CheckSignedBy(const types::ValidatorSet& set, const types::Block& block) {
  std::set<bytes::HexBytes> counted;
  for (const auto& sig : block.Signatures) {
    auto key = sig.Pubkey();
    if (key.err) continue;
    const bytes::HexBytes address = key.value->Address();
    if (!set.HasAddress(address)) continue;
    // The key must be the set's own key for that address, not merely one
    // with the same address.
    auto [idx, val] = set.GetByAddress(address);
    if (!val || !val->PubKey || !val->PubKey->Equals(*key.value)) continue;
    if (block.Verify(*key.value, sig.Sig.Bytes())) counted.insert(address);
  }
  const auto c = static_cast<int64_t>(counted.size());
  // A set of one needs its single signature, and an empty set can't pass whatever was signed.
  if (set.Size() > 0 && (set.Size() == 1 ? c == 1 : c > set.TrustCount())) return {};
  return format::Errorf("Not enough valid signatures: got %d, need bigger than %d", c, set.TrustCount());
}

// ---------------------------------------------------------------- dynamic

DynamicVerifier::DynamicVerifier(std::string chain_id, PersistentProviderPtr trusted, SourceProviderPtr source)
    : chain_id_(std::move(chain_id)), trusted_(std::move(trusted)), source_(std::move(source)) {}

void DynamicVerifier::SetLogger(log::Logger logger) {
  logger_ = logger.With({"module", "lite"});
  trusted_->SetLogger(logger_);
  source_->SetLogger(logger_);
}

errors::Result<int64_t> DynamicVerifier::LastTrustedHeight() {
  auto fc = trusted_->LatestFullCommit(chain_id_, 1, kMaxHeight);
  if (fc.err) return fc.err;
  return fc.value.Height();
}

// The first caller for a height registers a signal and does the work; later ones wait for it. They
// then run VerifyOwned themselves rather than take over its result, since their header may differ
// from the first one or the first may have failed.
errors::Error DynamicVerifier::Verify(const types::SignedHeader& shdr) {
  const int64_t h = shdr.Header ? shdr.Header->Height : 0;
  sync::Signal done;
  std::optional<sync::Signal> running;
  {
    // Lookup and insert share one lock, so two callers can't both become the first. The wait comes
    // after the lock is released, so other heights go on meanwhile.
    std::lock_guard<std::mutex> lk(mtx_);
    auto it = pending_.find(h);
    if (it != pending_.end()) {
      running = it->second;
    } else {
      pending_.emplace(h, done);
    }
  }
  if (running) {
    running->Wait();
    return VerifyOwned(shdr);
  }
  // The destructor runs on normal return and also when an exception unwinds through here; without
  // it the entry would stay in pending_ and later callers for h would wait for a signal that isn't
  // closed.
  struct Finish {
    DynamicVerifier* self;
    int64_t h;
    sync::Signal done;
    ~Finish() {
      done.Close();
      std::lock_guard<std::mutex> lk(self->mtx_);
      self->pending_.erase(h);
    }
  } finish{this, h, done};
  return VerifyOwned(shdr);
}

errors::Error DynamicVerifier::VerifyOwned(const types::SignedHeader& shdr) {
  const int64_t h = shdr.Header ? shdr.Header->Height : 0;
  auto stored = trusted_->LatestFullCommit(chain_id_, h, h);
  if (!stored.err) {
    // A stored header counts as proof for the same hash only; another header at that height goes
    // through Certify.
    if (stored.value.SignedHeader && stored.value.SignedHeader->Hash() == shdr.Hash()) {
      logger_.Info(format::Sprintf("Load full commit at height %d from cache, there is not need to verify.", h));
      return {};
    }
  } else if (!IsErrCommitNotFound(stored.err)) {
    logger_.Info(format::Sprintf("Encountered unknown error in loading full commit at height %d.", h));
    return stored.err;
  }
  return Certify(shdr, Known{}, 0);
}

// No bridge set is passed, as nothing is trusted yet: the seed's own set has to have signed its
// block.
errors::Error DynamicVerifier::CheckSeed(const FullCommit& fc) {
  if (auto err = fc.ValidateFull(chain_id_)) return err;
  bool bridged = true;
  auto block = SignedBlock(*fc.SignedHeader, *fc.Validators, nullptr, false, &bridged);
  return block.err;
}

errors::Error DynamicVerifier::CertifyHeight(int64_t height, int depth) {
  auto fc = source_->LatestFullCommit(chain_id_, height, height);
  if (fc.err) return fc.err;
  // How a provider reads the bounds is its own, so the height is checked; another one would not be
  // the pivot asked for.
  if (fc.value.Height() != height) return ErrCommitNotFound();
  if (auto err = fc.value.ValidateFull(chain_id_)) return err;
  return Certify(*fc.value.SignedHeader, Known{nullptr, fc.value.Validators, fc.value.NextValidators}, depth);
}

errors::Error DynamicVerifier::Certify(const types::SignedHeader& shdr, Known known, int depth) {
  if (!shdr.Header) return shdr.ValidateBasic(chain_id_);
  const int64_t h = shdr.Header->Height;

  // The newest certified header below h names the trusted set.
  auto tfc = trusted_->LatestFullCommit(chain_id_, 1, h - 1);
  if (tfc.err) return tfc.err;
  const FullCommit& trusted = tfc.value;
  if (!trusted.SignedHeader || !trusted.SignedHeader->Header) {
    return errors::Error::New("trusted full commit has no header");
  }
  if (types::IsNilOrEmpty(trusted.Validators.get()))
    return errors::Error::New("NewBaseVerifier requires a valid valset");
  const auto trusted_hash = trusted.Validators->Hash();
  if (trusted_hash != trusted.SignedHeader->Header->ValidatorsHash) {
    return format::Errorf(
        "trusted full commit at height %d holds a validator set its header does not name", trusted.Height());
  }
  // With trust at 1 and h = 4, from is 2 and heights in between can be used; with trust at 3, from
  // equals h and a change must be bridged directly.
  const int64_t from = trusted.Height() + 1;

  // Right after a trusted height, the node already named the set of h.
  if (trusted.Height() == h - 1) {
    const auto got = HashOf(trusted.NextValidators);
    if (got != shdr.Header->ValidatorsHash) return ErrUnexpectedValidators(got, shdr.Header->ValidatorsHash);
  }
  if (auto err = CheckChainAndHeight(chain_id_, from, shdr)) return err;

  // The set the header names: the trusted one, or the node's, checked by hash.
  const bool changed = shdr.Header->ValidatorsHash != trusted_hash;
  types::ValidatorSetPtr vals = trusted.Validators;
  if (changed) {
    if (known.vals) {
      vals = known.vals;
    } else {
      auto v = source_->ValidatorSet(chain_id_, h);
      if (v.err) return v.err;
      vals = v.value;
    }
  }
  auto base = NewBaseVerifier(chain_id_, from, vals);
  if (base.err) return base.err;
  if (auto err = base.value->Verify(shdr)) return err;

  // The signatures: the named set's own, and across a change the trusted
  // set's as well.
  bool bridged = !changed;
  const bool can_bisect = from < h;
  types::BlockPtr block = known.block;
  // A block kept from the previous round isn't fetched again, but it is measured against the newer
  // trusted set.
  if (block) {
    if (auto err = vals->CheckBlock(*block)) return err;
    if (changed) bridged = !CheckSignedBy(*trusted.Validators, *block);
  } else {
    auto b = SignedBlock(shdr, *vals, changed ? trusted.Validators.get() : nullptr, !can_bisect, &bridged);
    if (b.err) return b.err;
    block = b.value;
  }
  if (!bridged) {
    auto why = CheckSignedBy(*trusted.Validators, *block);
    if (!can_bisect) {
      return errors::WrapPrefix(
          format::Sprintf("validator set change at height %d is not signed by the trusted validators of height %d", h,
                          trusted.Height()),
          why);
    }
    if (depth >= kMaxBridgeDepth) {
      return format::Errorf("too many validator set changes to bridge between heights %d and %d", trusted.Height(), h);
    }
    // Certify a height in between first, then bridge from there.
    const int64_t pivot = trusted.Height() + (h - trusted.Height()) / 2;
    // With trust at 10 and h = 15 the pivot is 10 + 5 / 2 = 12. Here h is at least two above the
    // trusted height, so the pivot lies strictly between them and the gap shrinks on both sides.
    logger_.Info("Certifying an intermediate height to bridge a validator set change",
                 {"height", h, "trusted", trusted.Height(), "pivot", pivot});
    if (auto err = CertifyHeight(pivot, depth + 1)) return err;
    // CertifyHeight hands over a next set, so its success means the pivot was saved, and this call
    // finds it, or a newer one, as its trusted height.
    return Certify(shdr, Known{block, vals, known.next}, depth + 1);
  }

  // Certified. It is kept when the node knows the set of the next height.
  types::ValidatorSetPtr next = known.next;
  if (!next) {
    auto n = source_->ValidatorSet(chain_id_, h + 1);
    // A header whose next set isn't known yet is certified all the same but not stored, so
    // verifying it again repeats the work.
    if (IsErrUnknownValidators(n.err)) return {};
    if (n.err) return n.err;
    next = n.value;
  }
  auto fc = NewFullCommit(shdr, vals, next);
  if (auto err = fc.ValidateFull(chain_id_)) return err;
  return trusted_->SaveFullCommit(fc);
}

// On success *bridged tells whether the bridge set, if one is given, signed as well. Failures that
// later signatures or a later answer may cure are tried again, up to wait_.attempts times; a block
// with another hash ends the call at once.
errors::Result<types::BlockPtr> DynamicVerifier::SignedBlock(
    const types::SignedHeader& shdr, const types::ValidatorSet& vals, const types::ValidatorSet* bridge,
    bool must_bridge, bool* bridged) {
  const int64_t h = shdr.Header->Height;
  const int attempts = wait_.attempts < 1 ? 1 : wait_.attempts;
  errors::Error last;
  types::BlockPtr found;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    // Sleeps between attempts, not before the first or after the last: two attempts sleep once.
    if (attempt > 0) std::this_thread::sleep_for(wait_.interval);
    auto b = source_->SignedBlock(chain_id_, h);
    if (b.err) {
      last = b.err;
      continue;
    }
    if (!b.value || !b.value->Header) {
      last = format::Errorf("the node's block at height %d has no header", h);
      continue;
    }
    if (b.value->Hash() != shdr.Hash()) {
      return format::Errorf("the node's block at height %d is not the block of its signed header", h);
    }
    if (auto err = vals.CheckBlock(*b.value)) {
      last = err;
      continue;
    }
    *bridged = bridge == nullptr || !CheckSignedBy(*bridge, *b.value);
    found = b.value;
    // Without must_bridge the block is handed back at once, so the caller can bisect instead of
    // waiting for the trusted set's signatures.
    if (*bridged || !must_bridge) return found;
    last = CheckSignedBy(*bridge, *b.value);
  }
  // Its own set signed it but the trusted set did not (enough): the caller
  // tells that apart from missing signatures.
  if (found) return found;
  return errors::WrapPrefix(
      format::Sprintf("signatures of height %d not complete after %d attempts", h, attempts), last);
}

}  // namespace zyx::vestragraph::lite
