/*
 * Exercises the no-op mempool and checks that it reports no errors, stays empty after a check and
 * an update, and never raises a signal.
 */
#include "core/consensus/vestragraph/mock/mempool.h"

#include <gtest/gtest.h>

namespace zyx::vestragraph::mock {
namespace {

TEST(NopMempool, HoldsNothingAndSignalsNothing) {
  Mempool mp;
  // Calls go through the interface where it declares the method; TxsFront and TxsWaitChan are not
  // overrides, so they are called on the concrete object.
  mempool::Mempool& m = mp;
  bool called = false;
  EXPECT_FALSE(m.CheckTx(types::Tx(std::vector<uint8_t>{1, 2, 3}), [&](const auto&) { called = true; }, {}));
  EXPECT_FALSE(called);
  EXPECT_EQ(m.Size(), 0);
  EXPECT_EQ(m.TxsBytes(), 0);
  EXPECT_TRUE(m.ReapMaxBytesMaxGas(-1, -1).empty());
  EXPECT_TRUE(m.ReapMaxTxs(-1).empty());
  EXPECT_FALSE(m.Update(
      1, types::Txs{types::Tx(std::vector<uint8_t>{1})}, {abci::types::ResponseDeliverTx{}}, nullptr, nullptr));
  EXPECT_FALSE(m.FlushAppConn());
  m.Lock();
  m.Unlock();
  m.Flush();
  m.EnableTxsAvailable();
  m.InitWAL();
  m.CloseWAL();

  // Each call makes a new channel, so one is kept for the checks below.
  auto ch = m.TxsAvailable();
  ASSERT_TRUE(ch.has_value());
  EXPECT_EQ(ch->Capacity(), 0u);
  EXPECT_FALSE(ch->TryReceive().has_value());
  EXPECT_FALSE(ch->TrySend(std::monostate{})) << "no room, and nobody receives";
  EXPECT_EQ(mp.TxsFront(), nullptr);
  EXPECT_FALSE(mp.TxsWaitChan().IsClosed());
}

}  // namespace
}  // namespace zyx::vestragraph::mock
