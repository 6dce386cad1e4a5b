/*
 * Encrypts and authenticates a message with XSalsa20 and Poly1305, and reverses that once the tag
 * has been checked. Setup turns nonce and key into a sub-key, a counter block and the first
 * key-stream block; sealing and opening each build their own, so nothing is kept between calls.
 * Sealing encrypts first and then tags the ciphertext, while opening checks the tag over the
 * ciphertext before it decrypts. The vector overloads size the buffer and hand over to the span
 * overloads.
 */
#include "libs/crypto/xsalsa20symmetric/secretbox.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <functional>

#include "libs/errors/errors.h"

namespace zyx::crypto::xsalsa20symmetric {

namespace {

// The ranges are half-open: [0, 34) and [34, 84) touch but share no byte, so the answer is false.
// std::less gives a defined order even for pointers into unrelated buffers, which the built-in <
// does not.
bool Overlap(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.empty() || b.empty()) return false;
  std::less<const uint8_t*> lt;
  return lt(a.data(), b.data() + b.size()) && lt(b.data(), a.data() + a.size());
}

// The sub-key, the counter block of the message stream and the first
// 64-byte key-stream block (Poly1305 key in its first 32 bytes).
struct Setup {
  std::array<uint8_t, kKeySize> subkey{};
  std::array<uint8_t, 16> counter{};
  std::array<uint8_t, 64> first{};

  Setup(std::span<const uint8_t, kNonceSize> nonce, std::span<const uint8_t, kKeySize> key) {
    HSalsa20(subkey, nonce.first<16>(), key, Sigma());
    // HSalsa20 has consumed nonce bytes 0..15; bytes 16..23 go to counter[0..7]. The block number
    // in counter[8..15] stays zero, which makes `first` block 0.
    std::copy(nonce.begin() + 16, nonce.end(), counter.begin());
    std::array<uint8_t, 64> zeros{};
    XORKeyStream(first, zeros, counter, subkey);
  }
  // Runs on the early return of a failed Open as well. Unlike a plain memset, sodium_memzero is
  // not dropped by the optimiser.
  ~Setup() {
    sodium_memzero(subkey.data(), subkey.size());
    sodium_memzero(first.data(), first.size());
  }

  std::span<const uint8_t, 32> PolyKey() const { return std::span<const uint8_t, 32>(first.data(), 32); }

  // Message bytes 0..31 take key-stream bytes 32..63 of the first block; the
  // rest take the stream from block counter 1.
  void Crypt(std::span<uint8_t> out, std::span<const uint8_t> in) const {
    size_t head = std::min<size_t>(in.size(), 32);
    for (size_t i = 0; i < head; ++i) out[i] = in[i] ^ first[32 + i];
    if (in.size() > head) {
      std::array<uint8_t, 16> next = counter;
      // Byte 8 is the low byte of the block number, so the stream goes on right after `first`: of
      // a 33-byte message, the last byte is encrypted here.
      next[8] = 1;
      XORKeyStream(out.subspan(head), in.subspan(head), next, subkey);
    }
  }
};

[[noreturn]] void OverlapPanic() { throw errors::Panic("nacl: invalid buffer overlap"); }

}  // namespace

void Seal(std::span<uint8_t> out, std::span<const uint8_t> message, std::span<const uint8_t, kNonceSize> nonce,
          std::span<const uint8_t, kKeySize> key) {
  if (out.size() != message.size() + kTagSize) throw errors::Panic("nacl: output buffer has the wrong size");
  if (Overlap(out, message)) OverlapPanic();
  Setup s(nonce, key);
  auto ciphertext = out.subspan(kTagSize);
  s.Crypt(ciphertext, message);
  Poly1305Sum(out.first<kTagSize>(), ciphertext, s.PolyKey());
}

std::vector<uint8_t> Seal(std::span<const uint8_t> message, std::span<const uint8_t, kNonceSize> nonce,
                          std::span<const uint8_t, kKeySize> key) {
  std::vector<uint8_t> out(message.size() + kTagSize);
  Seal(out, message, nonce, key);
  return out;
}

bool Open(std::span<uint8_t> out, std::span<const uint8_t> box, std::span<const uint8_t, kNonceSize> nonce,
          std::span<const uint8_t, kKeySize> key) {
  if (box.size() < kTagSize) return false;
  if (out.size() != box.size() - kTagSize) throw errors::Panic("nacl: output buffer has the wrong size");
  if (Overlap(out, box)) OverlapPanic();
  Setup s(nonce, key);
  auto ciphertext = box.subspan(kTagSize);
  if (!Poly1305Verify(box.first<kTagSize>(), ciphertext, s.PolyKey())) return false;
  s.Crypt(out, ciphertext);
  return true;
}

std::optional<std::vector<uint8_t>> Open(std::span<const uint8_t> box, std::span<const uint8_t, kNonceSize> nonce,
                                         std::span<const uint8_t, kKeySize> key) {
  if (box.size() < kTagSize) return std::nullopt;
  std::vector<uint8_t> out(box.size() - kTagSize);
  if (!Open(out, box, nonce, key)) return std::nullopt;
  return out;
}

}  // namespace zyx::crypto::xsalsa20symmetric
