// Merlin transcripts: a STROBE-128 duplex over Keccak-f[1600] that absorbs
// labelled messages and squeezes challenges bound to everything before them;
// plus the transcript-seeded generator that draws signing witnesses.
//
//   Transcript t("SigningContext");
//   t.AppendMessage("sign-bytes", message);
//   t.ChallengeBytes("sign:c", out64);
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "libs/crypto/sr25519/keccak.h"

namespace zyx::crypto::sr25519 {

// The STROBE-128 operations the transcript uses (meta-AD, AD, PRF, KEY).
class Strobe128 {
 public:
  explicit Strobe128(std::span<const uint8_t> protocol_label);

  void MetaAd(std::span<const uint8_t> data, bool more);
  void Ad(std::span<const uint8_t> data, bool more);
  void Prf(std::span<uint8_t> out, bool more);
  void Key(std::span<const uint8_t> data, bool more);

 private:
  void BeginOp(uint8_t flags, bool more);
  void RunF();
  void Absorb(std::span<const uint8_t> data);
  void Overwrite(std::span<const uint8_t> data);
  void Squeeze(std::span<uint8_t> out);

  KeccakState st_{};
  uint8_t pos_ = 0;
  uint8_t pos_begin_ = 0;
  uint8_t cur_flags_ = 0;
};

// A generator seeded by a transcript, witness bytes and outside randomness.
class TranscriptRng {
 public:
  void FillBytes(std::span<uint8_t> out);

 private:
  friend class TranscriptRngBuilder;
  explicit TranscriptRng(Strobe128 s) : strobe_(s) {}
  Strobe128 strobe_;
};

class TranscriptRngBuilder {
 public:
  // Keys the generator with secret witness bytes under `label`.
  TranscriptRngBuilder& RekeyWithWitnessBytes(std::string_view label, std::span<const uint8_t> witness);
  // Keys it with 32 bytes of outside randomness (labelled "rng").
  TranscriptRng Finalize(std::span<const uint8_t, 32> random);

 private:
  friend class Transcript;
  explicit TranscriptRngBuilder(Strobe128 s) : strobe_(s) {}
  Strobe128 strobe_;
};

// Copyable: a copy continues independently from the same state.
class Transcript {
 public:
  explicit Transcript(std::string_view label);

  void AppendMessage(std::string_view label, std::span<const uint8_t> message);
  void AppendMessage(std::string_view label, std::string_view message);
  void ChallengeBytes(std::string_view label, std::span<uint8_t> out);
  // A generator builder over a copy of the current state; the transcript
  // itself is not changed.
  TranscriptRngBuilder BuildRng() const { return TranscriptRngBuilder(strobe_); }

 private:
  Strobe128 strobe_;
};

}  // namespace zyx::crypto::sr25519
