/*
 * Wraps libsodium's HSalsa20, Salsa20 and Poly1305 functions behind spans whose fixed sizes check
 * key, nonce and tag lengths at compile time. Each wrapper initialises libsodium before calling
 * it.
 */
#include "libs/crypto/xsalsa20symmetric/salsa.h"

#include <sodium.h>

#include "libs/errors/errors.h"

namespace zyx::crypto::xsalsa20symmetric {

namespace {

void EnsureSodium() {
  // The result is kept in a static, so initialisation runs once, even with concurrent first calls,
  // and a failure makes later calls throw as well.
  static const int ok = sodium_init();
  if (ok < 0) throw errors::Panic("libsodium could not be initialised");
}

}  // namespace

std::span<const uint8_t, 16> Sigma() {
  static const uint8_t sigma[16] = {'e', 'x', 'p', 'a', 'n', 'd', ' ', '3', '2', '-', 'b', 'y', 't', 'e', ' ', 'k'};
  return std::span<const uint8_t, 16>(sigma, 16);
}

void HSalsa20(std::span<uint8_t, 32> out, std::span<const uint8_t, 16> in, std::span<const uint8_t, kKeySize> key,
              std::span<const uint8_t, 16> c) {
  EnsureSodium();
  crypto_core_hsalsa20(out.data(), in.data(), key.data(), c.data());
}

void XORKeyStream(std::span<uint8_t> out, std::span<const uint8_t> in, std::span<const uint8_t, 16> counter,
                  std::span<const uint8_t, kKeySize> key) {
  if (in.empty()) return;
  if (out.size() < in.size()) throw errors::Panic("salsa20: output smaller than input");
  EnsureSodium();
  uint64_t block = 0;
  // The first 8 bytes of counter are the nonce and the last 8 a little-endian block number.
  // Reading from byte 15 down to 8, the bytes 01 02 00 .. give block 0x0201 = 513.
  for (int i = 7; i >= 0; --i) block = block << 8 | counter[8 + size_t(i)];
  crypto_stream_salsa20_xor_ic(out.data(), in.data(), in.size(), counter.data(), block, key.data());
}

// A Poly1305 key must authenticate one message only, so the caller has to supply a new one each
// time.
void Poly1305Sum(std::span<uint8_t, kTagSize> tag, std::span<const uint8_t> msg, std::span<const uint8_t, 32> key) {
  EnsureSodium();
  crypto_onetimeauth_poly1305(tag.data(), msg.data(), msg.size(), key.data());
}

bool Poly1305Verify(std::span<const uint8_t, kTagSize> tag, std::span<const uint8_t> msg,
                    std::span<const uint8_t, 32> key) {
  EnsureSodium();
  return crypto_onetimeauth_poly1305_verify(tag.data(), msg.data(), msg.size(), key.data()) == 0;
}

}  // namespace zyx::crypto::xsalsa20symmetric
