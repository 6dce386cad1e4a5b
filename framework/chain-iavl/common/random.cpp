/*
 * Runs each draw, and Seed, as a small lambda that Locked calls with the generator while it holds
 * the mutex, so two threads never advance the state at once. The process-wide instance sits behind
 * a once flag. Grand goes through RegisterRand before it reads the pointer, so callers need no
 * set-up call of their own.
 */
#include "framework/chain-iavl/common/random.h"

namespace zyx::iavl::common {

void Rand::Seed(int64_t seed) {
  // Reseeding takes the same lock as the draws, so another thread's draw falls wholly before or
  // wholly after it. The 0 is discarded.
  Locked([seed](rand::Rand& r) {
    r.Seed(seed);
    return 0;
  });
}

int64_t Rand::Int63() {
  return Locked([](rand::Rand& r) { return r.Int63(); });
}
int32_t Rand::Int31() {
  return Locked([](rand::Rand& r) { return r.Int31(); });
}
uint32_t Rand::Uint32() {
  return Locked([](rand::Rand& r) { return r.Uint32(); });
}
uint16_t Rand::Uint16() {
  return Locked([](rand::Rand& r) { return r.Uint16(); });
}
int16_t Rand::Int16() {
  return Locked([](rand::Rand& r) { return r.Int16(); });
}
int32_t Rand::Int32() {
  return Locked([](rand::Rand& r) { return r.Int32(); });
}
uint64_t Rand::Uint64() {
  return Locked([](rand::Rand& r) { return r.Uint64(); });
}
int64_t Rand::Int64() {
  return Locked([](rand::Rand& r) { return r.Int64(); });
}
int64_t Rand::Int() {
  return Locked([](rand::Rand& r) { return r.Int(); });
}
uint64_t Rand::Uint() {
  return Locked([](rand::Rand& r) { return r.Uint(); });
}
// When a bad bound makes the draw throw, the guard in Locked releases the mutex during unwinding,
// so the generator stays usable.
int32_t Rand::Int31n(int32_t n) {
  return Locked([n](rand::Rand& r) { return r.Int31n(n); });
}
int64_t Rand::Int63n(int64_t n) {
  return Locked([n](rand::Rand& r) { return r.Int63n(n); });
}
int64_t Rand::Intn(int64_t n) {
  return Locked([n](rand::Rand& r) { return r.Intn(n); });
}
float Rand::Float32() {
  return Locked([](rand::Rand& r) { return r.Float32(); });
}
double Rand::Float64() {
  return Locked([](rand::Rand& r) { return r.Float64(); });
}
bool Rand::Bool() {
  return Locked([](rand::Rand& r) { return r.Bool(); });
}
// The lock is held for the whole call, so the bytes are consecutive draws with no other thread's
// draw between them.
std::vector<uint8_t> Rand::Bytes(int n) {
  return Locked([n](rand::Rand& r) { return r.Bytes(n); });
}
std::string Rand::Str(int length) {
  return Locked([length](rand::Rand& r) { return r.Str(length); });
}
std::vector<int> Rand::Perm(int n) {
  return Locked([n](rand::Rand& r) { return r.Perm(n); });
}
time::Time Rand::Time() {
  return Locked([](rand::Rand& r) { return r.Time(); });
}

namespace {
// If the constructor throws inside call_once, the flag stays unset and the next call tries again.
std::once_flag g_once;
Rand* g_rand = nullptr;
}  // namespace

void RegisterRand() {
  // Never destroyed: threads may still draw while the process exits.
  std::call_once(g_once, [] { g_rand = new Rand(); });
}

Rand& Grand() {
  RegisterRand();
  return *g_rand;
}

}  // namespace zyx::iavl::common
