/*
 * Checks the two EVM messages, the sealed module codec and the result record. The message tests
 * compare exact error texts, JSON sign bytes and hashes, then send a message through the binary
 * codec and back. Velmor varies only price, amount and recipient, so a changed text or hash comes
 * from one of those three. The later tests rely on ModuleCdc being filled and sealed before they
 * run.
 */
#include "chain/x/evm/types/msgs.h"

#include <gtest/gtest.h>

#include "chain/x/evm/types/chain_config.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/result_data.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/register.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::evm::types {
namespace {

AccAddress AddrOf(uint8_t b) { return AccAddress(std::vector<uint8_t>(20, b)); }

// Nonce 4, gas 21000, payload de ad and a sender of twenty 0x01 bytes stay fixed; the JSON
// expected below depends on them.
MsgVelmor Velmor(int64_t price, int64_t amount, std::optional<AccAddress> to) {
  MsgVelmor m;
  m.AccountNonce = 4;
  m.Price = sdk::types::NewInt(price);
  m.GasLimit = 21000;
  m.Recipient = std::move(to);
  m.Amount = sdk::types::NewInt(amount);
  m.Payload = {0xde, 0xad};
  m.From = AddrOf(1);
  return m;
}

TEST(MsgVelmor, ValidateBasic) {
  EXPECT_EQ(Velmor(0, 0, AddrOf(2)).ValidateBasic().Text(), "Price must be positive: 0");
  // The number is printed in hexadecimal with its sign in front: -16 reads "-10", and further down
  // -10 reads "-a".
  EXPECT_EQ(Velmor(-16, 0, AddrOf(2)).ValidateBasic().Text(), "Price must be positive: -10");
  EXPECT_FALSE(Velmor(1, 0, std::nullopt).ValidateBasic());  // a creation
  // The second round shows that failing again yields the same text, codespace and code.
  for (int round = 0; round < 2; ++round) {
    auto err = Velmor(1, -10, AddrOf(2)).ValidateBasic();
    EXPECT_EQ(err.Text(), "amount cannot be negative: -a");
    EXPECT_EQ(err.Codespace(), "evm");
    EXPECT_EQ(err.Code(), 1u);
  }
  EXPECT_EQ(Velmor(1, 0, AddrOf(2)).Route(), "evm");
  EXPECT_EQ(Velmor(1, 0, AddrOf(2)).Type(), "zyx_tx");
}

TEST(MsgVelmor, SignBytesHashAndCodec) {
  const auto creation = Velmor(1, 0, std::nullopt);
  const std::string sb = [&] {
    auto b = creation.GetSignBytes();
    return std::string(b.begin(), b.end());
  }();
  EXPECT_EQ(sb.rfind(R"({"type":"evm/MsgVelmor","value":{"from":")", 0), 0u) << sb;
  // 64-bit numbers and Ints are quoted decimals, the two payload bytes become base64, and a
  // missing recipient is written as null, not left out.
  EXPECT_NE(
      sb.find(R"("gas":"21000","gasPrice":"1","input":"3q0=","nonce":"4","to":null,"value":"0"}})"), std::string::npos)
      << sb;

  // Price 1 against 99 and amount 0 against 5 leave the hash unchanged, so equal hashes do not
  // prove equal messages.
  EXPECT_EQ(Velmor(1, 0, AddrOf(2)).Hash(), Velmor(99, 5, AddrOf(2)).Hash());
  EXPECT_NE(Velmor(1, 0, AddrOf(2)).Hash(), Velmor(1, 0, AddrOf(3)).Hash());
  EXPECT_NE(Velmor(1, 0, AddrOf(2)).Hash(), creation.Hash());
  EXPECT_EQ(*Velmor(1, 0, AddrOf(2)).To(), ethereum::BytesToAddress(AddrOf(2).Bytes()));
  EXPECT_FALSE(creation.To().has_value());
  ASSERT_EQ(creation.GetSigners().size(), 1u);
  EXPECT_EQ(creation.GetSigners()[0].Bytes(), AddrOf(1).Bytes());

  for (const auto& m : {creation, Velmor(7, 3, AddrOf(9))}) {
    // Encoding goes through the base pointer, so the decoder must pick MsgVelmor again from the
    // registered prefix.
    std::shared_ptr<sdk::types::Msg> in = std::make_shared<MsgVelmor>(m);
    auto bz = ModuleCdc().MarshalBinaryBare(in);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    std::shared_ptr<sdk::types::Msg> out;
    ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(bz.value, &out));
    auto back = std::dynamic_pointer_cast<MsgVelmor>(out);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Hash(), m.Hash());
    // Compared separately because the hash above does not cover these values.
    EXPECT_TRUE(back->Price.Equal(m.Price));
    EXPECT_TRUE(back->Amount.Equal(m.Amount));
    EXPECT_EQ(back->Recipient.has_value(), m.Recipient.has_value());
  }
}

TEST(MsgSetAccName, NameLengthInBytes) {
  MsgSetAccName m;
  m.Owner = AddrOf(5);
  // These hold 9, 11 and 20 bytes. The last has ten characters of two bytes each and still fails,
  // since bytes are counted.
  for (const char* bad : {"abcdefghi", "abcdefghijk", "ééééééééé\xc3\xa9"}) {
    m.Name = bad;
    auto err = m.ValidateBasic();
    EXPECT_EQ(err.Text(), "invalid request: name length must be 10") << bad;
    EXPECT_TRUE(err.Is(sdk::types::errors::ErrInvalidRequest()));
  }
  m.Name = "ééééé";  // five characters, ten bytes
  EXPECT_FALSE(m.ValidateBasic());
  // The explicit length is needed because the text starts with a zero byte, where a plain literal
  // would end. Bytes that are not valid UTF-8 pass too.
  m.Name = std::string("\x00\xff\x01\x02\x03\x04\x05\x06\x07\x08", 10);
  EXPECT_FALSE(m.ValidateBasic());
  m.Name = "abcdefghij";
  const auto sb = m.GetSignBytes();
  const std::string s(sb.begin(), sb.end());
  EXPECT_EQ(s.rfind(R"({"type":"evm/MsgSetAccName","value":{"name":"abcdefghij","nonce":"0","owner":")", 0), 0u) << s;
  EXPECT_EQ(m.Type(), "setname");
}

TEST(EvmCodec, SealedAfterStartUp) {
  // The cast reaches the registering method; on a sealed codec it must panic instead of adding a
  // type.
  auto& cdc = const_cast<amino::Codec&>(ModuleCdc());
  EXPECT_TRUE(cdc.Sealed());
  EXPECT_TRUE(testsupport::PanicsWith([&] { cdc.RegisterConcrete<ResultData>("evm/ResultData"); }, "sealed"));
  // The key types came after the four messages.
  std::shared_ptr<ChainConfig> cfg = std::make_shared<ChainConfig>(DefaultChainConfig());
  auto bz = ModuleCdc().MarshalBinaryBare(*cfg);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  EXPECT_EQ(std::memcmp(bz.value.data(), amino::NameToDisfix("evm/ChainConfig").prefix.data(), 4), 0);
}

TEST(ResultData, RoundTripAndText) {
  ResultData r;
  r.ContractAddress.fill(0x11);
  // The bloom is read as one big-endian number, so a 1 in its last byte prints as "Bloom: 1".
  r.Bloom[255] = 1;
  r.Ret = {1, 2, 3};
  r.TxHash.fill(0xab);
  auto log = std::make_shared<ethereum::Log>();
  log->Address.fill(0x22);
  log->Topics = {ethereum::Hash{}};
  log->BlockNumber = 7;
  r.Logs = {log};
  auto bz = ModuleCdc().MarshalBinaryLengthPrefixed(r);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  auto back = DecodeResultData(bz.value);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(back.value.ContractAddress, r.ContractAddress);
  EXPECT_EQ(back.value.Bloom, r.Bloom);
  EXPECT_EQ(back.value.Ret, r.Ret);
  ASSERT_EQ(back.value.Logs.size(), 1u);
  // Compared by value, since decoding creates a new log object.
  EXPECT_EQ(*back.value.Logs[0], *log);

  const std::string text = r.String();
  EXPECT_EQ(text.rfind("ResultData:\n\tContractAddress: 0x1111111111111111111111111111111111111111\n\tBloom: 1\n\t"
                       "Ret: [1 2 3]\n\tTxHash: 0xabababababababababababababababababababababababababababababababab\t\n"
                       "\tLogs: \n\t\t",
                       0),
            0u)
      << text;
  EXPECT_NE(text.back(), ' ');

  // The prefix announces five bytes but one follows, so decoding fails and the returned record
  // must be empty.
  auto bad = DecodeResultData(std::vector<uint8_t>{5, 1});
  EXPECT_TRUE(bad.err);
  EXPECT_TRUE(bad.value.Logs.empty());
}

}  // namespace
}  // namespace zyx::chain::evm::types
