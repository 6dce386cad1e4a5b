// The primitives of the link handshake and frames: X25519 key agreement
// (refusing low-order points), HKDF-SHA-256 and ChaCha20-Poly1305 (IETF,
// 12-byte nonce; OpenSSL's, the faster of the two libraries here). Byte
// strings in, byte strings out; the libraries stay in the .cpp.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::vestragraph::p2p::conn {

inline constexpr size_t kAeadKeySize = 32;
inline constexpr size_t kAeadNonceSize = 12;
inline constexpr size_t kAeadSizeOverhead = 16;

using Key32 = std::array<uint8_t, 32>;

struct X25519KeyPair {
  Key32 pub{};
  Key32 priv{};
};

// A fresh pair from the system's random source (Panic "Could not generate
// ephemeral key-pair" when it fails).
X25519KeyPair GenX25519KeyPair();
// The public key of a private scalar.
Key32 X25519Base(const Key32& priv);
// The shared secret; an error for a low-order remote point (all-zero result).
errors::Result<Key32> X25519(const Key32& priv, const Key32& remotePub);

// RFC 5869 with SHA-256; an empty salt is no salt. Panic when the library
// fails.
std::vector<uint8_t> HKDFSHA256(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                std::span<const uint8_t> info, size_t length);

// ChaCha20-Poly1305 under one key. Seal writes plaintext.size() + 16 bytes
// to out; Open writes ciphertext.size() - 16 bytes and reports whether the
// tag matched (on a mismatch out holds zeros where the plaintext would
// be). In place (out.data() == input data) is allowed. One thread at a
// time: each direction of a connection has its own, under its own lock.
class Aead {
 public:
  explicit Aead(const Key32& key);
  ~Aead();
  Aead(const Aead&) = delete;
  Aead& operator=(const Aead&) = delete;

  void Seal(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce, std::span<const uint8_t> plaintext,
            std::span<const uint8_t> ad = {}) const;
  bool Open(std::span<uint8_t> out, std::span<const uint8_t, kAeadNonceSize> nonce, std::span<const uint8_t> ciphertext,
            std::span<const uint8_t> ad = {}) const;

 private:
  // The OpenSSL provider's own contexts, keyed once; each call sets only
  // the nonce.
  struct Contexts;
  std::unique_ptr<Contexts> ctx_;
};

}  // namespace zyx::vestragraph::p2p::conn
