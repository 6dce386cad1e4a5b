/*
 * Agrees keys with a peer over a plain connection, then carries a byte stream through it in
 * fixed-size sealed frames. The handshake swaps ephemeral public keys in the clear, derives one
 * key per direction and a challenge, and swaps signatures of that challenge through the already
 * sealed connection. Write cuts data into frames and sends them in batches; Read opens frames from
 * raw_, which may hold several read ahead. Nonces are counters that are not sent, so both ends
 * must handle the frames of a direction in the same order; each direction has its own mutex, key
 * and nonce.
 */
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"

#include <algorithm>
#include <any>
#include <cstring>
#include <typeinfo>
#include <utility>

#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "libs/amino/amino.h"
#include "libs/async/async.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/sr25519/transcript.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p::conn {

namespace {

// Lowest byte first: 1000 (0x3E8) becomes E8 03 00 00.
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t GetLE32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// Runs the write and the read of one exchange at once; the first error in
// task order (the write first).
template <class T>
errors::Result<T> Exchange(const std::function<errors::Error()>& write,
                           const std::function<errors::Result<T>()>& read) {
  // Both peers run the same exchange; with the read running beside the write, neither has to
  // finish sending before it takes in what the other sends.
  auto [set, ok] = async::Parallel({
      [&](int) -> async::TaskOutcome { return {{}, false, write()}; },
      [&](int) -> async::TaskOutcome {
        auto r = read();
        if (r.err) return {{}, false, r.err};
        return {std::any(std::move(r.value)), false, {}};
      },
  });
  if (auto err = set.FirstError()) return err;
  const std::any value = set.FirstValue();
  if (!ok || !value.has_value()) return errors::Error::New("handshake exchange failed");
  return std::any_cast<T>(value);
}

errors::Result<Key32> shareEphPubKey(NetConn& conn, const Key32& locEphPub) {
  return Exchange<Key32>(
      [&]() -> errors::Error { return Cdc().MarshalBinaryLengthPrefixedWriter(conn, locEphPub).err; },
      [&]() -> errors::Result<Key32> {
        Key32 rem{};
        auto r = Cdc().UnmarshalBinaryLengthPrefixedReader(conn, &rem, kMaxHandshakeMsgSize);
        if (r.err) return r.err;
        return rem;
      });
}

errors::Result<authSigMessage> shareAuthSignature(SecretConnection& sc, const crypto::PubKeyPtr& pubKey,
                                                  const std::vector<uint8_t>& sig) {
  const authSigMessage mine{pubKey, sig};
  return Exchange<authSigMessage>(
      [&]() -> errors::Error { return Cdc().MarshalBinaryLengthPrefixedWriter(sc, mine).err; },
      [&]() -> errors::Result<authSigMessage> {
        authSigMessage rem;
        auto r = Cdc().UnmarshalBinaryLengthPrefixedReader(sc, &rem, kMaxHandshakeMsgSize);
        if (r.err) return r.err;
        return rem;
      });
}

// The printed name of a key's own type, as %T shows a value.
std::string KeyTypeName(const crypto::PubKey* key) {
  if (key == nullptr) return "<nil>";
  if (const auto* info = Cdc().ConcreteByType(typeid(*key))) return info->name;
  return typeid(*key).name();
}

std::span<const uint8_t> Bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

}  // namespace

// Gives both ends the same order: keys starting 05 and 03 come out as 03, 05 whichever is passed
// first.
std::pair<Key32, Key32> sort32(const Key32& a, const Key32& b) {
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) return {b, a};
  return {a, b};
}

Secrets deriveSecrets(const Key32& dhSecret, bool locIsLeast, std::string_view hkdfInfo) {
  const std::vector<uint8_t> out = HKDFSHA256(dhSecret, {}, Bytes(hkdfInfo), 96);
  Secrets s;
  auto first = out.begin();
  auto second = out.begin() + 32;
  // Both ends sort the same two keys, so when these differ one end has locIsLeast true and the
  // other false. The first 32 bytes are then the receive key of one and the send key of the other.
  if (locIsLeast) {
    std::copy(first, first + 32, s.recv.begin());
    std::copy(second, second + 32, s.send.begin());
  } else {
    std::copy(first, first + 32, s.send.begin());
    std::copy(second, second + 32, s.recv.begin());
  }
  return s;
}

void incrNonce(std::array<uint8_t, kAeadNonceSize>& nonce) {
  // Bytes 4 to 11 are a little-endian counter and the first four stay as they are: FF 00 at bytes
  // 4 and 5 becomes 00 01, that is 255 to 256.
  for (size_t i = 4; i < kAeadNonceSize; ++i) {
    if (++nonce[i] != 0) return;
  }
  // Every counter byte wrapped to zero: the counter held 2^64 - 1.
  std::fill(nonce.begin() + 4, nonce.end(), uint8_t{0xFF});
  // The counter was put back to its maximum, so later calls throw again rather than restart at
  // zero and repeat nonces under the same key.
  throw errors::Panic("can't increase nonce without overflow");
}

SecretConnection::SecretConnection(NetConnPtr conn, const Secrets& secrets)
    : conn_(std::move(conn)), recvAead_(secrets.recv), sendAead_(secrets.send) {}

errors::Result<SecretConnectionPtr> MakeSecretConnection(NetConnPtr conn, const crypto::PrivKeyPtr& locPrivKey) {
  return MakeSecretConnectionWithLabels(std::move(conn), locPrivKey, kHandshakeLabels);
}

errors::Result<SecretConnectionPtr> MakeSecretConnectionWithLabels(
    NetConnPtr conn, const crypto::PrivKeyPtr& locPrivKey, const HandshakeLabels& labels) {
  const crypto::PubKeyPtr locPubKey = locPrivKey->PubKey();
  X25519KeyPair eph = GenX25519KeyPair();

  auto remEphPub = shareEphPubKey(*conn, eph.pub);
  if (remEphPub.err) return remEphPub.err;

  const auto [loEphPub, hiEphPub] = sort32(eph.pub, remEphPub.value);
  const bool locIsLeast = eph.pub == loEphPub;

  // Both ends must append the same labels and values in the same order, or their challenges differ
  // and verification fails; hence the sorted keys.
  crypto::sr25519::Transcript transcript(labels.transcript);
  transcript.AppendMessage(labels.lowerEphKey, loEphPub);
  transcript.AppendMessage(labels.upperEphKey, hiEphPub);

  auto dh = X25519(eph.priv, remEphPub.value);
  // Wiped before the error check, so that it happens on both paths.
  std::fill(eph.priv.begin(), eph.priv.end(), uint8_t{0});
  if (dh.err) return dh.err;
  transcript.AppendMessage(labels.dhSecret, dh.value);

  const Secrets secrets = deriveSecrets(dh.value, locIsLeast, labels.hkdfInfo);
  Key32 challenge{};
  transcript.ChallengeBytes(labels.challenge, challenge);

  auto sc = std::make_shared<SecretConnection>(conn, secrets);

  auto sig = locPrivKey->Sign(challenge);
  if (sig.err) throw errors::Panic(sig.err);

  auto remAuth = shareAuthSignature(*sc, locPubKey, sig.value);
  if (remAuth.err) return remAuth.err;

  const crypto::PubKeyPtr& remPubKey = remAuth.value.Key;
  // The cast of a missing key gives null too, so it is refused here, before VerifyBytes is called
  // on it.
  if (dynamic_cast<const crypto::ed25519::PubKeyEd25519*>(remPubKey.get()) == nullptr) {
    return format::Errorf("expected ed25519 pubkey, got %s", KeyTypeName(remPubKey.get()));
  }
  if (!remPubKey->VerifyBytes(challenge, remAuth.value.Sig)) {
    return errors::Error::New("challenge verification failed");
  }
  // Set only once the signature matched our own challenge, so the key on a returned connection has
  // signed for this session.
  sc->remPubKey_ = remPubKey;
  return sc;
}

errors::Result<size_t> SecretConnection::Write(amino::Window data) {
  // Held for the whole call, so the frames of two writers do not interleave and nonces are used in
  // the order the frames are sent.
  std::lock_guard<std::mutex> lk(sendMtx_);
  if (data.empty()) return size_t{0};
  FrameBuffer buf = FrameBuffer::Get();
  std::array<size_t, kFramesPerBuffer> lens{};
  size_t sent = 0;  // data bytes of the frames written whole
  size_t off = 0;
  while (off < data.size()) {
    size_t frames = 0;
    while (frames < kFramesPerBuffer && off < data.size()) {
      const size_t chunk = std::min(kDataMaxSize, data.size() - off);
      uint8_t* f = buf.data() + frames * kSealedFrameSize;
      PutLE32(f, static_cast<uint32_t>(chunk));
      std::memcpy(f + kDataLenSize, data.data() + off, chunk);
      // Pool buffers keep their old contents, which would otherwise be sealed and sent; the
      // padding also keeps a short chunk's frame at full size.
      std::memset(f + kDataLenSize + chunk, 0, kDataMaxSize - chunk);
      sendAead_.Seal({f, kSealedFrameSize}, sendNonce_, {f, kTotalFrameSize});
      incrNonce(sendNonce_);
      lens[frames++] = chunk;
      off += chunk;
    }
    auto w = conn_->Write({buf.data(), frames * kSealedFrameSize});
    // If an error comes after 2.5 of 3 frames, whole is 2 and sent grows by two chunks; the nonce
    // has already moved past all three.
    const size_t whole = w.err ? w.value / kSealedFrameSize : frames;
    for (size_t i = 0; i < whole; ++i) sent += lens[i];
    if (w.err) return {sent, w.err};
  }
  return sent;
}

// Needs recvMtx_ held and no opened bytes left, since moving or refilling raw_ can overwrite what
// plain_ points at.
errors::Error SecretConnection::readFrame() {
  if (raw_.empty()) {
    raw_ = FrameBuffer::Get();
    rawBegin_ = rawEnd_ = 0;
  }
  if (raw_.span().size() - rawBegin_ < kSealedFrameSize) {  // no room for a whole frame at the end
    std::memmove(raw_.data(), raw_.data() + rawBegin_, rawEnd_ - rawBegin_);
    rawEnd_ -= rawBegin_;
    rawBegin_ = 0;
  }
  while (rawEnd_ - rawBegin_ < kSealedFrameSize) {
    auto r = conn_->Read(raw_.span().subspan(rawEnd_));
    // Counted before the error is looked at: after a timeout the partial frame stays in raw_ and
    // the next call goes on from there.
    rawEnd_ += r.value;
    if (r.err) {
      const bool partial = rawEnd_ - rawBegin_ >= 1;
      if (r.err.Is(errors::ErrEOF()) && partial) return errors::ErrUnexpectedEOF();
      return r.err;
    }
  }
  return openFrame();
}

errors::Error SecretConnection::openFrame() {
  uint8_t* sealed = raw_.data() + rawBegin_;
  if (!recvAead_.Open({sealed, kTotalFrameSize}, recvNonce_, {sealed, kSealedFrameSize})) {
    return errors::Error::New("failed to decrypt SecretConnection");
  }
  incrNonce(recvNonce_);
  const uint32_t chunkLength = GetLE32(sealed);
  // The peer chose this length; a larger one would let Read copy past the frame's data.
  if (chunkLength > kDataMaxSize) return errors::Error::New("chunkLength is greater than dataMaxSize");
  rawBegin_ += kSealedFrameSize;
  plain_ = sealed + kDataLenSize;
  plainLen_ = chunkLength;
  return {};
}

// Needs kDataLenSize writable bytes before dst and kDataMaxSize after it: the frame's padding is
// written too, beyond the returned count.
errors::Result<size_t> SecretConnection::openFrameInto(uint8_t* dst) {
  // The frame's plaintext is its 4-byte length, then the data: it opens at
  // dst - 4, over bytes of the caller's that are put back after.
  uint8_t* out = dst - kDataLenSize;
  std::array<uint8_t, kDataLenSize> kept;
  std::memcpy(kept.data(), out, kDataLenSize);
  const bool ok = recvAead_.Open({out, kTotalFrameSize}, recvNonce_, {raw_.data() + rawBegin_, kSealedFrameSize});
  const uint32_t chunkLength = GetLE32(out);
  std::memcpy(out, kept.data(), kDataLenSize);
  // Checked only after the caller's bytes are back, so they are restored on failure as well.
  if (!ok) return errors::Error::New("failed to decrypt SecretConnection");
  incrNonce(recvNonce_);
  if (chunkLength > kDataMaxSize) return errors::Error::New("chunkLength is greater than dataMaxSize");
  rawBegin_ += kSealedFrameSize;
  return size_t{chunkLength};
}

errors::Result<size_t> SecretConnection::Read(std::span<uint8_t> buf) {
  std::lock_guard<std::mutex> lk(recvMtx_);
  if (plainLen_ == 0) {
    // An error found while reading ahead is handed out once here, then cleared.
    if (recvErr_) return {size_t{0}, std::exchange(recvErr_, errors::Error())};
    if (auto err = readFrame()) return {size_t{0}, err};
  }
  size_t n = 0;
  for (;;) {
    const size_t take = std::min(plainLen_, buf.size() - n);
    std::memcpy(buf.data() + n, plain_, take);
    n += take;
    plain_ += take;
    plainLen_ -= take;
    if (plainLen_ != 0) break;
    // The frames read ahead fill the rest of the buffer without another
    // system call; where a whole frame's data fits, it opens straight into
    // the buffer, with no copy. A frame that fails is reported by the next
    // call, after the data of the good ones.
    while (!recvErr_ && n >= kDataLenSize && buf.size() - n >= kDataMaxSize &&
           rawEnd_ - rawBegin_ >= kSealedFrameSize) {
      auto r = openFrameInto(buf.data() + n);
      if (r.err) recvErr_ = r.err;
      n += r.value;
    }
    // A whole frame may still be waiting when buf has less than kDataMaxSize left or n is below
    // kDataLenSize; openFrame then opens it inside raw_ and the loop copies what fits.
    if (recvErr_ || n == buf.size() || rawEnd_ - rawBegin_ < kSealedFrameSize) break;
    if (auto err = openFrame()) {
      recvErr_ = err;
      break;
    }
  }
  if (plainLen_ == 0 && rawBegin_ == rawEnd_) raw_.Release();  // nothing read ahead: back to the pool
  return n;
}

}  // namespace zyx::vestragraph::p2p::conn
