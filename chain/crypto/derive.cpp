/*
 * Turns a mnemonic and a derivation path into a 32-byte private key, and packages that derivation
 * as keybase options. DeriveKey chooses by algorithm name between the framework's derivation and
 * DeriveSecp256k1. The latter parses the path into indices, computes the seed and master key, and
 * then applies ChildKey once per index, with each result serving as the next parent. Each step
 * depends on its parent key being usable, so keys are checked before they are used further.
 */
#include "chain/crypto/derive.h"

#include <sodium.h>

#include "chain/crypto/keys.h"
#include "framework/chain-app/crypto/keys/hd/derive.h"
#include "framework/chain-app/types/int.h"
#include "libs/bip39/bip39.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/format/format.h"
#include "libs/strings/strings.h"

namespace zyx::chain::crypto {
namespace {

namespace keys = sdk::crypto::keys;
namespace hd = sdk::crypto::keys::hd;

// BIP-32 splits the index range here: indices from 2^31 upward are hardened.
constexpr uint32_t kHardened = 0x80000000u;
// m/44'/60'/0'/0: where relative paths start.
constexpr uint32_t kDefaultRoot[] = {kHardened + 44, kHardened + 60, kHardened + 0, 0};

ZYX_SENTINEL(ErrAmbiguousPath,
             "ambiguous path: use 'm/' prefix for absolute paths, or no leading '/' for relative ones")
ZYX_SENTINEL(ErrEmptyPath, "empty derivation path")
ZYX_SENTINEL(ErrInvalidSeedLen, "seed length must be between 128 and 512 bits")
ZYX_SENTINEL(ErrUnusableSeed, "unusable seed")
ZYX_SENTINEL(ErrInvalidChild, "the extended key at this index is invalid")

// A usable BIP-32 key: not zero and below N.
bool UsableScalar(std::span<const uint8_t, 32> k) {
  // Comparing bytes from the front equals comparing the numbers, because both are big-endian and
  // 32 bytes long.
  const auto& n = zyx::crypto::secp256k1::GroupOrder();
  uint8_t any = 0;
  for (uint8_t b : k) any |= b;
  return any != 0 && std::lexicographical_compare(k.begin(), k.end(), n.begin(), n.end());
}

// One strict CKDpriv step over a usable parent key.
errors::Result<hd::DerivationState> ChildKey(const hd::DerivationState& parent, uint32_t index) {
  // The HMAC input is 33 bytes of key material followed by the 4-byte index.
  std::array<uint8_t, 37> data{};
  if (index >= kHardened) {
    // Hardened: the private key goes in after a leading zero byte, so such children cannot be
    // derived from the public key alone.
    std::copy(parent.key.begin(), parent.key.end(), data.begin() + 1);
  } else {
    auto pub = zyx::crypto::secp256k1::UncompressedPublicKey(parent.key);
    if (pub.err) return ErrInvalidChild();
    // Builds the compressed public key. Byte 64 is the last byte of Y, so its low bit gives the
    // parity: the prefix is 0x02 for even Y and 0x03 for odd.
    data[0] = static_cast<uint8_t>(0x02 | (pub.value[64] & 1));
    std::copy(pub.value.begin() + 1, pub.value.begin() + 33, data.begin() + 1);
  }
  const auto idx = hd::uint32ToBytes(index);
  std::copy(idx.begin(), idx.end(), data.begin() + 33);
  hd::HmacHalves h = hd::i64(parent.chain_code, data);
  // The buffer may hold the parent's private key. Unlike a plain memset, sodium_memzero is not
  // optimised away.
  sodium_memzero(data.data(), data.size());
  // BIP-32 declares the index invalid when the left half is not below N. This check also refuses a
  // zero left half, where the child key would equal its parent.
  if (!UsableScalar(h.il)) {
    sodium_memzero(h.il.data(), h.il.size());
    return ErrInvalidChild();
  }
  // The left half is added to the parent key, and the right half becomes the child's chain code
  // for the next step.
  hd::DerivationState child{hd::addScalars(parent.key, h.il), h.ir};
  sodium_memzero(h.il.data(), h.il.size());
  if (!UsableScalar(child.key)) return ErrInvalidChild();
  return child;
}

}  // namespace

const std::vector<keys::SigningAlgo>& SupportedAlgorithms() {
  // Allocated once and not deleted, so the returned reference stays valid even while other statics
  // are destroyed at exit.
  static const auto* algos = new std::vector<keys::SigningAlgo>{kEthSecp256k1, "secp256k1"};
  return *algos;
}

std::vector<keys::KeybaseOption> EthSecp256k1Options() {
  return {keys::WithKeygenFunc(LumbrecKeygenFunc), keys::WithDeriveFunc(DeriveKey),
          keys::WithSupportedAlgos(SupportedAlgorithms()), keys::WithSupportedAlgosLedger(SupportedAlgorithms())};
}

errors::Result<std::vector<uint8_t>> DeriveKey(std::string_view mnemonic, std::string_view bip39Passphrase,
                                               std::string_view hdPath, const keys::SigningAlgo& algo) {
  // The path is passed on unparsed, so the relative-path rule of ParseDerivationPath applies only
  // to the Ethereum algorithm.
  if (algo == "secp256k1") return keys::SecpDeriveKey(mnemonic, bip39Passphrase, hdPath);
  if (algo == kEthSecp256k1) return DeriveSecp256k1(mnemonic, bip39Passphrase, hdPath);
  return errors::WrapPrefix(algo, keys::ErrUnsupportedSigningAlgo());
}

errors::Result<zyx::crypto::PrivKeyPtr> LumbrecKeygenFunc(std::span<const uint8_t> bz, const keys::SigningAlgo& algo) {
  if (algo != kEthSecp256k1) return format::Errorf("signing algorithm must be %s, got %s", kEthSecp256k1, algo);
  return zyx::crypto::PrivKeyPtr(std::make_shared<const PrivKeySecp256k1>(std::vector<uint8_t>(bz.begin(), bz.end())));
}

errors::Result<std::vector<uint32_t>> ParseDerivationPath(std::string_view path) {
  std::vector<std::string_view> parts;
  // Splits at every slash and keeps empty parts: "m/" gives "m" and "", and an empty path gives
  // one empty part. There is therefore at least one part to look at.
  for (size_t start = 0;;) {
    const size_t slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::vector<uint32_t> out;
  const std::string_view first = strings::TrimSpace(parts[0]);
  size_t from = 0;
  // An empty first part means a leading slash or a blank path.
  if (first.empty()) return ErrAmbiguousPath();
  if (first == "m") {
    from = 1;
  } else {
    // A relative path is appended to the four default indices: "44'/118'/0'/0/0" yields nine, not
    // five.
    out.assign(std::begin(kDefaultRoot), std::end(kDefaultRoot));
  }
  if (from == parts.size()) return ErrEmptyPath();
  for (size_t i = from; i < parts.size(); ++i) {
    std::string_view c = strings::TrimSpace(parts[i]);
    uint32_t base = 0;
    // The trailing quote is removed along with any blanks before it, so "44 '" reads as 44
    // hardened.
    if (!c.empty() && c.back() == '\'') {
      base = kHardened;
      c = strings::TrimSpace(c.substr(0, c.size() - 1));
    }
    auto v = sdk::types::ParseIntegerSyntax(c);
    if (!v) return format::Errorf("invalid component: %s", c);
    // Leaves room for the hardened offset: 4294967295 for plain components, 2147483647 for quoted
    // ones. A plain number of 2^31 or more is accepted and is hardened by its value.
    const uint64_t max = 0xFFFFFFFFull - base;
    // The sign and width tests come first, so the conversion only sees numbers that fit 64 bits.
    if (v->IsNegative() || !v->FitsUint64() || v->ToUint64() > max) {
      if (base == 0) return format::Errorf("component %s out of allowed range [0, %d]", v->str(), max);
      return format::Errorf("component %s out of allowed hardened range [0, %d]", v->str(), max);
    }
    out.push_back(base + static_cast<uint32_t>(v->ToUint64()));
  }
  return out;
}

errors::Result<std::vector<uint8_t>> DeriveSecp256k1(std::string_view mnemonic, std::string_view bip39Passphrase,
                                                     std::string_view path) {
  // Parsed first, so a bad path is reported before any seed is computed.
  auto indices = ParseDerivationPath(path);
  if (indices.err) return indices.err;
  auto seed = bip39::NewSeedWithErrorChecking(mnemonic, bip39Passphrase);
  if (seed.err) return seed.err;
  if (seed.value.size() < 16 || seed.value.size() > 64) return ErrInvalidSeedLen();
  hd::DerivationState st = hd::ComputeMastersFromSeed(seed.value);
  sodium_memzero(seed.value.data(), seed.value.size());
  if (!UsableScalar(st.key)) return ErrUnusableSeed();
  for (uint32_t index : indices.value) {
    auto child = ChildKey(st, index);
    // The parent is wiped before the error check, so it is cleared on the failing path as well.
    sodium_memzero(st.key.data(), st.key.size());
    if (child.err) return child.err;
    st = child.value;
  }
  // The key is copied out before the working state is zeroed.
  std::vector<uint8_t> out(st.key.begin(), st.key.end());
  sodium_memzero(st.key.data(), st.key.size());
  return out;
}

}  // namespace zyx::chain::crypto
