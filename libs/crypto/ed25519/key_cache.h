// The public keys verification has met, kept by their bytes: each key's
// decoded point (negated, as the verification equation takes it) and, once
// the key has proven hot, its table of precomputed multiples, which makes a
// verification several times cheaper. Validators and event creators verify
// with the same few keys again and again; a key met once costs what it
// always did (one decoding), its table is built on its second
// verification.
//
// Bounded: sets x ways keys (a key's set follows from its bytes; a full set
// gives up its least used key), at most `tables` of them with a table of
// edwards25519::kKeyTableBytes (30 KB). A key that is due its table while
// all are taken gets one only by being used more than the least used
// holder, so more hot keys than tables settle rather than take turns
// rebuilding; uses are halved now and then, so the keys in use win. The
// process's cache holds 512 keys (110 KB) and up to 128 tables (3.75 MB),
// beside the one table of B (120 KB).
//
// Thread safe: one lock around the look-up and its bookkeeping only;
// tables are immutable and shared by pointer, and are built and used
// outside the lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "libs/crypto/ed25519/edwards25519.h"
#include "libs/crypto/ed25519/edwards25519_table.h"

namespace zyx::crypto::ed25519 {

class KeyCache {
 public:
  struct Limits {
    size_t sets = 64;
    size_t ways = 8;
    size_t tables = 128;
    // The verification at which a key gets its table.
    uint32_t hot_after = 2;
  };
  struct Known {
    edwards25519::Point negated;                          // -A
    std::shared_ptr<const edwards25519::KeyTable> table;  // -A's, or null
  };
  struct Counts {
    uint64_t tables_built = 0;
    uint64_t table_uses = 0;  // look-ups answered with a table
    size_t tables = 0;        // held now (and being built)
  };

  explicit KeyCache(const Limits& limits);
  KeyCache(const KeyCache&) = delete;
  KeyCache& operator=(const KeyCache&) = delete;
  ~KeyCache();

  // The key's point and table; nullopt when the bytes decode to no point
  // (such bytes are not kept).
  std::optional<Known> Find(std::span<const uint8_t, 32> key);
  Counts GetCounts() const;

 private:
  struct Entry {
    std::array<uint8_t, 32> key{};
    edwards25519::Point negated{};
    std::shared_ptr<const edwards25519::KeyTable> table;
    uint32_t uses = 0;
    bool used = false;
    bool building = false;
  };

  Entry* Lookup(size_t set, std::span<const uint8_t, 32> key);  // mu_ held
  bool Admit(const Entry& candidate);                           // mu_ held
  void Release(Entry& e);                                       // mu_ held
  void Touch(Entry& e);                                         // mu_ held

  const Limits limits_;
  mutable std::mutex mu_;
  std::vector<Entry> entries_;  // sets x ways; guarded by mu_
  size_t tables_ = 0;           // entries with a table or building one
  uint64_t lookups_ = 0;
  uint64_t built_ = 0;
  uint64_t table_uses_ = 0;
};

// Verification (see Verify in ed25519.h) with the keys of `keys`; Verify
// uses the process's cache.
bool VerifyWith(KeyCache& keys, std::span<const uint8_t> public_key, std::span<const uint8_t> msg,
                std::span<const uint8_t> sig);

}  // namespace zyx::crypto::ed25519
