// Ethereum transactions inside the chain: TxDecoder over 1000 mixed node
// transactions (signed Ethereum transactions and standard ones), Hash of a
// fresh message (RLP and Keccak-256) and VerifySig cold (one libsecp256k1
// recovery, tens of microseconds) and cached (well under a microsecond).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "chain/crypto/keys.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/msg_ethereum_tx.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/amino.h"

namespace {

namespace evm = zyx::chain::evm::types;
using zyx::bigint::BigInt;

// The amount is 1000 + nonce, so messages with different nonces differ in value too, while key,
// recipient and payload stay fixed. The signature is made for chain ID 1, which is why the
// VerifySig benchmarks pass BigInt(1).
evm::MsgEthereumTx SignedTx(uint64_t nonce) {
  zyx::ethereum::Address to{};
  to.fill(0x35);
  auto msg = evm::newMsgEthereumTx(
      nonce, to, BigInt(1000 + nonce), 21000, BigInt(20000000000ull), std::vector<uint8_t>(68, 0xab));
  const auto key = zyx::chain::crypto::PrivKeySecp256k1(std::vector<uint8_t>(32, 0x46)).ToECDSA();
  // Sign's result tests true on failure, which ends the run here before an unsigned message can be
  // timed.
  if (msg.Sign(BigInt(1), *key)) throw std::runtime_error("sign failed");
  return msg;
}

// Built on the first call and kept for the life of the process, so references to it stay valid.
const zyx::amino::Codec& AppLikeCodec() {
  static const zyx::amino::Codec* cdc = [] {
    auto c = zyx::sdk::codec::New();
    zyx::sdk::types::RegisterCodec(*c);
    zyx::sdk::auth::types::RegisterCodec(*c);
    evm::RegisterCodec(*c);
    zyx::sdk::codec::RegisterCrypto(*c);
    return c.release();
  }();
  return *cdc;
}

void BM_TxDecoderMixed(benchmark::State& state) {
  std::vector<std::vector<uint8_t>> txs;
  for (uint64_t i = 0; i < 1000; ++i) {
    std::shared_ptr<zyx::sdk::types::Tx> tx;
    // Indexes 3, 7, 11 and so on become standard transactions: 250 of them among 750 Ethereum
    // ones, interleaved rather than grouped.
    if (i % 4 == 3) {
      auto std_tx = std::make_shared<zyx::sdk::auth::types::StdTx>();
      std_tx->Memo = "memo " + std::to_string(i);
      tx = std_tx;
    } else {
      tx = std::make_shared<evm::MsgEthereumTx>(SignedTx(i));
    }
    txs.push_back(AppLikeCodec().MustMarshalBinaryLengthPrefixed(tx));
  }
  const auto decode = evm::TxDecoder(AppLikeCodec());
  for (auto _ : state) {
    for (const auto& bz : txs) benchmark::DoNotOptimize(decode(bz));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 1000);
}
BENCHMARK(BM_TxDecoderMixed)->Unit(benchmark::kMillisecond);

void BM_Hash(benchmark::State& state) {
  const auto signed_tx = SignedTx(1);
  for (auto _ : state) {
    evm::MsgEthereumTx msg;  // an empty cache each time
    // Only Data is carried over, not what signed_tx may have cached; this copy is timed along with
    // the hash.
    msg.Data = signed_tx.Data;
    benchmark::DoNotOptimize(msg.Hash());
  }
}
BENCHMARK(BM_Hash);

void BM_VerifySigCold(benchmark::State& state) {
  const auto signed_tx = SignedTx(1);
  for (auto _ : state) {
    // A new message per iteration keeps an earlier recovery from being reused.
    evm::MsgEthereumTx msg;
    msg.Data = signed_tx.Data;
    benchmark::DoNotOptimize(msg.VerifySig(BigInt(1)));
  }
}
BENCHMARK(BM_VerifySigCold)->Unit(benchmark::kMicrosecond);

// The call before the loop fills the cache, so only repeated calls are timed. chain_id is also
// built once here, while the cold benchmark builds it in each iteration.
void BM_VerifySigCached(benchmark::State& state) {
  const auto msg = SignedTx(1);
  const BigInt chain_id(1);
  (void)msg.VerifySig(chain_id);
  for (auto _ : state) benchmark::DoNotOptimize(msg.VerifySig(chain_id));
}
BENCHMARK(BM_VerifySigCached);

}  // namespace
