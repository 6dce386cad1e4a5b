/*
 * Drives the ledger key, its device operations and the DER conversion without hardware, by
 * replacing the process-wide discovery function. The LedgerTest fixture hands out a FakeLedger
 * whose answers are derived from software keys; a test runs an operation, then checks the exact
 * error text or result and what the fake recorded. The LedgerNoDeviceTest cases run with the
 * unsupported or an empty discovery function, or touch no device. Discovery is shared by all tests
 * in the process, so whoever replaces it has to put DiscoverLedgerUnsupported back before the next
 * test runs.
 */
#include "framework/chain-app/crypto/ledger_secp256k1.h"

#include <gtest/gtest.h>

#include <secp256k1.h>

#include "libs/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/encoding/hex.h"

namespace zyx::sdk::crypto {
namespace {

using keys::hd::BIP44Params;
using keys::hd::NewFundraiserParams;
using ::zyx::crypto::PubKeyPtr;
using ::zyx::crypto::secp256k1::PrivKeySecp256k1;

const std::string kNoSupport = "ledger nano S: support for ledger devices is not available in this executable";

// The overloads are inverses picked by argument type: text is decoded to bytes, a byte vector is
// encoded to lower-case text for readable failures.
std::vector<uint8_t> Hex(std::string_view h) { return errors::Must(encoding::HexDecode(h)); }
std::string Hex(std::span<const uint8_t> b) { return encoding::HexEncode(b); }

// Repeats one byte over the whole key, so equal fills give equal keys. The fill must make a valid
// scalar: 0 gives zero and 0xff gives a value above the group order, while 1, 2, 7 and 9 are in
// range.
PrivKeySecp256k1 SoftKey(uint8_t fill) {
  PrivKeySecp256k1 k;
  k.bytes.fill(fill);
  return k;
}

// The 65-byte uncompressed SEC 1 form of a software key's public key.
std::vector<uint8_t> Uncompressed(const PrivKeySecp256k1& k) {
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  secp256k1_pubkey pub;
  EXPECT_EQ(secp256k1_ec_pubkey_create(ctx, &pub, k.bytes.data()), 1);
  std::vector<uint8_t> out(65);
  // The length is read as well as written: it must hold the buffer size, 65, on entry.
  size_t len = out.size();
  secp256k1_ec_pubkey_serialize(ctx, out.data(), &len, &pub, SECP256K1_EC_UNCOMPRESSED);
  secp256k1_context_destroy(ctx);
  return out;
}

// The raw key array, without going through Bytes(). The local `pub` keeps the key alive while its
// bytes are copied, and the cast throws if the key is of another type.
std::vector<uint8_t> Compressed(const PrivKeySecp256k1& k) {
  auto pub = k.PubKey();
  const auto& s = dynamic_cast<const ::zyx::crypto::secp256k1::PubKeySecp256k1&>(*pub);
  return {s.bytes.begin(), s.bytes.end()};
}

// A device whose answers the test sets, recording what it was asked.
struct FakeLedger final : LedgerSECP256K1 {
  std::vector<uint8_t> pub;
  errors::Error pub_err;
  std::vector<uint8_t> addr_pub;  // defaults to `pub`
  std::string addr = "zyx1device";
  errors::Error addr_err;
  std::vector<uint8_t> sig;
  errors::Error sig_err;
  errors::Error close_err;

  // Adds up over all operations on this device, so a test that runs two operations expects 1 and
  // then 2.
  int closes = 0;
  // One entry for each address, public key or signature request, in call order and including
  // refused ones, since the path is stored before an error is returned.
  std::vector<std::vector<uint32_t>> paths;
  std::vector<std::string> hrps;
  std::vector<std::vector<uint8_t>> signed_msgs;

  errors::Error Close() override {
    ++closes;
    return close_err;
  }
  AddressPubKey GetAddressPubKeySECP256K1(const std::vector<uint32_t>& path, std::string_view hrp) override {
    paths.push_back(path);
    hrps.emplace_back(hrp);
    // Key, address and error go back together, so the address is there even when addr_err is set;
    // the "address zyx1device rejected" cases depend on that. With addr_pub empty, both kinds of
    // key request agree.
    return {addr_pub.empty() ? pub : addr_pub, addr, addr_err};
  }
  errors::Result<std::vector<uint8_t>> GetPublicKeySECP256K1(const std::vector<uint32_t>& path) override {
    paths.push_back(path);
    if (pub_err) return pub_err;
    return pub;
  }
  errors::Result<std::vector<uint8_t>> SignSECP256K1(const std::vector<uint32_t>& path,
                                                     std::span<const uint8_t> msg) override {
    paths.push_back(path);
    // Copied, because the span only borrows the caller's bytes.
    signed_msgs.emplace_back(msg.begin(), msg.end());
    if (sig_err) return sig_err;
    return sig;
  }
};

// Gives each test a fresh fake holding SoftKey(7), the same key that Key() caches, so the key
// checks pass until a test changes the device's answers.
class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device = std::make_shared<FakeLedger>();
    device->pub = Uncompressed(SoftKey(7));
    // The lambda owns a share of the device through this copy instead of reaching through the
    // fixture. Each discovery returns the same object, so answers changed through `device` take
    // effect at the next operation and its records stay readable here.
    auto d = device;
    SetDiscoverLedger([d]() -> errors::Result<LedgerPtr> { return LedgerPtr(d); });
  }
  void TearDown() override { SetDiscoverLedger(DiscoverLedgerUnsupported); }

  // A ledger key for SoftKey(7) at 44'/118'/3'/0/5.
  PrivKeyLedgerSecp256k1 Key() const {
    PrivKeyLedgerSecp256k1 k;
    k.CachedPubKey = SoftKey(7).PubKey();
    k.Path = NewFundraiserParams(3, 118, 5);
    return k;
  }

  std::shared_ptr<FakeLedger> device;
};

TEST(LedgerNoDeviceTest, EveryDeviceOperationFailsWithTheNoSupportText) {
  SetDiscoverLedger(DiscoverLedgerUnsupported);
  const BIP44Params path = NewFundraiserParams(0, 118, 0);

  auto made = NewPrivKeyLedgerSecp256k1(path, "zyx");
  EXPECT_EQ(made.err.Text(), kNoSupport);
  EXPECT_EQ(made.key, nullptr);
  EXPECT_EQ(made.address, "");
  // The error carries the "ledger nano S: " prefix around the discovery error, so the stack is
  // looked for on the root. UnsetDiscovery has no such prefix and checks the error itself.
  EXPECT_TRUE(made.err.Root().HasStack());

  EXPECT_EQ(NewPrivKeyLedgerSecp256k1Unsafe(path).err.Text(), kNoSupport);

  PrivKeyLedgerSecp256k1 key;
  key.CachedPubKey = SoftKey(1).PubKey();
  key.Path = path;
  EXPECT_EQ(key.Sign(Hex("00")).err.Text(), kNoSupport);
  EXPECT_EQ(key.ValidateKey().Text(), kNoSupport);
  EXPECT_EQ(LedgerShowAddress(path, *key.CachedPubKey).Text(), kNoSupport);
}

TEST(LedgerNoDeviceTest, UnsetDiscovery) {
  SetDiscoverLedger(nullptr);
  auto made = NewPrivKeyLedgerSecp256k1Unsafe(NewFundraiserParams(0, 118, 0));
  EXPECT_EQ(made.err.Text(), "no Ledger discovery function defined");
  EXPECT_TRUE(made.err.HasStack());
  // There is no fixture to restore discovery here. The checks above are non-fatal, so this line is
  // reached even when one fails.
  SetDiscoverLedger(DiscoverLedgerUnsupported);
}

TEST(LedgerNoDeviceTest, KeyWithoutDevice) {
  PrivKeyLedgerSecp256k1 a;
  a.CachedPubKey = SoftKey(1).PubKey();
  a.Path = NewFundraiserParams(0, 118, 0);
  PrivKeyLedgerSecp256k1 b = a;
  b.Path = NewFundraiserParams(4, 118, 9);
  PrivKeyLedgerSecp256k1 other = a;
  other.CachedPubKey = SoftKey(2).PubKey();

  EXPECT_TRUE(a.PubKey()->Equals(*SoftKey(1).PubKey()));
  EXPECT_TRUE(a.Equals(b));
  EXPECT_FALSE(a.Equals(other));
  // The software key has the same public key, yet a key of another type is not equal.
  EXPECT_FALSE(a.Equals(SoftKey(1)));

  const auto prefix = ::zyx::amino::NameToDisfix(kPrivKeyLedgerSecp256k1Name).prefix;
  std::vector<uint8_t> bz = a.Bytes();
  // Fatal on failure, because the comparison below reads as many bytes from `bz` as the prefix
  // has.
  ASSERT_GE(bz.size(), 4u);
  EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), bz.begin()));
  EXPECT_NE(a.Bytes(), b.Bytes());  // the path is part of the bytes

  // The bytes decode back on the key's codec as a private key.
  ::zyx::crypto::PrivKeyPtr back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz, &back)) << "decodes";
  const auto* ledger = dynamic_cast<const PrivKeyLedgerSecp256k1*>(back.get());
  ASSERT_NE(ledger, nullptr);
  // Checked apart from Equals, which would pass with a wrong path.
  EXPECT_EQ(ledger->Path, a.Path);
  EXPECT_TRUE(ledger->Equals(a));
}

TEST_F(LedgerTest, NewKeyShowsTheAddressAndCachesTheCompressedKey) {
  auto made = NewPrivKeyLedgerSecp256k1(NewFundraiserParams(3, 118, 5), "zyx");
  ASSERT_FALSE(made.err) << made.err;
  EXPECT_EQ(made.address, "zyx1device");
  // The device answered with the 65-byte form, so equality here shows that the key was compressed
  // before being cached.
  EXPECT_EQ(Hex(made.key->PubKey()->Bytes()), Hex(SoftKey(7).PubKey()->Bytes()));
  ASSERT_EQ(device->paths.size(), 1u);
  EXPECT_EQ(device->paths[0], (std::vector<uint32_t>{44, 118, 3, 0, 5}));
  EXPECT_EQ(device->hrps, std::vector<std::string>{"zyx"});
  EXPECT_EQ(device->closes, 1);

  // The device may answer in the 33-byte form too, and the result must be the same key.
  device->pub = Compressed(SoftKey(7));
  auto unsafe = NewPrivKeyLedgerSecp256k1Unsafe(NewFundraiserParams(3, 118, 5));
  ASSERT_FALSE(unsafe.err) << unsafe.err;
  EXPECT_TRUE(unsafe.value->Equals(*made.key));
  EXPECT_TRUE(device->hrps.size() == 1) << "the unsafe form shows nothing";
  EXPECT_EQ(device->closes, 2);
}

// Each row spoils one answer of a good device, runs one operation and compares the whole error
// text. The operations are reduced to lambdas returning just the error, so that one loop can run
// them all.
TEST_F(LedgerTest, DeviceErrors) {
  struct Case {
    std::string name;
    std::function<void(FakeLedger&)> setup;
    std::function<errors::Error(const PrivKeyLedgerSecp256k1&)> op;
    std::string want;
  };
  auto unsafe = [](const PrivKeyLedgerSecp256k1& k) { return NewPrivKeyLedgerSecp256k1Unsafe(k.Path).err; };
  auto safe = [](const PrivKeyLedgerSecp256k1& k) { return NewPrivKeyLedgerSecp256k1(k.Path, "zyx").err; };
  auto sign = [](const PrivKeyLedgerSecp256k1& k) { return k.Sign(Hex("abcd")).err; };
  auto validate = [](const PrivKeyLedgerSecp256k1& k) { return k.ValidateKey(); };
  auto show = [](const PrivKeyLedgerSecp256k1& k) { return LedgerShowAddress(k.Path, *k.CachedPubKey); };
  const std::string mismatch =
      "the key's pubkey does not match with the one retrieved from Ledger. Check that the HD path and device are "
      "the correct ones";
  auto refuse_pub = [](FakeLedger& d) { d.pub_err = errors::Error::New("app closed"); };
  auto other_key = [](FakeLedger& d) { d.pub = Compressed(SoftKey(9)); };
  // Rows that set addr_pub leave `pub` good, so only the key returned with the address is wrong.
  // "Signing refused" and "bad DER" keep the right key, so Sign gets past its key check and fails
  // later. In the bad DER row R is the single byte 80, whose top bit makes it negative.
  const Case cases[] = {
      {"public key refused", refuse_pub, unsafe, "please open Halden app on the Ledger device - error: app closed"},
      {"public key refused on sign", refuse_pub, sign,
       "please open Halden app on the Ledger device - error: app closed"},
      {"address refused", [](FakeLedger& d) { d.addr_err = errors::Error::New("user said no"); }, safe,
       "address zyx1device rejected"},
      {"unparsable key", [](FakeLedger& d) { d.pub = Hex("0400"); }, unsafe,
       "error parsing public key: invalid secp256k1 public key of 2 bytes"},
      {"unparsable key behind the address", [](FakeLedger& d) { d.addr_pub = Hex("02ff"); }, safe,
       "error parsing public key: invalid secp256k1 public key of 2 bytes"},
      {"other key on sign", other_key, sign, "cached key does not match retrieved key"},
      {"other key on validate", other_key, validate, "cached key does not match retrieved key"},
      {"signing refused", [](FakeLedger& d) { d.sig_err = errors::Error::New("denied by user"); }, sign,
       "denied by user"},
      {"bad DER", [](FakeLedger& d) { d.sig = Hex("3006020180020101"); }, sign,
       "malformed DER signature: R is negative"},
      {"show: other key at the path", other_key, show, mismatch},
      {"show: other key behind the address", [](FakeLedger& d) { d.addr_pub = Compressed(SoftKey(9)); }, show,
       mismatch},
      {"show: address refused", [](FakeLedger& d) { d.addr_err = errors::Error::New("no"); }, show,
       "address zyx1device rejected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Builds a new device and installs it again, so that neither the previous row's errors nor its
    // close count carries over.
    SetUp();
    c.setup(*device);
    errors::Error err = c.op(Key());
    EXPECT_EQ(err.Text(), c.want);
    EXPECT_EQ(device->closes, 1) << "the device is closed on failure too";
  }
}

TEST_F(LedgerTest, SignValidatesThenReturnsLowSDer) {
  // R = 1, S = n - 1: the device's high-S answer becomes S = 1.
  device->sig = Hex("3026020101022100fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140");
  auto sig = Key().Sign(Hex("0102030405"));
  ASSERT_FALSE(sig.err) << sig.err;
  // The input S takes 33 bytes, a 00 sign byte and 32 value bytes, giving the sequence length 3 +
  // 35 = 38 (0x26). n - (n - 1) = 1 takes one byte, so the length shrinks to 3 + 3 = 6.
  EXPECT_EQ(Hex(sig.value), "3006020101020101");
  ASSERT_EQ(device->signed_msgs.size(), 1u);
  EXPECT_EQ(Hex(device->signed_msgs[0]), "0102030405") << "the message goes to the device whole";
  ASSERT_EQ(device->paths.size(), 2u);  // the key check, then the signature
  EXPECT_EQ(device->paths[1], (std::vector<uint32_t>{44, 118, 3, 0, 5}));
  // Two requests but one close: the key check and the signature share one opened device.
  EXPECT_EQ(device->closes, 1);

  EXPECT_FALSE(Key().ValidateKey());
  EXPECT_FALSE(LedgerShowAddress(Key().Path, *Key().CachedPubKey));
}

TEST_F(LedgerTest, CloseFailureIsPrintedAndTheResultStands) {
  device->close_err = errors::Error::New("usb gone");
  ::testing::internal::CaptureStderr();
  errors::Error err = Key().ValidateKey();
  std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(err);
  // Compares everything written to stderr, so any further output from ValidateKey fails the test
  // as well.
  EXPECT_EQ(printed, "received error when closing ledger connectionusb gone");
}

TEST(ConvertDERtoBERTest, Table) {
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  // n is odd, so this is (n - 1) / 2, the largest S left alone. The next value up, half + 1, is
  // replaced by n - (half + 1) = half, which is why both boundary rows expect the same output.
  const std::string half = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a0";
  const std::string half_plus_one = "7fffffffffffffffffffffffffffffff5d576e7357a4501ddfe92f46681b20a1";
  struct Case {
    std::string name;
    std::string der;
    std::string want;  // hex, or the error text
    bool ok;
  };
  // Each refused row is meant to reach one particular check, so its other parts stay well formed.
  // In "bytes after S" the length 7 is true, but R and S use 3 + 3 bytes and one is left. In "S
  // missing" R claims 4 bytes and so takes all that remains. In "R of 33 value bytes" the first
  // byte is 01, so it is no sign byte and the number is too large. The shortest encoding has 8
  // bytes; "too short" has 7.
  const Case cases[] = {
      {"low S unchanged", "3006020101020101", "3006020101020101", true},
      {"S = n/2 unchanged",
       "3025020101"
       "0220" +
           half,
       "3025020101"
       "0220" +
           half,
       true},
      {"S = n/2 + 1 becomes n/2",
       "3025020101"
       "0220" +
           half_plus_one,
       "3025020101"
       "0220" +
           half,
       true},
      {"R with its sign byte kept", "3007020200ff020101", "3007020200ff020101", true},
      {"superfluous zero in R", "300702020001020101", "malformed DER signature: R has a superfluous leading zero",
       false},
      {"superfluous zero in S", "300702010102020001", "malformed DER signature: S has a superfluous leading zero",
       false},
      {"negative S", "3006020101020181", "malformed DER signature: S is negative", false},
      {"zero R", "3006020100020101", "malformed DER signature: R is zero", false},
      {"R = n", "3026022100" + n + "020101", "malformed DER signature: R is not below the group order", false},
      {"S = n", "3026020101022100" + n, "malformed DER signature: S is not below the group order", false},
      {"R of 33 value bytes", "3026022101" + n + "020101", "malformed DER signature: R is larger than the group order",
       false},
      {"bytes after S", "300702010102010100", "malformed DER signature: bytes left over after S", false},
      {"sequence length", "3007020101020101", "malformed DER signature: sequence length does not match the signature",
       false},
      {"not a sequence", "3106020101020101", "malformed DER signature: no sequence marker", false},
      {"R not an integer", "3006030101020101", "malformed DER signature: R has no integer marker", false},
      {"R longer than the signature", "3006020901020101", "malformed DER signature: R is longer than the signature",
       false},
      {"R of length zero", "3006020002020101", "malformed DER signature: R has length zero", false},
      {"S missing", "3006020401010101", "malformed DER signature: S is missing", false},
      {"too short", "30050201010201", "malformed DER signature: too short", false},
      {"empty", "", "malformed DER signature: too short", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = convertDERtoBER(Hex(c.der));
    if (c.ok) {
      // Fatal, so the value is not examined after an error.
      ASSERT_FALSE(got.err) << got.err;
      EXPECT_EQ(Hex(got.value), c.want);
    } else {
      EXPECT_EQ(got.err.Text(), c.want);
    }
  }
}

}  // namespace
}  // namespace zyx::sdk::crypto
