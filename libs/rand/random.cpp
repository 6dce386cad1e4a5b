/*
 * Produces random numbers, strings, times and permutations from a seeded generator that threads
 * can share. Every draw comes down to Int63Locked, which needs mu_ held; the public methods take
 * the lock themselves or call one that does, so code already holding mu_ must use the Locked
 * forms. A Rand is seeded from eight bytes of its source, by default the system's, and Seed
 * replaces that state. The free functions at the end forward to one process-wide Rand, created on
 * first use.
 */
#include "libs/rand/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "libs/format/format.h"

namespace zyx::rand {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

int64_t SeedFrom(const SeedSource& source) {
  uint8_t bytes[8];
  // A source that fails stops construction with a panic, so no generator runs on an unset seed.
  if (auto err = source(std::span<uint8_t>(bytes, 8))) {
    throw errors::Panic(errors::WrapPrefix("seeding the random generator", err));
  }
  return SeedFromBytes(std::span<const uint8_t, 8>(bytes, 8));
}

[[noreturn]] void BadBound(const char* op, int64_t n) {
  throw errors::Panic(format::Sprintf("invalid argument to %s: %d", op, n));
}

}  // namespace

// Fills the whole span or returns an error. getrandom may deliver fewer bytes than asked or be
// interrupted by a signal, so the loop continues from done and retries on EINTR.
errors::Error ReadSystemRandom(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return format::Errorf("reading the system random source: %s", std::strerror(errno));
    }
    done += static_cast<size_t>(n);
  }
  return {};
}

// Reads the bytes with the most significant first: seven zero bytes and then 5 give 5, and a final
// pair 1, 2 gives 258.
int64_t SeedFromBytes(std::span<const uint8_t, 8> bytes) {
  uint64_t v = 0;
  for (uint8_t b : bytes) v = (v << 8) | b;
  return static_cast<int64_t>(v);
}

Rand::Rand() : Rand(ReadSystemRandom) {}

Rand::Rand(const SeedSource& source) : gen_(static_cast<uint64_t>(SeedFrom(source))) {}

void Rand::Seed(int64_t seed) {
  std::lock_guard lock(mu_);
  gen_.seed(static_cast<uint64_t>(seed));
}

// The shift clears the sign bit, so the result lies in 0 to 2^63 - 1.
int64_t Rand::Int63Locked() { return static_cast<int64_t>(gen_() >> 1); }

// Needs mu_ held and n of at least 1, since 0 would divide by zero; the callers check this first.
int64_t Rand::Int63nLocked(int64_t n) {
  // Rejection sampling keeps every residue equally likely.
  const uint64_t un = static_cast<uint64_t>(n);
  const uint64_t range = uint64_t{1} << 63;
  // The largest multiple of n within 2^63. For n = 10 the remainder is 8, so the top 8 draws are
  // thrown away; kept, they would favour the results 0 to 7. A power of two rejects nothing.
  const uint64_t limit = range - range % un;
  for (;;) {
    const auto v = static_cast<uint64_t>(Int63Locked());
    if (v < limit) return static_cast<int64_t>(v % un);
  }
}

int64_t Rand::Int63() {
  std::lock_guard lock(mu_);
  return Int63Locked();
}

// Keeps the upper 32 of the 63 bits.
uint32_t Rand::Uint32() { return static_cast<uint32_t>(static_cast<uint64_t>(Int63()) >> 31); }
uint16_t Rand::Uint16() { return static_cast<uint16_t>(Uint32()); }
uint64_t Rand::Uint64() {
  // Separate statements fix which draw becomes the high half; within one expression the order
  // would be unspecified.
  const uint64_t hi = Uint32();
  const uint64_t lo = Uint32();
  return (hi << 32) | lo;
}
uint64_t Rand::Uint() { return static_cast<uint64_t>(Int63()); }
int16_t Rand::Int16() { return static_cast<int16_t>(Uint32() & 0xffff); }
int32_t Rand::Int32() { return static_cast<int32_t>(Uint32()); }
int64_t Rand::Int64() { return static_cast<int64_t>(Uint64()); }
int64_t Rand::Int() { return Int63(); }
int32_t Rand::Int31() { return static_cast<int32_t>(Int63() >> 32); }

int32_t Rand::Int31n(int32_t n) {
  if (n < 1) BadBound("Int31n", n);
  std::lock_guard lock(mu_);
  return static_cast<int32_t>(Int63nLocked(n));
}

int64_t Rand::Int63n(int64_t n) {
  if (n < 1) BadBound("Int63n", n);
  std::lock_guard lock(mu_);
  return Int63nLocked(n);
}

int64_t Rand::Intn(int64_t n) {
  if (n < 1) BadBound("Intn", n);
  std::lock_guard lock(mu_);
  return Int63nLocked(n);
}

float Rand::Float32() {
  std::lock_guard lock(mu_);
  // 24 random bits scaled by 2^-24: exactly representable and below 1.
  return static_cast<float>(Int63Locked() >> 39) * (1.0f / 16777216.0f);
}

double Rand::Float64() {
  std::lock_guard lock(mu_);
  for (;;) {
    const double f = detail::Int63ToFloat64(Int63Locked());
    // Draws close to 2^63 round up to it when converted to double and give exactly 1.0, so they
    // are drawn again to keep the result below 1.
    if (f < 1.0) return f;
  }
}

time::Time Rand::Time() {
  const int64_t sec = Int64();
  // Shown at the local zone's offset for that instant; instants beyond the
  // C library's calendar (most draws) are shown at today's offset.
  std::tm tm{};
  auto t = static_cast<std::time_t>(sec);
  long offset = 0;
  if (::localtime_r(&t, &tm) != nullptr) {
    offset = tm.tm_gmtoff;
  } else {
    const std::time_t now = std::time(nullptr);
    // If this fails too, the offset stays 0, which is UTC.
    if (::localtime_r(&now, &tm) != nullptr) offset = tm.tm_gmtoff;
  }
  return time::FromUnix(sec, 0).In(static_cast<int32_t>(offset));
}

std::vector<uint8_t> Rand::Bytes(int n) {
  std::vector<uint8_t> out(n > 0 ? static_cast<size_t>(n) : 0);
  // Each byte uses up a whole draw and takes the lock anew. A zero or negative n gives an empty
  // vector.
  for (auto& b : out) b = static_cast<uint8_t>(Int() & 0xff);
  return out;
}

bool Rand::Bool() { return (Int63() & 1) == 0; }

// Builds the shuffle in place: slot i takes the value at a random j up to i, and i goes to slot j.
// From [1, 0] with i = 2 and j = 0, the result is [2, 0, 1].
std::vector<int> Rand::Perm(int n) {
  if (n < 0) throw errors::Panic(format::Sprintf("invalid argument to Perm: %d", n));
  std::vector<int> p(static_cast<size_t>(n));
  std::lock_guard lock(mu_);
  for (int i = 0; i < n; ++i) {
    const auto j = static_cast<int>(Int63nLocked(i + 1));
    p[static_cast<size_t>(i)] = p[static_cast<size_t>(j)];
    p[static_cast<size_t>(j)] = i;
  }
  return p;
}

std::string Rand::Str(int n) {
  std::string out;
  if (n < 1) return out;
  const auto want = static_cast<size_t>(n);
  out.reserve(want);
  while (out.size() < want) detail::AppendStrChars(Int63(), want, out);
  return out;
}

namespace detail {

// Reads up to ten 6-bit groups from the low end. The alphabet has 62 characters, so 10 gives 'A',
// while 62 and 63 are skipped to keep the characters equally likely. One draw may therefore add
// fewer than ten, and Str loops until the length is reached.
void AppendStrChars(int64_t draw, size_t n, std::string& out) {
  auto v = static_cast<uint64_t>(draw);
  for (int group = 0; group < 10 && out.size() < n; ++group, v >>= 6) {
    const auto pos = static_cast<size_t>(v & 63);
    if (pos < kAlphabet.size()) out += kAlphabet[pos];
  }
}

double Int63ToFloat64(int64_t draw) { return static_cast<double>(draw) / 9223372036854775808.0; }

}  // namespace detail

namespace {
std::once_flag g_once;
Rand* g_rand = nullptr;
}  // namespace

void RegisterRand() {
  // Deliberately never destroyed: threads may still draw while the process exits.
  std::call_once(g_once, [] { g_rand = new Rand(); });
}

Rand& Process() {
  // Called on each access, so g_rand is set before it is dereferenced, whichever thread comes
  // first.
  RegisterRand();
  return *g_rand;
}

std::string Str(int n) { return Process().Str(n); }
uint16_t Uint16() { return Process().Uint16(); }
uint32_t Uint32() { return Process().Uint32(); }
uint64_t Uint64() { return Process().Uint64(); }
uint64_t Uint() { return Process().Uint(); }
int16_t Int16() { return Process().Int16(); }
int32_t Int32() { return Process().Int32(); }
int64_t Int64() { return Process().Int64(); }
int64_t Int() { return Process().Int(); }
int32_t Int31() { return Process().Int31(); }
int64_t Int63() { return Process().Int63(); }
int32_t Int31n(int32_t n) { return Process().Int31n(n); }
int64_t Int63n(int64_t n) { return Process().Int63n(n); }
int64_t Intn(int64_t n) { return Process().Intn(n); }
float Float32() { return Process().Float32(); }
double Float64() { return Process().Float64(); }
time::Time Time() { return Process().Time(); }
std::vector<uint8_t> Bytes(int n) { return Process().Bytes(n); }
bool Bool() { return Process().Bool(); }
std::vector<int> Perm(int n) { return Process().Perm(n); }

}  // namespace zyx::rand
