/*
 * Turns labelled messages into operations on one Keccak state and draws challenges from it. An
 * appended message becomes a metadata operation holding label and length, followed by a data
 * operation. Bytes enter and leave at pos_, and RunF permutes the state and starts again at 0 when
 * the 166-byte block is full. Since everything shares that state, two transcripts agree only after
 * the same calls in the same order.
 */
#include "libs/crypto/sr25519/transcript.h"

#include <cassert>

namespace zyx::crypto::sr25519 {
namespace {

constexpr uint8_t kRate = 166;  // 200 - 128/4 - 2
constexpr uint8_t kFlagI = 1;
constexpr uint8_t kFlagA = 1 << 1;
constexpr uint8_t kFlagC = 1 << 2;
constexpr uint8_t kFlagM = 1 << 4;
constexpr uint8_t kFlagK = 1 << 5;

std::span<const uint8_t> Span(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// Little-endian 32-bit length, as the transcript frames every message.
std::array<uint8_t, 4> Le32(size_t n) {
  const auto v = static_cast<uint32_t>(n);
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

}  // namespace

Strobe128::Strobe128(std::span<const uint8_t> protocol_label) {
  constexpr uint8_t kInit[18] = {1, kRate + 2, 1, 0, 1, 96, 'S', 'T', 'R', 'O', 'B', 'E', 'v', '1', '.', '0', '.', '2'};
  for (size_t i = 0; i < sizeof(kInit); ++i) st_[i] = kInit[i];
  KeccakF1600(st_);
  MetaAd(protocol_label, false);
}

void Strobe128::RunF() {
  // Closes the block with the start of the current operation and the padding. With a full block
  // pos_ is 166, so pos_ + 1 is 167 and both padding values land on the same byte, still inside
  // the state.
  st_[pos_] ^= pos_begin_;
  st_[pos_ + 1] ^= 0x04;
  st_[kRate + 1] ^= 0x80;
  KeccakF1600(st_);
  pos_ = 0;
  pos_begin_ = 0;
}

void Strobe128::Absorb(std::span<const uint8_t> data) {
  for (uint8_t b : data) {
    st_[pos_] ^= b;
    if (++pos_ == kRate) RunF();
  }
}

void Strobe128::Overwrite(std::span<const uint8_t> data) {
  for (uint8_t b : data) {
    st_[pos_] = b;
    if (++pos_ == kRate) RunF();
  }
}

void Strobe128::Squeeze(std::span<uint8_t> out) {
  for (uint8_t& b : out) {
    b = st_[pos_];
    // Zeroing what was handed out keeps earlier output from being worked back out of a later
    // state.
    st_[pos_] = 0;
    if (++pos_ == kRate) RunF();
  }
}

void Strobe128::BeginOp(uint8_t flags, bool more) {
  if (more) {
    // Continuing the previous operation; the transcript only ever continues
    // with the same flags.
    assert(cur_flags_ == flags);
    return;
  }
  const uint8_t old_begin = pos_begin_;
  // Positions are stored plus one: an operation starting at 10 records 11. That leaves 0, set by
  // RunF, to mean that no operation began in this block.
  pos_begin_ = static_cast<uint8_t>(pos_ + 1);
  cur_flags_ = flags;
  const uint8_t header[2] = {old_begin, flags};
  Absorb(header);
  // Prf and Key carry the C flag and must start on a freshly permuted block, so that they depend
  // on everything absorbed before. If pos_ is 0, the header has just filled a block and RunF has
  // already run.
  const bool force_f = (flags & (kFlagC | kFlagK)) != 0;
  if (force_f && pos_ != 0) RunF();
}

void Strobe128::MetaAd(std::span<const uint8_t> data, bool more) {
  BeginOp(kFlagM | kFlagA, more);
  Absorb(data);
}

void Strobe128::Ad(std::span<const uint8_t> data, bool more) {
  BeginOp(kFlagA, more);
  Absorb(data);
}

void Strobe128::Prf(std::span<uint8_t> out, bool more) {
  BeginOp(kFlagI | kFlagA | kFlagC, more);
  Squeeze(out);
}

void Strobe128::Key(std::span<const uint8_t> data, bool more) {
  BeginOp(kFlagA | kFlagC, more);
  Overwrite(data);
}

Transcript::Transcript(std::string_view label) : strobe_(Span("Merlin v1.0")) { AppendMessage("dom-sep", label); }

void Transcript::AppendMessage(std::string_view label, std::span<const uint8_t> message) {
  strobe_.MetaAd(Span(label), false);
  // Passing true continues the label's operation, so label and length share one header.
  strobe_.MetaAd(Le32(message.size()), true);
  strobe_.Ad(message, false);
}

void Transcript::AppendMessage(std::string_view label, std::string_view message) {
  AppendMessage(label, Span(message));
}

void Transcript::ChallengeBytes(std::string_view label, std::span<uint8_t> out) {
  strobe_.MetaAd(Span(label), false);
  // The requested length is absorbed too, so a 32-byte challenge is not the start of a 64-byte
  // one.
  strobe_.MetaAd(Le32(out.size()), true);
  strobe_.Prf(out, false);
}

TranscriptRngBuilder& TranscriptRngBuilder::RekeyWithWitnessBytes(std::string_view label,
                                                                  std::span<const uint8_t> witness) {
  strobe_.MetaAd(Span(label), false);
  strobe_.MetaAd(Le32(witness.size()), true);
  strobe_.Key(witness, false);
  return *this;
}

// The random bytes are keyed in on top of the witness, so the output depends on the transcript,
// the witness and the randomness together.
TranscriptRng TranscriptRngBuilder::Finalize(std::span<const uint8_t, 32> random) {
  strobe_.MetaAd(Span("rng"), false);
  strobe_.Key(random, false);
  return TranscriptRng(strobe_);
}

void TranscriptRng::FillBytes(std::span<uint8_t> out) {
  strobe_.MetaAd(Le32(out.size()), false);
  strobe_.Prf(out, false);
}

}  // namespace zyx::crypto::sr25519
