// The key-value transaction index over its own database ("tx_index"):
//
//   <hash>                                        -> the TxResult (the first
//                                                    successful one of the
//                                                    hash, else the latest)
//   <type>.<key>/<attribute value>/<height>/<index> -> the hash (indexed keys)
//   tx.height/<height>/<height>/<index>           -> the hash ("tx.height" indexed)
//   indexed.height                                -> the last indexed block's
//                                                    height, in decimal (absent
//                                                    in an index written before)
//
//   auto idx = kv::NewTxIndex(db, {kv::IndexEvents({"app.creator"})});
//   idx->AddBatch(batch);                         // one synced database batch
//   auto found = idx->Search(ctx, *query::MustParse("app.creator='Cosmoshi' AND tx.height>5"));
//
// No lock: one writer (the indexer service), readers beside it. A database
// failure while reading is fatal (errors::Panic).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/state/txindex/txindex.h"
#include "libs/log/logger.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::state::txindex::kv {

namespace cv_db = state_db::cv_db;

class TxIndex;
using Option = std::function<void(TxIndex&)>;

// Indexes exactly these composite keys.
Option IndexEvents(std::vector<std::string> keys);
// Indexes every composite key.
Option IndexAllEvents();

class TxIndex final : public TxIndexer {
 public:
  explicit TxIndex(cv_db::DBPtr store);

  errors::Error AddBatch(const Batch& batch) override;
  errors::Result<std::optional<int64_t>> IndexedHeight() override;
  errors::Result<TxResultPtr> Get(std::span<const uint8_t> hash) override;
  errors::Error Index(const types::TxResult& result) override;
  errors::Result<std::vector<TxResultPtr>> Search(const sync::Context& ctx, const pubsub::query::Query& query) override;

  void SetLogger(log::Logger logger) { logger_ = std::move(logger); }

 private:
  friend Option IndexEvents(std::vector<std::string> keys);
  friend Option IndexAllEvents();
  bool isIndexed(const std::string& compositeKey) const;
  // Records the result's keys and the result itself, unless a successful
  // result of the same transaction is stored or in `succeeded` (this
  // batch's); the encoder's error.
  errors::Error add(cv_db::Batch& batch, const types::TxResult& result, std::set<std::string>& succeeded);
  bool keepsSuccess(const std::string& hash, const std::set<std::string>& succeeded);

  cv_db::DBPtr store_;
  std::vector<std::string> compositeKeysToIndex_;
  bool indexAllEvents_ = false;
  log::Logger logger_;
};

std::shared_ptr<TxIndex> NewTxIndex(cv_db::DBPtr store, const std::vector<Option>& options = {});

// The text an operand is matched by in an "=" key: text as it is, integers
// in decimal, decimal numbers shortest (with an exponent below 1e-4 and
// from 1e6), times in their %v form.
std::string OperandText(const pubsub::query::OperandValue& operand);

}  // namespace zyx::vestragraph::state::txindex::kv
