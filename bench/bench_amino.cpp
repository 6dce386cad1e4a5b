// Amino binary encode and decode of a transaction-like record (two messages,
// a fee, two signatures, a memo) and of a block-like record holding 1,000 of
// them, on 1, 4 and 8 threads sharing one sealed codec.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libs/amino/json/register.h"
#include "libs/time/time.h"

namespace {

using zyx::amino::Bytes;

class Msg {
 public:
  virtual ~Msg() = default;
  ZYX_INTERFACE(Msg, "types.Msg");
};
class PubKey {
 public:
  virtual ~PubKey() = default;
  ZYX_INTERFACE(PubKey, "crypto.PubKey");
};

struct Coin {
  std::string denom;
  std::string amount;
  ZYX_RECORD(Coin, "types.Coin", F(&Coin::denom, "Denom", "denom"), F(&Coin::amount, "Amount", "amount"));
};

// The address fields are raw bytes. Only this message is registered for the Msg interface, so it
// is the concrete type that StdTx::msgs slots hold in these benchmarks.
struct MsgSend : Msg {
  Bytes from;
  Bytes to;
  std::vector<Coin> amount;
  ZYX_RECORD(MsgSend, "bank.MsgSend", F(&MsgSend::from, "FromAddress", "from_address"),
             F(&MsgSend::to, "ToAddress", "to_address"), F(&MsgSend::amount, "Amount", "amount"));
};
ZYX_RECORD_DEFINE(MsgSend)

struct PubKeySecp256k1 : PubKey {
  std::array<uint8_t, 33> bytes{};
  ZYX_NEWTYPE(PubKeySecp256k1, "secp256k1.PubKeySecp256k1", &PubKeySecp256k1::bytes);
};
ZYX_RECORD_DEFINE(PubKeySecp256k1)

struct StdFee {
  std::vector<Coin> amount;
  uint64_t gas = 0;
  ZYX_RECORD(StdFee, "auth.StdFee", F(&StdFee::amount, "Amount", "amount"), F(&StdFee::gas, "Gas", "gas"));
};

struct StdSignature {
  // Held through the interface, so the encoded form has to identify the concrete key type. Cdc()
  // registers PubKeySecp256k1 for this slot; a different key type would need its own registration
  // there.
  std::shared_ptr<PubKey> pub_key;
  Bytes signature;
  ZYX_RECORD(StdSignature, "auth.StdSignature", F(&StdSignature::pub_key, "PubKey", "pub_key"),
             F(&StdSignature::signature, "Signature", "signature"));
};

struct StdTx {
  std::vector<std::shared_ptr<Msg>> msgs;
  StdFee fee;
  std::vector<StdSignature> signatures;
  std::string memo;
  ZYX_RECORD(StdTx, "auth.StdTx", F(&StdTx::msgs, "Msgs", "msg"), F(&StdTx::fee, "Fee", "fee"),
             F(&StdTx::signatures, "Signatures", "signatures"), F(&StdTx::memo, "Memo", "memo"));
};

struct Block {
  std::string chain_id;
  int64_t height = 0;
  zyx::time::Time time;
  std::vector<StdTx> txs;
  ZYX_RECORD(Block, "types.Block", F(&Block::chain_id, "ChainID", "chain_id"), F(&Block::height, "Height", "height"),
             F(&Block::time, "Time", "time"), F(&Block::txs, "Txs", "txs"));
};

// Returns one codec for the whole process. Initialization of a function-local static is
// thread-safe, so benchmark threads that arrive together wait until registration and Seal are done
// and then share the same object. It is not deleted, which keeps it usable until the process ends.
const zyx::amino::Codec& Cdc() {
  static const zyx::amino::Codec* cdc = [] {
    auto* c = new zyx::amino::Codec();
    c->RegisterInterface<Msg>();
    c->RegisterInterface<PubKey>();
    // Concrete types that sit behind an interface pointer need a registered name. Coin, StdFee,
    // StdSignature and Block are held by value or passed directly, so they have none.
    c->RegisterConcrete<MsgSend>("cosmos-sdk/MsgSend");
    c->RegisterConcrete<PubKeySecp256k1>("zyx/PubKeySecp256k1");
    c->RegisterConcrete<StdTx>("auth/StdTx");
    c->Seal();
    return c;
  }();
  return *cdc;
}

// Builds a transaction that depends only on i, so repeated runs encode the same bytes. The address
// fill wraps modulo 256: for i = 0 the second message is sent from bytes of 1 to bytes of 255, and
// for i = 300 the first one uses 44 on both sides.
StdTx MakeTx(int i) {
  StdTx tx;
  for (int m = 0; m < 2; ++m) {
    auto msg = std::make_shared<MsgSend>();
    msg->from = Bytes(20, static_cast<uint8_t>(i + m));
    msg->to = Bytes(20, static_cast<uint8_t>(i - m));
    msg->amount = {Coin{"azyx", std::to_string(1000000 + i)}};
    tx.msgs.push_back(msg);
  }
  tx.fee = StdFee{{Coin{"azyx", "5000"}}, 200000};
  for (int s = 0; s < 2; ++s) {
    auto pk = std::make_shared<PubKeySecp256k1>();
    pk->bytes.fill(static_cast<uint8_t>(s + 2));
    // Filler of signature length, not computed over the transaction; these benchmarks encode and
    // decode it without verifying it.
    tx.signatures.push_back(StdSignature{pk, Bytes(64, static_cast<uint8_t>(s))});
  }
  tx.memo = "benchmark transaction " + std::to_string(i);
  return tx;
}

// The 1,000 transactions differ in addresses, amount and memo, but are nearly equal in size:
// amounts run from 1000000 to 1000999, always seven digits, and memos from 23 to 25 characters.
Block MakeBlock() {
  Block b;
  b.chain_id = "zyx-1";
  b.height = 123456;
  b.time = zyx::time::FromUnix(1600000000, 5);
  for (int i = 0; i < 1000; ++i) b.txs.push_back(MakeTx(i));
  return b;
}

// Each benchmark thread runs this function itself and so has its own tx; the codec is what they
// share.
void BM_EncodeTx(benchmark::State& state) {
  const StdTx tx = MakeTx(1);
  const auto& cdc = Cdc();
  for (auto _ : state) benchmark::DoNotOptimize(cdc.MarshalBinaryLengthPrefixed(tx));
  // Encodes once more, after the timed loop, just to learn the size of one record for the
  // throughput figure.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cdc.MustMarshalBinaryLengthPrefixed(tx).size()));
}
// Rates are taken from wall-clock time instead of CPU time, so the effect of adding threads,
// including time spent waiting, shows in the bytes per second.
BENCHMARK(BM_EncodeTx)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_DecodeTx(benchmark::State& state) {
  const auto& cdc = Cdc();
  const Bytes bz = cdc.MustMarshalBinaryLengthPrefixed(MakeTx(1));
  for (auto _ : state) {
    // A fresh record per iteration keeps fields and vector capacity from a previous decode out of
    // the result. Its construction and destruction are part of the measured time.
    StdTx tx;
    auto err = cdc.UnmarshalBinaryLengthPrefixed(bz, &tx);
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(tx);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bz.size()));
}
BENCHMARK(BM_DecodeTx)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_EncodeBlock(benchmark::State& state) {
  const Block block = MakeBlock();
  const auto& cdc = Cdc();
  for (auto _ : state) benchmark::DoNotOptimize(cdc.MarshalBinaryBare(block));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(cdc.MustMarshalBinaryBare(block).size()));
}
BENCHMARK(BM_EncodeBlock)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_DecodeBlock(benchmark::State& state) {
  const auto& cdc = Cdc();
  // The source block is a temporary that is gone after this line; the loop works from the encoded
  // bytes alone.
  const Bytes bz = cdc.MustMarshalBinaryBare(MakeBlock());
  for (auto _ : state) {
    Block b;
    auto err = cdc.UnmarshalBinaryBare(bz, &b);
    if (err) state.SkipWithError(err.Text().c_str());
    benchmark::DoNotOptimize(b);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bz.size()));
}
BENCHMARK(BM_DecodeBlock)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace
