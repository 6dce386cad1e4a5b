/*
 * Runs Blowfish on 8-byte blocks and derives its tables from a key. A cipher starts from the
 * constant tables; a key schedule XORs the key into `p`, then keeps encrypting a running pair of
 * halves and overwrites `p` and the four s tables with the results. NewCipher checks the key
 * length before ExpandKey, while NewSaltedCipher has its own loop that also mixes in salt. Encrypt
 * and Decrypt only read the tables.
 */
#include "libs/crypto/blowfish/blowfish.h"

#include <algorithm>
#include <initializer_list>
#include <string>

#include "libs/crypto/blowfish/tables.h"

namespace zyx::crypto::blowfish {

namespace {

uint32_t Load32(const uint8_t* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

void Store32(uint8_t* b, uint32_t v) {
  b[0] = uint8_t(v >> 24);
  b[1] = uint8_t(v >> 16);
  b[2] = uint8_t(v >> 8);
  b[3] = uint8_t(v);
}

// The next 32-bit big-endian word of `b`, wrapping around to its start.
uint32_t NextWord(std::span<const uint8_t> b, size_t& pos) {
  uint32_t w = 0;
  for (int i = 0; i < 4; ++i) {
    // The wrap is tested before each read, so `b` must not be empty. Bytes AA BB CC give AABBCCAA,
    // then BBCCAABB.
    if (pos >= b.size()) pos = 0;
    w = w << 8 | b[pos++];
  }
  return w;
}

void XorKeyIntoP(std::span<const uint8_t> key, Cipher& c) {
  size_t pos = 0;
  for (uint32_t& w : c.p) w ^= NextWord(key, pos);
}

}  // namespace

errors::Error KeySizeError(size_t size) {
  return errors::Wrap(ErrKeySize(), "crypto/blowfish: invalid key size " + std::to_string(size));
}

Cipher::Cipher() {
  std::copy(std::begin(internal::kInitP), std::end(internal::kInitP), p);
  std::copy(std::begin(internal::kInitS0), std::end(internal::kInitS0), s0);
  std::copy(std::begin(internal::kInitS1), std::end(internal::kInitS1), s1);
  std::copy(std::begin(internal::kInitS2), std::end(internal::kInitS2), s2);
  std::copy(std::begin(internal::kInitS3), std::end(internal::kInitS3), s3);
}

#define ZYX_BF_F(x) (((s0[(x) >> 24] + s1[((x) >> 16) & 0xff]) ^ s2[((x) >> 8) & 0xff]) + s3[(x) & 0xff])

void Cipher::EncryptHalves(uint32_t& l, uint32_t& r) const {
  uint32_t xl = l ^ p[0];
  uint32_t xr = r;
  for (int i = 1; i <= 16; i += 2) {
    xr ^= ZYX_BF_F(xl) ^ p[i];
    xl ^= ZYX_BF_F(xr) ^ p[i + 1];
  }
  xr ^= p[17];
  // The halves come out crossed, so Decrypt can run the same steps with `p` taken from 17 down to
  // 0.
  l = xr;
  r = xl;
}

void Cipher::Encrypt(std::span<uint8_t, kBlockSize> dst, std::span<const uint8_t, kBlockSize> src) const {
  uint32_t l = Load32(src.data());
  uint32_t r = Load32(src.data() + 4);
  EncryptHalves(l, r);
  Store32(dst.data(), l);
  Store32(dst.data() + 4, r);
}

void Cipher::Decrypt(std::span<uint8_t, kBlockSize> dst, std::span<const uint8_t, kBlockSize> src) const {
  uint32_t xl = Load32(src.data()) ^ p[17];
  uint32_t xr = Load32(src.data() + 4);
  for (int i = 16; i >= 1; i -= 2) {
    xr ^= ZYX_BF_F(xl) ^ p[i];
    xl ^= ZYX_BF_F(xr) ^ p[i - 1];
  }
  xr ^= p[0];
  Store32(dst.data(), xr);
  Store32(dst.data() + 4, xl);
}

#undef ZYX_BF_F

void ExpandKey(std::span<const uint8_t> key, Cipher& c) {
  // Only the package's own callers reach this with a key; an empty one is a
  // programming error.
  if (key.empty()) throw errors::Panic(KeySizeError(0));
  XorKeyIntoP(key, c);
  // The pair is not reset between tables: each output is the next input, and its words already
  // count in the following encryption. That makes 9 + 4 * 128 = 521 chained encryptions, so the
  // table order matters.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    c.EncryptHalves(l, r);
    c.p[i] = l;
    c.p[i + 1] = r;
  }
  for (uint32_t* s : {c.s0, c.s1, c.s2, c.s3}) {
    for (int i = 0; i < 256; i += 2) {
      c.EncryptHalves(l, r);
      s[i] = l;
      s[i + 1] = r;
    }
  }
}

errors::Result<Cipher> NewCipher(std::span<const uint8_t> key) {
  if (key.empty() || key.size() > kMaxKeySize) return KeySizeError(key.size());
  Cipher c;
  ExpandKey(key, c);
  return c;
}

errors::Result<Cipher> NewSaltedCipher(std::span<const uint8_t> key, std::span<const uint8_t> salt) {
  if (salt.empty()) return NewCipher(key);
  if (key.empty()) return KeySizeError(0);
  Cipher c;
  XorKeyIntoP(key, c);
  size_t pos = 0;
  uint32_t l = 0, r = 0;
  // `pos`, `l` and `r` carry over from one table to the next. With a 16-byte salt, `p` uses 9 * 8
  // = 72 salt bytes, so `s0` starts at salt byte 8.
  auto fill = [&](uint32_t* words, int n) {
    for (int i = 0; i < n; i += 2) {
      l ^= NextWord(salt, pos);
      r ^= NextWord(salt, pos);
      c.EncryptHalves(l, r);
      words[i] = l;
      words[i + 1] = r;
    }
  };
  fill(c.p, 18);
  fill(c.s0, 256);
  fill(c.s1, 256);
  fill(c.s2, 256);
  fill(c.s3, 256);
  return c;
}

}  // namespace zyx::crypto::blowfish
