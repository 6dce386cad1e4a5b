/*
 * Checks the derivation against fixed addresses, the path parser against a table of accepted and
 * rejected inputs, and the keybase hooks against the names they accept. AddressOfDerived runs the
 * whole chain from mnemonic to checksummed address, so a mistake in any step changes the compared
 * string. Failure cases compare exact error texts, which also shows which stage stopped the
 * derivation.
 */
#include "chain/crypto/derive.h"

#include <gtest/gtest.h>

#include "chain/crypto/keys.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::crypto {
namespace {

// The last word of a BIP-39 phrase carries the checksum, and "junk" makes this one valid.
constexpr const char* kJunk = "test test test test test test test test test test test junk";
constexpr uint32_t H = 0x80000000u;

std::string AddressOfDerived(std::string_view path) {
  auto bz = DeriveSecp256k1(kJunk, "", path);
  // Folding the error into the returned string makes a failed derivation show its reason in the
  // EXPECT_EQ output.
  if (bz.err) return "error: " + bz.err.Text();
  const PrivKeySecp256k1 key(bz.value);
  const auto addr = key.PubKey()->Address();
  std::array<uint8_t, 20> a{};
  std::copy(addr.begin(), addr.end(), a.begin());
  return zyx::crypto::keccak::ChecksumHex(a);
}

TEST(DeriveSecp256k1, KnownAccounts) {
  // The two expected addresses differ only in the last index, so they also catch an index that is
  // ignored.
  EXPECT_EQ(AddressOfDerived("m/44'/60'/0'/0/0"), "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266");
  EXPECT_EQ(AddressOfDerived("m/44'/60'/0'/0/1"), "0x70997970C51812dc3A010C7d01b50e0d17dc79C8");
  // A relative path continues from m/44'/60'/0'/0: "0" is that account #0.
  EXPECT_EQ(AddressOfDerived("0"), "0xf39Fd6e51aad88F6F4ce6aB8827279cffFb92266");
  // Blanks around components and a hexadecimal index.
  EXPECT_EQ(AddressOfDerived("m/ 44' / 0x3c' /0'/0/ 1"), "0x70997970C51812dc3A010C7d01b50e0d17dc79C8");
}

// The path looks absolute but has no "m/", so its five components follow the four default ones.
TEST(DeriveSecp256k1, RelativeDefaultPathHasNineComponents) {
  auto p = ParseDerivationPath("44'/118'/0'/0/0");
  ASSERT_FALSE(p.err);
  EXPECT_EQ(p.value, (std::vector<uint32_t>{H + 44, H + 60, H, 0, H + 44, H + 118, H, 0, 0}));
  EXPECT_EQ(ParseDerivationPath("m/44'/60'/0'/0/0").value, (std::vector<uint32_t>{H + 44, H + 60, H, 0, 0}));
  // The nine-component key differs from the five-component one.
  EXPECT_NE(DeriveSecp256k1(kJunk, "", "44'/118'/0'/0/0").value, DeriveSecp256k1(kJunk, "", "m/44'/118'/0'/0/0").value);
}

TEST(DeriveSecp256k1, PathTable) {
  struct Case {
    const char* path;
    std::vector<uint32_t> want;
    // Null marks a path that must parse; otherwise this is the exact expected message.
    const char* err;
  };
  // The rows pin number syntax and limits. "010" is octal 8, while "08" fails because 8 is no
  // octal digit. 2147483647 is the last index that may carry a quote, and 4294967295 the last
  // without one.
  const Case cases[] = {
      {"m/0x10/0b11/010/0o7", {16, 3, 8, 7}, nullptr},
      {"m/2147483647'", {H + 2147483647u}, nullptr},
      {"m/4294967295", {4294967295u}, nullptr},
      {"m/1_000", {1000}, nullptr},
      {"/44'/60'", {}, "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones"},
      {"  /0", {}, "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones"},
      {"", {}, "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones"},
      {"m", {}, "empty derivation path"},
      {" m ", {}, "empty derivation path"},
      {"m/x", {}, "invalid component: x"},
      {"m/", {}, "invalid component: "},
      {"m/08", {}, "invalid component: 08"},
      {"m/0x", {}, "invalid component: 0x"},
      {"m/2147483648'", {}, "component 2147483648 out of allowed hardened range [0, 2147483647]"},
      {"m/4294967296", {}, "component 4294967296 out of allowed range [0, 4294967295]"},
      {"m/-1", {}, "component -1 out of allowed range [0, 4294967295]"},
      {"m/-1'", {}, "component -1 out of allowed hardened range [0, 2147483647]"},
  };
  for (const auto& c : cases) {
    auto r = ParseDerivationPath(c.path);
    if (c.err) {
      // The same text is then expected from DeriveSecp256k1 with an invalid mnemonic, which pins
      // the order: path first, mnemonic second.
      EXPECT_EQ(r.err.Text(), c.err) << c.path;
      // Derivation stops at the path, before the mnemonic is even read.
      EXPECT_EQ(DeriveSecp256k1("not a mnemonic", "", c.path).err.Text(), c.err) << c.path;
    } else {
      // ASSERT ends the test here, so the value is not compared after a failed parse.
      ASSERT_FALSE(r.err) << c.path << ": " << r.err.Text();
      EXPECT_EQ(r.value, c.want) << c.path;
    }
  }
}

TEST(DeriveSecp256k1, BadMnemonicFailsBeforeAnyKey) {
  // "junk" replaced: the words exist but the checksum is wrong.
  auto r = DeriveSecp256k1("test test test test test test test test test test test test", "", "m/44'/60'/0'/0/0");
  ASSERT_TRUE(r.err);
  // A failed result must carry no key bytes.
  EXPECT_TRUE(r.value.empty());
  // The mnemonic check's own text for a checksum that does not match.
  EXPECT_EQ(r.err.Text().rfind("Invalid byte at position", 0), 0u) << r.err.Text();
}

TEST(DeriveKey, AlgorithmsAndKeygen) {
  auto eth = DeriveKey(kJunk, "", "m/44'/60'/0'/0/0", "eth_secp256k1");
  ASSERT_FALSE(eth.err);
  // The Ethereum name must lead to exactly what a direct DeriveSecp256k1 call gives.
  EXPECT_EQ(eth.value, DeriveSecp256k1(kJunk, "", "m/44'/60'/0'/0/0").value);
  // The framework's derivation takes this path as complete. The Ethereum parser would read the
  // same text as relative and produce nine components.
  auto std_key = DeriveKey(kJunk, "", "44'/60'/0'/0/0", "secp256k1");
  ASSERT_FALSE(std_key.err);
  EXPECT_EQ(std_key.value, eth.value);  // the same BIP-32 path, the lenient variant agrees here

  auto bad = DeriveKey(kJunk, "", "m/0", "ed25519");
  EXPECT_EQ(bad.err.Text(), "ed25519: unsupported signing algo");
  // The sentinel must stay recognisable after the algorithm name has been put in front of its
  // text.
  EXPECT_TRUE(bad.err.Is(sdk::crypto::keys::ErrUnsupportedSigningAlgo()));

  auto key = LumbrecKeygenFunc(eth.value, "eth_secp256k1");
  ASSERT_FALSE(key.err);
  // The caller only gets a base pointer, so the cast checks the concrete key type behind it.
  EXPECT_NE(dynamic_cast<const PrivKeySecp256k1*>(key.value.get()), nullptr);
  // Key generation refuses "secp256k1" even though it is listed as supported, since DeriveKey
  // accepts both names but this function builds one key type.
  EXPECT_EQ(
      LumbrecKeygenFunc(eth.value, "secp256k1").err.Text(), "signing algorithm must be eth_secp256k1, got secp256k1");

  // The order matters in this comparison: the Ethereum algorithm comes first.
  EXPECT_EQ(SupportedAlgorithms(), (std::vector<std::string>{"eth_secp256k1", "secp256k1"}));
  // One option each for key generation, derivation, and the local and hardware-wallet algorithm
  // lists.
  EXPECT_EQ(EthSecp256k1Options().size(), 4u);
}

}  // namespace
}  // namespace zyx::chain::crypto
