// Full commits kept in a key-value database, and a provider that asks
// several stores in turn.
//
// Keys are "<chainID>/<height, ten digits at least>/sh" (the signed header)
// and ".../vs" (the validator set), values amino binary with a length
// prefix. Saving the full commit of h writes the set at h, the next set at
// h + 1 and the header at h. A chain ID holding "/" makes keys that are not
// read back: lookups find nothing and pruning stops at them.
//
//   auto mem = lite::NewDBProvider("trusted.mem", cv_db::NewMemDB())->SetLimit(10);
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/lite/provider.h"
#include "libs/amino/amino.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::lite {

// Made with NewDBProvider (SetLimit hands back the shared provider).
class DBProvider : public PersistentProvider, public std::enable_shared_from_this<DBProvider> {
 public:
  DBProvider(std::string label, state_db::cv_db::DBPtr db);

  // When above 0, the number of newest distinct heights whose keys survive
  // each save; 0 or less keeps everything.
  std::shared_ptr<DBProvider> SetLimit(int limit);
  // The logger with "label" = this provider's label.
  void SetLogger(log::Logger logger) override;

  errors::Error SaveFullCommit(const FullCommit& fc) override;
  // A min_height below 1 counts as 1, a max_height of 0 as no upper bound.
  errors::Result<FullCommit> LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                              int64_t max_height) override;
  errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string& chain_id, int64_t height) override;

 private:
  errors::Result<FullCommit> FillFullCommit(types::SignedHeader shdr);
  errors::Error DeleteAfterN(const std::string& chain_id, int after);

  log::Logger logger_;
  std::string label_;
  state_db::cv_db::DBPtr db_;
  std::shared_ptr<amino::Codec> cdc_;
  int limit_ = 0;
};

std::shared_ptr<DBProvider> NewDBProvider(std::string label, state_db::cv_db::DBPtr db);

// The signed-header and validator-set keys.
std::string SignedHeaderKey(const std::string& chain_id, int64_t height);
std::string ValidatorSetKey(const std::string& chain_id, int64_t height);

// Stores asked in order: a lookup keeps the highest full commit (the first
// found on equal heights) and stops at one of exactly max_height; a save
// writes every member in order and stops at the first error.
class MultiProvider : public PersistentProvider {
 public:
  explicit MultiProvider(std::vector<PersistentProviderPtr> providers) : providers_(std::move(providers)) {}

  void SetLogger(log::Logger logger) override;
  errors::Error SaveFullCommit(const FullCommit& fc) override;
  errors::Result<FullCommit> LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                              int64_t max_height) override;
  // The first member's set; ErrUnknownValidators when no member has one.
  errors::Result<types::ValidatorSetPtr> ValidatorSet(const std::string& chain_id, int64_t height) override;

 private:
  log::Logger logger_;
  std::vector<PersistentProviderPtr> providers_;
};

std::shared_ptr<MultiProvider> NewMultiProvider(std::vector<PersistentProviderPtr> providers);

}  // namespace zyx::vestragraph::lite
