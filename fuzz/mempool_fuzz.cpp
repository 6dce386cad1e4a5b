// A mempool reactor message as a peer sends it, then CheckTx with what it
// carries, as the reactor does, into a pool over the in-process kvstore
// application. Decoding only ever fails with an error; a transaction the
// pool takes is listed once with its size counted, a second CheckTx of it
// is refused, and committing it in a block empties the pool.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "core/abci/client/local_client.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/mempool/codec.h"
#include "core/consensus/vestragraph/mempool/reactor.h"
#include "core/consensus/vestragraph/proxy/app_conn.h"
#include "fuzz/check.h"
#include "libs/amino/amino.h"

namespace {

namespace mempool = zyx::vestragraph::mempool;
namespace abci = zyx::abci;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::shared_ptr<mempool::Message> msg;
  if (mempool::Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(data, size), &msg)) return 0;
  const auto* txm = dynamic_cast<const mempool::TxMessage*>(msg.get());
  if (txm == nullptr) return 0;
  static auto* const app = new std::shared_ptr<abci::types::Application>(abci::example::kvstore::NewApplication());
  auto cfg = std::make_shared<zyx::vestragraph::config::MempoolConfig>();
  cfg->CacheSize = 1000;
  auto pool = mempool::NewCListMempool(
      cfg, zyx::vestragraph::proxy::NewAppConnMempool(abci::client::NewLocalClient(nullptr, *app)), 0, {});
  const auto& tx = txm->Tx;
  if (pool->CheckTx(tx, nullptr, mempool::TxInfo{1, "peer"})) return 0;  // refused: any reason
  ZYX_FUZZ_CHECK(!pool->FlushAppConn());
  if (pool->Size() == 0) return 0;  // the application refused it
  ZYX_FUZZ_CHECK(pool->Size() == 1);
  ZYX_FUZZ_CHECK(pool->TxsBytes() == static_cast<int64_t>(tx.bytes.size()));
  ZYX_FUZZ_CHECK(pool->CheckTx(tx, nullptr, mempool::TxInfo{2, "other"}));
  ZYX_FUZZ_CHECK(pool->Size() == 1);
  pool->Lock();
  ZYX_FUZZ_CHECK(!pool->FlushAppConn());
  std::vector<abci::types::ResponseDeliverTx> ok(1);
  zyx::vestragraph::types::Txs block;
  block.items.push_back(tx);
  ZYX_FUZZ_CHECK(!pool->Update(1, block, ok, nullptr, nullptr));
  pool->Unlock();
  ZYX_FUZZ_CHECK(pool->Size() == 0 && pool->TxsBytes() == 0);
  return 0;
}
