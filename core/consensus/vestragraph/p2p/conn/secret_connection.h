// The authenticated, encrypted link between two nodes.
//
//   auto sc = conn::MakeSecretConnection(raw, nodeKey.PrivKey);   // both ends alike
//   if (sc.err) { raw->Close(); return sc.err; }
//   p2p::ID peer = p2p::PubKeyToID(*sc.value->RemotePubKey());
//   sc.value->Write(bytes);                                     // sealed 1044-byte frames
//
// The handshake swaps ephemeral X25519 keys, derives the two frame keys from
// the shared secret with HKDF-SHA-256, binds the exchange into a Merlin
// transcript and has each end sign the transcript's challenge with its
// Ed25519 node key. Every frame then carries at most 1024 data bytes, sealed
// with ChaCha20-Poly1305 under a per-direction counter nonce. The handshake
// sets no time limit: bound it with a deadline on the stream.
//
// One reader and one writer may work at once; writers are serialised whole
// calls, as are readers. Close takes no lock. After a read or write error
// the connection is spent.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "core/consensus/vestragraph/p2p/conn/frame_pool.h"
#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/conn/primitives.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::p2p::conn {

inline constexpr size_t kDataLenSize = 4;
inline constexpr size_t kDataMaxSize = 1024;
inline constexpr size_t kTotalFrameSize = kDataLenSize + kDataMaxSize;           // 1028
inline constexpr size_t kSealedFrameSize = kTotalFrameSize + kAeadSizeOverhead;  // 1044
// The largest handshake message accepted, length prefix included.
inline constexpr int64_t kMaxHandshakeMsgSize = 1048576;

// The handshake's protocol constants. Two nodes interoperate only when both
// use these very bytes.
struct HandshakeLabels {
  std::string_view transcript;   // the transcript's domain label (44 bytes)
  std::string_view lowerEphKey;  // the lower ephemeral key (26)
  std::string_view upperEphKey;  // the upper ephemeral key (26)
  std::string_view dhSecret;     // the shared secret (9)
  std::string_view challenge;    // the challenge (21)
  std::string_view hkdfInfo;     // the key derivation's info (50)
};
inline constexpr HandshakeLabels kHandshakeLabels{
    "CORVANE_SECRET_CONNECTION_TRANSCRIPT_HASH_V1",
    "CORVANE_LINK_LOWER_EPH_KEY",
    "CORVANE_LINK_UPPER_EPH_KEY",
    "CV_DH_KEY",
    "CORVANE_LINK_AUTH_MAC",
    "CORVANE_SECRET_CONNECTION_KEY_AND_CHALLENGE_DERIVE"};

// The authentication message, sent sealed once the frame keys are set.
struct authSigMessage {
  crypto::PubKeyPtr Key;
  std::vector<uint8_t> Sig;
  ZYX_RECORD(authSigMessage, "conn.authSigMessage", ZYX_F(Key, "key"), ZYX_F(Sig, "sig"))
};

// The frame keys of one end.
struct Secrets {
  Key32 recv{};
  Key32 send{};
};
// Splits the HKDF output of the shared secret: the lower end receives
// with bytes 0..31 and sends with 32..63, the other end the other way round.
Secrets deriveSecrets(const Key32& dhSecret, bool locIsLeast, std::string_view hkdfInfo = kHandshakeLabels.hkdfInfo);
// The lower and the upper of two keys, as unsigned byte strings.
std::pair<Key32, Key32> sort32(const Key32& a, const Key32& b);

class SecretConnection final : public NetConn {
 public:
  // Use MakeSecretConnection.
  SecretConnection(NetConnPtr conn, const Secrets& secrets);

  // The peer's authenticated key.
  const crypto::PubKeyPtr& RemotePubKey() const { return remPubKey_; }

  // All of data as frames of at most 1024 data bytes, sent in batches (one
  // system call for up to 64 frames). The count is the data of the frames
  // written whole. An empty write sends nothing.
  errors::Result<size_t> Write(amino::Window data) override;
  // Buffered plaintext if any, else the data of the next frame, followed by
  // the data of the frames already read ahead while buf has room; may
  // return fewer bytes than asked for (0 for an empty frame). Bytes of buf
  // past the count returned may be overwritten. A bad frame behind good
  // ones is reported by the next call.
  errors::Result<size_t> Read(std::span<uint8_t> buf) override;
  errors::Error Close() override { return conn_->Close(); }
  Addr LocalAddr() const override { return conn_->LocalAddr(); }
  Addr RemoteAddr() const override { return conn_->RemoteAddr(); }
  errors::Error SetDeadline(Clock::time_point t) override { return conn_->SetDeadline(t); }
  errors::Error SetReadDeadline(Clock::time_point t) override { return conn_->SetReadDeadline(t); }
  errors::Error SetWriteDeadline(Clock::time_point t) override { return conn_->SetWriteDeadline(t); }

 private:
  friend errors::Result<std::shared_ptr<SecretConnection>> MakeSecretConnectionWithLabels(
      NetConnPtr conn, const crypto::PrivKeyPtr& locPrivKey, const HandshakeLabels& labels);

  // Opens the next frame into plain_ (nothing buffered there), reading
  // from the stream when no whole frame is read ahead.
  errors::Error readFrame();
  // Opens the whole frame at rawBegin_ in place.
  errors::Error openFrame();
  // Opens the whole frame at rawBegin_ into dst, which has room for a
  // frame's data and 4 bytes of the caller's before it (left as they
  // were); the frame's data count.
  errors::Result<size_t> openFrameInto(uint8_t* dst);

  NetConnPtr conn_;
  Aead recvAead_;
  Aead sendAead_;
  crypto::PubKeyPtr remPubKey_;

  std::mutex recvMtx_;
  std::array<uint8_t, kAeadNonceSize> recvNonce_{};
  FrameBuffer raw_;                 // sealed bytes read ahead
  size_t rawBegin_ = 0;             // first unread byte of raw_
  size_t rawEnd_ = 0;               // end of the bytes in raw_
  const uint8_t* plain_ = nullptr;  // plaintext of the last frame not yet handed out
  size_t plainLen_ = 0;
  errors::Error recvErr_;  // a bad frame met after data handed out, for the next read

  std::mutex sendMtx_;
  std::array<uint8_t, kAeadNonceSize> sendNonce_{};
};

using SecretConnectionPtr = std::shared_ptr<SecretConnection>;

// Runs the handshake over `conn` with the local node key. On error there is
// no connection; the caller closes the stream.
errors::Result<SecretConnectionPtr> MakeSecretConnection(NetConnPtr conn, const crypto::PrivKeyPtr& locPrivKey);
// The same with other label values (two ends with different labels do not
// agree).
errors::Result<SecretConnectionPtr> MakeSecretConnectionWithLabels(
    NetConnPtr conn, const crypto::PrivKeyPtr& locPrivKey, const HandshakeLabels& labels);

// Adds 1 to the little-endian counter in bytes 4..11; Panic "can't increase
// nonce without overflow" at 2^64 - 1.
void incrNonce(std::array<uint8_t, kAeadNonceSize>& nonce);

}  // namespace zyx::vestragraph::p2p::conn
