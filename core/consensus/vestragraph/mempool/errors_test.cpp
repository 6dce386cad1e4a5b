/*
 * Pins the exact texts of the pool's refusals, how IsErr tells their kinds apart, and the edges of
 * the size and gas checks. The checks are called directly with made-up transactions and answers,
 * so no pool is needed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/consensus/vestragraph/mempool/mempool.h"

namespace zyx::vestragraph::mempool {
namespace {

TEST(MempoolErrors, TextsAndKinds) {
  EXPECT_EQ(ErrTxInCache().Text(), "tx already exists in cache");

  errors::Error full = ErrMempoolIsFull{1, 1, 10, 20};
  EXPECT_EQ(full.Text(), "mempool is full: number of txs 1 (max: 1), total txs bytes 10 (max: 20)");
  EXPECT_TRUE(IsErr<ErrMempoolIsFull>(full));
  EXPECT_FALSE(IsErr<ErrTxTooLarge>(full));

  errors::Error large = ErrTxTooLarge{100, 101};
  EXPECT_EQ(large.Text(), "Tx too large. Max size is 100, but got 101");
  EXPECT_TRUE(IsErr<ErrTxTooLarge>(large));

  errors::Error pre = ErrPreCheck{errors::Error::New("too big")};
  EXPECT_EQ(pre.Text(), "too big");
  EXPECT_TRUE(IsErr<ErrPreCheck>(pre));
  // Neither an empty error nor a plain sentinel counts as a kind.
  EXPECT_FALSE(IsErr<ErrPreCheck>(errors::Error()));
  EXPECT_FALSE(IsErr<ErrPreCheck>(ErrTxInCache()));
}

TEST(MempoolChecks, AminoOverheadAndPreCheck) {
  struct Case {
    size_t len;
    int64_t overhead;
  };
  // The lengths straddle the points where the varint grows: 127 is the last to fit 7 bits and
  // 16383 the last to fit 14, so the overhead steps up at 128 and 16384.
  for (const auto& c : std::vector<Case>{{0, 2}, {1, 2}, {127, 2}, {128, 3}, {16383, 3}, {16384, 4}}) {
    types::Tx tx(std::vector<uint8_t>(c.len, 'x'));
    EXPECT_EQ(AminoOverheadForTx(tx), c.overhead) << c.len;
  }
  // 10 bytes plus 2 of overhead equal the limit and pass; 11 make 13 and fail.
  auto pre = PreCheckAminoMaxBytes(12);
  EXPECT_FALSE(pre(types::Tx(std::vector<uint8_t>(10, 'x'))));
  EXPECT_EQ(pre(types::Tx(std::vector<uint8_t>(11, 'x'))).Text(),
            "tx size (including amino overhead) is too big: 13, max: 12");
}

TEST(MempoolChecks, PostCheckMaxGas) {
  struct Case {
    int64_t maxGas;
    int64_t wanted;
    std::string err;
  };
  // A limit of -1 lets even a negative amount through; with limit 10, gas of exactly 10 passes.
  for (const auto& c : std::vector<Case>{
           {-1, -5, ""},
           {-1, 1000, ""},
           {10, 10, ""},
           {10, 11, "gas wanted 11 is greater than max gas 10"},
           {10, -1, "gas wanted -1 is negative"},
           {0, 0, ""}}) {
    abci::types::ResponseCheckTx res;
    res.GasWanted = c.wanted;
    EXPECT_EQ(PostCheckMaxGas(c.maxGas)(types::Tx{}, res).Text(), c.err) << c.maxGas << " " << c.wanted;
  }
}

}  // namespace
}  // namespace zyx::vestragraph::mempool
