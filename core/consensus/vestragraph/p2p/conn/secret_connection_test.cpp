/*
 * Checks the encrypted link from the bottom up: first the primitives against published vectors and
 * libsodium, then key derivation and nonce counting, then whole connections over socket pairs and
 * loopback TCP. A handshake blocks until the far end answers, so where a test drives one end by
 * hand the other runs in a future. ManualPeer plays a far end step by step and keeps the frame
 * keys and a counter for each direction. Its Run must come before SealFrame or OpenFrame, because
 * it sets those keys and spends counter 0 both ways. Stream wrappers placed under a connection
 * count its system calls or break it after a set number of bytes.
 */
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <future>
#include <thread>

#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "core/consensus/vestragraph/p2p/conn/primitives.h"
#include "core/consensus/vestragraph/p2p/conn/testutil_test.h"
#include "libs/amino/amino.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/crypto/sr25519/transcript.h"
#include "libs/encoding/hex.h"

namespace zyx::vestragraph::p2p::conn {
namespace {

using testutil::CountingConn;
using testutil::Handshake;
using testutil::LoopbackPair;
using testutil::NewEd25519;
using testutil::SecretPair;
using testutil::SocketPairOrDie;

// The decode error is not looked at, so h must be valid hex.
std::vector<uint8_t> Unhex(std::string_view h) { return encoding::HexDecode(h).value; }
std::string Hex(std::span<const uint8_t> b) { return encoding::HexEncode(b); }
// Takes at most 64 hex digits, since the copy is bounded by the input and not by the key; a
// shorter string leaves the remaining key bytes zero.
Key32 Key(std::string_view h) {
  Key32 k{};
  auto b = Unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}
// A view without a copy: the characters behind s must outlive every use of the span, which matters
// where a write runs in another thread.
std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// ---- known answers of the primitives ----

TEST(PrimitivesTest, X25519Rfc7748) {
  // Section 5.2, first vector.
  auto out = X25519(Key("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4"),
                    Key("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c"));
  // The scalar is deliberately not in clamped form: X25519 must turn its first byte 0xa5 into 0xa0
  // and its last byte 0xc4 into 0x44 before multiplying. An implementation that skips clamping
  // misses the expected result.
  ASSERT_FALSE(out.err);
  EXPECT_EQ(Hex(out.value), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Section 6.1: both ends reach the same secret.
  const Key32 alice = Key("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Key32 bob = Key("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  EXPECT_EQ(Hex(X25519Base(alice)), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  // Bob's public key is not compared on its own. A wrong one would show up here, because the
  // result would no longer match the published secret.
  EXPECT_EQ(
      Hex(X25519(alice, X25519Base(bob)).value), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  EXPECT_EQ(
      Hex(X25519(bob, X25519Base(alice)).value), "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
}

// Clamping makes the scalar a multiple of 8, and the order of each such point divides 8, so the
// product is zero whatever the private key. That is why a freshly generated key serves here, and
// why a secret from such a point would not depend on the key at all.
TEST(PrimitivesTest, X25519RefusesLowOrderPoints) {
  const Key32 priv = GenX25519KeyPair().priv;
  for (const char* point : {"0000000000000000000000000000000000000000000000000000000000000000",
                            "0100000000000000000000000000000000000000000000000000000000000000",
                            "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"}) {
    EXPECT_TRUE(X25519(priv, Key(point)).err) << point;
  }
}

TEST(PrimitivesTest, HKDFRfc5869) {
  // Test case 1 (salt and info), test case 3 (neither).
  const auto ikm = Unhex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  // 42 bytes is more than one SHA-256 block of output, so the expansion has to chain: 32 bytes
  // from the first round and 10 from the second.
  EXPECT_EQ(Hex(HKDFSHA256(ikm, Unhex("000102030405060708090a0b0c"), Unhex("f0f1f2f3f4f5f6f7f8f9"), 42)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
  // With no salt HKDF uses a block of zeros in its place. The link's key derivation runs in this
  // form too, without a salt but with an info string.
  EXPECT_EQ(Hex(HKDFSHA256(ikm, {}, {}, 42)),
            "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8");
}

TEST(PrimitivesTest, ChaCha20Poly1305Rfc8439) {
  // Section 2.8.2.
  const Key32 key = Key("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  const auto nonceBytes = Unhex("070000004041424344454647");
  std::array<uint8_t, kAeadNonceSize> nonce{};
  std::copy(nonceBytes.begin(), nonceBytes.end(), nonce.begin());
  const std::string_view text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  const auto ad = Unhex("50515253c0c1c2c3c4c5c6c7");
  Aead aead(key);
  // Seal writes the ciphertext followed by the 16-byte tag into one buffer, so the 114 text bytes
  // need 130. The last 16 bytes checked below are the tag, the first 16 are ciphertext.
  std::vector<uint8_t> sealed(text.size() + kAeadSizeOverhead);
  aead.Seal(sealed, nonce, Bytes(text), ad);
  EXPECT_EQ(Hex(std::span(sealed).last(16)), "1ae10b594f09e26a7e902ecbd0600691");
  EXPECT_EQ(Hex(std::span(sealed).first(16)), "d31a8d34648e60db7b86afbc53ef7ec2");
  std::vector<uint8_t> opened(text.size());
  ASSERT_TRUE(aead.Open(opened, nonce, sealed, ad));
  EXPECT_EQ(std::string(opened.begin(), opened.end()), text);
  // The flip is in the ciphertext and leaves the tag alone; Open must still refuse, since the tag
  // covers the ciphertext and the associated data.
  sealed[3] ^= 0x01;
  EXPECT_FALSE(aead.Open(opened, nonce, sealed, ad));
}

// libsodium's ChaCha20-Poly1305, which sealed the frames before, is the
// oracle: on seeded random keys, nonces, data and lengths (the frame's own
// among them) both seal the same bytes, open each other's, in place too,
// and both refuse a flipped bit. A fixed number of cases (a few
// milliseconds).
TEST(PrimitivesTest, AeadMatchesLibsodium) {
  // sodium_init gives 0 on the first call, 1 when the library is already set up and -1 on failure,
  // so anything from 0 up is good.
  ASSERT_GE(sodium_init(), 0);
  // The seed is fixed, so a failing round comes back identically on the next run.
  std::mt19937_64 rng(0xae4d);
  auto fill = [&](std::span<uint8_t> b) {
    for (uint8_t& x : b) x = static_cast<uint8_t>(rng());
  };
  // The lengths sit on and around the 16-byte Poly1305 block and the 64-byte ChaCha20 block, where
  // padding and partial-block code changes path. 1028 is the plaintext of one frame. In 200 rounds
  // each length comes up at least 18 times.
  const size_t lengths[] = {0, 1, 15, 16, 17, 63, 64, 65, 255, 1028, 4097};
  for (int round = 0; round < 200; ++round) {
    const size_t len = lengths[round % std::size(lengths)];
    Key32 key;
    std::array<uint8_t, kAeadNonceSize> nonce;
    fill(key);
    fill(nonce);
    // Every third round has no associated data, as with the link's frames; the others draw 0 to 39
    // bytes. As 3 and 11 share no factor, each length meets both kinds.
    std::vector<uint8_t> text(len), ad(round % 3 == 0 ? 0 : rng() % 40);
    fill(text);
    fill(ad);
    SCOPED_TRACE(::testing::Message() << "round " << round << " length " << len << " ad " << ad.size());
    Aead aead(key);
    std::vector<uint8_t> ours(len + kAeadSizeOverhead), theirs(len + kAeadSizeOverhead);
    aead.Seal(ours, nonce, text, ad);
    unsigned long long clen = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(
        theirs.data(), &clen, text.data(), text.size(), ad.data(), ad.size(), nullptr, nonce.data(), key.data());
    ASSERT_EQ(Hex(ours), Hex(theirs));
    // Opened in place, as the connection opens its frames.
    std::vector<uint8_t> inPlace = theirs;
    // The output is the front of the very buffer being opened, so Open has to authenticate the
    // ciphertext before overwriting it with plaintext.
    ASSERT_TRUE(aead.Open(std::span(inPlace).first(len), nonce, inPlace, ad));
    EXPECT_EQ(Hex(std::span(inPlace).first(len)), Hex(text));
    // A flipped bit anywhere (text or tag): both refuse, and ours leaves no
    // plaintext behind.
    std::vector<uint8_t> bad = theirs;
    // The buffer holds at least the 16 tag bytes, so the modulo never divides by zero; at length 0
    // the flip always lands in the tag. The mask has exactly one bit set, so the byte always
    // changes.
    bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
    // Filled with 0xEE so that the zeros counted after the refusal can only have been written by
    // Open. A buffer that started as zeros would pass even if Open had left it untouched.
    std::vector<uint8_t> out(len, 0xEE);
    EXPECT_FALSE(aead.Open(out, nonce, bad, ad));
    EXPECT_EQ(std::count(out.begin(), out.end(), 0), static_cast<std::ptrdiff_t>(len));
    unsigned long long mlen = 0;
    // One byte more than needed, so that data() points at real storage even when len is 0.
    std::vector<uint8_t> sodiumOut(len + 1);
    EXPECT_NE(crypto_aead_chacha20poly1305_ietf_decrypt(sodiumOut.data(), &mlen, nullptr, bad.data(), bad.size(),
                                                        ad.data(), ad.size(), nonce.data(), key.data()),
              0);
    // The same Aead goes on sealing correctly after a refusal.
    aead.Seal(ours, nonce, text, ad);
    EXPECT_EQ(Hex(ours), Hex(theirs));
  }
}

// The labels are protocol constants: a change here splits the network.
TEST(SecretConnectionTest, HandshakeLabelsAreFixed) {
  EXPECT_EQ(kHandshakeLabels.transcript, "CORVANE_SECRET_CONNECTION_TRANSCRIPT_HASH_V1");
  EXPECT_EQ(kHandshakeLabels.lowerEphKey, "CORVANE_LINK_LOWER_EPH_KEY");
  EXPECT_EQ(kHandshakeLabels.upperEphKey, "CORVANE_LINK_UPPER_EPH_KEY");
  EXPECT_EQ(kHandshakeLabels.dhSecret, "CV_DH_KEY");
  EXPECT_EQ(kHandshakeLabels.challenge, "CORVANE_LINK_AUTH_MAC");
  EXPECT_EQ(kHandshakeLabels.hkdfInfo, "CORVANE_SECRET_CONNECTION_KEY_AND_CHALLENGE_DERIVE");
  EXPECT_EQ(kHandshakeLabels.transcript.size(), 44u);
  EXPECT_EQ(kHandshakeLabels.lowerEphKey.size(), 26u);
  EXPECT_EQ(kHandshakeLabels.upperEphKey.size(), 26u);
  EXPECT_EQ(kHandshakeLabels.dhSecret.size(), 9u);
  EXPECT_EQ(kHandshakeLabels.challenge.size(), 21u);
  EXPECT_EQ(kHandshakeLabels.hkdfInfo.size(), 50u);
}

TEST(SecretConnectionTest, DeriveSecretsSplitsByOrder) {
  const Key32 dh = Key("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
  // HKDF output is a stream: its first 64 bytes are the same however many are asked for. The 96
  // requested here therefore give the same key bytes as any other length of at least 64.
  const auto out = HKDFSHA256(dh, {}, Bytes(kHandshakeLabels.hkdfInfo), 96);
  const Secrets lower = deriveSecrets(dh, true);
  const Secrets upper = deriveSecrets(dh, false);
  EXPECT_TRUE(std::equal(lower.recv.begin(), lower.recv.end(), out.begin()));
  EXPECT_TRUE(std::equal(lower.send.begin(), lower.send.end(), out.begin() + 32));
  // The upper end is checked only by symmetry: what one end sends with, the other must receive
  // with. If both took the halves in the same order, neither could open the other's frames.
  EXPECT_EQ(lower.send, upper.recv);
  EXPECT_EQ(lower.recv, upper.send);

  const Key32 a = Key("01" + std::string(62, '0'));
  const Key32 b = Key("02" + std::string(62, '0'));
  // Both argument orders give the same pair. Each end passes its own key and the remote one, and
  // both must feed the transcript in one agreed order.
  EXPECT_EQ(sort32(a, b), std::make_pair(a, b));
  EXPECT_EQ(sort32(b, a), std::make_pair(a, b));
}

TEST(SecretConnectionTest, NonceCounterAndItsEnd) {
  std::array<uint8_t, kAeadNonceSize> n{};
  incrNonce(n);
  EXPECT_EQ(Hex(n), "000000000100000000000000");
  // The carry case: 0xff in byte 4 becomes 0 and byte 5 becomes 1, which is 255 + 1 = 256 in
  // little-endian order. Bytes 0 to 3 lie outside the counter and stay 0.
  n = {0, 0, 0, 0, 0xff, 0, 0, 0, 0, 0, 0, 0};
  incrNonce(n);
  EXPECT_EQ(Hex(n), "000000000001000000000000");
  // The counter is at 2^64 - 1. Wrapping to 0 would use a nonce twice under the same key, which
  // breaks ChaCha20-Poly1305, so the increment throws instead.
  n = {0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  try {
    incrNonce(n);
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "can't increase nonce without overflow");
  }
}

// ---- the handshake between two real ends ----

void ExpectLink(const SecretConnectionPtr& a, const SecretConnectionPtr& b) {
  // 3000 bytes take three frames (1024 + 1024 + 952). The write runs in its own thread so that it
  // never depends on the stream buffering the whole message, and the loop is needed because a Read
  // may return less than was sent.
  const std::string msg(3000, 'x');
  auto w = std::async(std::launch::async, [&] { return a->Write(Bytes(msg)); });
  std::string got;
  std::vector<uint8_t> buf(4096);
  while (got.size() < msg.size()) {
    auto r = b->Read(buf);
    ASSERT_FALSE(r.err) << r.err.Text();
    got.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value));
  }
  EXPECT_EQ(w.get().value, msg.size());
  EXPECT_EQ(got, msg);
}

TEST(SecretConnectionTest, HandshakeBothWays) {
  // Socket pairs and TCP streams both carry the protocol, but only the TCP round has addresses
  // worth comparing.
  for (const bool tcp : {false, true}) {
    auto [rawA, rawB] = tcp ? LoopbackPair() : SocketPairOrDie();
    const auto ka = NewEd25519();
    const auto kb = NewEd25519();
    auto [ra, rb] = Handshake(rawA, rawB, ka, kb);
    ASSERT_FALSE(ra.err) << ra.err.Text();
    ASSERT_FALSE(rb.err) << rb.err.Text();
    // Each end must come out with the other's key, not its own; comparing both ends catches a
    // mix-up of local and remote.
    EXPECT_TRUE(ra.value->RemotePubKey()->Equals(*kb->PubKey()));
    EXPECT_TRUE(rb.value->RemotePubKey()->Equals(*ka->PubKey()));
    // Run in both directions because each has its own key and counter, so one can work while the
    // other is broken.
    ExpectLink(ra.value, rb.value);
    ExpectLink(rb.value, ra.value);
    if (tcp) {
      EXPECT_EQ(ra.value->RemoteAddr().String(), rb.value->LocalAddr().String());
    }
  }
}

// The far end done by hand from the protocol's steps: it sees the raw
// bytes and seals what it likes.
class ManualPeer {
 public:
  explicit ManualPeer(NetConnPtr raw) : raw_(std::move(raw)), key_(NewEd25519()) {}

  // Runs the far end's handshake against MakeSecretConnection on `other`.
  errors::Result<SecretConnectionPtr> Run(const NetConnPtr& other, const crypto::PrivKeyPtr& otherKey) {
    // The references captured here stay valid because Run waits for the future before it returns.
    auto sut = std::async(std::launch::async, [&] { return MakeSecretConnection(other, otherKey); });
    const X25519KeyPair eph = GenX25519KeyPair();
    // 0x21 is the length of what follows, 33 bytes: the byte 0x20, which counts the 32 key bytes,
    // and then the key itself.
    std::vector<uint8_t> msg{0x21, 0x20};
    msg.insert(msg.end(), eph.pub.begin(), eph.pub.end());
    EXPECT_FALSE(raw_->Write(msg).err);
    // Read to exactly 34 bytes and no further, since the bytes behind them already belong to the
    // other end's first sealed frame. The message is kept so that a test can look at its form.
    ephMsg_.resize(34);
    EXPECT_FALSE(ReadFull(ephMsg_));
    Key32 rem{};
    std::copy(ephMsg_.begin() + 2, ephMsg_.end(), rem.begin());
    const auto [lo, hi] = sort32(eph.pub, rem);
    // The appends must follow the other end's order and labels exactly: lower key, upper key,
    // shared secret. Each one changes the transcript's state, so any difference would give a
    // different challenge and the signature would fail.
    crypto::sr25519::Transcript t(kHandshakeLabels.transcript);
    t.AppendMessage(kHandshakeLabels.lowerEphKey, lo);
    t.AppendMessage(kHandshakeLabels.upperEphKey, hi);
    const Key32 dh = X25519(eph.priv, rem).value;
    t.AppendMessage(kHandshakeLabels.dhSecret, dh);
    // Whether this end holds the lower ephemeral key is decided by the random keys, so over many
    // runs it plays both roles.
    secrets_ = deriveSecrets(dh, eph.pub == lo);
    Key32 challenge{};
    t.ChallengeBytes(kHandshakeLabels.challenge, challenge);

    // The far end's first frame must open under the all-zero nonce.
    auto first = OpenFrame();
    // The other end's authentication frame is read before this end sends its own, so the handshake
    // only finishes if that end sends without waiting. Its signature is not verified here, only
    // that the frame opens.
    EXPECT_TRUE(first.has_value());
    authSigMessage mine{key_->PubKey(), key_->Sign(challenge).value};
    SealFrame(Cdc().MustMarshalBinaryLengthPrefixed(mine));
    return sut.get();
  }

  // Writes one frame holding `data` (len overrides the length field; cut
  // writes only that many of its bytes).
  void SealFrame(std::span<const uint8_t> data, std::optional<uint32_t> len = std::nullopt, bool flipBit = false,
                 size_t cut = kSealedFrameSize) {
    // data may be at most 1024 bytes, as it is copied in behind the 4-byte length field with no
    // check. What it does not fill stays zero, so each frame has the same size on the wire.
    std::vector<uint8_t> frame(kSealedFrameSize, 0);
    const uint32_t l = len.value_or(static_cast<uint32_t>(data.size()));
    for (int i = 0; i < 4; ++i) frame[static_cast<size_t>(i)] = static_cast<uint8_t>(l >> (8 * i));
    std::copy(data.begin(), data.end(), frame.begin() + 4);
    // Sealed in place: the first 1028 bytes are the plaintext and the tag goes into the last 16. A
    // false length from len is sealed as well, so such a frame authenticates and only the length
    // check can refuse it.
    Aead(secrets_.send).Seal(frame, sendNonce_, std::span<const uint8_t>(frame).first(kTotalFrameSize));
    // The counter moves on even for a frame that is then damaged or cut, so the following frame is
    // sealed under the nonce a correct sender would use.
    incrNonce(sendNonce_);
    // Byte 100 of the frame is data byte 96. For shorter data the flip falls in the zero padding,
    // which the tag covers just the same.
    if (flipBit) frame[100] ^= 0x10;
    EXPECT_FALSE(raw_->Write(std::span<const uint8_t>(frame).first(cut)).err);
  }
  void Close() { EXPECT_FALSE(raw_->Close()); }
  // Reads one sealed frame and opens it with the next receive nonce; the
  // plaintext, or none when it does not open.
  std::optional<std::vector<uint8_t>> OpenFrame() {
    std::vector<uint8_t> sealed(kSealedFrameSize);
    if (ReadFull(sealed)) return std::nullopt;
    // Recorded before the attempt, so LastNonce gives the nonce tried even when the frame does not
    // open. recvNonce_ itself moves on only after a success.
    lastNonce_ = recvNonce_;
    std::vector<uint8_t> plain(kTotalFrameSize);
    if (!Aead(secrets_.recv).Open(plain, recvNonce_, sealed)) return std::nullopt;
    incrNonce(recvNonce_);
    return plain;
  }

  errors::Error ReadFull(std::span<uint8_t> buf) {
    size_t done = 0;
    // A stream may hand over fewer bytes than asked for, so reading goes on until buf is full. An
    // end of stream comes back as an error, with buf partly filled.
    while (done < buf.size()) {
      auto r = raw_->Read(buf.subspan(done));
      if (r.err) return r.err;
      done += r.value;
    }
    return {};
  }

  const std::vector<uint8_t>& EphMsg() const { return ephMsg_; }
  const std::array<uint8_t, kAeadNonceSize>& LastNonce() const { return lastNonce_; }
  const Secrets& Keys() const { return secrets_; }

 private:
  NetConnPtr raw_;
  crypto::PrivKeyPtr key_;
  std::vector<uint8_t> ephMsg_;
  Secrets secrets_;
  // The two counters advance independently, one step per frame, and both start at zero to match
  // the connection on the other side.
  std::array<uint8_t, kAeadNonceSize> sendNonce_{};
  std::array<uint8_t, kAeadNonceSize> recvNonce_{};
  std::array<uint8_t, kAeadNonceSize> lastNonce_{};
};

TEST(SecretConnectionTest, WireFormAgainstAHandMadePeer) {
  auto [raw, far] = LoopbackPair();
  ManualPeer peer(far);
  auto sc = peer.Run(raw, NewEd25519());
  ASSERT_FALSE(sc.err) << sc.err.Text();
  // The ephemeral message: 0x21, 0x20, the 32 key bytes.
  ASSERT_EQ(peer.EphMsg().size(), 34u);
  EXPECT_EQ(peer.EphMsg()[0], 0x21);
  EXPECT_EQ(peer.EphMsg()[1], 0x20);
  // LastNonce still refers to the handshake's frame here, since no other frame has been opened
  // yet.
  EXPECT_EQ(Hex(peer.LastNonce()), "000000000000000000000000");

  // The second frame in each direction uses counter 1.
  ASSERT_FALSE(sc.value->Write(Bytes("hello")).err);
  auto frame = peer.OpenFrame();
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(Hex(peer.LastNonce()), "000000000100000000000000");
  // The length 5 in little-endian order, 05 00 00 00, then the five letters of "hello". The
  // remaining 1019 bytes must be zero padding.
  EXPECT_EQ(Hex(std::span(*frame).first(9)), "0500000068656c6c6f");
  EXPECT_TRUE(std::all_of(frame->begin() + 9, frame->end(), [](uint8_t b) { return b == 0; }));

  std::vector<uint8_t> buf(64);
  peer.SealFrame(Bytes("pong"));
  auto r = sc.value->Read(buf);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value)), "pong");

  // A frame with length 0 reads as 0 bytes, no error.
  peer.SealFrame({});
  r = sc.value->Read(buf);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.value, 0u);

  // 1025 announced data bytes: refused although the frame authenticates.
  peer.SealFrame(std::vector<uint8_t>(1024, 7), 1025);
  // 1025 is one past the limit. Trusting the length would hand out a byte from beyond the frame's
  // data area.
  r = sc.value->Read(buf);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "chunkLength is greater than dataMaxSize");
}

TEST(SecretConnectionTest, AFlippedBitDoesNotDecrypt) {
  auto [raw, far] = SocketPairOrDie();
  ManualPeer peer(far);
  auto sc = peer.Run(raw, NewEd25519());
  ASSERT_FALSE(sc.err) << sc.err.Text();
  // The flip hits byte 100, far behind the four data bytes, so this also shows that damage to the
  // padding alone is enough for a refusal.
  peer.SealFrame(Bytes("data"), std::nullopt, /*flipBit=*/true);
  std::vector<uint8_t> buf(64);
  auto r = sc.value->Read(buf);
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "failed to decrypt SecretConnection");
}

TEST(SecretConnectionTest, FrameCountsPerWrite) {
  auto [rawA, rawB] = SocketPairOrDie();
  // Only the sending end is wrapped. The handshake has already gone through the counters, so each
  // case compares against values taken just before its write.
  auto counted = std::make_shared<CountingConn>(rawA);
  auto [a, b] = SecretPair(counted, rawB);
  ASSERT_TRUE(a && b);
  std::vector<uint8_t> buf(4096);
  // Pairs of data size and expected frames. 1025 bytes spill one byte into a second full-size
  // frame; 3000 bytes make 3 frames, or 3132 bytes on the wire in a single call.
  for (const auto& [size, frames] : std::vector<std::pair<size_t, size_t>>{{0, 0}, {1024, 1}, {1025, 2}, {3000, 3}}) {
    const size_t bytesBefore = counted->bytesWritten;
    const int writesBefore = counted->writes;
    const std::vector<uint8_t> data(size, 0xab);
    auto w = a->Write(data);
    ASSERT_FALSE(w.err);
    EXPECT_EQ(w.value, size);
    EXPECT_EQ(counted->bytesWritten - bytesBefore, frames * kSealedFrameSize) << size;
    EXPECT_EQ(counted->writes - writesBefore, frames == 0 ? 0 : 1) << "one system call per batch";
    // The batch is in the socket whole: one read takes all its frames.
    if (size == 0) continue;
    auto r = b->Read(buf);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value, size) << "the frames read ahead fill the reader's buffer";
    EXPECT_TRUE(std::all_of(
        buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value), [](uint8_t x) { return x == 0xab; }));
  }
}

// Writes and reads of many sizes against each other: the bytes come out as
// they went in, whatever the frames and the reader's buffer cut them into.
TEST(SecretConnectionTest, ReadsReassembleWhateverTheBufferSize) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto [a, b] = SecretPair(rawA, rawB);
  ASSERT_TRUE(a && b);
  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  for (const size_t readSize : {size_t{1}, size_t{7}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{5000},
                                size_t{64 * 1024}, size_t{200 * 1024}}) {
    std::vector<uint8_t> sent;
    // One round carries 77282 bytes. The last write of 70 KiB needs 70 frames, more than the 64 of
    // one batch, so the split into batches is covered too. The writer below must use the same
    // sizes, because it cuts sent at these points.
    for (const size_t w : {size_t{1}, size_t{1024}, size_t{1500}, size_t{3 * 1024 + 5}, size_t{70 * 1024}}) {
      std::vector<uint8_t> data(w);
      for (auto& x : data) x = static_cast<uint8_t>(rng());
      sent.insert(sent.end(), data.begin(), data.end());
    }
    // A thread of its own, because the stream may fill up before the reader has taken anything,
    // and the write would then block for good.
    auto writer = std::async(std::launch::async, [&, a = a] {
      size_t off = 0;
      for (const size_t w : {size_t{1}, size_t{1024}, size_t{1500}, size_t{3 * 1024 + 5}, size_t{70 * 1024}}) {
        if (a->Write(std::span<const uint8_t>(sent).subspan(off, w)).err) return false;
        off += w;
      }
      return true;
    });
    std::vector<uint8_t> got;
    std::vector<uint8_t> buf(readSize);
    // Stops exactly at the end of this round's bytes. All rounds share one connection, so nothing
    // may be left over for the next read size.
    while (got.size() < sent.size()) {
      auto r = b->Read(buf);
      ASSERT_FALSE(r.err) << r.err.Text() << " seed " << seed;
      ASSERT_LE(r.value, readSize);
      got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value));
    }
    EXPECT_TRUE(writer.get());
    EXPECT_EQ(got, sent) << "read size " << readSize << " seed " << seed;
  }
}

// A bad frame behind good ones already read ahead: the good data first,
// then the error, and the connection stays spent.
TEST(SecretConnectionTest, ABadFrameAfterGoodOnesFailsTheNextRead) {
  for (const bool flipBit : {true, false}) {
    auto [raw, far] = SocketPairOrDie();
    ManualPeer peer(far);
    auto sc = peer.Run(raw, NewEd25519());
    ASSERT_FALSE(sc.err) << sc.err.Text();
    peer.SealFrame(Bytes("first "));
    peer.SealFrame(Bytes("second"));
    if (flipBit) {
      peer.SealFrame(Bytes("bad"), std::nullopt, /*flipBit=*/true);
    } else {
      peer.SealFrame(std::vector<uint8_t>(1024, 7), 1025);
    }
    // A good frame under the counter that follows the bad one. A reader that merely skipped the
    // bad frame could deliver it, so the third read below would succeed instead of failing.
    peer.SealFrame(Bytes("never"));
    const std::string want = flipBit ? "failed to decrypt SecretConnection" : "chunkLength is greater than dataMaxSize";
    std::vector<uint8_t> buf(8192);
    // All four frames were written before this read, so the good and the bad ones are met in a
    // single call.
    auto r = sc.value->Read(buf);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value)), "first second");
    // The frames open straight into the buffer: the one that failed its
    // tag leaves none of its text there (its flipped bit is past its data).
    if (flipBit) {
      const std::string rest(buf.begin() + static_cast<std::ptrdiff_t>(r.value), buf.end());
      EXPECT_EQ(rest.find("bad"), std::string::npos);
    }
    r = sc.value->Read(buf);
    ASSERT_TRUE(r.err);
    EXPECT_EQ(r.value, 0u);
    EXPECT_EQ(r.err.Text(), want);
    r = sc.value->Read(buf);
    EXPECT_TRUE(r.err) << "spent";
    EXPECT_EQ(r.value, 0u);
  }
}

// The peer's stream ends inside a frame, or between frames: the whole
// frames' data first, then an unexpected or a plain end of stream.
TEST(SecretConnectionTest, AStreamEndingInsideAFrame) {
  // 0 means the second frame is not sent at all, 522 cuts it in the middle, and 1043 leaves out
  // only the last byte of the tag. Even that last case must count as an incomplete frame and not
  // as a failed decryption.
  for (const size_t cut : {size_t{0}, size_t{1}, kSealedFrameSize / 2, kSealedFrameSize - 1}) {
    auto [raw, far] = SocketPairOrDie();
    ManualPeer peer(far);
    auto sc = peer.Run(raw, NewEd25519());
    ASSERT_FALSE(sc.err) << sc.err.Text();
    peer.SealFrame(Bytes("whole"));
    if (cut > 0) peer.SealFrame(Bytes("cut short"), std::nullopt, false, cut);
    peer.Close();
    std::vector<uint8_t> buf(4096);
    auto r = sc.value->Read(buf);
    ASSERT_FALSE(r.err) << r.err.Text() << " cut " << cut;
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(r.value)), "whole");
    r = sc.value->Read(buf);
    ASSERT_TRUE(r.err) << "cut " << cut;
    EXPECT_EQ(r.value, 0u);
    EXPECT_TRUE(r.err.Is(cut == 0 ? errors::ErrEOF() : errors::ErrUnexpectedEOF())) << r.err.Text() << " cut " << cut;
  }
}

// Takes a limited number of bytes, then fails.
class FailingConn final : public NetConn {
 public:
  FailingConn(NetConnPtr inner, size_t budget) : inner_(std::move(inner)), budget_(budget) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override { return inner_->Read(buf); }
  errors::Result<size_t> Write(amino::Window data) override {
    // Until armed is set, everything passes through and the budget stays whole; otherwise the
    // handshake would use part of it up.
    if (!armed) return inner_->Write(data);
    // Passes on as much as the budget still allows and reports an error together with the count
    // that got through, as a stream that breaks in mid-write does.
    const size_t n = std::min(budget_, data.size());
    budget_ -= n;
    auto r = inner_->Write(data.first(n));
    if (n < data.size()) return {r.value, errors::Error::New("write: broken pipe")};
    return r;
  }
  errors::Error Close() override { return inner_->Close(); }
  Addr LocalAddr() const override { return inner_->LocalAddr(); }
  Addr RemoteAddr() const override { return inner_->RemoteAddr(); }
  errors::Error SetDeadline(Clock::time_point t) override { return inner_->SetDeadline(t); }
  errors::Error SetReadDeadline(Clock::time_point t) override { return inner_->SetReadDeadline(t); }
  errors::Error SetWriteDeadline(Clock::time_point t) override { return inner_->SetWriteDeadline(t); }
  bool armed = false;

 private:
  NetConnPtr inner_;
  size_t budget_;
};

TEST(SecretConnectionTest, AFailedWriteCountsTheFramesWrittenWhole) {
  auto [rawA, rawB] = SocketPairOrDie();
  // The budget is 1044 + 500 = 1544 bytes. The write of 3000 bytes makes 3132 sealed bytes, so it
  // stops 500 bytes into the second frame, and 1544 / 1044 leaves one whole frame of 1024 data
  // bytes.
  auto failing = std::make_shared<FailingConn>(rawA, kSealedFrameSize + 500);
  auto [a, b] = SecretPair(failing, rawB);
  ASSERT_TRUE(a && b);
  failing->armed = true;
  auto w = a->Write(std::vector<uint8_t>(3000, 1));
  ASSERT_TRUE(w.err);
  EXPECT_EQ(w.err.Text(), "write: broken pipe");
  EXPECT_EQ(w.value, 1024u) << "one whole frame, not the part of the second";
}

TEST(SecretConnectionTest, SmallReaderDrainsTheBufferedFrame) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto counted = std::make_shared<CountingConn>(rawB);
  auto [a, b] = SecretPair(rawA, counted);
  ASSERT_TRUE(a && b);
  std::vector<uint8_t> data(100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_FALSE(a->Write(data).err);
  std::vector<uint8_t> got;
  std::array<uint8_t, 10> small{};
  auto r = b->Read(small);
  ASSERT_FALSE(r.err);
  EXPECT_EQ(r.value, 10u);
  got.insert(got.end(), small.begin(), small.end());
  // Taken after the first read, which has fetched and opened the frame. The nine reads that follow
  // use up the other 90 bytes without touching the stream.
  const int streamReads = counted->reads;
  for (int i = 0; i < 9; ++i) {
    r = b->Read(small);
    ASSERT_FALSE(r.err);
    EXPECT_EQ(r.value, 10u);
    got.insert(got.end(), small.begin(), small.end());
  }
  EXPECT_EQ(counted->reads, streamReads) << "served from the buffer";
  EXPECT_EQ(got, data);
}

TEST(SecretConnectionTest, RefusesASecp256k1Peer) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto secp = std::make_shared<crypto::secp256k1::PrivKeySecp256k1>(crypto::secp256k1::GenPrivKey());
  auto [ra, rb] = Handshake(rawA, rawB, NewEd25519(), secp);
  // Only the end facing the secp256k1 key is checked. The message shows that the key type is
  // examined and named, not just that verification fails.
  ASSERT_TRUE(ra.err);
  EXPECT_EQ(ra.err.Text(), "expected ed25519 pubkey, got secp256k1.PubKeySecp256k1");
}

TEST(SecretConnectionTest, OtherLabelsFailTheChallenge) {
  HandshakeLabels other = kHandshakeLabels;
  // The challenge label plays no part in the frame keys, so both ends can still open each other's
  // authentication frame. The mismatch therefore appears where the signature is checked and not as
  // a decryption error.
  other.challenge = "OTHER_LINK_AUTH_MAC_X";  // same length, other bytes
  ASSERT_EQ(other.challenge.size(), 21u);
  auto [rawA, rawB] = SocketPairOrDie();
  auto [ra, rb] = Handshake(rawA, rawB, NewEd25519(), NewEd25519(), other);
  ASSERT_TRUE(ra.err);
  ASSERT_TRUE(rb.err);
  EXPECT_EQ(ra.err.Text(), "challenge verification failed");
  EXPECT_EQ(rb.err.Text(), "challenge verification failed");
}

TEST(SecretConnectionTest, RefusesBadEphemeralMessages) {
  {
    // A 2 MiB message is refused from its length prefix alone.
    auto [raw, far] = SocketPairOrDie();
    auto sut = std::async(std::launch::async, [raw = raw] { return MakeSecretConnection(raw, NewEd25519()); });
    amino::Bytes prefix;
    // 2097152 is twice the limit and encodes to four bytes. No body follows, so a handshake that
    // tried to read the message before checking its length would hang here.
    amino::EncodeUvarint(prefix, 2 * 1024 * 1024);
    ASSERT_FALSE(far->Write(prefix).err);
    auto r = sut.get();
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find("1048576"), std::string::npos) << r.err.Text();
  }
  {
    // A low-order point ends the key agreement.
    auto [raw, far] = SocketPairOrDie();
    auto sut = std::async(std::launch::async, [raw = raw] { return MakeSecretConnection(raw, NewEd25519()); });
    // The framing is correct, 33 and then 32 with 32 bytes behind it, so the message is read
    // normally and the refusal has to come from the key agreement.
    std::vector<uint8_t> msg{0x21, 0x20};
    msg.resize(34, 0);
    ASSERT_FALSE(far->Write(msg).err);
    auto r = sut.get();
    ASSERT_TRUE(r.err);
    EXPECT_NE(r.err.Text().find("low-order"), std::string::npos) << r.err.Text();
  }
  {
    // The stream ends during the exchange.
    auto [raw, far] = SocketPairOrDie();
    auto sut = std::async(std::launch::async, [raw = raw] { return MakeSecretConnection(raw, NewEd25519()); });
    static_cast<void>(far->Close());  // the other side sees the close either way
    // The text is left open: depending on timing, the handshake may fail while writing its key or
    // while reading the other one.
    EXPECT_TRUE(sut.get().err);
  }
}

// One reader, one writer and a close at once (run under TSan in CI).
TEST(SecretConnectionTest, ReaderWriterAndCloseAtOnce) {
  auto [rawA, rawB] = SocketPairOrDie();
  auto [a, b] = SecretPair(rawA, rawB);
  ASSERT_TRUE(a && b);
  std::atomic<bool> stop{false};
  // The far end has to keep reading, or the writer on a would fill the stream and block. Each
  // thread holds its own shared pointer, so the connections outlive the loops.
  std::thread farReader([b = b] {
    std::vector<uint8_t> buf(4096);
    while (!b->Read(buf).err) {
    }
  });
  std::thread farWriter([b = b, &stop] {
    const std::vector<uint8_t> data(5000, 1);
    while (!stop && !b->Write(data).err) {
    }
  });
  std::thread reader([a = a] {
    std::vector<uint8_t> buf(4096);
    while (!a->Read(buf).err) {
    }
  });
  std::thread writer([a = a] {
    const std::vector<uint8_t> data(5000, 2);
    while (!a->Write(data).err) {
    }
  });
  std::this_thread::yield();
  // Called while the reader and writer may be blocked inside their own calls. It must end both,
  // which is only possible because it waits for neither lock.
  static_cast<void>(a->Close());  // clean-up
  reader.join();
  writer.join();
  // Set before b is closed, so the far writer leaves its loop at the next check even if its last
  // write succeeded.
  stop = true;
  static_cast<void>(b->Close());  // clean-up
  farReader.join();
  farWriter.join();
}

}  // namespace
}  // namespace zyx::vestragraph::p2p::conn
