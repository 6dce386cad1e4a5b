// The provider interfaces through which a verifier reads and writes full
// commits, and the source's extra operation that hands out a block with its
// signatures.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/consensus/vestragraph/lite/full_commit.h"
#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"

namespace zyx::vestragraph::lite {

inline constexpr int64_t kMaxHeight = INT64_MAX;

class Provider {
 public:
  virtual ~Provider() = default;
  // The full commit with the greatest height in [min_height, max_height]
  // (how each provider reads the bounds is its own); an error whose cause is
  // ErrCommitNotFound when there is none, beside the empty full commit.
  virtual errors::Result<FullCommit> LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                                      int64_t max_height) = 0;
  virtual void SetLogger(log::Logger logger) = 0;
  // An error whose cause is ErrUnknownValidators when the set is not known.
  virtual errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string& chain_id, int64_t height) = 0;
};
using ProviderPtr = std::shared_ptr<Provider>;

// A provider that can also keep full commits (the trusted store).
class PersistentProvider : public Provider {
 public:
  virtual errors::Error SaveFullCommit(const FullCommit& fc) = 0;
};
using PersistentProviderPtr = std::shared_ptr<PersistentProvider>;

// The node-backed source: a provider that can also give the block of a
// height with the validators' signatures, which certification checks.
class SourceProvider : public Provider {
 public:
  virtual errors::Result<types::BlockPtr> SignedBlock(const std::string& chain_id, int64_t height) = 0;
};
using SourceProviderPtr = std::shared_ptr<SourceProvider>;

}  // namespace zyx::vestragraph::lite
