// RIPEMD-160 (160-bit digest, 64-byte blocks), the second hash of the
// secp256k1 address rule. Backed by OpenSSL.
//
//   auto d = ripemd160::New();
//   d.Write(data);
//   std::vector<uint8_t> digest = d.Sum({});   // the running state is kept
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace zyx::crypto::ripemd160 {

inline constexpr size_t Size = 20;
inline constexpr size_t BlockSize = 64;

class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest& other);
  Digest& operator=(const Digest& other);

  void Reset();
  // Takes any amount; never fails.
  void Write(std::span<const uint8_t> data);
  // Appends the digest of everything written so far to `in` and returns it;
  // further writes continue from the same state.
  std::vector<uint8_t> Sum(std::vector<uint8_t> in) const;

 private:
  struct State;
  std::unique_ptr<State> st_;
};

Digest New();

// The digest of `data` in one call.
std::array<uint8_t, Size> Sum160(std::span<const uint8_t> data);

// Makes sure OpenSSL serves RIPEMD-160 (loading its legacy provider where
// the default one lacks it); Panic when it cannot. Idempotent. Every digest
// makes the same check on its first use, so start-up need not (it would
// start OpenSSL in every process).
void CheckAvailable();

}  // namespace zyx::crypto::ripemd160
