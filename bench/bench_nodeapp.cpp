// The test chain application's path in process: CheckTx, then DeliverTx
// of signed bank transfers from 400 funded accounts, then EndBlock and
// Commit (trees and app hash). Reports transactions per second of the whole block; the
// node's run needs well above 1,000. BM_PeerBlockOfTransfers is the block
// that reaches a node before its mempool checked its transactions: no
// CheckTx, the block announced at BeginBlock (its signatures checked ahead
// on the application's workers) or not (each checked in line).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/app/app.h"
#include "chain/crypto/keys.h"
#include "chain/testutil/nodeapp/nodeapp.h"
#include "framework/chain-app/types/coin.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "framework/chain-app/x/bank/types/types.h"

namespace {

namespace abcit = ::zyx::abci::types;
namespace auth = ::zyx::sdk::auth::types;
namespace nodeapp = ::zyx::chain::testutil::nodeapp;
using Bytes = std::vector<uint8_t>;

constexpr int kAccounts = 400;

zyx::chain::crypto::PrivKeySecp256k1 Key(int i) {
  Bytes b(32, 0);
  b[0] = 0x22;
  b[30] = static_cast<uint8_t>(i >> 8);
  b[31] = static_cast<uint8_t>(i);
  return zyx::chain::crypto::PrivKeySecp256k1(b);
}

zyx::sdk::types::AccAddress AddrOf(const zyx::chain::crypto::PrivKeySecp256k1& k) {
  return zyx::sdk::types::AccAddress(k.PubKey()->Address().Bytes());
}

void RunBlocks(benchmark::State& state, int per_block, bool checked, bool announced) {
  nodeapp::Startup();
  auto cdc = zyx::chain::app::MakeCodec();
  cdc->Seal();
  std::vector<zyx::chain::crypto::PrivKeySecp256k1> keys;
  std::string genesis = R"({"accounts":[)";
  for (int i = 0; i < kAccounts; ++i) {
    keys.push_back(Key(i));
    genesis +=
        std::string(i ? "," : "") + R"({"address":")" + AddrOf(keys.back()).String() + R"(","coins":"1000000000zyx"})";
  }
  genesis += "]}";
  nodeapp::App app;
  abcit::RequestInitChain init;
  init.ChainId = "8";
  init.AppStateBytes = Bytes(genesis.begin(), genesis.end());
  app.InitChain(init);
  std::vector<uint64_t> seq(kAccounts, 0);
  int64_t height = 0;
  int64_t done = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Bytes> txs;
    for (int i = 0; i < per_block; ++i) {
      const int from = i % kAccounts;
      auto send = std::make_shared<zyx::sdk::bank::types::MsgSend>();
      send->FromAddress = AddrOf(keys[from]);
      send->ToAddress = AddrOf(keys[(from + 1) % kAccounts]);
      send->Amount = zyx::sdk::types::NewCoins({zyx::sdk::types::NewInt64Coin("zyx", 1)});
      std::vector<auth::MsgPtr> msgs{send};
      const auto fee = auth::NewStdFee(200000, {});
      auto sig = keys[from].Sign(auth::StdSignBytes("8", static_cast<uint64_t>(from), seq[from], fee, msgs, ""));
      ++seq[from];
      auth::StdTx tx = auth::NewStdTx(msgs, fee, std::vector{auth::StdSignature{keys[from].PubKey(), sig.value}}, "");
      txs.push_back(zyx::errors::Must(auth::DefaultTxEncoder(*cdc)(tx)));
    }
    state.ResumeTiming();
    // Each transaction enters the mempool (CheckTx) before its block runs.
    for (const auto& tx : txs) {
      if (!checked) break;
      abcit::RequestCheckTx c;
      c.Tx = tx;
      if (app.CheckTx(c).Code != 0) state.SkipWithError("a transfer was refused by the check");
    }
    abcit::RequestBeginBlock bb;
    bb.Header.ChainID = "8";
    bb.Header.Height = ++height;
    bb.Hash = Bytes(32, static_cast<uint8_t>(height));
    if (announced) bb.Transactions = txs;
    app.BeginBlock(bb);
    for (auto& tx : txs) {
      abcit::RequestDeliverTx d;
      d.Tx = std::move(tx);
      if (app.DeliverTx(d).Code != 0) state.SkipWithError("a transfer was refused");
    }
    app.EndBlock({});
    benchmark::DoNotOptimize(app.Commit());
    done += per_block;
  }
  state.counters["tx/s"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_BlockOfTransfers(benchmark::State& state) { RunBlocks(state, static_cast<int>(state.range(0)), true, false); }
BENCHMARK(BM_BlockOfTransfers)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// Arguments: transactions per block, announced at BeginBlock (0 or 1).
void BM_PeerBlockOfTransfers(benchmark::State& state) {
  RunBlocks(state, static_cast<int>(state.range(0)), false, state.range(1) != 0);
}
BENCHMARK(BM_PeerBlockOfTransfers)->Args({1000, 0})->Args({1000, 1})->Unit(benchmark::kMillisecond);

}  // namespace
