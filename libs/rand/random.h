// Pseudo-random numbers for non-secret uses (file identifiers, random names,
// peer selection, back-off delays): `Rand`, a lock around a seedable
// generator of uniform 63-bit integers, seeded from the operating system.
//
// One process-wide instance serves callers without one of their own; it is
// seeded by RegisterRand(), which start-up calls before anything draws (and
// which Process() calls too, so a draw never meets an unseeded generator).
// Secrets (keys, nonces, salts) come from crypto::CRandBytes instead.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/time/time.h"

namespace zyx::rand {

// Fills `out` from the operating system's cryptographic random source.
// Returns the source's error when it fails.
errors::Error ReadSystemRandom(std::span<uint8_t> out);

// Where a Rand takes its 8 seed bytes from.
using SeedSource = std::function<errors::Error(std::span<uint8_t>)>;

// The 8 seed bytes folded into one seed, the first byte most significant.
int64_t SeedFromBytes(std::span<const uint8_t, 8> bytes);

class Rand {
 public:
  // Seeded from ReadSystemRandom. A failing source throws errors::Panic
  // carrying its error.
  Rand();
  explicit Rand(const SeedSource& source);
  Rand(const Rand&) = delete;
  Rand& operator=(const Rand&) = delete;

  // Replaces the generator by one seeded with `seed` (tests only: the system
  // never reseeds).
  void Seed(int64_t seed);

  // `n` characters from 0-9, A-Z, a-z.
  std::string Str(int n);
  uint16_t Uint16();
  uint32_t Uint32();
  uint64_t Uint64();
  uint64_t Uint();
  int16_t Int16();
  int32_t Int32();
  int64_t Int64();
  int64_t Int();
  int32_t Int31();
  int64_t Int63();
  // Uniform in [0, n). A bound below 1 throws errors::Panic.
  int32_t Int31n(int32_t n);
  int64_t Int63n(int64_t n);
  int64_t Intn(int64_t n);
  // Uniform in [0, 1); never 1.
  float Float32();
  double Float64();
  // The instant of a random Unix second (a Uint64 draw read as signed), no
  // fraction, in the local time zone.
  time::Time Time();
  // `n` bytes, each the low 8 bits of its own Int draw.
  std::vector<uint8_t> Bytes(int n);
  // True for an even Int63 draw.
  bool Bool();
  // A uniformly random permutation of 0..n-1. A negative n throws errors::Panic.
  std::vector<int> Perm(int n);

 private:
  int64_t Int63Locked();  // with mu_ held
  int64_t Int63nLocked(int64_t n);

  std::mutex mu_;
  std::mt19937_64 gen_;
};

// Seeds the process-wide Rand; idempotent. A failing random source throws
// errors::Panic, which ends start-up.
void RegisterRand();
// The process-wide Rand (seeded on first use if RegisterRand has not run).
Rand& Process();

// The operations of the process-wide Rand.
std::string Str(int n);
uint16_t Uint16();
uint32_t Uint32();
uint64_t Uint64();
uint64_t Uint();
int16_t Int16();
int32_t Int32();
int64_t Int64();
int64_t Int();
int32_t Int31();
int64_t Int63();
int32_t Int31n(int32_t n);
int64_t Int63n(int64_t n);
int64_t Intn(int64_t n);
float Float32();
double Float64();
time::Time Time();
std::vector<uint8_t> Bytes(int n);
bool Bool();
std::vector<int> Perm(int n);

namespace detail {
// Appends to `out` the characters one Int63 draw yields for Str, stopping
// once `out` holds `n` characters: the ten lowest 6-bit groups, lowest
// first; a group below 62 is an alphabet position, 62 and 63 are skipped.
void AppendStrChars(int64_t draw, size_t n, std::string& out);
// Int63 divided by 2^63 (which rounds to 1 for the largest draws; Float64
// draws again then).
double Int63ToFloat64(int64_t draw);
}  // namespace detail

}  // namespace zyx::rand
