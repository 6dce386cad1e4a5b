// The shared GeneralStateTests, Istanbul entries: each transaction runs on
// an in-memory world through the standard transition, and the state root
// and logs hash must match.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "libs/crypto/keccak/keccak.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/ethereum/rlp.h"
#include "libs/evm/evm.h"
#include "libs/evm/evm_test_util.h"
#include "libs/evm/memstate/memstate.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::evm {
namespace {

namespace rlp = ethereum::rlp;
using nlohmann::json;

Bytes HexBytes(std::string s) {
  if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
  if (s.size() % 2) s = "0" + s;
  Bytes out;
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

Uint256 Num(const json& j) {
  Uint256 v;
  std::string s = j.get<std::string>();
  if (s == "0x" || s.empty()) return {};
  if (!Uint256::Parse(s, &v)) ADD_FAILURE() << "bad number " << s;
  return v;
}

template <size_t N>
std::array<uint8_t, N> Fixed(const std::string& s) {
  Bytes b = HexBytes(s);
  std::array<uint8_t, N> out{};
  std::copy(b.end() - std::min(b.size(), N), b.end(), out.end() - std::min(b.size(), N));
  return out;
}

Hash Keccak(const Bytes& b) {
  auto h = crypto::keccak::Keccak256(std::span<const uint8_t>(b));
  Hash out;
  std::copy(h.begin(), h.end(), out.begin());
  return out;
}

// The standard transition: checks, gas purchase, execution, refund (at
// most half the gas used), the fee to the coinbase, and state clearing.
void ApplyTransaction(memstate::MemState& st, const json& env, const json& tx, size_t di, size_t gi, size_t vi) {
  Bytes data = HexBytes(tx["data"][di].get<std::string>());
  uint64_t gasLimit = Num(tx["gasLimit"][gi]).SaturatedU64();
  Uint256 value = Num(tx["value"][vi]);
  Uint256 gasPrice = Num(tx["gasPrice"]);
  uint64_t nonce = Num(tx["nonce"]).SaturatedU64();
  auto key = Fixed<32>(tx["secretKey"].get<std::string>());
  auto pub = crypto::secp256k1::UncompressedPublicKey(key);
  ASSERT_FALSE(pub.err);
  Address sender = ethereum::PubkeyToAddress(std::span<const uint8_t, 65>(pub.value.data(), 65));
  std::string to = tx["to"].get<std::string>();
  bool create = to.empty() || to == "0x";
  Address coinbase = Fixed<20>(env["currentCoinbase"].get<std::string>());

  auto finish = [&] {
    st.AddBalance(coinbase, Uint256());  // the coinbase is touched even by an invalid transaction
    st.Finalise(true);
  };
  auto intrinsic = IntrinsicGas(data, create, true, true);
  Uint256 gasCost = Uint256(gasLimit) * gasPrice;
  bool costOverflows = gasPrice.BitLen() + Uint256(gasLimit).BitLen() > 256;
  if (st.GetNonce(sender) != nonce || nonce == UINT64_MAX || intrinsic.err || gasLimit < intrinsic.value ||
      costOverflows || st.GetBalance(sender) < gasCost || gasLimit > Num(env["currentGasLimit"]).SaturatedU64()) {
    finish();
    return;
  }
  st.SubBalance(sender, gasCost);
  if (st.GetBalance(sender) < value) {
    st.AddBalance(sender, gasCost);
    finish();
    return;
  }
  BlockContext block;
  block.Coinbase = coinbase;
  block.GasLimit = Num(env["currentGasLimit"]).SaturatedU64();
  block.BlockNumber = Num(env["currentNumber"]).SaturatedU64();
  block.Time = Num(env["currentTimestamp"]).SaturatedU64();
  block.Difficulty = Num(env["currentDifficulty"]);
  block.GetHash = [](uint64_t n) {
    return Keccak(rlp::EncodeString(std::to_string(n)));  // what the fillers used for earlier blocks
  };
  EVM vm(block, {sender, gasPrice}, st, testing_support::Istanbul(), {});
  uint64_t gas = gasLimit - intrinsic.value;
  uint64_t left;
  if (create) {
    left = vm.Create(sender, data, gas, value).LeftOverGas;
  } else {
    st.SetNonce(sender, nonce + 1);
    left = vm.Call(sender, Fixed<20>(to), data, gas, value).LeftOverGas;
  }
  uint64_t used = gasLimit - left;
  uint64_t refund = std::min(st.GetRefund(), used / 2);
  left += refund;
  st.AddBalance(sender, Uint256(left) * gasPrice);
  st.AddBalance(coinbase, Uint256(gasLimit - left) * gasPrice);
  finish();
}

TEST(GeneralStateTests, IstanbulPostStates) {
  std::filesystem::path root = std::filesystem::path(testsupport::SourceDir()) / "libs/evm/testdata/GeneralStateTests";
  size_t checked = 0, failed = 0;
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(root))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file);
    json doc = json::parse(in);
    for (auto& [name, t] : doc.items()) {
      if (!t["post"].contains("Istanbul")) continue;
      for (const auto& post : t["post"]["Istanbul"]) {
        memstate::MemState st;
        for (auto& [addr, acct] : t["pre"].items()) {
          auto& a = st.accounts[Fixed<20>(addr)];
          a.Balance = Num(acct["balance"]);
          a.Nonce = Num(acct["nonce"]).SaturatedU64();
          a.Code = HexBytes(acct["code"].get<std::string>());
          for (auto& [k, v] : acct["storage"].items()) a.Storage[Num(json(k)).ToBytes32()] = Num(v).ToBytes32();
          a.Committed = a.Storage;
        }
        const auto& idx = post["indexes"];
        std::string id = file.parent_path().filename().string() + "/" + file.filename().string() + " d" +
                         std::to_string(idx["data"].get<int>()) + " g" + std::to_string(idx["gas"].get<int>()) + " v" +
                         std::to_string(idx["value"].get<int>());
        ApplyTransaction(st, t["env"], t["transaction"], idx["data"], idx["gas"], idx["value"]);
        ++checked;
        Hash wantRoot = Fixed<32>(post["hash"].get<std::string>());
        Hash wantLogs = Fixed<32>(post["logs"].get<std::string>());
        const Hash root = st.Root();
        if (root != wantRoot || st.LogsHash() != wantLogs) {
          ++failed;
          if (failed <= 40) ADD_FAILURE() << id << " " << name << (root == wantRoot ? " (logs)" : " (root)");
        }
      }
    }
  }
  EXPECT_EQ(failed, 0u) << "of " << checked;
  EXPECT_EQ(checked, 3524u);
}

}  // namespace
}  // namespace zyx::evm
