/*
 * Keeps a two-way index between Ethereum transaction hashes and the SHA-256 of raw node
 * transactions in LevelDB. Run, on its own thread, asks the node for its latest height, hands the
 * next height to StoreTxPairWithHeight and moves on only when that succeeds. The pairs and the
 * progress mark go out in one batch, and StartHeight reads the mark back after a restart. The free
 * functions at the end forward to the one store that InitTxStore opens.
 */
#include "chain/txstore/txstore.h"

#include <leveldb/cache.h>
#include <leveldb/db.h>
#include <leveldb/filter_policy.h>
#include <leveldb/options.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "chain/gateway/ethereum/rpc/types/transaction.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/cli/registry.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"
#include "libs/sync/thread_name.h"

namespace zyx::chain::txstore {

namespace cv_db = state_db::cv_db;
namespace rpctypes = gateway::ethereum::rpc::types;

namespace {

// Both directions share one key space and both hashes are 32 bytes long, so the prefix alone tells
// the entries apart.
std::vector<uint8_t> PrefixKey(std::string_view prefix, std::span<const uint8_t> hash) {
  std::vector<uint8_t> key(prefix.begin(), prefix.end());
  key.insert(key.end(), hash.begin(), hash.end());
  return key;
}

// Collects the low byte first and then reverses: 300 is 0x012c, gathered as 2c, 01 and returned as
// 01, 2c. Zero gives an empty vector. StartHeight does the inverse.
std::vector<uint8_t> HeightBytes(int64_t height) {
  std::vector<uint8_t> out;
  for (uint64_t h = static_cast<uint64_t>(height); h != 0; h >>= 8) out.push_back(static_cast<uint8_t>(h & 0xff));
  std::reverse(out.begin(), out.end());
  return out;
}

// The options outlive the database: LevelDB keeps the cache and the filter.
struct StoreOptions {
  std::unique_ptr<leveldb::Cache> cache;
  std::unique_ptr<const leveldb::FilterPolicy> filter;
  leveldb::Options options;
};

}  // namespace

std::vector<uint8_t> TEPairKey(std::span<const uint8_t> node_hash) { return PrefixKey("tek", node_hash); }
std::vector<uint8_t> ETPairKey(std::span<const uint8_t> eth_hash) { return PrefixKey("etk", eth_hash); }

errors::Result<std::shared_ptr<cv_db::LvlDB>> OpenTxStoreDB(const std::string& home, int cache_mib, int handles,
                                                            const log::Logger& logger) {
  cache_mib = std::max(cache_mib, 16);
  handles = std::max(handles, 16);
  constexpr size_t kMiB = 1048576;
  static std::mutex opts_mu;
  static std::vector<std::unique_ptr<StoreOptions>> kept;  // one per opened store, for the process
  auto so = std::make_unique<StoreOptions>();
  so->cache.reset(leveldb::NewLRUCache(static_cast<size_t>(cache_mib) / 2 * kMiB));
  so->filter.reset(leveldb::NewBloomFilterPolicy(10));
  so->options.create_if_missing = true;
  so->options.block_cache = so->cache.get();
  so->options.filter_policy = so->filter.get();
  so->options.write_buffer_size = static_cast<size_t>(cache_mib) / 4 * kMiB;
  so->options.max_open_files = handles;
  // LevelDB can hold two write buffers in memory at once, so the buffer counts twice: 1000 gives
  // 500 + 2 * 250 = 1000, while 18 gives 9 + 2 * 4 = 17 because the integer division drops the
  // rest.
  const double cache_shown =
      static_cast<double>(static_cast<size_t>(cache_mib) / 2 * kMiB + 2 * so->options.write_buffer_size) /
      static_cast<double>(kMiB);
  logger.With({"module", "leveldb"})
      .Info("Allocated cache and file handles ",
            {"logCtx ", format::Sprintf("[cache %.2f MiB handles %d]", cache_shown, handles)});

  const std::string dir = home + "/clidata";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return errors::Error::New("mkdir " + dir + ": " + ec.message());
  auto db = cv_db::NewLvlDBWithOpts("txstore", dir, &so->options);
  // Corruption is recognised by the text of the error; another failure skips the repair and is
  // returned below.
  if (db.err && db.err.Text().find("Corruption") != std::string::npos) {
    const auto st = leveldb::RepairDB(dir + "/txstore.db", leveldb::Options());
    if (!st.ok()) return errors::Error::New(st.ToString());
    db = cv_db::NewLvlDBWithOpts("txstore", dir, &so->options);
  }
  if (db.err) return db.err;
  std::lock_guard g(opts_mu);
  // Moving the pointer leaves the StoreOptions at its address, so the raw cache and filter
  // pointers inside options stay valid.
  kept.push_back(std::move(so));
  return db.value;
}

TxStore::TxStore(sdk::client::context::CLIContext ctx, std::shared_ptr<cv_db::LvlDB> db, log::Logger logger)
    : ctx_(std::move(ctx)), db_(std::move(db)), log_(logger.With({"module", "txstore"})) {}

// The task works on the members through this, so it must be joined before they are destroyed.
TxStore::~TxStore() { Stop(); }

// Returns the recorded height itself, not the one after it, so a restart indexes that block again
// and overwrites its pairs with equal ones. A failed read counts as no record and starts from 1.
int64_t TxStore::StartHeight() const {
  auto v = db_->Get(cv_db::ByteView(kLatestBlockKey));
  if (v.err || v.value.IsAbsent()) return 1;
  uint64_t h = 0;
  for (uint8_t b : v.value) h = (h << 8) | b;
  return static_cast<int64_t>(h);
}

errors::Error TxStore::StoreTxPairWithHeight(int64_t height, bool advance_latest) {
  auto node = ctx_.GetNode();
  if (node.err) return node.err;
  auto block = node.value->Block(height);
  if (block.err) {
    log_.Error("get block failed", {"err", block.err.Text()});
    return block.err;
  }
  auto batch = db_->NewBatch();
  if (block.value.Block) {
    const auto& txs = block.value.Block->Body.items;
    for (size_t i = 0; i < txs.size(); ++i) {
      log_.Debug("save tx ", {"height", height, "index", static_cast<int64_t>(i)});
      auto tx = rpctypes::RawTxToEthTx(ctx_, txs[i].bytes);
      if (tx.err) {
        log_.Error("raw to eth tx failed and continue", {"index", static_cast<int64_t>(i), "err", tx.err.Text()});
        // One transaction that does not convert, such as a standard one, must not hold up the
        // block: it gets no pair and the rest are still indexed.
        continue;
      }
      const auto node_hash = ::zyx::crypto::sha256::Sum(txs[i].bytes);
      const auto eth_hash = tx.value->Hash();
      batch->Set(TEPairKey(node_hash), std::span<const uint8_t>(eth_hash));
      batch->Set(ETPairKey(eth_hash), std::span<const uint8_t>(node_hash));
    }
  }
  // Written in the same batch as the pairs, so the mark does not get ahead of them. A block that
  // yields no pairs still moves it.
  if (advance_latest) batch->Set(kLatestBlockKey, HeightBytes(height));
  if (auto err = batch->Write(); err) {
    log_.Error("batch write to txstore failed", {"err", err.Text()});
    batch->Close();
    return err;
  }
  batch->Close();
  return {};
}

errors::Result<std::vector<uint8_t>> TxStore::GetTxCvhash(std::span<const uint8_t> eth_hash) const {
  auto v = db_->Get(ETPairKey(eth_hash));
  if (v.err || v.value.IsAbsent()) return errors::Error::New("not found");
  return std::move(v.value).Take();
}

void TxStore::Start(std::chrono::milliseconds poll) {
  if (task_.joinable()) return;
  // Set before the thread exists, because Run takes its first height from next_.
  next_ = StartHeight();
  log_.Info("txstore start", {"block", format::Sprintf("%d", next_.load())});
  task_ = std::thread([this, poll] { Run(poll); });
}

void TxStore::Stop() {
  // Closing the signal first cuts short a wait in Run; joining without it would block forever. A
  // second call finds nothing to join.
  quit_.Close();
  if (task_.joinable()) task_.join();
}

void TxStore::Run(std::chrono::milliseconds poll) {
  sync::NameThread("zyx-txstore");
  while (!quit_.IsClosed()) {
    auto node = ctx_.GetNode();
    if (node.err) {
      log_.Error("get current status failed", {"err", node.err.Text()});
      (void)quit_.WaitFor(poll);  // true only when told to end, which the loop checks
      continue;
    }
    auto status = node.value->Status();
    if (status.err) {
      log_.Error("get current status failed", {"err", status.err.Text()});
      (void)quit_.WaitFor(poll);  // as above
      continue;
    }
    // With the node at 7, height 5 passes (7 <= 6 is false) and height 6 waits (7 <= 7) until the
    // node reports 8.
    const int64_t next = next_.load();
    // A height is indexed once the node is two blocks past it.
    if (status.value.SyncInfo.LatestBlockHeight <= next + 1) {
      log_.Debug("have no new block, need wait");
      (void)quit_.WaitFor(poll);  // as above
      continue;
    }
    if (auto err = StoreTxPairWithHeight(next, /*advance_latest=*/true); err) {
      (void)quit_.WaitFor(poll);  // the same height again after the wait
      continue;
    }
    // Reached only after a successful write, so a failing height is retried and never skipped.
    // There is no wait here, which lets the task catch up at full speed.
    next_ = next + 1;
  }
}

namespace {
std::once_flag g_init_once;
TxStore* g_store = nullptr;
}  // namespace

TxStore* InitTxStore(const sdk::client::context::CLIContext& ctx, const log::Logger& logger) {
  // A failed open returns normally from the lambda and so uses up the flag: later calls do not try
  // again and get null.
  std::call_once(g_init_once, [&] {
    std::string home = ctx.HomeDir.empty() ? cli::Config().GetString("home") : ctx.HomeDir;
    auto db = OpenTxStoreDB(home, 1000, 1000, logger);
    if (db.err) {
      logger.Error(" new level db failed ", {" error ", db.err.Text()});
      return;
    }
    // The process's store lives until the process ends.
    g_store = new TxStore(ctx, db.value, logger);
    g_store->Start();
  });
  return g_store;
}

TxStore* ProcessTxStore() { return g_store; }

errors::Error StoreTxPairWithHeight(int64_t height) {
  if (g_store == nullptr) return {};
  return g_store->StoreTxPairWithHeight(height);
}

errors::Result<std::vector<uint8_t>> GetTxCvhash(std::span<const uint8_t> eth_hash) {
  if (g_store == nullptr) return errors::Error::New("not found");
  return g_store->GetTxCvhash(eth_hash);
}

}  // namespace zyx::chain::txstore
