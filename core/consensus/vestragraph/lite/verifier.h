// Verifiers: certify a signed header from the node before its answers are
// trusted.
//
// A header at height h is certified only when the signatures of its block
// (fetched from the source) pass `ValidatorSet::CheckBlock` with the set the
// header names, and that set is trusted: equal by hash to the set of the
// newest certified header below h, or bridged to it because the same block
// also carries enough valid signatures of that trusted set (more than its
// trust count, ceil(n/3); one for a set of one). When a change cannot be
// bridged across a gap, heights in between are certified first (by
// bisection), so each change is bridged by the set before it. A header's
// NextValidatorsHash is never used: in this chain it is not the hash of the
// next height's set.
//
//   auto v = std::make_shared<lite::DynamicVerifier>(chain_id, trusted, source);
//   v->SetLogger(logger);
//   if (auto err = v->Verify(shdr)) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/consensus/vestragraph/lite/full_commit.h"
#include "core/consensus/vestragraph/lite/provider.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/sync/sync.h"

namespace zyx::vestragraph::lite {

class Verifier {
 public:
  virtual ~Verifier() = default;
  virtual std::string ChainID() const = 0;
  virtual errors::Error Verify(const types::SignedHeader& shdr) = 0;
};
using VerifierPtr = std::shared_ptr<Verifier>;

// One known validator set: the header's chain, a lowest height and the set
// its ValidatorsHash must name, then the signed header's basic checks. It
// looks at no signature; the dynamic verifier checks those.
class BaseVerifier : public Verifier {
 public:
  BaseVerifier(std::string chain_id, int64_t height, types::ValidatorSetPtr valset);
  std::string ChainID() const override { return chain_id_; }
  errors::Error Verify(const types::SignedHeader& shdr) override;

 private:
  std::string chain_id_;
  int64_t height_;
  types::ValidatorSetPtr valset_;
};

// Null with the error "NewBaseVerifier requires a valid valset" for an
// absent or empty set.
errors::Result<std::shared_ptr<BaseVerifier>> NewBaseVerifier(std::string chain_id, int64_t height,
                                                              types::ValidatorSetPtr valset);

// The valid signatures of `set`'s validators on the block pass the
// threshold (distinct signers, more than TrustCount; one for a set of one).
// Signers outside the set are left out of the count, not refused: this is
// the check that a changed set was approved by the set before it.
errors::Error CheckSignedBy(const types::ValidatorSet& set, const types::Block& block);

// How long a height's signatures may take to arrive before certification
// gives up on it.
struct SignatureWait {
  int attempts = 10;
  std::chrono::milliseconds interval{300};
};

// A trusted store plus a node-backed source. Safe for use from several
// threads: one owner verifies a height at a time, later callers of that
// height wait for it and then usually find it stored.
class DynamicVerifier : public Verifier {
 public:
  DynamicVerifier(std::string chain_id, PersistentProviderPtr trusted, SourceProviderPtr source);

  // The logger with "module" = "lite", handed to both providers too.
  void SetLogger(log::Logger logger);
  void SetSignatureWait(SignatureWait wait) { wait_ = wait; }
  std::string ChainID() const override { return chain_id_; }
  errors::Error Verify(const types::SignedHeader& shdr) override;
  // The newest trusted height; the store's error when it has none.
  errors::Result<int64_t> LastTrustedHeight();

  // Checks a first full commit that only the node vouches for (trust on
  // first use): its consistency and the signatures of its own set on its
  // block. Nothing is stored.
  errors::Error CheckSeed(const FullCommit& fc);

 private:
  // What is already known of the header being certified (from an earlier
  // attempt or the source's full commit), so it is not asked again.
  struct Known {
    types::BlockPtr block;
    types::ValidatorSetPtr vals;
    types::ValidatorSetPtr next;
  };
  errors::Error VerifyOwned(const types::SignedHeader& shdr);
  errors::Error Certify(const types::SignedHeader& shdr, Known known, int depth);
  // Fetches the source's full commit at `height` and certifies it.
  errors::Error CertifyHeight(int64_t height, int depth);
  // The block of shdr's height once `vals` signed it (and, when must_bridge,
  // `bridge` too); waits briefly for late signatures. *bridged tells whether
  // `bridge` (when given) signed it.
  errors::Result<types::BlockPtr> SignedBlock(const types::SignedHeader& shdr, const types::ValidatorSet& vals,
                                              const types::ValidatorSet* bridge, bool must_bridge, bool* bridged);

  std::string chain_id_;
  log::Logger logger_;
  PersistentProviderPtr trusted_;
  SourceProviderPtr source_;
  SignatureWait wait_;
  std::mutex mtx_;
  std::map<int64_t, sync::Signal> pending_;
};

}  // namespace zyx::vestragraph::lite
