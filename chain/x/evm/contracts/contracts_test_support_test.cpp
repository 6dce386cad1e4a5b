/*
 * Builds the inputs and the fake node that the contract tests share. Word, Addr and CallData
 * produce ABI-encoded bytes, while Codec and SubAccountJSON produce records in the form the node
 * answers with. The fixture registers the contracts and starts one node per test; Answer scripts a
 * path on it, and Ctx gives a client that queries it. SetUp has to run before any of the fixture's
 * other methods.
 */
#include "chain/x/evm/contracts/contracts_test.h"

#include "chain/x/iam/types/codec.h"
#include "chain/x/iam/types/sub_account.h"
#include "framework/chain-app/x/distribution/types/keys.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"

namespace zyx::chain::evm::contracts::testing_support {

// Writes v big-endian into the last 8 of 32 bytes. Word(0x102) ends in 01 02 and is zero before
// that.
std::vector<uint8_t> Word(uint64_t v) {
  std::vector<uint8_t> w(32, 0);
  for (int i = 0; i < 8; ++i) w[31 - i] = static_cast<uint8_t>(v >> (8 * i));
  return w;
}

eth::Address Addr(uint8_t fill) {
  eth::Address a;
  a.fill(fill);
  return a;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Builds a head with one word per argument and a tail with the string bodies. For
// setPerms(address, "1") the head is 2 words, the string's offset is 32 * 2 = 64, and the total is
// 4 + 64 + 64 = 132 bytes. Pass just addresses, BigInts and strings, as other values add no bytes.
std::vector<uint8_t> CallData(const abi::ABI& abi, const std::string& method, const std::vector<abi::Value>& args) {
  const abi::Method* m = abi.MethodByName(method);
  EXPECT_NE(m, nullptr) << method;
  // EXPECT_NE records the failure but does not stop the function, so this return keeps the null
  // method from being read.
  if (!m) return {};
  std::vector<uint8_t> head, tail;
  for (const auto& v : args) {
    if (const auto* a = std::get_if<eth::Address>(&v)) {
      head.insert(head.end(), 12, 0);
      head.insert(head.end(), a->begin(), a->end());
    } else if (const auto* i = std::get_if<bigint::BigInt>(&v)) {
      auto w = abi::EncodeWord(*i);
      head.insert(head.end(), w.begin(), w.end());
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      // Offsets count from the start of the head, without the selector. They cover the whole head
      // plus the strings already in the tail.
      auto off = Word(32 * args.size() + tail.size());
      head.insert(head.end(), off.begin(), off.end());
      auto enc = abi::EncodeString(*s);
      // EncodeString starts with an offset word of its own. It is skipped because the right offset
      // is already in the head.
      tail.insert(tail.end(), enc.begin() + 32, enc.end());
    }
  }
  std::vector<uint8_t> out(m->id.begin(), m->id.end());
  out.insert(out.end(), head.begin(), head.end());
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// Built once on first use and shared by the tests after that. The codec is sealed, so a further
// type has to be registered inside this lambda.
std::shared_ptr<const amino::Codec> Codec() {
  static std::shared_ptr<const amino::Codec> cdc = [] {
    return appnode::SealedAppCodec([](amino::Codec& c) {
      chain::iam::types::RegisterCodec(c);
      sdk::staking::types::RegisterCodec(c);
    });
  }();
  return cdc;
}

std::string SubAccountJSON(const eth::Address& sub, std::vector<int32_t> perms) {
  chain::iam::types::SubAccount s;
  s.Base->Address = detail::ToAcc(sub);
  s.MainAddress.addr = detail::ToAcc(Addr(0xaa));
  s.Perms = chain::types::PermValues{std::move(perms)};
  return "{\"type\":\"iam/SubAccount\",\"value\":" + s.MarshalJSON().value + "}";
}

void ContractsTest::SetUp() {
  RegisterContracts();
  Codec();
  app_ = appnode::AppNode::Start();
}

void ContractsTest::Answer(const std::string& path, const std::string& value) {
  // The lambda owns a copy of the bytes, so the answer outlives the caller's string and can be
  // given repeatedly.
  app_->AnswerQuery(path, [v = Bytes(value)](const appnode::Query&) { return appnode::QueryAnswer::Value(v); });
}

CLIContext ContractsTest::Ctx() const {
  return CLIContext{}.WithNodeURI(app_->Remote()).WithCodec(Codec()).WithTrustNode(true);
}

ModuleContract ContractsTest::Module(uint16_t low) const {
  eth::Address a{};
  a[18] = static_cast<uint8_t>(low >> 8);
  a[19] = static_cast<uint8_t>(low);
  auto c = GetModuleContract(a);
  EXPECT_TRUE(c.has_value()) << low;
  // A missing address is recorded as a test failure and yields an empty contract, where value()
  // would throw.
  return c.value_or(ModuleContract{});
}

SubCoinContract ContractsTest::SubCoin(uint16_t low) const {
  eth::Address a{};
  // Just the low byte is used, unlike in Module, which splits 0x102 into 01 and 02.
  a[19] = static_cast<uint8_t>(low);
  auto c = GetSubCoinContract(a);
  EXPECT_TRUE(c.has_value()) << low;
  return c.value_or(SubCoinContract{});
}

}  // namespace zyx::chain::evm::contracts::testing_support
