// Precompiles 6 and 7: point addition and scalar multiplication on the
// BN254 curve y^2 = x^3 + 3, through OpenSSL's prime-curve arithmetic.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <cstring>
#include <memory>

#include "libs/testsupport/bn254oracle/bn254oracle.h"

namespace zyx::evm::bn254oracle {

namespace {

ZYX_SENTINEL(ErrBn254InvalidPoint, "bn256: malformed point")

const char* kP = "30644e72e131a029b85045b68181585d97816a916871ca8d3c208c16d87cfd47";
const char* kN = "30644e72e131a029b85045b68181585d2833e84879b9709143e1f593f0000001";

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using PointPtr = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

// BN_hex2bn allocates a new BIGNUM when the pointer it is given is null, so b has to start as
// nullptr. The returned BnPtr owns that number and frees it.
BnPtr Hex(const char* h) {
  BIGNUM* b = nullptr;
  BN_hex2bn(&b, h);
  return BnPtr(b, BN_free);
}

// The curve with generator (1, 2) of prime order n, made once.
const EC_GROUP* Curve() {
  // A static local runs its initializer once even when several threads arrive together. The group
  // is not freed and stays valid until the process ends, so callers must not free it.
  static EC_GROUP* group = [] {
    CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
    BnPtr p = Hex(kP), n = Hex(kN), a(BN_new(), BN_free), b(BN_new(), BN_free), one(BN_new(), BN_free),
          x(BN_new(), BN_free), y(BN_new(), BN_free);
    BN_zero(a.get());
    BN_set_word(b.get(), 3);
    BN_one(one.get());
    BN_set_word(x.get(), 1);
    BN_set_word(y.get(), 2);
    EC_GROUP* g = EC_GROUP_new_curve_GFp(p.get(), a.get(), b.get(), ctx.get());
    EC_POINT* gen = EC_POINT_new(g);
    EC_POINT_set_affine_coordinates(g, gen, x.get(), y.get(), ctx.get());
    // The cofactor of one states that the whole curve is the group of order n, which is why
    // ReadPoint needs no subgroup check. The group keeps its own copy of the generator, so gen can
    // be freed next.
    EC_GROUP_set_generator(g, gen, n.get(), one.get());
    EC_POINT_free(gen);
    return g;
  }();
  return group;
}

// Short input is extended with zero bytes and long input is cut at n. With n = 128, a 70-byte
// input gives a full first point, 6 bytes of the second, then 58 zeros.
Bytes Padded(const Bytes& in, size_t n) {
  Bytes out(n, 0);
  if (!in.empty()) std::memcpy(out.data(), in.data(), std::min(n, in.size()));
  return out;
}

// A point from 64 bytes: coordinates below p and on the curve; (0, 0) is
// the point at infinity.
bool ReadPoint(const uint8_t* data, EC_POINT* out, BN_CTX* ctx) {
  BnPtr x(BN_bin2bn(data, 32, nullptr), BN_free), y(BN_bin2bn(data + 32, 32, nullptr), BN_free);
  BnPtr p = Hex(kP);
  // Coordinates of p or more are refused rather than reduced, so x and x + p cannot both stand for
  // the same point.
  if (BN_cmp(x.get(), p.get()) >= 0 || BN_cmp(y.get(), p.get()) >= 0) return false;
  // This must come before the curve test: (0, 0) does not satisfy y^2 = x^3 + 3, since 0 is not 3,
  // and would be rejected there.
  if (BN_is_zero(x.get()) && BN_is_zero(y.get())) return EC_POINT_set_to_infinity(Curve(), out) == 1;
  return EC_POINT_set_affine_coordinates(Curve(), out, x.get(), y.get(), ctx) == 1 &&
         EC_POINT_is_on_curve(Curve(), out, ctx) == 1;
}

Bytes WritePoint(const EC_POINT* pt, BN_CTX* ctx) {
  Bytes out(64, 0);
  // Infinity has no affine coordinates to ask for, so it leaves as 64 zero bytes, the same form
  // ReadPoint accepts.
  if (EC_POINT_is_at_infinity(Curve(), pt)) return out;
  BnPtr x(BN_new(), BN_free), y(BN_new(), BN_free);
  EC_POINT_get_affine_coordinates(Curve(), pt, x.get(), y.get(), ctx);
  // The padded form keeps leading zeros: x = 1 becomes 31 zero bytes and then 01.
  BN_bn2binpad(x.get(), out.data(), 32);
  BN_bn2binpad(y.get(), out.data() + 32, 32);
  return out;
}

}  // namespace

errors::Result<Bytes> Add(const Bytes& input) {
  Bytes in = Padded(input, 128);
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  PointPtr a(EC_POINT_new(Curve()), EC_POINT_free), b(EC_POINT_new(Curve()), EC_POINT_free),
      r(EC_POINT_new(Curve()), EC_POINT_free);
  if (!ReadPoint(in.data(), a.get(), ctx.get()) || !ReadPoint(in.data() + 64, b.get(), ctx.get()))
    return {Bytes{}, ErrBn254InvalidPoint()};
  // EC_POINT_add also covers equal points, opposite points and infinity, so no case is split off
  // here. Empty input is infinity plus infinity and yields 64 zero bytes.
  EC_POINT_add(Curve(), r.get(), a.get(), b.get(), ctx.get());
  return {WritePoint(r.get(), ctx.get()), {}};
}

errors::Result<Bytes> Mul(const Bytes& input) {
  Bytes in = Padded(input, 96);
  CtxPtr ctx(BN_CTX_new(), BN_CTX_free);
  PointPtr a(EC_POINT_new(Curve()), EC_POINT_free), r(EC_POINT_new(Curve()), EC_POINT_free);
  if (!ReadPoint(in.data(), a.get(), ctx.get())) return {Bytes{}, ErrBn254InvalidPoint()};
  // Every curve point has order n, so the scalar counts modulo n.
  BnPtr k(BN_bin2bn(in.data() + 64, 32, nullptr), BN_free), n = Hex(kN);
  // The 32-byte scalar may exceed n: n + 2 becomes 2, and n itself becomes 0, which gives
  // infinity.
  BN_nnmod(k.get(), k.get(), n.get(), ctx.get());
  // The null argument is the generator's scalar, so the result is k times a alone.
  EC_POINT_mul(Curve(), r.get(), nullptr, a.get(), k.get(), ctx.get());
  return {WritePoint(r.get(), ctx.get()), {}};
}

}  // namespace zyx::evm::bn254oracle
