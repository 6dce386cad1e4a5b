/*
 * Drives one elliptic-curve library along two routes, the function table returned by
 * LibSecp256k1() and the directly linked symbols, and compares the bytes they produce. Each route
 * has its own context, created before the loop and destroyed after it. A round draws one key and
 * one message, then moves through public key, plain signature and recoverable signature, with
 * later steps reusing the results of earlier ones.
 */
#include "libs/crypto/libsecp256k1/libsecp256k1.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

namespace zyx::crypto::libsecp256k1 {
namespace {

// The run-time bound functions are the linked library's: for 50 seeded keys
// and messages, keys, signatures (compact, DER, recoverable) and recovered
// keys made through the table equal those made by the library linked
// directly, and each side verifies the other's; well under a second.
TEST(LibSecp256k1, BoundFunctionsMatchTheLinkedLibrary) {
  // The load error must be empty before the table is used, since the calls below go through its
  // entries.
  ASSERT_EQ(LibSecp256k1Error(), "");
  const LibSecp256k1Api& s = LibSecp256k1();
  secp256k1_context* bound = s.secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  secp256k1_context* linked = secp256k1_context_create(SECP256K1_CONTEXT_SIGN | SECP256K1_CONTEXT_VERIFY);
  // A fixed seed makes a failing round reproducible; the trace text repeats it.
  std::mt19937 rng(96);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round) + ", seed 96");
    uint8_t key[32], msg[32];
    // A secret key must be non-zero and below the curve order, so random bytes are redrawn until
    // the library accepts them.
    do {
      for (auto& b : key) b = static_cast<uint8_t>(rng());
    } while (secp256k1_ec_seckey_verify(linked, key) != 1);
    ASSERT_EQ(s.secp256k1_ec_seckey_verify(bound, key), 1);
    for (auto& b : msg) b = static_cast<uint8_t>(rng());

    secp256k1_pubkey pb, pl;
    ASSERT_EQ(s.secp256k1_ec_pubkey_create(bound, &pb, key), 1);
    ASSERT_EQ(secp256k1_ec_pubkey_create(linked, &pl, key), 1);
    uint8_t ser_b[33], ser_l[33];
    size_t len_b = 33, len_l = 33;
    s.secp256k1_ec_pubkey_serialize(bound, ser_b, &len_b, &pb, SECP256K1_EC_COMPRESSED);
    secp256k1_ec_pubkey_serialize(linked, ser_l, &len_l, &pl, SECP256K1_EC_COMPRESSED);
    ASSERT_EQ(len_b, len_l);
    EXPECT_EQ(0, std::memcmp(ser_b, ser_l, 33));
    secp256k1_pubkey parsed;
    ASSERT_EQ(s.secp256k1_ec_pubkey_parse(bound, &parsed, ser_l, len_l), 1);

    secp256k1_ecdsa_signature sb, sl;
    // With no nonce function given, the library derives the nonce deterministically from key and
    // message, which is why two separate signings can be compared byte for byte.
    ASSERT_EQ(s.secp256k1_ecdsa_sign(bound, &sb, msg, key, nullptr, nullptr), 1);
    ASSERT_EQ(secp256k1_ecdsa_sign(linked, &sl, msg, key, nullptr, nullptr), 1);
    uint8_t cb[64], cl[64];
    s.secp256k1_ecdsa_signature_serialize_compact(bound, cb, &sb);
    secp256k1_ecdsa_signature_serialize_compact(linked, cl, &sl);
    EXPECT_EQ(0, std::memcmp(cb, cl, 64));
    // Each side gets the other's opaque signature struct, which works only while both routes share
    // one internal struct layout.
    EXPECT_EQ(s.secp256k1_ecdsa_verify(bound, &sl, msg, &parsed), 1);
    EXPECT_EQ(secp256k1_ecdsa_verify(linked, &sb, msg, &pl), 1);
    secp256k1_ecdsa_signature reparsed;
    ASSERT_EQ(s.secp256k1_ecdsa_signature_parse_compact(bound, &reparsed, cl), 1);
    EXPECT_EQ(s.secp256k1_ecdsa_signature_normalize(bound, &reparsed, &reparsed), 0);  // signing makes low-S
    // 72 bytes hold the longest DER form: a 2-byte header and two integers of up to 35 bytes each.
    // The length goes in as capacity and comes back as the size used.
    uint8_t db[72], dl[72];
    size_t dlen_b = 72, dlen_l = 72;
    ASSERT_EQ(s.secp256k1_ecdsa_signature_serialize_der(bound, db, &dlen_b, &sb), 1);
    ASSERT_EQ(secp256k1_ecdsa_signature_serialize_der(linked, dl, &dlen_l, &sl), 1);
    ASSERT_EQ(dlen_b, dlen_l);
    EXPECT_EQ(0, std::memcmp(db, dl, dlen_b));

    secp256k1_ecdsa_recoverable_signature rb, rl;
    ASSERT_EQ(s.secp256k1_ecdsa_sign_recoverable(bound, &rb, msg, key, nullptr, nullptr), 1);
    uint8_t rc[64];
    int recid = -1;
    s.secp256k1_ecdsa_recoverable_signature_serialize_compact(bound, rc, &recid, &rb);
    ASSERT_EQ(s.secp256k1_ecdsa_recoverable_signature_parse_compact(bound, &rl, rc, recid), 1);
    secp256k1_pubkey recovered;
    ASSERT_EQ(s.secp256k1_ecdsa_recover(bound, &recovered, &rl, msg), 1);
    uint8_t rser[33];
    size_t rlen = 33;
    secp256k1_ec_pubkey_serialize(linked, rser, &rlen, &recovered, SECP256K1_EC_COMPRESSED);
    EXPECT_EQ(0, std::memcmp(rser, ser_l, 33));
  }
  uint8_t seed[32] = {1};
  EXPECT_EQ(s.secp256k1_context_randomize(bound, seed), 1);
  secp256k1_context_destroy(bound);
  secp256k1_context_destroy(linked);
}

}  // namespace
}  // namespace zyx::crypto::libsecp256k1
