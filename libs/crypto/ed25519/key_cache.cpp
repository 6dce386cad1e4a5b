#include "libs/crypto/ed25519/key_cache.h"

#include <algorithm>
#include <limits>

#include "libs/errors/errors.h"

namespace zyx::crypto::ed25519 {
namespace {

// Uses stop counting here (they are compared, never summed).
constexpr uint32_t kMaxUses = std::numeric_limits<uint32_t>::max() / 2;
// Every this many look-ups per kept key, all uses are halved.
constexpr uint64_t kAgeEvery = 16;

size_t SetOf(std::span<const uint8_t, 32> key, size_t sets) {
  uint64_t h = 0;
  for (int i = 0; i < 8; ++i) h |= uint64_t{key[i]} << (8 * i);
  for (int i = 8; i < 16; ++i) h ^= uint64_t{key[i]} << (8 * (i - 8));
  h *= 0x9E3779B97F4A7C15ULL;
  return static_cast<size_t>(h >> 32) % sets;
}

bool IsPowerOfTwo(uint32_t x) { return (x & (x - 1)) == 0; }

}  // namespace

KeyCache::KeyCache(const Limits& limits) : limits_(limits), entries_(limits.sets * limits.ways) {
  if (limits.sets == 0 || limits.ways == 0) throw errors::Panic("ed25519: key cache without slots");
}

KeyCache::~KeyCache() = default;

KeyCache::Entry* KeyCache::Lookup(size_t set, std::span<const uint8_t, 32> key) {
  Entry* first = &entries_[set * limits_.ways];
  for (Entry* e = first; e != first + limits_.ways; ++e) {
    if (e->used && std::equal(key.begin(), key.end(), e->key.begin())) return e;
  }
  return nullptr;
}

void KeyCache::Touch(Entry& e) {
  if (e.uses < kMaxUses) ++e.uses;
  if (++lookups_ % (kAgeEvery * entries_.size()) == 0) {
    for (Entry& x : entries_) x.uses >>= 1;
  }
}

void KeyCache::Release(Entry& e) {
  if (e.table || e.building) --tables_;
  e.table.reset();
  e.building = false;
}

bool KeyCache::Admit(const Entry& candidate) {
  if (tables_ < limits_.tables) return true;
  Entry* victim = nullptr;
  for (Entry& x : entries_) {
    if (x.table && (victim == nullptr || x.uses < victim->uses)) victim = &x;
  }
  if (victim == nullptr || victim->uses >= candidate.uses) return false;
  Release(*victim);
  return true;
}

std::optional<KeyCache::Known> KeyCache::Find(std::span<const uint8_t, 32> key) {
  const size_t set = SetOf(key, limits_.sets);
  Known out;
  Entry* e = nullptr;
  {
    std::lock_guard<std::mutex> lk(mu_);
    e = Lookup(set, key);
    if (e != nullptr) {
      Touch(*e);
      out.negated = e->negated;
      out.table = e->table;
      if (out.table) {
        ++table_uses_;
        return out;
      }
      // Due a table at hot_after uses; refused, it asks again as its uses
      // double, so the holders are not scanned at every look-up.
      const bool due = e->uses >= limits_.hot_after && (e->uses == limits_.hot_after || IsPowerOfTwo(e->uses));
      if (e->building || !due || !Admit(*e)) return out;
      e->building = true;
      ++tables_;
    }
  }
  if (e == nullptr) {
    // A key not met before (or no longer kept): decoded outside the lock.
    const auto a = edwards25519::FromBytes(key);
    if (!a) return std::nullopt;
    out.negated = edwards25519::Negate(*a);
    std::lock_guard<std::mutex> lk(mu_);
    if (Entry* again = Lookup(set, key)) {  // another thread kept it meanwhile
      Touch(*again);
      out.table = again->table;
      return out;
    }
    Entry* first = &entries_[set * limits_.ways];
    Entry* victim = first;
    for (Entry* x = first; x != first + limits_.ways; ++x) {
      if (!x->used) {
        victim = x;
        break;
      }
      if (x->uses < victim->uses) victim = x;
    }
    Release(*victim);
    std::copy(key.begin(), key.end(), victim->key.begin());
    victim->negated = out.negated;
    victim->used = true;
    victim->uses = 0;
    Touch(*victim);
    return out;
  }
  std::shared_ptr<const edwards25519::KeyTable> table;
  try {
    table = edwards25519::BuildKeyTable(out.negated);
  } catch (...) {  // out of memory: the key stays without a table for now
    std::lock_guard<std::mutex> lk(mu_);
    if (e->used && e->building && std::equal(key.begin(), key.end(), e->key.begin())) Release(*e);
    throw;
  }
  {
    std::lock_guard<std::mutex> lk(mu_);
    ++built_;
    // The slot may have gone to another key meanwhile (and its count with
    // it); then the table serves this verification only.
    if (e->used && e->building && std::equal(key.begin(), key.end(), e->key.begin())) {
      e->table = table;
      e->building = false;
    }
  }
  out.table = std::move(table);
  return out;
}

KeyCache::Counts KeyCache::GetCounts() const {
  std::lock_guard<std::mutex> lk(mu_);
  return Counts{built_, table_uses_, tables_};
}

}  // namespace zyx::crypto::ed25519
