/*
 * Keys are held as raw bytes and handed to libsecp256k1 through one shared context, which is
 * created on first use. Signing and public-key derivation first reduce the stored scalar modulo
 * the group order, then wipe the reduced copy once the library has used it. Verification checks
 * length, tag and low S before it hashes the message. Binary encoding goes through a codec that is
 * built on demand and shared by both key types.
 */
#include "libs/crypto/secp256k1/secp256k1.h"

#include "libs/crypto/secp256k1/context.h"

#include <sodium.h>

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/libsecp256k1/libsecp256k1.h"
#include "libs/crypto/ripemd160/ripemd160.h"
#include "libs/crypto/sha256/sha256.h"
#include "libs/format/format.h"
#include "libs/rand/random.h"

namespace zyx::crypto::secp256k1 {

// libsecp256k1, opened by the first call.
using ::zyx::crypto::libsecp256k1::LibSecp256k1;
namespace {

// The group order, most significant byte first. Compare and ReducedScalar depend on this byte
// order.
constexpr std::array<uint8_t, 32> kN = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE,
    0xBA, 0xAE, 0xDC, 0xE6, 0xAF, 0x48, 0xA0, 0x3B, 0xBF, 0xD2, 0x5E, 0x8C, 0xD0, 0x36, 0x41, 0x41};

// N >> 1, computed once.
std::array<uint8_t, 32> ShiftRight1(const std::array<uint8_t, 32>& v) {
  std::array<uint8_t, 32> out{};
  uint8_t carry = 0;
  for (size_t i = 0; i < 32; ++i) {
    // The low bit of each byte becomes the top bit of the next. At the end of N, 0x41 0x41 becomes
    // 0x20 0xA0: the first 0x41 passes on its low bit, which adds 0x80 to the second's 0x20.
    out[i] = static_cast<uint8_t>((v[i] >> 1) | (carry << 7));
    carry = v[i] & 1;
  }
  return out;
}

// Big-endian comparison: <0, 0, >0.
int Compare(std::span<const uint8_t, 32> a, std::span<const uint8_t, 32> b) {
  // The bytes are big-endian, so the first difference decides the order.
  for (size_t i = 0; i < 32; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

}  // namespace

const secp256k1_context* LibraryContext() {
  // The static initialiser runs once, even when threads race to it. If it throws, the context
  // stays unset and the next call tries again.
  static secp256k1_context* ctx = [] {
    secp256k1_context* c = LibSecp256k1().secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
    if (c == nullptr) throw errors::Panic("secp256k1: cannot create the library context");
    uint8_t seed[32];
    // An error converts to true, so the context is randomised only after the seed was read, and a
    // refusal by the library is a Panic.
    if (!rand::ReadSystemRandom(seed) && LibSecp256k1().secp256k1_context_randomize(c, seed) != 1) {
      throw errors::Panic("secp256k1: cannot randomise the library context");
    }
    sodium_memzero(seed, sizeof seed);
    return c;
  }();
  return ctx;
}

namespace {

const secp256k1_context* Ctx() { return LibraryContext(); }

// k mod N: a stored k of N or more (below 2^256 < 2N) needs one subtraction.
// False when the result is zero.
bool ReducedScalar(const std::array<uint8_t, 32>& k, std::array<uint8_t, 32>& out) {
  out = k;
  // Subtracts from the last byte upwards. A negative difference gets 256 added and passes on a
  // borrow: -1 is stored as 255 with borrow 1. For k = N + 1 the last byte gives 0x42 - 0x41 = 1
  // and the others 0.
  if (Compare(out, kN) >= 0) {
    int borrow = 0;
    for (int i = 31; i >= 0; --i) {
      int d = out[i] - kN[i] - borrow;
      borrow = d < 0;
      out[i] = static_cast<uint8_t>(d + (borrow << 8));
    }
  }
  // ORing the bytes together gives zero only if each of them is zero, as for k = 0 and k = N.
  uint8_t acc = 0;
  for (uint8_t b : out) acc |= b;
  return acc != 0;
}

ZYX_SENTINEL(ErrZeroKey, "secp256k1: private key is zero modulo the group order")

}  // namespace

const std::array<uint8_t, 32>& GroupOrder() { return kN; }

const std::array<uint8_t, 32>& HalfOrder() {
  // Computed on the first call; later calls return a reference to the same array.
  static const std::array<uint8_t, 32> half = ShiftRight1(kN);
  return half;
}

namespace {
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      // RIPEMD-160 (the addresses' digest) is looked up in OpenSSL on its
      // first use, which also panics where OpenSSL lacks it: looking it
      // up here started OpenSSL in every process, a tenth of the start-up
      // of one that never derives an address.
      (void)HalfOrder();
      // The names given here determine the prefix that starts the output of Bytes, so changing one
      // makes stored keys unreadable under the new name.
      cdc.RegisterInterface<crypto::PubKey>();
      cdc.RegisterConcrete<PubKeySecp256k1>(PubKeyAminoName);
      cdc.RegisterInterface<crypto::PrivKey>();
      cdc.RegisterConcrete<PrivKeySecp256k1>(PrivKeyAminoName);
    },
    amino::OnceCodec::kUnsealed);
}  // namespace

// The returned codec is dropped; the call is made only to have it built.
void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Codec() { return g_cdc.Get(); }

// The fixed span extent guarantees 64 bytes, so both halves can be copied without a length check.
// Ranges are not examined here.
RS signatureFromBytes(std::span<const uint8_t, 64> sig) {
  RS rs;
  std::copy(sig.begin(), sig.begin() + 32, rs.r.begin());
  std::copy(sig.begin() + 32, sig.end(), rs.s.begin());
  return rs;
}

std::array<uint8_t, 64> serializeSig(const RS& rs) {
  std::array<uint8_t, 64> out{};
  std::copy(rs.r.begin(), rs.r.end(), out.begin());
  std::copy(rs.s.begin(), rs.s.end(), out.begin() + 32);
  return out;
}

PrivKeySecp256k1 genPrivKey(const RandomSource& source) {
  for (;;) {
    std::array<uint8_t, 32> k{};
    // The error is checked before the bytes are looked at, so a partly filled buffer never becomes
    // a key.
    if (auto err = source(k)) throw errors::Panic(err);
    uint8_t acc = 0;
    for (uint8_t b : k) acc |= b;
    // An out-of-range draw is thrown away rather than reduced modulo N, which would make small
    // scalars slightly more likely.
    if (acc != 0 && Compare(k, kN) < 0) return PrivKeySecp256k1(k);
  }
}

PrivKeySecp256k1 GenPrivKey() {
  return genPrivKey([](std::span<uint8_t> out) { return rand::ReadSystemRandom(out); });
}

bytes::HexBytes PubKeySecp256k1::Address() const {
  const auto sha = sha256::Sum(bytes);
  const auto rip = ripemd160::Sum160(sha);
  return bytes::HexBytes(std::vector<uint8_t>(rip.begin(), rip.end()));
}

std::vector<uint8_t> PubKeySecp256k1::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PubKeySecp256k1::Equals(const crypto::PubKey& other) const {
  // A key of another type gives a null pointer here and compares unequal instead of throwing.
  const auto* o = dynamic_cast<const PubKeySecp256k1*>(&other);
  return o != nullptr && o->bytes == bytes;
}

bool PubKeySecp256k1::VerifyBytes(std::span<const uint8_t> msg, std::span<const uint8_t> sig) const {
  // The length comes first because the S subspan and the compact parser both need all 64 bytes.
  if (sig.size() != SignatureSize) return false;
  if (bytes[0] != 0x02 && bytes[0] != 0x03) return false;
  secp256k1_pubkey pk;
  if (LibSecp256k1().secp256k1_ec_pubkey_parse(Ctx(), &pk, bytes.data(), bytes.size()) != 1) return false;
  // S equal to N / 2 still passes. For a valid (R, S), (R, N - S) satisfies the same equation, so
  // without this rule one message would have two accepted encodings.
  if (Compare(sig.subspan<32, 32>(), HalfOrder()) > 0) return false;  // malleable high-S form
  secp256k1_ecdsa_signature s;
  // Parsing fails when R or S is N or more; a zero value is left for the verification step to
  // refuse.
  if (LibSecp256k1().secp256k1_ecdsa_signature_parse_compact(Ctx(), &s, sig.data()) != 1) return false;
  const auto h = sha256::Sum(msg);
  return LibSecp256k1().secp256k1_ecdsa_verify(Ctx(), &s, h.data(), &pk) == 1;
}

std::string PubKeySecp256k1::String() const {
  return format::Sprintf("PubKeySecp256k1{%X}", std::span<const uint8_t>(bytes));
}

std::vector<uint8_t> PrivKeySecp256k1::Bytes() const { return Codec().MustMarshalBinaryBare(*this); }

bool PrivKeySecp256k1::Equals(const crypto::PrivKey& other) const {
  const auto* o = dynamic_cast<const PrivKeySecp256k1*>(&other);
  // The type test must come first, as o is dereferenced to reach its bytes.
  return o != nullptr && sodium_memcmp(o->bytes.data(), bytes.data(), bytes.size()) == 0;
}

crypto::PubKeyPtr PrivKeySecp256k1::PubKey() const {
  std::array<uint8_t, 32> k{};
  // The library refuses scalars of N or more, so the stored key is reduced first.
  const bool ok = ReducedScalar(bytes, k);
  secp256k1_pubkey pk;
  const bool made = ok && LibSecp256k1().secp256k1_ec_pubkey_create(Ctx(), &pk, k.data()) == 1;
  // Wiped before the result is tested, so the failure path leaves no copy of the scalar either.
  sodium_memzero(k.data(), k.size());
  if (!made) {
    throw errors::Panic("secp256k1: private key is zero modulo the group order and has no public key");
  }
  PubKeySecp256k1 pub;
  // In and out parameter: it carries the buffer's capacity, 33, into the call and the written
  // length out.
  size_t len = pub.bytes.size();
  LibSecp256k1().secp256k1_ec_pubkey_serialize(Ctx(), pub.bytes.data(), &len, &pk, SECP256K1_EC_COMPRESSED);
  return std::make_shared<const PubKeySecp256k1>(pub);
}

errors::Result<std::vector<uint8_t>> PrivKeySecp256k1::Sign(std::span<const uint8_t> msg) const {
  std::array<uint8_t, 32> k{};
  // The reduced copy is all zeros on this path, so there is nothing to wipe.
  if (!ReducedScalar(bytes, k)) return ErrZeroKey();
  const auto h = sha256::Sum(msg);
  secp256k1_ecdsa_signature s;
  // The library's default nonce is RFC 6979 (HMAC-SHA-256) and its
  // signatures are always low-S.
  const int ok = LibSecp256k1().secp256k1_ecdsa_sign(Ctx(), &s, h.data(), k.data(), nullptr, nullptr);
  sodium_memzero(k.data(), k.size());
  if (ok != 1) return ErrZeroKey();
  std::vector<uint8_t> out(SignatureSize);
  LibSecp256k1().secp256k1_ecdsa_signature_serialize_compact(Ctx(), out.data(), &s);
  return out;
}

}  // namespace zyx::crypto::secp256k1

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::crypto::secp256k1::PubKeySecp256k1)
ZYX_RECORD_DEFINE(zyx::crypto::secp256k1::PrivKeySecp256k1)
