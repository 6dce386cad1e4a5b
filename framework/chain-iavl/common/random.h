// The IAVL code's own random source: Rand, a pseudo-random generator behind
// a lock that callers may also take (Lock/Unlock), seeded from 8 bytes of
// the operating system's random source read big-endian. Grand() is the
// process-wide instance, made by RegisterRand() at start-up (or on first
// use). The draws are those of the foundation's rand::Rand.
//
// Every draw takes the lock, so one Rand may be shared by all threads; a
// thread holding Lock() must not draw (the lock is not recursive). Bounds
// below 1 for Int31n, Int63n and Intn, a negative Perm size and a failing
// random source at seeding throw errors::Panic.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "libs/rand/random.h"
#include "libs/time/time.h"

namespace zyx::iavl::common {

class Rand {
 public:
  // Seeded from the operating system.
  Rand() = default;
  // Seeded from `source` (its 8 bytes read big-endian).
  explicit Rand(const rand::SeedSource& source) : r_(source) {}
  Rand(const Rand&) = delete;
  Rand& operator=(const Rand&) = delete;

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  // Restarts the sequence from `seed`.
  void Seed(int64_t seed);

  int64_t Int63();
  int32_t Int31();
  uint32_t Uint32();
  uint16_t Uint16();
  int16_t Int16();
  int32_t Int32();
  uint64_t Uint64();
  int64_t Int64();
  int64_t Int();
  uint64_t Uint();
  int32_t Int31n(int32_t n);
  int64_t Int63n(int64_t n);
  int64_t Intn(int64_t n);
  float Float32();
  // Never 1.
  double Float64();
  bool Bool();
  // `n` bytes, each the low byte of its own Int draw (none for n <= 0).
  std::vector<uint8_t> Bytes(int n);
  // `length` characters from 0-9, A-Z, a-z ("" for a length below 1).
  std::string Str(int length);
  std::vector<int> Perm(int n);
  // The instant of a random Unix second, in the local time zone.
  time::Time Time();

 private:
  template <class F>
  auto Locked(F f) {
    std::lock_guard lock(mu_);
    return f(r_);
  }

  std::mutex mu_;
  rand::Rand r_;
};

// A new Rand seeded from the operating system.
inline std::unique_ptr<Rand> NewRand() { return std::make_unique<Rand>(); }

// Makes the process-wide Rand; idempotent.
void RegisterRand();
// The process-wide Rand.
Rand& Grand();

}  // namespace zyx::iavl::common
