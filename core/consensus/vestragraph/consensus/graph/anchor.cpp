// Block signatures carried by events, and the anchor block they raise.
#include <cstdlib>
#include <string>

#include "core/consensus/vestragraph/common/store_err.h"
#include "core/consensus/vestragraph/consensus/graph/caches.h"
#include "core/consensus/vestragraph/consensus/graph/graph.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/rejoin.h"
#include "core/consensus/vestragraph/types/trace.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus::graph {

namespace {
ZYX_SENTINEL(ErrFork, "this node's block is not the one its validators signed")
ZYX_SENTINEL(ErrUnknownBlockSignature, "a signature of a block this node has not made")
}  // namespace

// height may be null. It is written only when the answer is true, so a caller's earlier value
// survives any other error.
bool IsForkError(const errors::Error& err, int64_t* height) {
  if (!err || !err.Is(ErrFork())) return false;
  if (height) {
    // The text starts with "block <height>".
    const std::string& t = err.Text();
    *height = t.rfind("block ", 0) == 0 ? std::strtoll(t.c_str() + 6, nullptr, 10) : 0;
  }
  return true;
}

bool IsUnknownBlockSignature(const errors::Error& err) { return err && err.Is(ErrUnknownBlockSignature()); }

// Signatures are applied in order and the first failure ends the call with no rollback: of a good,
// a refused and another good one, the first stays stored and the third is not tried.
errors::Error Vestragraph::ProcessSigPool(const std::vector<types::BlockSignature>& sigs) {
  if (debug_) logger_.Debug("ProcessSigPool", {"sigs", static_cast<int64_t>(sigs.size())});
  for (const auto& s : sigs) {
    if (auto err = applySignature(s)) return err;
  }
  return {};
}

// Nothing is written until the block, its validator set, the key, the membership and the signature
// have been checked in that order. Each check needs what the one before it found.
errors::Error Vestragraph::applySignature(const types::BlockSignature& s) {
  auto block = store_->GetBlock(s.Height);
  if (block.err) {
    auto err = format::Errorf("ProcessSigPool. Could not fetch Block, height: %v msg: %v", s.Height, block.err);
    // A block not made here yet, rather than a store that failed: the
    // event goes in once it is.
    if (common::IsStore(block.err, common::StoreErrType::NotFound)) {
      return errors::Wrap(ErrUnknownBlockSignature(), err.Text());
    }
    return err;
  }
  // Membership is judged by the validator set of the round the block was received in, which need
  // not be the set of a later round.
  const int64_t round = block.value->RoundReceived();
  auto set = store_->GetValidatorSet(round);
  if (set.err) {
    return format::Errorf(
        "ProcessSigPool. No validator set for Block's Round, height: %v, round: %v, msg: %v", s.Height, round, set.err);
  }
  // A peer's signature can carry any bytes as its key: refuse what does not decode.
  auto key = s.Pubkey();
  if (key.err) {
    return format::Errorf("ProcessSigPool. Invalid validator key, height: %v, val: %v, msg: %v", s.Height,
                          s.Signature.Validator.String(), key.err);
  }
  // Membership comes before verification: an outsider's signature may well verify, and one that
  // does not must never reach the mismatch count, which is measured against the size of this set.
  if (!set.value->HasAddress(key.value->Address())) {
    std::string vals;
    for (const auto& v : set.value->Validators) {
      if (!vals.empty()) vals += ' ';
      vals += v->String();
    }
    return format::Errorf(
        "ProcessSigPool . Validator does not belong to Block's validator set, height: %v, round: %v, val: %v, vals: "
        "[%v]",
        s.Height, round, s.Signature.Validator.String(), vals);
  }
  if (!block.value->Verify(*key.value, s.Signature.Sig)) {
    // Honest validators sign the block they made; once 2n/3 + 1 of them
    // signed something else at this height, at least n/3 + 1 honest ones
    // did, so the block here is not the network's. Refusing their events
    // one by one would only ask for them again and again.
    if (auto fork = noteMismatch(s, *block.value, *set.value, key.value->Address().String())) return fork;
    logger_.Info(block.value->String());
    return format::Errorf("ProcessSigPool Verifying Block signature. Invalid signature, height: %v, val: %v, sig: %v ",
                          s.Height, s.Signature.Validator.String(), s.Signature.Sig.String());
  }
  // The signature has to be on the block before SetAnchorBlock counts them, and the block is
  // stored first so that an anchor is not raised on signatures the store failed to take. A
  // signer's second signature leaves the count as it was.
  block.value->SetSignature(s);
  if (auto err = store_->SetBlock(block.value)) return err;
  return SetAnchorBlock(block.value);
}

// Gathers, across calls, the distinct validators whose signatures do not fit the block at a
// height, and returns an empty error below the supermajority. With four validators the threshold
// is 3: signers 2, 3, 2, 3 count as two, while 4, 1, 4, 2 reach it at the last. Callers must have
// checked membership first.
errors::Error Vestragraph::noteMismatch(const types::BlockSignature& s, const types::Block& block,
                                        const types::ValidatorSet& set, const std::string& validator) {
  auto& against = mismatched_[s.Height];
  against.insert(validator);
  if (static_cast<int64_t>(against.size()) < SuperMajority(set.Size())) return {};
  // The text must go on starting with "block <height>", since IsForkError reads the height back
  // from it.
  return errors::Wrap(
      ErrFork(),
      format::Sprintf("block %d committed here (%v) is not the one its validators signed: %d of its %d validators "
                      "signed another block at that height; this node's chain diverged from the network's at height "
                      "%d; %s",
                      s.Height, block.Hash().String(), static_cast<int64_t>(against.size()), set.Size(), s.Height,
                      types::kRejoinAdvice));
}

// Makes the checks of applySignature but only counts mismatches: no signature is stored, the
// anchor does not move, and whatever cannot be checked is skipped. The fork error is the only one
// it returns.
errors::Error Vestragraph::NoteMismatchedSignatures(const std::vector<types::BlockSignature>& sigs) {
  for (const auto& s : sigs) {
    auto block = store_->GetBlock(s.Height);
    if (block.err) continue;
    auto set = store_->GetValidatorSet(block.value->RoundReceived());
    if (set.err) continue;
    auto key = s.Pubkey();
    if (key.err || !set.value->HasAddress(key.value->Address())) continue;
    if (block.value->Verify(*key.value, s.Signature.Sig)) continue;
    if (auto fork = noteMismatch(s, *block.value, *set.value, key.value->Address().String())) return fork;
  }
  return {};
}

// Raises the anchor to this block once its signatures exceed the trust count, and never lowers it.
// With four validators the trust count is 2, so the third signature does it; if block 2 is the
// anchor, block 1 stays below it even with all four. Falling short is no error.
errors::Error Vestragraph::SetAnchorBlock(const types::BlockPtr& block) {
  auto set = store_->GetValidatorSet(block->RoundReceived());
  if (set.err) {
    logger_.Error("No ValidatorSet for Block's Round ", {"err", set.err});
    return set.err;
  }
  const int64_t t = set.value->TrustCount();
  const int64_t sigs = static_cast<int64_t>(block->Signatures.size());
  const int64_t anchor = anchorBlock_.load(std::memory_order_relaxed);
  // The signature that lifts the block over the trust count, and the last one.
  if (traced_ && (sigs == t + 1 || sigs == set.value->Size())) {
    latency_.Debug("Block signatures", {"height", block->Height(), "signatures", sigs, "validators", set.value->Size(),
                                        "at", types::TraceMicros()});
  }
  // The comparison is strict, so a lone validator's single signature raises no anchor. The release
  // store pairs with the acquire load in GetAnchorBlockWithFrame: a reader that sees the new
  // height also sees what was written before it.
  if (sigs > t && (anchor == kNoAnchor || anchor < block->Height())) {
    anchorBlock_.store(block->Height(), std::memory_order_release);
    logger_.Info("Setting AnchorBlock", {"height", block->Height(), "signatures", sigs, "trustCount", t});
  } else {
    logger_.Debug("Block is not a suitable anchor",
                  {"height", block->Height(), "sigs", sigs, "trust_count", t, "anchor_block",
                   anchor == kNoAnchor ? std::string("Anchor Block not set") : std::to_string(anchor)});
  }
  return {};
}

errors::Result<Vestragraph::AnchorWithFrame> Vestragraph::GetAnchorBlockWithFrame() {
  using R = errors::Result<AnchorWithFrame>;
  // The anchor is read once, so the block and the frame belong together even if the anchor rises
  // meanwhile.
  const int64_t anchor = anchorBlock_.load(std::memory_order_acquire);
  if (anchor == kNoAnchor) return R({}, errors::Error::New("No Anchor Block"));
  auto block = store_->GetBlock(anchor);
  if (block.err) return R({}, block.err);
  auto frame = GetFrame(block.value->RoundReceived());
  if (frame.err) return R({}, frame.err);
  return R(AnchorWithFrame{block.value, frame.value}, {});
}

}  // namespace zyx::vestragraph::consensus::graph
