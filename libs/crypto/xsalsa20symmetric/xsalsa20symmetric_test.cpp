/*
 * Checks the cipher from the bottom up: the Salsa20 and Poly1305 building blocks against known
 * vectors, the secretbox against a known answer and libsodium, and the envelope by round trips and
 * tampering. The shared hex constants form one NaCl vector, with kBox the sealed form of kMessage
 * under kKey and kNonce. Sizes are chosen around the places where the code changes path, namely 32
 * bytes of message and 40 bytes of envelope. Misuse by the caller is expected to panic, bad data
 * to return a failure.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <string>
#include <vector>

#include "libs/crypto/xsalsa20symmetric/salsa.h"
#include "libs/crypto/xsalsa20symmetric/secretbox.h"
#include "libs/crypto/xsalsa20symmetric/symmetric.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::crypto::xsalsa20symmetric {
namespace {

// Decodes hex into a fixed-size array, as the fixed-extent spans of the API need. A wrong length
// is reported but does not stop the test, so the copy is limited to the shorter of the two sizes
// and the remainder stays zero.
template <size_t N>
std::array<uint8_t, N> Arr(const std::string& h) {
  auto v = testsupport::FromHex(h);
  std::array<uint8_t, N> a{};
  EXPECT_EQ(v.size(), N);
  std::copy(v.begin(), v.begin() + std::min(N, v.size()), a.begin());
  return a;
}

// The NaCl secretbox known answer (crypto_secretbox_xsalsa20poly1305).
const std::string kKey = "1b27556473e985d462cd51197a9a46c76009549eac6474f206c4ee0844f68389";
const std::string kNonce = "69696ee955b62b73cd62bda875fc73d68219e0036b7a0b37";
const std::string kMessage =
    "be075fc53c81f2d5cf141316ebeb0c7b5228c52a4c62cbd44b66849b64244ffce5ecbaaf33bd751a1ac728d45e6c61296cdc3c01233561f41d"
    "b66cce314adb310e3be8250c46f06dceea3a7fa1348057e2f6556ad6b1318a024a838f21af1fde048977eb48f59ffd4924ca1c60902e52f0a0"
    "89bc76897040e082f937763848645e0705";
const std::string kBox =
    "f3ffc7703f9400e52a7dfb4b3d3305d98e993b9f48681273c29650ba32fc76ce48332ea7164d96a4476fb8c531a1186ac0dfc17c98dce87b4d"
    "a7f011ec48c97271d2c20f9b928fe2270d6fb863d51738b48eeee314a7cc8ab932164548e526ae90224368517acfeabd6bb3732bc0e9da9983"
    "2b61ca01b6de56244a9e88d5f9b37973f622a43d14a6599b1f654cb45a74e355a5";

TEST(Secretbox, NaclKnownAnswer) {
  auto key = Arr<32>(kKey);
  auto nonce = Arr<24>(kNonce);
  auto msg = testsupport::FromHex(kMessage);
  auto box = Seal(msg, nonce, key);
  // Comparing the whole box pins the layout too: the 16 tag bytes come first, then the ciphertext.
  EXPECT_EQ(box, testsupport::FromHex(kBox));
  auto back = Open(box, nonce, key);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, msg);
}

TEST(Secretbox, AgreesWithLibsodiumAcrossBlockBoundaries) {
  // 32 bytes fit the first key-stream block; 33 take a byte from block 1.
  auto key = Arr<32>(kKey);
  auto nonce = Arr<24>(kNonce);
  for (size_t n : {0, 1, 31, 32, 33, 63, 64, 65, 96, 97, 200}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> msg(n);
    // 13 is odd, so the pattern modulo 256 repeats no value within 200 bytes; a shifted or swapped
    // stretch of the message would change the result.
    for (size_t i = 0; i < n; ++i) msg[i] = uint8_t(i * 13 + 1);
    std::vector<uint8_t> want(n + crypto_secretbox_MACBYTES);
    // sodium_init returns 1 when the library is already initialised, so repeating it in the loop
    // is harmless; a negative result means failure.
    ASSERT_EQ(sodium_init() < 0, false);
    crypto_secretbox_easy(want.data(), msg.data(), msg.size(), nonce.data(), key.data());
    EXPECT_EQ(Seal(msg, nonce, key), want);
  }
}

TEST(Secretbox, OpenWritesNothingUnlessTheTagVerifies) {
  auto key = Arr<32>(kKey);
  auto nonce = Arr<24>(kNonce);
  auto box = testsupport::FromHex(kBox);
  // Changes one bit in the last ciphertext byte and leaves the tag as it was.
  box[box.size() - 1] ^= 1;
  // The 0xEE filling shows up any write: decrypting before the check would replace it with
  // plaintext.
  std::vector<uint8_t> out(box.size() - kTagSize, 0xEE);
  EXPECT_FALSE(Open(out, box, nonce, key));
  EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0xEE));
  // Shorter than a tag.
  std::vector<uint8_t> tiny(15, 0);
  // The vector overload must test the length before it subtracts the tag size, since 15 - 16 would
  // wrap round to a huge size.
  EXPECT_FALSE(Open(tiny, nonce, key));
}

TEST(Secretbox, OverlapIsFatal) {
  // The output sizes below all match message size + 16. The size check comes first in Seal, so a
  // mismatch would panic with another message and hide the overlap check.
  auto key = Arr<32>(kKey);
  auto nonce = Arr<24>(kNonce);
  std::vector<uint8_t> buf(100, 1);
  // In place, and shifted by one byte.
  EXPECT_THROW(
      Seal(std::span<uint8_t>(buf).first(66), std::span<const uint8_t>(buf).first(50), nonce, key), errors::Panic);
  // Output covers bytes 34..84 and the message bytes 0..34, so they share just byte 34.
  EXPECT_THROW(Seal(std::span<uint8_t>(buf).subspan(34, 51), std::span<const uint8_t>(buf).first(35), nonce, key),
               errors::Panic);
  try {
    Seal(std::span<uint8_t>(buf).first(66), std::span<const uint8_t>(buf).first(50), nonce, key);
  } catch (const errors::Panic& p) {
    EXPECT_STREQ(p.what(), "nacl: invalid buffer overlap");
  }
  // Adjacent regions do not overlap.
  auto msg = std::vector<uint8_t>(buf.begin(), buf.begin() + 34);
  // The message ends at byte 33 and the output starts at byte 34.
  EXPECT_NO_THROW(Seal(std::span<uint8_t>(buf).subspan(34, 50), std::span<const uint8_t>(buf).first(34), nonce, key));
  auto box = std::vector<uint8_t>(buf.begin() + 34, buf.begin() + 84);
  EXPECT_EQ(box, Seal(msg, nonce, key));
  // Open into the box itself.
  std::copy(box.begin(), box.end(), buf.begin());
  // The output would lie exactly over the ciphertext, bytes 16..49 of the 50-byte box. The box is
  // genuine, so the panic comes from the overlap and not from the tag.
  EXPECT_THROW(Open(std::span<uint8_t>(buf).subspan(16, 34), std::span<const uint8_t>(buf).first(50), nonce, key),
               errors::Panic);
}

TEST(Salsa, BuildingBlockVectors) {
  // HSalsa20: the NaCl sub-key of the all-zero input under a shared key.
  std::array<uint8_t, 32> sub{};
  std::array<uint8_t, 16> zero16{};
  HSalsa20(sub, zero16, Arr<32>("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"), Sigma());
  // The sub-key derived here is the key of the secretbox vector above, which ties the two vectors
  // together.
  EXPECT_EQ(sub, Arr<32>(kKey));

  // Poly1305, RFC 8439 section 2.5.2.
  auto pkey = Arr<32>("85d6be7857556d337f4452fe42d506a80103808afb0db2fd4abff6af4149f51b");
  std::string text = "Cryptographic Forum Research Group";
  std::span<const uint8_t> msg(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::array<uint8_t, 16> tag{};
  Poly1305Sum(tag, msg, pkey);
  EXPECT_EQ(tag, Arr<16>("a8061dc1305136c6c22b8baf0c0127a9"));
  EXPECT_TRUE(Poly1305Verify(tag, msg, pkey));
  tag[0] ^= 0x80;
  EXPECT_FALSE(Poly1305Verify(tag, msg, pkey));

  // Salsa20/20, 256-bit key 80 00 .. 00, zero nonce: the first 64 stream bytes.
  std::array<uint8_t, 32> skey{};
  skey[0] = 0x80;
  std::array<uint8_t, 16> counter{};
  // XOR with zeros yields the bare key stream; 128 bytes are blocks 0 and 1.
  std::vector<uint8_t> zeros(128, 0), stream(128);
  XORKeyStream(stream, zeros, counter, skey);
  EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 64),
            testsupport::FromHex(
                "e3be8fdd8beca2e3ea8ef9475b29a6e7003951e1097a5c38d23b7a5fad9f6844b22c97559e2723c7cbbd3fe4fc8d9a07446"
                "52a83e72a9c461876af4d7ef1a117"));
  // Counting from block 1 continues the same stream; the caller's block stays.
  counter[8] = 1;
  std::vector<uint8_t> second(64);
  XORKeyStream(second, std::span<const uint8_t>(zeros).first(64), counter, skey);
  EXPECT_EQ(second, std::vector<uint8_t>(stream.begin() + 64, stream.end()));
  EXPECT_EQ(counter[8], 1);
  // Empty input does nothing.
  std::vector<uint8_t> none;
  // The call passes if it returns normally; there is no output to compare.
  XORKeyStream(none, none, counter, skey);
}

TEST(Symmetric, EnvelopeSizesAndRoundTrips) {
  std::vector<uint8_t> secret(32, 0x42);
  for (size_t n : {0, 1, 32, 33, 1000}) {
    SCOPED_TRACE(n);
    std::vector<uint8_t> plain(n, 0x17);
    auto env = EncryptSymmetric(plain, secret);
    EXPECT_EQ(env.size(), n + 40);
    auto back = DecryptSymmetric(env, secret);
    ASSERT_FALSE(back.err) << back.err;
    EXPECT_EQ(back.value, plain);
  }
  // Fresh nonce each time.
  std::vector<uint8_t> plain = {1, 2, 3};
  // A repeated 24-byte random nonce is too unlikely to matter, so equal envelopes would mean that
  // the nonce is not renewed.
  EXPECT_NE(EncryptSymmetric(plain, secret), EncryptSymmetric(plain, secret));
}

TEST(Symmetric, Failures) {
  std::vector<uint8_t> secret(32, 0x42), other(32, 0x43);
  // 24 bytes hold a nonce but no tag, and 39 is one byte short of the smallest envelope.
  for (size_t n : {0, 1, 24, 39}) {
    std::vector<uint8_t> env(n, 0);
    EXPECT_TRUE(DecryptSymmetric(env, secret).err.Is(ErrCiphertextTooShort()));
  }
  // 40 bytes with a bad tag are a decryption failure, not a short text.
  auto empty_env = EncryptSymmetric({}, secret);
  // Byte 30 lies in the tag, which takes bytes 24..39.
  empty_env[30] ^= 1;
  EXPECT_TRUE(DecryptSymmetric(empty_env, secret).err.Is(ErrCiphertextDecryption()));

  std::vector<uint8_t> plain(5, 9);
  auto env = EncryptSymmetric(plain, secret);
  auto wrong = DecryptSymmetric(env, other);
  EXPECT_TRUE(wrong.err.Is(ErrCiphertextDecryption()));
  EXPECT_EQ(wrong.err.Text(), "ciphertext decryption failed");
  // A failure must not hand out partly decrypted bytes.
  EXPECT_TRUE(wrong.value.empty());
  // Every single-bit change of nonce, tag or ciphertext fails.
  for (size_t byte = 0; byte < env.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      auto t = env;
      t[byte] ^= uint8_t(1 << bit);
      auto r = DecryptSymmetric(t, secret);
      ASSERT_TRUE(r.err.Is(ErrCiphertextDecryption())) << byte << ":" << bit;
      ASSERT_TRUE(r.value.empty());
    }
  }
}

TEST(Symmetric, SecretLengthIsFatal) {
  // An envelope of 41 bytes is long enough to decrypt, so its length gives no reason to fail.
  std::vector<uint8_t> plain(3, 1), env(41, 0);
  for (size_t n : {0, 31, 33}) {
    std::vector<uint8_t> secret(n, 1);
    try {
      EncryptSymmetric(plain, secret);
      // Without this line a call that does not panic would pass unnoticed, because the check sits
      // in the catch block.
      ADD_FAILURE() << "no panic for " << n;
    } catch (const errors::Panic& p) {
      EXPECT_EQ(p.Message(), "Secret must be 32 bytes long, got len " + std::to_string(n));
    }
    EXPECT_THROW((void)DecryptSymmetric(env, secret), errors::Panic);
  }
}

}  // namespace
}  // namespace zyx::crypto::xsalsa20symmetric
