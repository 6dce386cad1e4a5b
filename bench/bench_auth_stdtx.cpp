// The standard transaction: the sign bytes of a two-message transaction, and
// the length-prefixed binary StdTx encoded and decoded.
#include <benchmark/benchmark.h>

#include <array>
#include <vector>

#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace {

using namespace zyx::sdk::auth::types;
using zyx::sdk::types::AccAddress;

// A stand-alone message with one signer, whose address is 20 copies of the given byte. It is not
// registered with a codec here, so it serves the sign-bytes benchmark and not the binary ones.
class BenchMsg final : public zyx::sdk::types::Msg {
 public:
  explicit BenchMsg(uint8_t b) : signer_(std::vector<uint8_t>(20, b)) {}
  // Assembles the JSON anew on each call, including the signer's address text, so both costs recur
  // whenever the sign bytes are requested. The keys are already in alphabetical order at both
  // object levels.
  std::vector<uint8_t> GetSignBytes() const override {
    const std::string s =
        R"({"type":"bank/MsgSend","value":{"amount":[{"amount":"10","denom":"zyx"}],"from_address":")" +
        signer_.String() + R"(","to_address":"zyx1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqnrql8a"}})";
    return {s.begin(), s.end()};
  }
  std::vector<AccAddress> GetSigners() const override { return {signer_}; }
  std::string Route() const override { return "bank"; }
  std::string Type() const override { return "send"; }
  zyx::errors::Error ValidateBasic() const override { return {}; }

 private:
  AccAddress signer_;
};

void BM_StdSignBytes_TwoMsgs(benchmark::State& state) {
  // Registration happens before timing. The library may enter a benchmark function several times,
  // and the two StdTx benchmarks make this call too, so it has to tolerate repetition.
  zyx::crypto::encoding::amino::RegisterCodec();
  RegisterModuleCodec();
  std::vector<MsgPtr> msgs = {std::make_shared<BenchMsg>(1), std::make_shared<BenchMsg>(2)};
  const StdFee fee = NewStdFee(200000, zyx::sdk::types::Coins{zyx::sdk::types::NewInt64Coin("zyx", 5000)});
  for (auto _ : state) benchmark::DoNotOptimize(StdSignBytes("zyx-chain", 12, 34, fee, msgs, "memo <b>"));
}
BENCHMARK(BM_StdSignBytes_TwoMsgs);

// The message list is empty, so the binary benchmarks measure the fee, one signature with its
// public key, and the memo. The key comes from a fixed seed, which keeps the bytes equal between
// runs; the signature is filler and is not checked here.
StdTx SampleTx() {
  std::array<uint8_t, 32> seed{};
  zyx::crypto::ed25519::PrivKeyEd25519 priv(zyx::crypto::ed25519::NewKeyFromSeed(seed));
  std::vector<StdSignature> sigs = {StdSignature{priv.PubKey(), std::vector<uint8_t>(64, 7)}};
  return NewStdTx(
      {}, NewStdFee(200000, zyx::sdk::types::Coins{zyx::sdk::types::NewInt64Coin("zyx", 5000)}), sigs, "memo");
}

void BM_StdTx_Encode(benchmark::State& state) {
  zyx::crypto::encoding::amino::RegisterCodec();
  const StdTx tx = SampleTx();
  auto enc = DefaultTxEncoder(ModuleCdc());
  for (auto _ : state) benchmark::DoNotOptimize(enc(tx));
}
BENCHMARK(BM_StdTx_Encode);

void BM_StdTx_Decode(benchmark::State& state) {
  zyx::crypto::encoding::amino::RegisterCodec();
  // The encoder adds the length prefix that UnmarshalBinaryLengthPrefixed expects below; a bare
  // encoding would not match it.
  const auto bz = DefaultTxEncoder(ModuleCdc())(SampleTx()).value;
  for (auto _ : state) {
    StdTx back;
    benchmark::DoNotOptimize(ModuleCdc().UnmarshalBinaryLengthPrefixed(bz, &back));
  }
}
BENCHMARK(BM_StdTx_Decode);

}  // namespace
