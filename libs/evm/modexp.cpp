// Precompile 5: modular exponentiation over numbers of declared lengths.
// The price is computed from the lengths alone, before anything is
// allocated; the arithmetic is OpenSSL's.

#include <algorithm>
#include <cstring>
#include <memory>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "libs/bigint/bigint.h"
#include "libs/evm/precompiles_impl.h"

namespace zyx::evm {

using ::zyx::crypto::libcrypto::LibCrypto;

namespace {

using bigint::BigInt;

// The 32-byte word at offset of the input, zero-padded past its end.
Uint256 WordAt(const Bytes& in, uint64_t offset) {
  uint8_t buf[32] = {};
  // The offset test also keeps in.size() - offset from wrapping below zero.
  if (offset < in.size()) std::memcpy(buf, in.data() + offset, std::min<size_t>(32, in.size() - offset));
  return Uint256::FromBigEndian(buf, 32);
}

BigInt Big(const Uint256& v) { return BigInt::FromLimbs(v.w.data(), 4, false); }

// Bytes [offset, offset + len) of the input, zero-padded; len is bounded
// by the gas already paid.
Bytes Slice(const Bytes& in, uint64_t offset, uint64_t len) {
  Bytes out(len, 0);
  if (len != 0 && offset < in.size())
    std::memcpy(out.data(), in.data() + offset, std::min<uint64_t>(len, in.size() - offset));
  return out;
}

}  // namespace

// Length words can be as large as 2^256 - 1, so the formula runs in BigInt and is narrowed only at
// the end.
uint64_t ModExpGas(const Bytes& in) {
  Uint256 baseLen = WordAt(in, 0), expLen = WordAt(in, 32), modLen = WordAt(in, 64);
  // The first 32 bytes of the exponent decide its adjusted length.
  Uint256 expHead;
  // A base longer than the input puts the exponent wholly in the zero padding, so its head stays
  // zero. The bound also keeps 96 + baseLen from wrapping.
  if (baseLen.FitsU64() && baseLen.Low64() <= in.size()) {
    uint64_t start = 96 + baseLen.Low64();
    uint8_t buf[32] = {};
    // A short exponent is right-aligned in the word, and bytes cut off by the end of the input
    // count as zeros: length 2 with only 05 present reads as 0x0500.
    uint64_t headLen = expLen < Uint256(32) ? expLen.Low64() : 32;
    if (start < in.size())
      std::memcpy(buf + (32 - headLen), in.data() + start, std::min<uint64_t>(headLen, in.size() - start));
    expHead = Uint256::FromBigEndian(buf, 32);
  }
  BigInt adj;
  if (expLen <= Uint256(32)) {
    adj = expHead.IsZero() ? BigInt(0) : BigInt(static_cast<uint64_t>(expHead.BitLen() - 1));
  } else {
    // Each byte past the first 32 adds 8. Length 33 with the top bit of the head set gives 8 + 255
    // = 263.
    adj = (Big(expLen) - BigInt(32)) * BigInt(8);
    if (!expHead.IsZero()) adj += BigInt(static_cast<uint64_t>(expHead.BitLen() - 1));
  }
  if (adj < BigInt(1)) adj = BigInt(1);
  BigInt x = Big(std::max(baseLen, modLen));
  BigInt x2 = x * x, complexity;
  // The three pieces meet at their borders: 4096 at x = 64 and 357376 at x = 1024.
  if (x <= BigInt(64)) complexity = x2;
  else if (x <= BigInt(1024)) complexity = x2 / BigInt(4) + BigInt(96) * x - BigInt(3072);
  else complexity = x2 / BigInt(16) + BigInt(480) * x - BigInt(199680);
  BigInt gas = complexity * adj / BigInt(20);
  // A price beyond 64 bits saturates instead of wrapping round to a cheap one.
  return gas.FitsUint64() ? gas.ToUint64() : UINT64_MAX;
}

// ModExpGas must be charged first, because the declared lengths set the size of the buffers here.
errors::Result<Bytes> ModExp(const Bytes& in) {
  uint64_t baseLen = WordAt(in, 0).SaturatedU64(), expLen = WordAt(in, 32).SaturatedU64(),
           modLen = WordAt(in, 64).SaturatedU64();
  // With both lengths zero the price is zero whatever the exponent length says, so this return has
  // to come before the exponent is allocated.
  if (baseLen == 0 && modLen == 0) return {Bytes{}, {}};
  Bytes base = Slice(in, 96, baseLen), exp = Slice(in, 96 + baseLen, expLen),
        mod = Slice(in, 96 + baseLen + expLen, modLen);
  using BN = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
  BN b(LibCrypto().BN_bin2bn(base.data(), static_cast<int>(base.size()), nullptr), LibCrypto().BN_free);
  BN e(LibCrypto().BN_bin2bn(exp.data(), static_cast<int>(exp.size()), nullptr), LibCrypto().BN_free);
  BN m(LibCrypto().BN_bin2bn(mod.data(), static_cast<int>(mod.size()), nullptr), LibCrypto().BN_free);
  BN r(LibCrypto().BN_new(), LibCrypto().BN_free);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> ctx(LibCrypto().BN_CTX_new(), LibCrypto().BN_CTX_free);
  Bytes out(modLen, 0);
  if (!b || !e || !m || !r || !ctx) return {Bytes{}, errors::Error::New("modexp: out of memory")};
  // BN_mod_exp fails on a zero modulus, and anything modulo 1 is 0, so both give modLen zero
  // bytes. A modulus of length 0 also ends here, with empty output.
  if (LibCrypto().BN_is_zero(m.get()) || LibCrypto().BN_is_one(m.get())) return {out, {}};
  if (LibCrypto().BN_mod_exp(r.get(), b.get(), e.get(), m.get(), ctx.get()) != 1)
    return {Bytes{}, errors::Error::New("modexp: arithmetic failed")};
  // The result is below the modulus, so it fits in modLen bytes and is padded with zeros on the
  // left.
  LibCrypto().BN_bn2binpad(r.get(), out.data(), static_cast<int>(out.size()));
  return {out, {}};
}

}  // namespace zyx::evm
