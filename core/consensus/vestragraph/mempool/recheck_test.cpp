// Recheck over a real socket connection: the serial counter application
// refuses nonces below the number of transactions it has delivered.
#include <gtest/gtest.h>

#include "core/abci/client/socket_client.h"
#include "core/abci/example/counter/counter.h"
#include "core/abci/testserver/server.h"
#include "core/consensus/vestragraph/mempool/clist_mempool.h"
#include "core/consensus/vestragraph/mempool/testmempool/testmempool.h"

namespace zyx::vestragraph::mempool {
namespace {

using namespace testing_support;

types::Tx Nonce(std::vector<uint8_t> bytes) { return types::Tx(std::move(bytes)); }

TEST(RecheckOverSocket, StaleTransactionsLeaveInOrder) {
  abci::testserver::Server srv(std::make_shared<abci::example::counter::Application>(true));
  ASSERT_FALSE(srv.Start());
  auto mempoolCli = abci::client::NewSocketClient(srv.Addr(), true);
  auto consensusCli = abci::client::NewSocketClient(srv.Addr(), true);
  ASSERT_FALSE(mempoolCli->Start());
  ASSERT_FALSE(consensusCli->Start());

  auto cfg = TestConfig();
  cfg->Recheck = true;
  auto mp = NewCListMempool(cfg, proxy::NewAppConnMempool(mempoolCli), 0);
  mp->EnableTxsAvailable();

  // Nonces 0..5; "00 03" is nonce 3 written in two bytes.
  const std::vector<types::Tx> txs{
      Nonce({0}), Nonce({1}), Nonce({2}), Nonce({3}), Nonce({0, 3}), Nonce({4}), Nonce({5})};
  for (const auto& tx : txs) ASSERT_FALSE(mp->CheckTx(tx, nullptr, {}));
  ASSERT_FALSE(mp->FlushAppConn());
  ASSERT_EQ(mp->Size(), 7);
  ASSERT_TRUE(mp->TxsAvailable()->TryReceive().has_value());

  // The block delivers nonces 0..3: the count is 4, so "00 03" is stale.
  const types::Txs block{txs[0], txs[1], txs[2], txs[3]};
  std::vector<abci::types::ResponseDeliverTx> responses;
  for (const auto& tx : block.items) {
    abci::types::RequestDeliverTx req;
    req.Tx = tx.bytes;
    auto res = consensusCli->DeliverTxSync(req);
    ASSERT_FALSE(res.err);
    ASSERT_EQ(res.value->Code, 0u);
    responses.push_back(*res.value);
  }
  ASSERT_FALSE(consensusCli->CommitSync().err);

  mp->Lock();
  ASSERT_FALSE(mp->FlushAppConn());
  ASSERT_FALSE(mp->Update(1, block, responses, nullptr, nullptr));
  mp->Unlock();

  // The answers arrive on the client's thread; the reap waits for the last.
  const auto left = mp->ReapMaxTxs(-1);
  EXPECT_FALSE(mp->Rechecking());
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0], txs[5]);
  EXPECT_EQ(left[1], txs[6]);
  EXPECT_EQ(mp->TxsBytes(), 2);
  EXPECT_TRUE(mp->TxsAvailable()->TryReceive().has_value()) << "raised when the recheck ends";
  // The stale one left the cache; the committed ones stay in it.
  EXPECT_FALSE(mp->CheckTx(txs[4], nullptr, {}));
  EXPECT_TRUE(mp->CheckTx(txs[0], nullptr, {}).Is(ErrTxInCache()));
  ASSERT_FALSE(mp->FlushAppConn());
  EXPECT_EQ(mp->Size(), 2) << "the stale nonce is refused at its first check too";

  static_cast<void>(mempoolCli->Stop());
  static_cast<void>(consensusCli->Stop());
}

}  // namespace
}  // namespace zyx::vestragraph::mempool
