/*
 * Turns JSON state tests into separate cases and runs one case's transaction on any StateDB.
 * Loading expands each Istanbul post entry into a self-contained case with its own copy of the
 * starting accounts, the block values and the expected hashes. Running a case derives the sender
 * from the secret key, applies the validity checks, buys gas, makes the call or creation and
 * settles the refund and fee. The caller fills the state from the case beforehand, supplies the
 * finalising step, and compares the hashes afterwards.
 */
#include "libs/evm/statetest/statetest.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "libs/crypto/keccak/keccak.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/errors/errors.h"
#include "libs/ethereum/rlp.h"
#include "libs/evm/evm.h"
#include "libs/evm/evm_test_util.h"

namespace zyx::evm::statetest {

namespace {

namespace rlp = ethereum::rlp;
using nlohmann::json;

Bytes HexBytes(std::string s) {
  if (s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0) s = s.substr(2);
  // An odd number of digits gets a leading zero, so "0xabc" becomes 0a bc.
  if (s.size() % 2) s = "0" + s;
  Bytes out;
  for (size_t i = 0; i < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// A bare "0x" or an empty string is zero; anything else that fails to parse stops the run with a
// panic, so a damaged test cannot pass as zero.
Uint256 Num(const json& j) {
  Uint256 v;
  std::string s = j.get<std::string>();
  if (s == "0x" || s.empty()) return {};
  if (!Uint256::Parse(s, &v)) throw errors::Panic("bad number in a state test: " + s);
  return v;
}

// Aligns on the right: short input gets zeros in front, and of long input only the last N bytes
// are kept.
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

}  // namespace

std::vector<Case> IstanbulCases(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (e.path().extension() == ".json") files.push_back(e.path());
  }
  // Directory iteration has no fixed order, so sorting keeps the order of cases the same from run
  // to run.
  std::sort(files.begin(), files.end());
  std::vector<Case> out;
  for (const auto& file : files) {
    std::ifstream in(file);
    json doc = json::parse(in);
    for (auto& [name, t] : doc.items()) {
      if (!t["post"].contains("Istanbul")) continue;
      std::vector<PreAccount> pre;
      for (auto& [addr, acct] : t["pre"].items()) {
        PreAccount a;
        a.address = Fixed<20>(addr);
        a.balance = Num(acct["balance"]);
        a.nonce = Num(acct["nonce"]).SaturatedU64();
        a.code = HexBytes(acct["code"].get<std::string>());
        for (auto& [k, v] : acct["storage"].items()) {
          const Uint256 value = Num(v);
          // A zero slot is the same as an absent one, so it is not listed. The key is wrapped in a
          // json value because Num reads only those.
          if (!value.IsZero()) a.storage.emplace_back(Num(json(k)).ToBytes32(), value.ToBytes32());
        }
        pre.push_back(std::move(a));
      }
      const auto& env = t["env"];
      const auto& tx = t["transaction"];
      for (const auto& post : t["post"]["Istanbul"]) {
        const auto& idx = post["indexes"];
        // The transaction lists alternatives for data, gas and value, and each post entry picks
        // one of each by index. The indexes also go into the case id.
        const size_t di = idx["data"], gi = idx["gas"], vi = idx["value"];
        Case c;
        c.id = file.parent_path().filename().string() + "/" + file.filename().string() + " d" + std::to_string(di) +
               " g" + std::to_string(gi) + " v" + std::to_string(vi) + " " + name;
        c.pre = pre;
        c.coinbase = Fixed<20>(env["currentCoinbase"].get<std::string>());
        c.blockGasLimit = Num(env["currentGasLimit"]);
        c.number = Num(env["currentNumber"]).SaturatedU64();
        c.timestamp = Num(env["currentTimestamp"]).SaturatedU64();
        c.difficulty = Num(env["currentDifficulty"]);
        c.data = HexBytes(tx["data"][di].get<std::string>());
        c.gasLimit = Num(tx["gasLimit"][gi]).SaturatedU64();
        c.value = Num(tx["value"][vi]);
        c.gasPrice = Num(tx["gasPrice"]);
        // A nonce too large for 64 bits saturates to UINT64_MAX, which ApplyTransaction refuses.
        c.nonce = Num(tx["nonce"]).SaturatedU64();
        c.secretKey = Fixed<32>(tx["secretKey"].get<std::string>());
        const std::string to = tx["to"].get<std::string>();
        // Without a recipient, c.to stays unset and the case becomes a contract creation.
        if (!to.empty() && to != "0x") c.to = Fixed<20>(to);
        c.wantRoot = Fixed<32>(post["hash"].get<std::string>());
        c.wantLogs = Fixed<32>(post["logs"].get<std::string>());
        out.push_back(std::move(c));
      }
    }
  }
  return out;
}

Address Sender(const Case& c) {
  auto pub = crypto::secp256k1::UncompressedPublicKey(c.secretKey);
  if (pub.err) throw errors::Panic("state test secret key: " + pub.err.Text());
  return ethereum::PubkeyToAddress(std::span<const uint8_t, 65>(pub.value.data(), 65));
}

// Each way out goes through finish, so the finalising step runs exactly once, for refused
// transactions too.
void ApplyTransaction(StateDB& st, const std::function<void()>& finalise, const Case& c) {
  const Address sender = Sender(c);
  const bool create = !c.to;
  auto finish = [&] {
    st.AddBalance(c.coinbase, Uint256());  // the coinbase is touched even by an invalid transaction
    finalise();
  };
  auto intrinsic = IntrinsicGas(c.data, create, true, true);
  const Uint256 gasCost = Uint256(c.gasLimit) * c.gasPrice;
  // A product has at most as many bits as its factors together, so a sum of 256 or less cannot
  // wrap. Without this test a wrapped gasCost could look affordable.
  const bool costOverflows = c.gasPrice.BitLen() + Uint256(c.gasLimit).BitLen() > 256;
  // Nothing has been changed when one of these checks refuses the transaction, so there is nothing
  // to undo.
  if (st.GetNonce(sender) != c.nonce || c.nonce == UINT64_MAX || intrinsic.err || c.gasLimit < intrinsic.value ||
      costOverflows || st.GetBalance(sender) < gasCost || c.gasLimit > c.blockGasLimit.SaturatedU64()) {
    finish();
    return;
  }
  st.SubBalance(sender, gasCost);
  // The value must be covered by what remains after the gas is bought. With balance 100, gas cost
  // 60 and value 50, only 40 remain, so the 60 is given back and the transaction is refused.
  if (st.GetBalance(sender) < c.value) {
    st.AddBalance(sender, gasCost);
    finish();
    return;
  }
  BlockContext block;
  block.Coinbase = c.coinbase;
  block.GasLimit = c.blockGasLimit.SaturatedU64();
  block.BlockNumber = c.number;
  block.Time = c.timestamp;
  block.Difficulty = c.difficulty;
  block.GetHash = [](uint64_t n) {
    return Keccak(rlp::EncodeString(std::to_string(n)));  // what the fillers used for earlier blocks
  };
  EVM vm(block, {sender, c.gasPrice}, st, testing_support::Istanbul(), {});
  // Cannot wrap, since a gas limit below the intrinsic cost was refused above.
  const uint64_t gas = c.gasLimit - intrinsic.value;
  uint64_t left;
  if (create) {
    left = vm.Create(sender, c.data, gas, c.value).LeftOverGas;
  } else {
    // Raised before the call runs, and not part of what a failing call undoes. The creation branch
    // passes the sender to vm.Create with its nonce untouched.
    st.SetNonce(sender, c.nonce + 1);
    left = vm.Call(sender, *c.to, c.data, gas, c.value).LeftOverGas;
  }
  const uint64_t used = c.gasLimit - left;
  // The refund is capped at half the gas used: with 50000 used and 30000 on the counter, 25000
  // comes back. It is worked out before left grows, as used depends on the old value.
  const uint64_t refund = std::min(st.GetRefund(), used / 2);
  left += refund;
  st.AddBalance(sender, Uint256(left) * c.gasPrice);
  // The two payments add up to the gasCost taken at the start, so buying and settling gas neither
  // creates nor loses balance.
  st.AddBalance(c.coinbase, Uint256(c.gasLimit - left) * c.gasPrice);
  finish();
}

}  // namespace zyx::evm::statetest
