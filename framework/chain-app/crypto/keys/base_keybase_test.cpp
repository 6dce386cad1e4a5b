/*
 * Runs the shared key logic of baseKeybase against a writer that keeps entries in memory, so a
 * test can compare what a call returns with what it stored. The tests go from the options and the
 * plain key functions to account creation, then to device entries and signatures typed in by hand.
 * The failing cases also look at the error's identity or text, and several check that a refused
 * request left nothing behind in the writer.
 */
#include "framework/chain-app/crypto/keys/base_keybase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "framework/chain-app/crypto/keys/hd/derive.h"
#include "framework/chain-app/crypto/keys/keys_test_support.h"
#include "libs/bip39/bip39.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::crypto::keys {
namespace {

using namespace keys::keystest;  // NOLINT
using ::zyx::crypto::secp256k1::PrivKeySecp256k1;

// Keeps what baseKeybase hands over; local keys are kept in the clear.
struct RecordingWriter final : keyWriter {
  // Holds the last entry per name; a second write under a name replaces the first, so use writes
  // to tell whether anything was stored at all.
  std::map<std::string, InfoPtr> infos;
  std::map<std::string, std::string> passphrases;
  // Counts calls of writeInfo, overwrites included. A local key counts once, because writeLocalKey
  // stores through writeInfo.
  int writes = 0;

  errors::Error writeInfo(std::string_view name, const InfoPtr& info) override {
    ++writes;
    infos[std::string(name)] = info;
    return {};
  }
  // The armor slot gets the plain hex of the key, which lets a test read the private key back
  // without decrypting. The passphrase is noted only on this way in, so a name absent from
  // passphrases was never stored as a local key.
  errors::Result<InfoPtr> writeLocalKey(std::string_view name, const PrivKeyPtr& priv, std::string_view passphrase,
                                        const SigningAlgo& algo) override {
    passphrases[std::string(name)] = std::string(passphrase);
    InfoPtr info = newLocalInfo(std::string(name), priv->PubKey(), Hex(priv->Bytes()), algo);
    if (auto err = writeInfo(name, info)) return err;
    return info;
  }
};

TEST(KeybaseOptionsTest, DefaultsAndOrder) {
  baseKeybase plain = newBaseKeybase();
  EXPECT_EQ(plain.SupportedAlgos(), std::vector<SigningAlgo>{"secp256k1"});
  EXPECT_EQ(plain.SupportedAlgosLedger(), std::vector<SigningAlgo>{"secp256k1"});

  // Two options set the same field with another one between them. The lists replace each other and
  // are not joined: {"a", "b"} followed by {"c"} leaves just {"c"}.
  baseKeybase two =
      newBaseKeybase({WithSupportedAlgos({"a", "b"}), WithSupportedAlgosLedger({"l"}), WithSupportedAlgos({"c"})});
  EXPECT_EQ(two.SupportedAlgos(), std::vector<SigningAlgo>{"c"}) << "the later option wins";
  EXPECT_EQ(two.SupportedAlgosLedger(), std::vector<SigningAlgo>{"l"}) << "options on other fields stay";

  // Two key generators: the second one makes the key.
  auto gen = [](uint8_t fill) {
    return WithKeygenFunc([fill](std::span<const uint8_t>, const SigningAlgo&) -> errors::Result<PrivKeyPtr> {
      return FixedKey(fill);
    });
  };
  // Ignores its arguments and returns 32 bytes of 1, so that the words, path and algorithm used
  // below, none of them valid, do not stop the call before the key generator runs.
  auto derive = WithDeriveFunc([](std::string_view, std::string_view, std::string_view, const SigningAlgo&) {
    return errors::Result<std::vector<uint8_t>>(std::vector<uint8_t>(32, 1));
  });
  RecordingWriter w;
  // The empty encryptPasswd makes this an offline entry, which is enough here because only the
  // public key is compared. FixedKey(6) shows that gen(6) replaced gen(5).
  auto info = newBaseKeybase({gen(5), derive, gen(6)}).CreateAccount(w, "k", "any words", "", "", "", "anything");
  ASSERT_FALSE(info.err) << info.err;
  EXPECT_TRUE(info.value->GetPubKey()->Equals(*FixedKey(6)->PubKey()));
}

TEST(KeyFunctionsTest, StandardFunctions) {
  std::vector<uint8_t> twenty(20, 0xab);
  auto k20 = std::dynamic_pointer_cast<const PrivKeySecp256k1>(SecpPrivKeyGen(twenty));
  ASSERT_NE(k20, nullptr);
  std::string want;
  for (int i = 0; i < 20; ++i) want += "ab";
  // Twenty bytes are 40 hex digits; the missing twelve bytes are filled with zeros at the end,
  // which gives the 24 zeros.
  EXPECT_EQ(Hex(k20->bytes), want + std::string(24, '0'));
  std::vector<uint8_t> forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i);
  auto k40 = std::dynamic_pointer_cast<const PrivKeySecp256k1>(SecpPrivKeyGen(forty));
  // Of the forty bytes 0 to 39 the key takes 0 to 31 and drops the last eight without an error.
  EXPECT_EQ(Hex(k40->bytes), Hex(std::span(forty).first(32)));

  auto gen = StdPrivKeyGen(forty, "secp256k1");
  ASSERT_FALSE(gen.err);
  EXPECT_TRUE(gen.value->Equals(*k40));
  EXPECT_TRUE(StdPrivKeyGen(forty, "ed25519").err.Is(ErrUnsupportedSigningAlgo()));
  // Differs from the accepted name in one capital letter: names are compared exactly.
  EXPECT_TRUE(StdPrivKeyGen(forty, "Secp256k1").err.Is(ErrUnsupportedSigningAlgo()));
  errors::Error derive_err = StdDeriveKey(kMnemonic, "", kPath0, "ed25519").err;
  // SameAs wants the shared error value itself, so adding context to it in StdDeriveKey would fail
  // here even with a similar text.
  EXPECT_TRUE(derive_err.SameAs(ErrUnsupportedSigningAlgo())) << "not wrapped";
  EXPECT_EQ(derive_err.Text(), "unsupported signing algo");
  EXPECT_TRUE(derive_err.HasStack());

  EXPECT_TRUE(IsSupportedAlgorithm({"x", "secp256k1"}, "secp256k1"));
  EXPECT_FALSE(IsSupportedAlgorithm({"SECP256K1"}, "secp256k1"));
  EXPECT_FALSE(IsSupportedAlgorithm({}, "secp256k1"));
}

TEST(KeyFunctionsTest, SecpDeriveKey) {
  auto key = StdDeriveKey(kMnemonic, "", kPath0, "secp256k1");
  ASSERT_FALSE(key.err) << key.err;
  EXPECT_EQ(Hex(key.value), kPriv0);

  // Works out the expected master secret separately, from seed to master key. The BIP-39
  // passphrase is part of the seed, so a derivation that dropped "pass" would give another secret.
  auto seed = errors::Must(bip39::NewSeedWithErrorChecking(kMnemonic, "pass"));
  auto master = SecpDeriveKey(kMnemonic, "pass", "");
  ASSERT_FALSE(master.err);
  EXPECT_EQ(Hex(master.value), Hex(hd::ComputeMastersFromSeed(seed).key));

  EXPECT_EQ(SecpDeriveKey("abandon abandon", "", kPath0).err.Text(), "Invalid mnemonic");
  EXPECT_EQ(SecpDeriveKey(kMnemonic, "", "44'/-1").err.Text(), "invalid BIP 32 path: index negative ot too large");
}

TEST(CreateTest, MnemonicErrorPrecedence) {
  // The cases walk through the checks in the order they are made: language, algorithm list,
  // derivation, key generator. The last two list "ed25519" as supported, which passes the list
  // check but not the standard functions behind it.
  struct Case {
    std::string name;
    std::vector<KeybaseOption> options;
    Language language;
    SigningAlgo algo;
    std::string want;
  } cases[] = {
      {"language before algorithm",
       {},
       Language::Japanese,
       "ed25519",
       "unsupported language: only english is supported"},
      {"language alone", {}, Language::Korean, "secp256k1", "unsupported language: only english is supported"},
      {"algorithm outside the list", {}, Language::English, "ed25519", "unsupported signing algo"},
      {"listed, but the derivation refuses it",
       {WithSupportedAlgos({"ed25519"})},
       Language::English,
       "ed25519",
       "unsupported signing algo"},
      {"listed, but the key generator refuses it",
       {WithSupportedAlgos({"ed25519"}),
        WithDeriveFunc([](std::string_view, std::string_view, std::string_view, const SigningAlgo&) {
          // With the derivation replaced by one that accepts any algorithm, the refusal must come
          // from StdPrivKeyGen.
          return errors::Result<std::vector<uint8_t>>(std::vector<uint8_t>(32, 1));
        })},
       Language::English,
       "ed25519",
       "unsupported signing algo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter w;
    MnemonicResult made = newBaseKeybase(c.options).CreateMnemonic(w, "k", c.language, "passphrase", c.algo);
    EXPECT_EQ(made.err.Text(), c.want);
    EXPECT_EQ(made.info, nullptr);
    // A mnemonic returned beside an error could be written down by a user although no key was
    // stored for it.
    EXPECT_EQ(made.mnemonic, "");
    EXPECT_EQ(w.writes, 0) << "nothing is stored";
  }
  RecordingWriter w;
  // Both arguments are unacceptable here, the language and the algorithm "x"; the language error
  // must win and come back unwrapped.
  EXPECT_TRUE(
      newBaseKeybase().CreateMnemonic(w, "k", Language::Japanese, "p", "x").err.SameAs(ErrUnsupportedLanguage()));
}

TEST(CreateTest, NewMnemonicRecoversToTheSameKey) {
  RecordingWriter w;
  baseKeybase base = newBaseKeybase();
  MnemonicResult made = base.CreateMnemonic(w, "fresh", Language::English, "passphrase", "secp256k1");
  ASSERT_FALSE(made.err) << made.err;
  // Twenty-four words are joined by 23 single spaces.
  EXPECT_EQ(std::count(made.mnemonic.begin(), made.mnemonic.end(), ' '), 23);
  EXPECT_EQ(made.info->GetType(), TypeLocal);
  EXPECT_EQ(w.passphrases["fresh"], "passphrase");

  // Recovery needs the same path and the same empty BIP-39 passphrase as CreateMnemonic used. The
  // encryption passphrase differs on purpose: it protects the stored key and has no part in
  // deriving it.
  auto again = base.CreateAccount(
      w, "again", made.mnemonic, "", "other", types::GetConfig().GetFullFundraiserPath(), "secp256k1");
  ASSERT_FALSE(again.err) << again.err;
  EXPECT_EQ(again.value->GetAddress(), made.info->GetAddress());
}

TEST(CreateTest, AccountWithAndWithoutPassphrase) {
  baseKeybase base = newBaseKeybase();
  RecordingWriter w;
  auto local = base.CreateAccount(w, "local", kMnemonic, "", "passphrase", kPath0, "secp256k1");
  ASSERT_FALSE(local.err) << local.err;
  EXPECT_EQ(local.value->GetType(), TypeLocal);
  EXPECT_EQ(local.value->GetAddress().String(), kBech0);
  // The private key's Bytes() carry a five-byte encoding prefix before the raw key, which is ten
  // hex digits to skip.
  EXPECT_EQ(dynamic_cast<const localInfo&>(*local.value).PrivKeyArmor.substr(10), kPriv0);

  // No passphrase: an offline entry, and the private key goes nowhere.
  auto offline = base.CreateAccount(w, "offline", kMnemonic, "", "", kPath1, "secp256k1");
  ASSERT_FALSE(offline.err) << offline.err;
  EXPECT_EQ(offline.value->GetType(), TypeOffline);
  EXPECT_EQ(offline.value->GetAlgo(), "secp256k1");
  EXPECT_EQ(offline.value->GetAddress().String(), kBech1);
  // No passphrase was recorded, so writeLocalKey was not called and the writer never saw the
  // private key.
  EXPECT_EQ(w.passphrases.count("offline"), 0u);
  EXPECT_EQ(w.infos["offline"], offline.value);

  // Taken before the failing calls, so that the final comparison shows a bad mnemonic and a bad
  // path are both refused before the writer is reached.
  int writes = w.writes;
  EXPECT_EQ(base.CreateAccount(w, "bad", "abandon", "", "p", kPath0, "secp256k1").err.Text(), "Invalid mnemonic");
  // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
  // detail after it open.
  EXPECT_EQ(
      base.CreateAccount(w, "bad", kMnemonic, "", "p", "44'/x", "secp256k1").err.Text().rfind("invalid BIP 32 path", 0),
      0u);
  EXPECT_EQ(w.writes, writes);
}

TEST(CreateTest, WritersAndOfflineAlgorithms) {
  baseKeybase base = newBaseKeybase();
  RecordingWriter w;
  auto pub = FixedKey(3)->PubKey();
  // An offline entry keeps the algorithm name as given; no list is consulted.
  auto offline = base.writeOfflineKey(w, "o", pub, "made-up");
  ASSERT_FALSE(offline.err);
  EXPECT_EQ(offline.value->GetAlgo(), "made-up");

  auto multi = std::make_shared<::zyx::crypto::multisig::PubKeyMultisigThreshold>();
  multi->K = 1;
  multi->PubKeys = {pub, FixedKey(4)->PubKey()};
  auto m = base.writeMultisigKey(w, "m", multi);
  ASSERT_FALSE(m.err);
  EXPECT_EQ(m.value->GetType(), TypeMulti);
  // A plain public key is a broken precondition, so it throws a Panic where other refusals return
  // an error. It is thrown before the write, hence no entry "m2".
  EXPECT_THROW((void)base.writeMultisigKey(w, "m2", pub), errors::Panic);
  EXPECT_EQ(w.infos.count("m2"), 0u);
}

TEST(LedgerCreateTest, DeviceErrorsAndTheStoredPath) {
  baseKeybase base = newBaseKeybase();
  RecordingWriter w;
  // No device is available yet, and still the algorithm is what gets reported: the list is checked
  // before a device is looked for.
  EXPECT_EQ(base.CreateLedger(w, "l", "ed25519", "zyx", 0, 0).err.Text(), "unsupported signing algo");
  EXPECT_EQ(base.CreateLedger(w, "l", "secp256k1", "zyx", 0, 0).err.Text(),
            "ledger nano S: support for ledger devices is not available in this executable");
  EXPECT_EQ(w.writes, 0);

  WithFakeDevice fake(FixedKey(9));
  // Account 2 and index 7 differ so that swapping them would show in the path: they belong in the
  // third and the last place of 44'/118'/2'/0/7.
  auto info = base.CreateLedger(w, "l", "secp256k1", "zyx", 2, 7);
  ASSERT_FALSE(info.err) << info.err;
  EXPECT_EQ(info.value->GetType(), TypeLedger);
  EXPECT_EQ(info.value->GetPath().value.String(), "44'/118'/2'/0/7");
  EXPECT_TRUE(info.value->GetPubKey()->Equals(*FixedKey(9)->PubKey()));
  EXPECT_EQ(w.infos["l"], info.value);
  // Equal counts mean that each opened device was closed again; a handle left open could block the
  // next use.
  EXPECT_EQ(fake.device().closes, fake.device().opens);

  SignResult sig = base.SignWithLedger(*info.value, BytesOf("msg"));
  ASSERT_FALSE(sig.err) << sig.err;
  EXPECT_EQ(Hex(sig.sig), "3006020101020101");
  EXPECT_TRUE(sig.pub->Equals(*FixedKey(9)->PubKey()));
  EXPECT_EQ(fake.device().closes, fake.device().opens);

  EXPECT_THROW(
      (void)base.SignWithLedger(*newOfflineInfo("o", FixedKey(9)->PubKey(), "secp256k1"), BytesOf("m")), errors::Panic);
}

TEST(DecodeSignatureTest, PromptsAndDecoding) {
  baseKeybase base = newBaseKeybase();
  InfoPtr offline = newOfflineInfo("o", FixedKey(2)->PubKey(), "secp256k1");
  const std::string prompts = "Message to sign:\n\nhello\n\nEnter Amino-encoded signature:\n";

  // The literals are split after \x03 because a hex escape would take the following "abc" as
  // further digits. The lengths are given because a zero byte would otherwise end the string
  // early. In the left-over case 05 announces five bytes, but 03 "abc" uses four of them, so "d"
  // remains and the decoding fails.
  struct Case {
    std::string name;
    std::string input;
    std::string want_sig;  // hex
    std::string want_err;
  } cases[] = {
      // 04 = length of the rest; 03 "abc" = the byte string.
      {"one line",
       std::string("\x04\x03"
                   "abc\n",
                   6),
       "616263", ""},
      {"line after line",
       std::string("\x04\x03"
                   "abc\nrest\n",
                   11),
       "616263", ""},
      {"an empty signature", std::string("\x01\x00\n", 3), "", ""},
      {"end of input", "", "", "EOF"},
      {"no line feed",
       std::string("\x04\x03"
                   "abc",
                   5),
       "", "EOF"},
      {"left-over bytes",
       std::string("\x05\x03"
                   "abcd\n",
                   7),
       "", "failed to decode signature: unmarshal to []uint8 didn't read all bytes"},
      {"empty line", "\n", "", "failed to decode signature: UnmarshalBinaryLengthPrefixed cannot decode empty bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream stream(c.input);
    client::input::Reader in(stream);
    ::testing::internal::CaptureStderr();
    SignResult got = base.DecodeSignature(*offline, BytesOf("hello"), in);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), prompts) << "both prompts first, on standard error";
    if (c.want_err.empty()) {
      ASSERT_FALSE(got.err) << got.err;
      EXPECT_EQ(Hex(got.sig), c.want_sig);
      EXPECT_TRUE(got.pub->Equals(*offline->GetPubKey()));
    } else {
      // Compares only as many characters as want_err has, so an error may carry further text after
      // the expected start.
      EXPECT_EQ(got.err.Text().substr(0, c.want_err.size()), c.want_err);
      EXPECT_EQ(got.pub, nullptr);
    }
  }

  std::istringstream stream("\n");
  client::input::Reader in(stream);
  ::testing::internal::CaptureStderr();
  errors::Error err = base.DecodeSignature(*offline, BytesOf("x"), in).err;
  ::testing::internal::GetCapturedStderr();
  // A decoding failure carries a call stack, while the end of input below comes back as the plain
  // shared EOF value that callers can compare against.
  EXPECT_TRUE(err.HasStack());
  std::istringstream eof("");
  client::input::Reader at_end(eof);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(base.DecodeSignature(*offline, BytesOf("x"), at_end).err.SameAs(errors::ErrEOF())) << "unchanged";
  ::testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys
