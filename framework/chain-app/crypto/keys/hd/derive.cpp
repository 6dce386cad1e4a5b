#include "framework/chain-app/crypto/keys/hd/derive.h"

#include <sodium.h>

#include <string>
#include <vector>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/format/format.h"
#include "libs/rand/random.h"
#include "libs/crypto/libsecp256k1/libsecp256k1.h"

namespace zyx::sdk::crypto::keys::hd {

// libsecp256k1, opened by the first call.
using ::zyx::crypto::libsecp256k1::LibSecp256k1;

using ::zyx::crypto::libcrypto::LibCrypto;
namespace {

ZYX_SENTINEL(ErrIndexNegative, "invalid BIP 32 path: index negative ot too large")

constexpr uint32_t kHardenedBit = 0x80000000u;

const secp256k1_context* Ctx() {
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = LibSecp256k1().secp256k1_context_create(SECP256K1_CONTEXT_NONE);
    if (c == nullptr) throw errors::Panic("hd: cannot create the secp256k1 context");
    // Blinding against side channels; without a random seed the context
    // still computes correctly.
    uint8_t seed[32];
    if (!rand::ReadSystemRandom(seed) && LibSecp256k1().secp256k1_context_randomize(c, seed) != 1) {
      throw errors::Panic("hd: cannot randomise the secp256k1 context");
    }
    sodium_memzero(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

// The 33-byte compressed public key of `key` mod n. The key 0 mod n has the
// point at infinity, written as an even point with X = 0 so that the
// derivation stays total.
std::array<uint8_t, 33> CompressedPubKey(const Bytes32& key) {
  Bytes32 k = addScalars(key, {});
  std::array<uint8_t, 33> out{};
  out[0] = 0x02;
  secp256k1_pubkey pub;
  if (LibSecp256k1().secp256k1_ec_pubkey_create(Ctx(), &pub, k.data()) == 1) {
    size_t len = out.size();
    LibSecp256k1().secp256k1_ec_pubkey_serialize(Ctx(), out.data(), &len, &pub, SECP256K1_EC_COMPRESSED);
  }
  sodium_memzero(k.data(), k.size());
  return out;
}

// A path component as a signed 64-bit decimal: an optional sign, then
// digits. The error texts are those of the number parser every other part
// of the system reports ("strconv.ParseInt: parsing \"x\": invalid syntax");
// like it, an overflow is reported as soon as it is seen.
errors::Result<int64_t> ParseIndex(std::string_view s0) {
  auto syntax = [&] { return format::Errorf("strconv.ParseInt: parsing %q: invalid syntax", std::string(s0)); };
  auto range = [&] { return format::Errorf("strconv.ParseInt: parsing %q: value out of range", std::string(s0)); };
  std::string_view s = s0;
  if (s.empty()) return syntax();
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return syntax();
  constexpr uint64_t kCutoff = UINT64_MAX / 10 + 1;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return syntax();
    if (n >= kCutoff) return range();
    n *= 10;
    uint64_t n1 = n + uint64_t(c - '0');
    if (n1 < n) return range();
    n = n1;
  }
  constexpr uint64_t kLimit = uint64_t(1) << 63;
  if (!neg && n >= kLimit) return range();
  if (neg && n > kLimit) return range();
  return neg ? int64_t(0 - n) : int64_t(n);
}

}  // namespace

HmacHalves i64(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  static const uint8_t kNone = 0;  // OpenSSL wants a pointer even for empty input
  uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (LibCrypto().HMAC(LibCrypto().EVP_sha512(), key.empty() ? &kNone : key.data(), int(key.size()),
                       data.empty() ? &kNone : data.data(), data.size(), out, &len) == nullptr ||
      len != 64) {
    throw errors::Panic("hd: HMAC-SHA512 failed");
  }
  HmacHalves h;
  std::copy(out, out + 32, h.il.begin());
  std::copy(out + 32, out + 64, h.ir.begin());
  sodium_memzero(out, sizeof out);
  return h;
}

std::array<uint8_t, 4> uint32ToBytes(uint32_t i) {
  return {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
}

DerivationState ComputeMastersFromSeed(std::span<const uint8_t> seed) {
  static constexpr std::string_view kMasterKey = "Bitcoin seed";
  HmacHalves h = i64({reinterpret_cast<const uint8_t*>(kMasterKey.data()), kMasterKey.size()}, seed);
  DerivationState st{h.il, h.ir};
  sodium_memzero(h.il.data(), h.il.size());
  return st;
}

DerivationState derivePrivateKey(const Bytes32& key, const Bytes32& chain_code, uint32_t index, bool harden) {
  std::array<uint8_t, 37> data{};
  if (harden) {
    index |= kHardenedBit;
    data[0] = 0;
    std::copy(key.begin(), key.end(), data.begin() + 1);
  } else {
    auto pub = CompressedPubKey(key);
    std::copy(pub.begin(), pub.end(), data.begin());
  }
  auto idx = uint32ToBytes(index);
  std::copy(idx.begin(), idx.end(), data.begin() + 33);
  HmacHalves h = i64(chain_code, data);
  DerivationState child{addScalars(key, h.il), h.ir};
  sodium_memzero(data.data(), data.size());
  sodium_memzero(h.il.data(), h.il.size());
  return child;
}

errors::Result<Bytes32> DerivePrivateKeyForPath(const Bytes32& key, const Bytes32& chain_code, std::string_view path) {
  DerivationState st{key, chain_code};
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    std::string_view part =
        path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    bool harden = !part.empty() && part.back() == '\'';
    if (harden) part.remove_suffix(1);
    auto idx = ParseIndex(part);
    if (idx.err) {
      sodium_memzero(st.key.data(), st.key.size());
      return errors::WrapPrefix("invalid BIP 32 path", idx.err);
    }
    if (idx.value < 0) {
      sodium_memzero(st.key.data(), st.key.size());
      return ErrIndexNegative();
    }
    st = derivePrivateKey(st.key, st.chain_code, uint32_t(uint64_t(idx.value)), harden);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return st.key;
}

}  // namespace zyx::sdk::crypto::keys::hd
