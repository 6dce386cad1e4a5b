// The Blowfish block cipher (64-bit blocks, 16 rounds) with its plain and
// salted key schedules. bcrypt's expensive key setup is built on
// NewSaltedCipher and ExpandKey.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "libs/errors/errors.h"

namespace zyx::crypto::blowfish {

inline constexpr size_t kBlockSize = 8;
inline constexpr size_t kMaxKeySize = 56;

// Kind of every key size error; the returned errors wrap it and read
// "crypto/blowfish: invalid key size N".
ZYX_SENTINEL(ErrKeySize, "crypto/blowfish: invalid key size")
errors::Error KeySizeError(size_t size);

class Cipher {
 public:
  // The tables hold the initial values (pi) until a key schedule runs.
  Cipher();

  static constexpr size_t BlockSize() { return kBlockSize; }
  // One block from `src` to `dst` (may be the same bytes). Each 32-bit half
  // is read and written most significant byte first.
  void Encrypt(std::span<uint8_t, kBlockSize> dst, std::span<const uint8_t, kBlockSize> src) const;
  void Decrypt(std::span<uint8_t, kBlockSize> dst, std::span<const uint8_t, kBlockSize> src) const;

  // The two halves through the 16 rounds, as the key schedules use them.
  void EncryptHalves(uint32_t& l, uint32_t& r) const;

  uint32_t p[18];
  uint32_t s0[256], s1[256], s2[256], s3[256];
};

// A cipher keyed with 1 to kMaxKeySize bytes; any other length gives
// KeySizeError.
errors::Result<Cipher> NewCipher(std::span<const uint8_t> key);

// With an empty salt, NewCipher. Otherwise the key may have any length of at
// least one byte (an empty key gives KeySizeError(0)); the salted schedule
// mixes the salt words into every block it encrypts.
errors::Result<Cipher> NewSaltedCipher(std::span<const uint8_t> key, std::span<const uint8_t> salt);

// Runs the plain key schedule with `key` (at least one byte) on the cipher's
// current tables, without resetting them first.
void ExpandKey(std::span<const uint8_t> key, Cipher& c);

}  // namespace zyx::crypto::blowfish
