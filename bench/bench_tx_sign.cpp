// The transaction builder without the network: a gas-price fee and the
// simulation transaction, and a whole build, sign and encode with a key of
// the test keyring.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "framework/chain-app/x/auth/types/txbuilder.h"

#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"

namespace {

namespace fs = std::filesystem;
namespace authtypes = zyx::sdk::auth::types;
namespace appnode = zyx::sdk::testutil::appnode;

// A fixed phrase with a valid BIP-39 checksum, so the keyring accepts it and the key is the same
// on each run.
constexpr const char* kMnemonic =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Both benchmarks start from this builder, so they differ in the work done and not in the
// settings. The test types are registered before the encoder is made from the test codec.
authtypes::TxBuilder Builder() {
  appnode::RegisterForTests();
  auto prices = zyx::errors::Must(zyx::sdk::types::ParseDecCoins("0.025zyx"));
  return authtypes::NewTxBuilder(
      authtypes::DefaultTxEncoder(*appnode::TestCodec()), 12, 34, 200000, 1.0, false, "zyx-chain", "memo", {}, prices);
}

void BM_BuildTxForSim(benchmark::State& state) {
  const auto txb = Builder();
  // An address of 20 equal bytes is enough here: nothing is signed, so no key has to stand behind
  // it.
  const std::vector<authtypes::MsgPtr> msgs = {
      std::make_shared<appnode::TestMsg>(zyx::sdk::types::AccAddress(std::vector<uint8_t>(20, 1)), "bench")};
  for (auto _ : state) benchmark::DoNotOptimize(txb.BuildTxForSim(msgs));
}
BENCHMARK(BM_BuildTxForSim);

void BM_BuildAndSign_KeyringTest(benchmark::State& state) {
  // mkdtemp overwrites the six X in place, hence a writable string. A new directory for each call
  // means that "alice" is never there already.
  std::string dir = (fs::temp_directory_path() / "bench-tx-sign-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) {
    state.SkipWithError("mkdtemp failed");
    return;
  }
  // An empty input: a prompt would meet end of file instead of waiting at the terminal.
  std::istringstream none;
  zyx::sdk::client::input::Reader in(none);
  auto kb = zyx::sdk::crypto::keys::NewKeyring("zyx", "test", dir, in);
  if (kb.err) {
    state.SkipWithError(kb.err.Text().c_str());
    return;
  }
  auto info = kb.value->CreateAccount("alice", kMnemonic, "", "40718263", "44'/118'/0'/0/0", "secp256k1");
  if (info.err) {
    state.SkipWithError(info.err.Text().c_str());
    return;
  }
  // The message carries the address of the account just created, so its signer is the key that
  // signs.
  const auto txb = Builder().WithKeybase(kb.value);
  const std::vector<authtypes::MsgPtr> msgs = {std::make_shared<appnode::TestMsg>(info.value->GetAddress(), "bench")};
  for (auto _ : state) {
    auto bz = txb.BuildAndSign("alice", "40718263", msgs);
    if (bz.err) {
      state.SkipWithError(bz.err.Text().c_str());
      // Leaves the loop but not the function, so the directory is still removed below.
      break;
    }
    benchmark::DoNotOptimize(bz.value);
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_BuildAndSign_KeyringTest);

}  // namespace
