/*
 * Tests the Ethereum message from signing to decoding, mostly on the EIP-155 example transaction
 * and on vector files read from the testdata directory. The signing tests build a message, sign it
 * with a fixed key and compare hash, signature and sender with known values; the cache tests then
 * change Data to show which answers are kept. The vector tests feed RLP bytes to DecodeRLP and
 * check the sender or the refusal. The last tests send messages through the amino codec, JSON and
 * the transaction decoder. Errors convert to true when set, so ASSERT_FALSE on a call means that
 * it succeeded.
 */
#include "chain/x/evm/types/msg_ethereum_tx.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "chain/crypto/keys.h"
#include "chain/x/evm/types/codec.h"
#include "chain/x/evm/types/errors.h"
#include "chain/x/evm/types/tx_decoder.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/bigint/bytes.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/encoding/hex.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::evm::types {
namespace {

using testsupport::FromHex;
using testsupport::Hex;

ethereum::Address Addr35() {
  ethereum::Address a{};
  a.fill(0x35);
  return a;
}

// The private key is 32 bytes of 0x46, the key of the EIP-155 example, so the signature and sender
// below can be compared with fixed values.
crypto::ECDSAPrivateKey Key46() { return *crypto::PrivKeySecp256k1(std::vector<uint8_t>(32, 0x46)).ToECDSA(); }

// The EIP-155 example transaction, unsigned.
MsgEthereumTx Eip155Example() {
  return newMsgEthereumTx(9, Addr35(), BigInt("1000000000000000000"), 21000, BigInt("20000000000"), {});
}

std::string HexBig(const BigInt& v) { return Hex(bigint::ToBigEndian(v)); }

// Each file holds one object with a single case under its own name, so the first member's value is
// taken and the name is not needed.
nlohmann::json ReadVector(const std::string& dir, const std::string& name) {
  auto text = testsupport::ReadTestdata("chain/x/evm/types", dir + "/" + name + ".json");
  auto j = nlohmann::json::parse(text);
  return j.begin().value();
}

// Drops the leading 0x without looking for it, so the text must have one.
std::vector<uint8_t> RlpOf(const nlohmann::json& v) {
  std::string s = v["rlp"].get<std::string>();
  return FromHex(s.substr(2));
}

TEST(MsgEthereumTx, Eip155Example) {
  auto msg = Eip155Example();
  const BigInt one(1);
  EXPECT_EQ(Hex(msg.RLPSignBytes(one)), "daf5a779ae972f972197303d7b574746c7ef83eadac0f2791ad23db92e4c8e53");
  ASSERT_FALSE(msg.Sign(one, Key46()));
  // Recovery id 0 and chain id 1: 0 + 35 + 2 = 37, which is the byte 25 in the encoding below.
  EXPECT_EQ(msg.Data.V, BigInt(37));
  EXPECT_EQ(HexBig(msg.Data.R), "28ef61340bd939bc2195fe537567866003e1a15d3c71ff63e1590620aa636276");
  EXPECT_EQ(HexBig(msg.Data.S), "67cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297fb1966a3b6d83");
  // f86c opens a list of 108 bytes. Then come nonce 09, the price after 85, gas 5208 (21000) after
  // 82, the recipient after 94, the amount after 88, 80 for the empty payload, V as 25, and R and
  // S after a0 for 32 bytes each.
  EXPECT_EQ(Hex(msg.EncodeRLP()),
            "f86c098504a817c800825208943535353535353535353535353535353535353535880de0b6b3a76400008025a028ef61340bd939"
            "bc2195fe537567866003e1a15d3c71ff63e1590620aa636276a067cbe9d8997f761aecb703304b3800ccf555c9f3dc64214b297f"
            "b1966a3b6d83");
  EXPECT_EQ(deriveChainID(msg.Data.V), BigInt(1));
  EXPECT_EQ(msg.ChainID(), BigInt(1));

  // Signing does not fill the sender cache: From is empty and GetSigners raises until VerifySig
  // has run.
  EXPECT_TRUE(msg.From().Empty());
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)msg.GetSigners(); }, "must use 'VerifySig' with a chain ID"));
  auto from = msg.VerifySig(one);
  ASSERT_FALSE(from.err) << from.err.Text();
  EXPECT_EQ(Hex(from.value), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  EXPECT_EQ(Hex(msg.From().Bytes()), Hex(from.value));
  ASSERT_EQ(msg.GetSigners().size(), 1u);
  EXPECT_TRUE(testsupport::PanicsWith([&] { (void)msg.GetSignBytes(); }, "must use 'RLPSignBytes'"));

  // Another non-zero chain id makes V neither 27 nor 28; zero is refused.
  auto other = Eip155Example();
  // Only Data is copied, so the caches of the new message are empty and VerifySig has to recover.
  // For chain id 2, V becomes 37 - 12 = 25, which is out of range.
  other.Data = msg.Data;
  EXPECT_EQ(other.VerifySig(BigInt(2)).err.Text(), "invalid signature");
  EXPECT_EQ(other.VerifySig(BigInt(0)).err.Text(), "chainID cannot be zero");
  // Neither failed call may leave an entry behind.
  EXPECT_FALSE(other.LoadFrom().has_value());
}

TEST(MsgEthereumTx, ChainIdZeroSignsWith27Or28) {
  auto msg = Eip155Example();
  ASSERT_FALSE(msg.Sign(BigInt(0), Key46()));
  EXPECT_TRUE(msg.Data.V == BigInt(27) || msg.Data.V == BigInt(28));
  EXPECT_EQ(deriveChainID(msg.Data.V), BigInt(0));
  // Verification with a chain id hashes with it and keeps V: another signer.
  auto from = msg.VerifySig(BigInt(5));
  // Recovery from a digest that was not signed may fail or give some unrelated address. Both are
  // accepted, but not the real signer.
  if (!from.err) {
    EXPECT_NE(Hex(from.value), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  }
}

TEST(MsgEthereumTx, DeriveChainId) {
  EXPECT_EQ(deriveChainID(BigInt(37)), BigInt(1));
  EXPECT_EQ(deriveChainID(BigInt(38)), BigInt(1));
  EXPECT_EQ(deriveChainID(BigInt(27)), BigInt(0));
  EXPECT_EQ(deriveChainID(BigInt(28)), BigInt(0));
  // Below 35 the unsigned arithmetic wraps.
  EXPECT_EQ(deriveChainID(BigInt(0)), BigInt((uint64_t(0) - 35) / 2));
  // 2^64 - 35 is 18446744073709551581, and half of it rounded down is this value.
  EXPECT_EQ(deriveChainID(BigInt(0)).str(), "9223372036854775790");
  // Wider than 64 bits: big-integer arithmetic.
  const BigInt wide = (BigInt(1) << 70) + BigInt(35);
  // 2^70 + 35 needs 71 bits. Taking off 35 and halving leaves exactly 2^69, which 64-bit
  // arithmetic could not hold.
  EXPECT_EQ(deriveChainID(wide), BigInt(1) << 69);
}

TEST(MsgEthereumTx, CachesAreFilledOnceAndKept) {
  auto msg = Eip155Example();
  // Fills the hash cache while V, R and S are still 0, so the signed content no longer matches
  // what Hash returns.
  const auto unsigned_hash = msg.Hash();
  ASSERT_FALSE(msg.Sign(BigInt(1), Key46()));
  EXPECT_EQ(msg.Hash(), unsigned_hash);  // signing after Hash leaves it
  auto fresh = Eip155Example();
  // The same data in a message with an empty cache shows that the signed content does have another
  // hash.
  fresh.Data = msg.Data;
  EXPECT_NE(fresh.Hash(), unsigned_hash);

  auto from = msg.VerifySig(BigInt(1));
  ASSERT_FALSE(from.err);
  // A cache hit answers without recovery: the signature no longer matters.
  msg.Data.R = BigInt(0);
  EXPECT_EQ(msg.VerifySig(BigInt(1)).value, from.value);
  // Chain id 3 misses the cache, so the broken signature is now examined and refused. The entry
  // for chain id 1 must survive that failure.
  EXPECT_EQ(msg.VerifySig(BigInt(3)).err.Text(), "invalid signature");
  EXPECT_EQ(msg.LoadFrom()->ChainID, BigInt(1));

  SenderCache entry{BigInt(7), Addr35()};
  // Replaces the entry for chain id 1. The stored address comes back although R is 0, so no
  // recovery took place.
  msg.StoreFrom(entry);
  EXPECT_EQ(msg.VerifySig(BigInt(7)).value, Addr35());

  // Copies carry the cached values; assigning an empty message clears them.
  MsgEthereumTx copy = msg;
  EXPECT_EQ(copy.Hash(), unsigned_hash);
  EXPECT_EQ(copy.LoadFrom()->ChainID, BigInt(7));
  copy = MsgEthereumTx();
  EXPECT_FALSE(copy.LoadFrom().has_value());
  // The emptied message computes its own hash, which shows that the hash cache was cleared along
  // with the sender.
  EXPECT_NE(copy.Hash(), unsigned_hash);
}

// Hash and VerifySig are const but fill mutable caches, so eight threads start on one message
// whose caches are empty. Each thread writes only its own slot of the result vectors, and these
// are read after the joins, so the test itself needs no lock.
TEST(MsgEthereumTx, ConcurrentHashAndVerify) {
  auto msg = Eip155Example();
  ASSERT_FALSE(msg.Sign(BigInt(1), Key46()));
  std::vector<std::thread> threads;
  std::vector<ethereum::Hash> hashes(8);
  std::vector<ethereum::Address> senders(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      hashes[i] = msg.Hash();
      senders[i] = msg.VerifySig(BigInt(1)).value;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(hashes[i], hashes[0]);
    EXPECT_EQ(Hex(senders[i]), "9d8a62f656a8d1615c1294fd71e9cfb3e4855a4f");
  }
  // Agreement among the threads is not enough; the shared value must also be the hash of the
  // encoding.
  EXPECT_EQ(hashes[0], zyx::crypto::keccak::Keccak256(msg.EncodeRLP()));
}

// Runs 17 vectors in three groups. Files 1 to 11 are signed for chain id 1 and give the listed
// sender, 12 to 14 carry V 27 or 28, and 15 to 17 decode but are refused as signatures.
TEST(MsgEthereumTx, SignatureVectors) {
  for (int i = 1; i <= 17; ++i) {
    const std::string name = "Vitalik_" + std::to_string(i);
    const auto v = ReadVector("ttSignature", name);
    const auto bz = RlpOf(v);
    MsgEthereumTx msg;
    ASSERT_FALSE(msg.DecodeRLP(bz)) << name;
    // Encoding must give back the input byte for byte, so decoding lost nothing and accepted no
    // second spelling of a value.
    EXPECT_EQ(msg.EncodeRLP(), bz) << name;
    auto from = msg.VerifySig(BigInt(1));
    const auto& ist = v["Istanbul"];
    if (i <= 14) {
      EXPECT_EQ(Hex(msg.Hash()), ist["hash"].get<std::string>()) << name;
    }
    if (i <= 11) {
      ASSERT_FALSE(from.err) << name << ": " << from.err.Text();
      EXPECT_EQ(Hex(from.value), ist["sender"].get<std::string>()) << name;
    } else if (i <= 14) {
      // V 27/28: the chain-id signing hash is used, so not the file's sender.
      EXPECT_TRUE(msg.Data.V == BigInt(27) || msg.Data.V == BigInt(28)) << name;
      if (!from.err) {
        EXPECT_NE(Hex(from.value), ist["sender"].get<std::string>()) << name;
      }
    } else {
      EXPECT_EQ(from.err.Text(), "invalid signature") << name;
      EXPECT_EQ(from.value, ethereum::Address{}) << name;
    }
  }
}

TEST(MsgEthereumTx, WrongRlpVectors) {
  const std::filesystem::path dir =
      std::filesystem::path(testsupport::SourceDir()) / "chain/x/evm/types/testdata/ttWrongRLP";
  int cases = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().stem().string();
    const auto v = ReadVector("ttWrongRLP", name);
    std::string rlp = v["rlp"].get<std::string>();
    // The prefix is removed only when present, so both spellings reach the hex decoder.
    if (rlp.rfind("0x", 0) == 0) rlp = rlp.substr(2);
    auto bz = encoding::HexDecode(rlp);
    // Counted before the hex check, so files that are not even hex are part of the total of 70
    // below.
    ++cases;
    MsgEthereumTx msg;
    const auto before = msg.Data;
    if (bz.err) continue;  // not even hex: no transaction
    auto err = msg.DecodeRLP(bz.value);
    // These two are well-formed lists that DecodeRLP accepts. Their fault lies in the signature,
    // so the refusal comes from VerifySig.
    if (name == "TRANSCT_rvalue_TooShort" || name == "tr201506052141PYTHON") {
      ASSERT_FALSE(err) << name << ": " << err.Text();
      EXPECT_TRUE(msg.VerifySig(BigInt(1)).err) << name;
      continue;
    }
    EXPECT_TRUE(err) << name;
    EXPECT_EQ(msg.Data, before) << name;
  }
  // Fails when vector files are missing or added; otherwise the loop would pass with fewer cases
  // unnoticed.
  EXPECT_EQ(cases, 70);
}

TEST(MsgEthereumTx, ValidateBasic) {
  auto msg = Eip155Example();
  EXPECT_FALSE(msg.ValidateBasic());
  msg.Data.Price = BigInt(0);
  // The second round checks that a repeated call gives the same text, codespace and code, since
  // the code is registered on first use.
  for (int round = 0; round < 2; ++round) {
    auto err = msg.ValidateBasic();
    EXPECT_EQ(err.Text(), "Price must be positive: 0");
    EXPECT_EQ(err.Codespace(), "evm");
    EXPECT_EQ(err.Code(), 1u);
  }
  msg.Data.Price = BigInt(-255);
  // The price is printed in hexadecimal with its sign, so -255 becomes -ff.
  EXPECT_EQ(msg.ValidateBasic().Text(), "Price must be positive: -ff");
  msg.Data.Price = BigInt(1);
  msg.Data.Amount = BigInt(-1);
  EXPECT_EQ(msg.ValidateBasic().Text(), "amount cannot be negative -1");
  EXPECT_EQ(msg.ValidateBasic().Code(), 1u);
}

TEST(MsgEthereumTx, AccessorsAndTransaction) {
  auto msg = Eip155Example();
  EXPECT_EQ(msg.Route(), "evm");
  EXPECT_EQ(msg.Type(), "ethereum");
  // 20000000000 * 21000 is 420000000000000; Cost adds the amount of 10^18.
  EXPECT_EQ(msg.Fee(), BigInt("420000000000000"));
  EXPECT_EQ(msg.Cost(), BigInt("1000420000000000000"));
  ASSERT_EQ(msg.GetMsgs().size(), 1u);
  auto tx = msg.AsTransaction();
  EXPECT_FALSE(tx.IsContractCreation());
  EXPECT_EQ(tx.Nonce, 9u);
  // With no recipient this is a contract creation; the absent amount and price must read as 0.
  auto create = newMsgEthereumTx(0, std::nullopt, std::nullopt, 100, std::nullopt, std::vector<uint8_t>{0x60});
  EXPECT_TRUE(create.AsTransaction().IsContractCreation());
  EXPECT_EQ(create.Data.Amount, BigInt(0));
  EXPECT_EQ(create.Data.Price, BigInt(0));
  EXPECT_EQ(create.AsTransaction().Data, std::vector<uint8_t>{0x60});
}

// A codec that knows the standard transaction and the EVM messages, as the
// application's does.
const amino::Codec& AppLikeCodec() {
  // Built once on first use and shared by the tests. The codec is released from its owner and kept
  // until the process ends.
  static const amino::Codec* cdc = [] {
    auto c = sdk::codec::New();
    sdk::types::RegisterCodec(*c);
    sdk::auth::types::RegisterCodec(*c);
    RegisterCodec(*c);
    sdk::codec::RegisterCrypto(*c);
    return c.release();
  }();
  return *cdc;
}

TEST(MsgEthereumTx, CodecRoundTrip) {
  auto msg = Eip155Example();
  msg.Data.Payload = {1, 2, 3};
  ASSERT_FALSE(msg.Sign(BigInt(1), Key46()));
  msg.Data.Hash = msg.Hash();
  // The amount of -5 would fail ValidateBasic, but the codec does not validate and must keep the
  // sign. The missing recipient must survive as well.
  auto creation = newMsgEthereumTx(3, std::nullopt, BigInt(-5), 7, BigInt(1), {});
  for (const auto* m : {&msg, &creation}) {
    auto bz = ModuleCdc().MarshalBinaryBare(*m);
    ASSERT_FALSE(bz.err) << bz.err.Text();
    MsgEthereumTx back;
    ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(bz.value, &back));
    EXPECT_EQ(back.Data, m->Data);
    EXPECT_EQ(back.SubAcc, nullptr);
  }
  EXPECT_FALSE(creation.Data.Recipient.has_value());

  // The sub-account travels beside the data.
  auto sub = std::make_shared<iam::types::SubAccount>();
  ASSERT_FALSE(sub->SetAddress(sdk::types::AccAddress(std::vector<uint8_t>(20, 8))));
  sub->MainAddress = sdk::types::AccAddress(std::vector<uint8_t>(20, 7));
  sub->Perms.values = {1, 2};
  msg.SubAcc = sub;
  MsgEthereumTx with_sub;
  ASSERT_FALSE(ModuleCdc().UnmarshalBinaryBare(ModuleCdc().MustMarshalBinaryBare(msg), &with_sub));
  ASSERT_NE(with_sub.SubAcc, nullptr);
  EXPECT_EQ(with_sub.SubAcc->GetMainAddr().Bytes(), sub->GetMainAddr().Bytes());
  EXPECT_EQ(with_sub.SubAcc->GetAddress().Bytes(), sub->GetAddress().Bytes());
  EXPECT_EQ(with_sub.SubAcc->GetPerms().values, sub->Perms.values);
  EXPECT_EQ(with_sub.Data, msg.Data);

  // The data text is the bare form of the encodable record.
  auto text = msg.Data.MarshalAmino();
  ASSERT_FALSE(text.err);
  const auto prefix = amino::NameToDisfix("zyx/EncodedMessage").prefix;
  // Checked first so that the comparison of four bytes cannot read past the end of the text.
  ASSERT_GE(text.value.size(), 4u);
  EXPECT_EQ(std::memcmp(text.value.data(), prefix.data(), 4), 0);

  TxData d;
  EXPECT_TRUE(d.UnmarshalAmino(text.value.substr(1)));  // prefix broken
  EXPECT_TRUE(d.UnmarshalAmino(text.value + "x"));      // trailing byte
  // The numbers are text in this record, so contents that no BigInt would produce can be encoded
  // and given to UnmarshalAmino.
  EncodableTxData nil_price;
  nil_price.Price = "<nil>";
  nil_price.Amount = "0";
  nil_price.V = nil_price.R = nil_price.S = "0";
  auto nb = EncodingCodec().MustMarshalBinaryBare(nil_price);
  EXPECT_EQ(d.UnmarshalAmino(std::string(nb.begin(), nb.end())).Text(),
            "math/big: cannot unmarshal \"<nil>\" into a *big.Int");
  nil_price.Price = "0x10";
  nil_price.S = "-7";
  nb = EncodingCodec().MustMarshalBinaryBare(nil_price);
  ASSERT_FALSE(d.UnmarshalAmino(std::string(nb.begin(), nb.end())));
  // The 0x prefix selects base 16, so 0x10 reads as 16. Negative text is accepted too.
  EXPECT_EQ(d.Price, BigInt(16));
  EXPECT_EQ(d.S, BigInt(-7));
}

TEST(MsgEthereumTx, JsonGolden) {
  auto msg = newMsgEthereumTx(1, Addr35(), BigInt(2), 3, BigInt(4), {});
  auto json = amino::json::MarshalJSON(ModuleCdc(), msg);
  ASSERT_FALSE(json.err) << json.err.Text();
  // The whole text is compared, so a change in field order, number format or spacing fails here.
  EXPECT_EQ(json.value, testsupport::ReadTestdata("chain/x/evm/types", "msg_ethereum_tx.json"));
}

TEST(TxDecoder, DecodesBothKindsAndRefusesBadBytes) {
  const auto decode = TxDecoder(AppLikeCodec());
  EXPECT_EQ(decode({}).err.Text(), "tx parse error: txBytes are empty");
  // The leading 3 correctly announces three bytes, so the refusal is about the contents and not
  // the length.
  const std::vector<uint8_t> junk = {3, 1, 2, 3};
  EXPECT_EQ(decode(junk).err.Text(), "tx parse error: failed to decode tx");
  EXPECT_TRUE(decode(junk).err.Is(sdk::types::errors::ErrTxDecode()));

  auto msg = Eip155Example();
  ASSERT_FALSE(msg.Sign(BigInt(1), Key46()));
  // Encoded through the Tx interface, so the bytes must identify the concrete type for the decoder
  // to rebuild it.
  std::shared_ptr<sdk::types::Tx> as_tx = std::make_shared<MsgEthereumTx>(msg);
  auto bz = AppLikeCodec().MarshalBinaryLengthPrefixed(as_tx);
  ASSERT_FALSE(bz.err) << bz.err.Text();
  auto tx = decode(bz.value);
  ASSERT_FALSE(tx.err) << tx.err.Text();
  auto eth = std::dynamic_pointer_cast<MsgEthereumTx>(tx.value);
  ASSERT_NE(eth, nullptr);
  EXPECT_EQ(eth->Data, msg.Data);
  auto direct = BytesToEthMsg(AppLikeCodec(), bz.value);
  ASSERT_FALSE(direct.err);
  EXPECT_EQ(direct.value->Data, msg.Data);

  // A standard transaction is fine for the general decoder, but BytesToEthMsg must refuse it by
  // type even though its bytes are well formed.
  std::shared_ptr<sdk::types::Tx> std_tx = std::make_shared<sdk::auth::types::StdTx>();
  auto sbz = AppLikeCodec().MarshalBinaryLengthPrefixed(std_tx);
  ASSERT_FALSE(sbz.err) << sbz.err.Text();
  auto std_decoded = decode(sbz.value);
  ASSERT_FALSE(std_decoded.err) << std_decoded.err.Text();
  EXPECT_NE(std::dynamic_pointer_cast<sdk::auth::types::StdTx>(std_decoded.value), nullptr);
  EXPECT_EQ(BytesToEthMsg(AppLikeCodec(), sbz.value).err.Text(),
            "invalid transaction type, must be an amino encoded Ethereum transaction");
  EXPECT_TRUE(BytesToEthMsg(AppLikeCodec(), junk).err);
}

}  // namespace
}  // namespace zyx::chain::evm::types
