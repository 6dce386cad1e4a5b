/*
 * Checks how account, validator and consensus addresses are read from and written to bech32,
 * hexadecimal, JSON, YAML and format verbs, and how public keys travel as bech32 text. Most inputs
 * come from Seq, whose bytes are predictable, and Bech, which encodes them under a chosen prefix.
 * The tests share one process-wide configuration, reached through GetConfig. A test that changes
 * it must put it back, as the verifier test does, or work in a child process, as the sealing check
 * does, because a sealed configuration refuses further changes.
 */
#include "framework/chain-app/types/address.h"

#include <gtest/gtest.h>

#include "framework/chain-app/types/panics_test.h"
#include "libs/bech32/bech32.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"

namespace zyx::sdk::types {
namespace {

// Counts up from 1, so Seq(3) is 01 02 03. The cast would wrap past 255, far above the lengths
// used here.
std::vector<uint8_t> Seq(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i + 1);
  return b;
}

// The checksum is correct for any prefix and length, so when such a text is refused the cause is
// its prefix or its length.
std::string Bech(std::string_view hrp, size_t n) { return errors::Must(bech32::ConvertAndEncode(hrp, Seq(n))); }

TEST(Config, DefaultsAndSealing) {
  const Config& c = GetConfig();
  EXPECT_EQ(c.GetBech32AccountAddrPrefix(), "zyx");
  EXPECT_EQ(c.GetBech32ValidatorAddrPrefix(), "zyxvaloper");
  EXPECT_EQ(c.GetBech32ConsensusAddrPrefix(), "zyxvalcons");
  EXPECT_EQ(c.GetBech32AccountPubPrefix(), "zyxpub");
  EXPECT_EQ(c.GetBech32ValidatorPubPrefix(), "zyxvaloperpub");
  EXPECT_EQ(c.GetBech32ConsensusPubPrefix(), "zyxvalconspub");
  EXPECT_EQ(c.GetCoinType(), 118u);
  EXPECT_EQ(c.GetFullFundraiserPath(), "44'/118'/0'/0/0");
  // Each call must hand out the same object, or a change made through one reference would be
  // missed by code that asks again.
  EXPECT_EQ(&GetConfig(), &c);

  // Sealing is process-wide, so it is shown in a child process.
  EXPECT_EXIT(
      {
        RegisterAddressConfig();
        RegisterAddressConfig();  // idempotent
        Config& s = GetConfig();
        s.Seal();  // again: no effect
        bool ok = test_util::PanicText([&] { s.SetCoinType(60); }) == "Config is sealed" &&
                  test_util::PanicText([&] { s.SetBech32PrefixForAccount("a", "b"); }) == "Config is sealed" &&
                  test_util::PanicText([&] { s.SetAddressVerifier(nullptr); }) == "Config is sealed" &&
                  test_util::PanicText([&] { s.SetFullFundraiserPath("x"); }) == "Config is sealed" &&
                  s.GetCoinType() == 118 && s.GetBech32AccountAddrPrefix() == "zyx";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(Address, FromBech32) {
  const std::string acc = Bech("zyx", 20);
  struct Case {
    std::string text;
    std::string err;  // "" for success
    // Read only for successes; 0 also tells the loop to expect an empty String().
    size_t len;
  } cases[] = {
      {acc, "", 20},
      {"", "", 0},
      {" \t\n", "", 0},
      {" " + acc, "decoding bech32 failed", 0},  // not trimmed
      {Bech("zyxvaloper", 20), "invalid Bech32 prefix; expected zyx, got zyxvaloper", 0},
      {Bech("zyx", 32), "incorrect address length", 0},
      {"A12UEL5L", "invalid Bech32 prefix; expected zyx, got a", 0},  // valid bech32, other prefix
      {acc.substr(0, acc.size() - 1) + (acc.back() == 'q' ? "p" : "q"), "decoding bech32 failed", 0},
  };
  // The last row replaces the final character by q, or by p where it already is q, so the text
  // differs from acc whatever acc ends in. Blank texts succeed with an empty address.
  for (const auto& c : cases) {
    auto r = AccAddressFromBech32(c.text);
    if (c.err.empty()) {
      ASSERT_FALSE(r.err) << c.text << ": " << r.err;
      EXPECT_EQ(r->Bytes().size(), c.len);
      // A real address must print as the exact text it came from. Blank input does not round-trip:
      // " \t\n" comes back as "".
      EXPECT_EQ(r->String(), c.len ? c.text : "");
    } else {
      ASSERT_TRUE(r.err) << c.text;
      // Compares only as many characters as the expected text has, which leaves open the detail
      // that follows "decoding bech32 failed".
      EXPECT_EQ(r.err.Text().substr(0, c.err.size()), c.err) << r.err;
    }
  }
  // Stricter than AccAddressFromBech32, which accepted the empty text above.
  EXPECT_EQ(GetFromBech32("", "zyx").err.Text(), "decoding Bech32 address failed: must provide an address");
  auto v = ValAddressFromBech32(Bech("zyxvaloper", 20));
  ASSERT_FALSE(v.err);
  EXPECT_EQ(v->String(), Bech("zyxvaloper", 20));
  EXPECT_EQ(ConsAddressFromBech32(Bech("zyxvalcons", 20))->Bytes(), Seq(20));
}

// A verifier takes the place of the 20-byte rule instead of adding to it: 32 bytes now pass, and
// 20 bytes fail with the verifier's own text.
TEST(Address, VerifierReplacesLengthCheck) {
  GetConfig().SetAddressVerifier([](std::span<const uint8_t> b) {
    return b.size() == 32 ? errors::Error() : errors::Error::New("want 32");
  });
  EXPECT_FALSE(AccAddressFromBech32(Bech("zyx", 32)).err);
  EXPECT_EQ(AccAddressFromBech32(Bech("zyx", 20)).err.Text(), "want 32");
  // Needed for the other tests in this process, whose 20-byte addresses the verifier would refuse.
  // The checks above are EXPECT and not ASSERT, so a failed one still reaches this line.
  GetConfig().SetAddressVerifier(nullptr);
  EXPECT_FALSE(AccAddressFromBech32(Bech("zyx", 20)).err);
}

TEST(Address, FromHexAndStr) {
  // Forty digits for the bytes 1 to 20, equal to Seq(20), with letters in both cases to show that
  // either is read.
  const std::string hex40 = "0102030405060708090a0B0C0D0E0F1011121314";
  EXPECT_EQ(AccAddressFromStr("0x" + hex40)->Bytes(), Seq(20));
  EXPECT_TRUE(AccAddressFromStr("0X" + hex40).err);                         // only a lower-case x is removed
  EXPECT_EQ(AccAddressFromStr(std::string(64, 'a'))->Bytes().size(), 32u);  // no length check
  EXPECT_EQ(AccAddressFromStr(Bech("zyx", 20))->Bytes(), Seq(20));
  // A text with the account prefix is bech32 even when it is not valid bech32.
  EXPECT_TRUE(AccAddressFromStr("zyxabcd").err);
  EXPECT_EQ(AccAddressFromHex("").err.Text(), "decoding Bech32 address failed: must provide an address");
  // Three digits do not make whole bytes; "zz" on the next line has an even count but no
  // hexadecimal digits.
  EXPECT_TRUE(AccAddressFromHex("abc").err);
  EXPECT_TRUE(ValAddressFromHex("zz").err);
  EXPECT_EQ(ValAddressFromHex("0a0b")->Bytes(), (std::vector<uint8_t>{10, 11}));
}

// Differs from AccAddressFromStr in two ways: hexadecimal text must have exactly 40 digits, and an
// upper-case 0X is accepted as well.
TEST(Address, ParseAccAddressTakesOnlyWholeAddresses) {
  const std::string hex40 = "0102030405060708090a0B0C0D0E0F1011121314";
  for (const std::string& ok : {hex40, "0x" + hex40, "0X" + hex40, Bech("zyx", 20)}) {
    auto a = ParseAccAddress(ok);
    ASSERT_FALSE(a.err) << ok << ": " << a.err;
    EXPECT_EQ(a->Bytes(), Seq(20)) << ok;
  }
  struct Case {
    std::string text, err;
  } bad[] = {
      // Short hex texts are names, not addresses, to a --from.
      {"cafe", "invalid address \"cafe\": want a bech32 address (zyx1...) or 40 hexadecimal digits"},
      {"a3", "invalid address \"a3\": want a bech32 address (zyx1...) or 40 hexadecimal digits"},
      {"", "invalid address \"\": want a bech32 address (zyx1...) or 40 hexadecimal digits"},
      {hex40 + "00", "invalid address \"" + hex40 + "00\": want a bech32 address (zyx1...) or 40 hexadecimal digits"},
      {"garbage", "invalid address \"garbage\": want a bech32 address (zyx1...) or 40 hexadecimal digits"},
  };
  for (const auto& c : bad) EXPECT_EQ(ParseAccAddress(c.text).err.Text(), c.err);
  // Bech32 with the prefix but a broken checksum or length says why.
  std::string broken = Bech("zyx", 20);
  // Guarantees a changed character while prefix and length stay as they were, so the text is still
  // taken for bech32 and fails there.
  broken.back() = broken.back() == 'q' ? 'p' : 'q';
  // Searching backwards from position 0 can match only at the start, so this tests the opening of
  // the message and leaves the reason after it open.
  EXPECT_EQ(ParseAccAddress(broken).err.Text().rfind("invalid address \"" + broken + "\": ", 0), 0u);
  EXPECT_TRUE(ParseAccAddress(Bech("zyx", 32)).err);
}

TEST(Address, JsonAndYaml) {
  AccAddress empty;
  EXPECT_EQ(empty.String(), "");
  EXPECT_EQ(empty.MarshalJSON(), "\"\"");
  AccAddress a(Seq(20));
  EXPECT_EQ(a.MarshalJSON(), "\"" + Bech("zyx", 20) + "\"");

  // Starts with other bytes, so that equality after decoding proves they were replaced.
  AccAddress b(Seq(3));
  EXPECT_FALSE(b.UnmarshalJSON(a.MarshalJSON()));
  EXPECT_EQ(b, a);
  EXPECT_FALSE(b.UnmarshalJSON("\"\""));
  EXPECT_TRUE(b.Empty());
  // Refilled because b is already empty here; without this, a null that did nothing would look
  // like a null that cleared the address.
  b = a;
  EXPECT_FALSE(b.UnmarshalJSON("null"));
  EXPECT_TRUE(b.Empty());
  // Covers values that are not JSON strings, strings that hold no complete account address, and a
  // string that never closes.
  for (const char* bad :
       {"12", "{}", "\"zyx1\"",
        "\""
        "zyxvaloper"
        "\"",
        "\"unterminated"}) {
    AccAddress c = a;
    EXPECT_TRUE(c.UnmarshalJSON(bad)) << bad;
    EXPECT_EQ(c, a) << "a failed decode must leave the address unchanged";
  }
  AccAddress y;
  EXPECT_FALSE(y.UnmarshalYAML(a.MarshalYAML()));
  EXPECT_EQ(y, a);
  // The same text must also be read in YAML single quotes with a line end after it.
  EXPECT_FALSE(y.UnmarshalYAML("'" + a.String() + "'\n"));
  EXPECT_EQ(y, a);
  EXPECT_TRUE(y.UnmarshalYAML("[a]"));
  EXPECT_EQ(y, a);
}

// Equality looks at the bytes alone, whatever kind of address stands on either side, and two empty
// addresses are equal.
TEST(Address, EqualsAcrossKinds) {
  EXPECT_TRUE(AccAddress(Seq(20)).Equals(ValAddress(Seq(20))));
  EXPECT_FALSE(AccAddress(Seq(20)).Equals(ValAddress(Seq(19))));
  EXPECT_TRUE(AccAddress().Equals(ConsAddress(std::vector<uint8_t>{})));
  EXPECT_FALSE(AccAddress().Equals(ConsAddress(Seq(1))));
  AccAddress u;
  // The raw binary form carries no length rule: 5 bytes are accepted, though bech32 text would
  // need 20.
  EXPECT_FALSE(u.Unmarshal(Seq(5)));
  EXPECT_EQ(u.Marshal(), Seq(5));
}

// Longer addresses keep their last 20 bytes and shorter ones are filled with zeros on the left.
// The mix of upper and lower case belongs to the expected text, as in EIP-55 addresses.
TEST(Address, HexStringFitsTo20Bytes) {
  std::vector<uint8_t> b20 = {0x5a, 0xae, 0xb6, 0x05, 0x3f, 0x3e, 0x94, 0xc9, 0xb9, 0xa0,
                              0x9f, 0x33, 0x66, 0x94, 0x35, 0xe7, 0xef, 0x1b, 0xea, 0xed};
  EXPECT_EQ(HexString(AccAddress(b20)), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  // Twelve filler bytes bring the length to 32. They are 0xff so that any of them left in the
  // result would show.
  std::vector<uint8_t> b32(12, 0xff);
  b32.insert(b32.end(), b20.begin(), b20.end());
  EXPECT_EQ(HexString(AccAddress(b32)), "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed");
  std::vector<uint8_t> b4 = {0xde, 0xad, 0xbe, 0xef};
  std::vector<uint8_t> padded(16, 0);
  padded.insert(padded.end(), b4.begin(), b4.end());
  EXPECT_EQ(HexString(AccAddress(b4)), HexString(AccAddress(padded)));
  // Four bytes out of 20 leave 16 zero bytes, or 32 digits, which with "0x" make 34 characters.
  EXPECT_EQ(HexString(AccAddress(b4)).substr(0, 34), "0x" + std::string(32, '0'));
  EXPECT_EQ(HexString(AccAddress()), "");
}

// Only %s gives the bech32 text. The hexadecimal verbs print upper case, even for a lower-case %x.
TEST(Address, FormatVerbs) {
  AccAddress a(std::vector<uint8_t>{0xab, 0x01});
  EXPECT_EQ(format::Sprintf("%v", a), "AB01");
  EXPECT_EQ(format::Sprintf("%x", a), "AB01");
  EXPECT_EQ(format::Sprintf("%X|%10d", a, a), "AB01|AB01");  // flags and widths ignored
  EXPECT_EQ(format::Sprintf("%s", a), a.String());
  EXPECT_EQ(format::Sprintf("%p", a).substr(0, 2), "0x");
}

}  // namespace
}  // namespace zyx::sdk::types

namespace zyx::sdk::types {
namespace {

TEST(Address, Bech32PubKeys) {
  // Makes the key types known to the amino codec before any key is converted; the last check
  // depends on bytes that match none of them.
  crypto::encoding::amino::RegisterCodec();
  const crypto::PubKeyPtr key = crypto::secp256k1::GenPrivKey().PubKey();
  auto text = Bech32ifyPubKey(kBech32PubKeyTypeAccPub, *key);
  ASSERT_FALSE(text.err) << text.err.Text();
  // The 1 is the bech32 separator, so including it rules out a longer prefix that merely begins
  // with zyxpub.
  EXPECT_EQ(text.value.rfind("zyxpub1", 0), 0u) << text.value;

  auto back = GetPubKeyFromBech32(kBech32PubKeyTypeAccPub, text.value);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(back.value->Bytes(), key->Bytes());

  // The key bytes are the same for every kind, so the prefix alone tells an account key from a
  // consensus key.
  auto wrong = GetPubKeyFromBech32(kBech32PubKeyTypeConsPub, text.value);
  ASSERT_TRUE(wrong.err);
  EXPECT_EQ(wrong.err.Text(), "invalid Bech32 prefix; expected zyxvalconspub, got zyxpub");

  for (auto [kind, prefix] :
       {std::pair{kBech32PubKeyTypeValPub, "zyxvaloperpub1"}, std::pair{kBech32PubKeyTypeConsPub, "zyxvalconspub1"}}) {
    auto t = Bech32ifyPubKey(kind, *key);
    ASSERT_FALSE(t.err);
    EXPECT_EQ(t.value.rfind(prefix, 0), 0u) << t.value;
  }
  // Bytes that name no registered key type.
  auto junk = errors::Must(bech32::ConvertAndEncode("zyxpub", std::vector<uint8_t>{1, 2, 3, 4, 5}));
  // The prefix and checksum are right here, so the refusal must come from decoding the key bytes.
  EXPECT_TRUE(GetPubKeyFromBech32(kBech32PubKeyTypeAccPub, junk).err);
}

}  // namespace
}  // namespace zyx::sdk::types
