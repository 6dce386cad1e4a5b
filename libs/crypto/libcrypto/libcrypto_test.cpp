#include "libs/crypto/libcrypto/libcrypto.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace zyx::crypto::libcrypto {
namespace {

// The run-time bound digests against libsodium's own SHA-256 and SHA-512
// (which amino's name prefixes use at start-up) and OpenSSL linked directly:
// 300 seeded inputs of every length from 0 to 299 bytes, well under a
// second.
TEST(LibCrypto, BoundDigestsMatchLibsodiumAndTheLinkedLibrary) {
  ASSERT_EQ(LibCryptoError(), "");
  const LibCryptoApi& c = LibCrypto();
  std::mt19937 rng(96);
  for (size_t len = 0; len < 300; ++len) {
    std::vector<uint8_t> in(len);
    for (auto& b : in) b = static_cast<uint8_t>(rng());
    SCOPED_TRACE("length " + std::to_string(len) + ", seed 96");
    uint8_t bound[32], sodium[32], linked[32];
    SHA256_CTX ctx;
    ASSERT_EQ(c.SHA256_Init(&ctx), 1);
    ASSERT_EQ(c.SHA256_Update(&ctx, in.data(), in.size()), 1);
    ASSERT_EQ(c.SHA256_Final(bound, &ctx), 1);
    crypto_hash_sha256(sodium, in.data(), in.size());
    unsigned n = 0;
    ASSERT_EQ(EVP_Digest(in.data(), in.size(), linked, &n, EVP_sha256(), nullptr), 1);
    EXPECT_EQ(0, memcmp(bound, sodium, 32));
    EXPECT_EQ(0, memcmp(bound, linked, 32));
    uint8_t bound512[64], sodium512[64];
    c.SHA512(in.data(), in.size(), bound512);
    crypto_hash_sha512(sodium512, in.data(), in.size());
    EXPECT_EQ(0, memcmp(bound512, sodium512, 64));
  }
  // The bound table is the process's one copy of the library.
  EXPECT_EQ(c.EVP_sha256(), EVP_sha256());
}

}  // namespace
}  // namespace zyx::crypto::libcrypto
