// The local transaction store: an optional index on the client's disk from
// each Ethereum transaction's hash to the node's hash of it (SHA-256 of the
// raw node transaction) and back, so lookups by Ethereum hash can find the
// transaction on the node. A background task walks the chain block by
// block; block lookups index the blocks they serve.
//
//   InitTxStore(ctx, logger);                    // once, with --savetx
//   (void)StoreTxPairWithHeight(12);             // from a request: pairs only
//   auto h = GetTxCvhash(eth_hash);              // "not found" when off or absent
//
// Entries: "tek"+SHA-256 -> Ethereum hash, "etk"+Ethereum hash -> SHA-256,
// "latestblock" -> the last height the task indexed (big-endian, minimal
// bytes). Only the background task moves "latestblock": a request that
// indexes a block ahead of the task must not make a restart skip the blocks
// between.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "framework/chain-app/client/context/context.h"
#include "libs/errors/errors.h"
#include "libs/log/logger.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/sync/signal.h"

namespace zyx::chain::txstore {

std::vector<uint8_t> TEPairKey(std::span<const uint8_t> node_hash);
std::vector<uint8_t> ETPairKey(std::span<const uint8_t> eth_hash);
inline constexpr std::string_view kLatestBlockKey = "latestblock";

// The database under "<home>/clidata/txstore.db": a bloom filter of 10 bits
// a key, a block cache of half of `cache_mib`, a write buffer of a quarter,
// `handles` open files (each raised to at least 16); a corrupted store is
// repaired, then opened.
errors::Result<std::shared_ptr<state_db::cv_db::LvlDB>> OpenTxStoreDB(const std::string& home, int cache_mib,
                                                                      int handles, const log::Logger& logger);

class TxStore {
 public:
  // Over an open database; the task is not running yet.
  TxStore(sdk::client::context::CLIContext ctx, std::shared_ptr<state_db::cv_db::LvlDB> db, log::Logger logger);
  ~TxStore();  // stops the task
  TxStore(const TxStore&) = delete;
  TxStore& operator=(const TxStore&) = delete;

  // Indexes one block in one batch. `advance_latest`: also record the
  // height as "latestblock" (the background task only).
  errors::Error StoreTxPairWithHeight(int64_t height, bool advance_latest = false);
  // "not found" for a hash never indexed.
  errors::Result<std::vector<uint8_t>> GetTxCvhash(std::span<const uint8_t> eth_hash) const;
  // 1, or the stored "latestblock".
  int64_t StartHeight() const;

  // Starts the background task; `poll` is its wait between tries.
  void Start(std::chrono::milliseconds poll = std::chrono::seconds(1));
  // Ends the task (the process's store never does).
  void Stop();
  // The next height the task will index.
  int64_t NextHeight() const { return next_.load(); }

 private:
  void Run(std::chrono::milliseconds poll);

  sdk::client::context::CLIContext ctx_;
  std::shared_ptr<state_db::cv_db::LvlDB> db_;
  log::Logger log_;
  sync::Signal quit_;
  std::atomic<int64_t> next_{1};
  std::thread task_;
};

// Opens the process's store and starts its task, once; later calls return
// the same store (null when opening failed: the store stays off).
TxStore* InitTxStore(const sdk::client::context::CLIContext& ctx, const log::Logger& logger);
// The process's store, or null when off.
TxStore* ProcessTxStore();
// On the process's store; off: nothing is done and no error.
errors::Error StoreTxPairWithHeight(int64_t height);
// On the process's store; off: "not found".
errors::Result<std::vector<uint8_t>> GetTxCvhash(std::span<const uint8_t> eth_hash);

}  // namespace zyx::chain::txstore
