// The ordered key-value database interface and its iterator and batch.
//
// Keys are ordered by unsigned bytes. A range [start, end) admits the keys k
// with start <= k < end; an absent bound is open, a present empty `end`
// admits nothing. Every backend stores an absent key or value as the empty
// one, so `Get` tells a key stored with an empty value (present, empty) from
// a key not stored (absent).
//
// Misuse (reading or advancing an iterator that is not valid) throws
// errors::Panic; failures of files and stores are returned as errors.
//
// How much an iterator sees of writes made after its creation differs by
// backend: code above this layer must not rely on either behaviour. An
// iterator must be closed or destroyed before its database is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/bytes.h"

namespace zyx::state_db::cv_db {

class Iterator {
 public:
  virtual ~Iterator() = default;
  // Releases the iterator; `Valid` is false afterwards.
  virtual void Close() = 0;
  // The two bounds exactly as passed when the iterator was made.
  virtual std::pair<Bytes, Bytes> Domain() const = 0;
  virtual errors::Error Error() = 0;
  // The current key (a fresh copy); Panic when not valid.
  virtual Bytes Key() = 0;
  // Moves on in the iterator's direction; Panic when not valid.
  virtual void Next() = 0;
  // Once false, false for good.
  virtual bool Valid() = 0;
  // The current value; Panic when not valid.
  virtual Bytes Value() = 0;
  // The current key and value without a copy where the backend holds them
  // (LevelDB's block cache, the memory backend's key list): valid until the
  // iterator moves, closes or goes. Read through these; take Key and Value
  // where the bytes must outlive the step. Panic when not valid. By
  // default a view of a copy the iterator keeps until its next call.
  virtual ByteView KeyView();
  virtual ByteView ValueView();
  // A walk over the range with one call per entry:
  //
  //   ByteView k, v;
  //   for (bool at = it->Entry(k, v); at; at = it->NextEntry(k, v)) ...
  //
  // Entry: false when not valid; else true with `key` and `value` the
  // current entry's views, as KeyView and ValueView give them. NextEntry:
  // Next, then Entry (so Panic when not valid). Each gives what those calls
  // would; by default it makes them, and a backend that can do better in
  // one step overrides both.
  virtual bool Entry(ByteView& key, ByteView& value);
  virtual bool NextEntry(ByteView& key, ByteView& value);

  // The visitor of Walk: borrows a callable `bool(ByteView key, ByteView
  // value)` for the length of the call (a lambda passed to Walk lives as
  // long as the walk).
  class Visitor {
   public:
    template <class F>
      requires(!std::is_same_v<std::remove_cvref_t<F>, Visitor>)
    Visitor(F&& f) noexcept  // NOLINT: made from the caller's lambda
        : callable_(const_cast<void*>(static_cast<const void*>(&f))),
          call_([](void* c, const uint8_t* kd, size_t kn, const uint8_t* vd, size_t vn) -> bool {
            return (*static_cast<std::remove_reference_t<F>*>(c))(Unpack(kd, kn), Unpack(vd, vn));
          }) {}
    bool operator()(ByteView key, ByteView value) const {
      return call_(callable_, key.data(), SizeOf(key), value.data(), SizeOf(value));
    }

   private:
    // The views cross as pointers and sizes, in registers: a view passed
    // whole goes through memory, and reading it back whole after its
    // fields were written one by one stalls the load (a third of the walk's
    // time). An absent view crosses with the size no view can have.
    static constexpr size_t kAbsent = ~size_t{0};
    static size_t SizeOf(ByteView v) noexcept { return v.IsPresent() ? v.size() : kAbsent; }
    static ByteView Unpack(const uint8_t* d, size_t n) noexcept {
      return n == kAbsent ? ByteView() : ByteView(std::span<const uint8_t>(d, n));
    }

    void* callable_;
    bool (*call_)(void*, const uint8_t*, size_t, const uint8_t*, size_t);
  };
  // The rest of the range with one call per entry and none into the
  // iterator: from the current entry on, `visit` gets each entry's views as
  // Entry gives them (valid until it returns) and answers whether to go on.
  // The iterator ends where the walk stopped: on the entry `visit` answered
  // false to (or threw from), else past the end. Nothing when not valid. By
  // default Entry and NextEntry; a backend that can step in a tight loop
  // overrides it.
  virtual void Walk(Visitor visit);

 private:
  Bytes held_key_, held_value_;  // behind the default views
};
using IteratorPtr = std::unique_ptr<Iterator>;

// The two recording operations every batch offers.
class SetDeleter {
 public:
  virtual ~SetDeleter() = default;
  virtual void Delete(ByteView key) = 0;
  virtual void Set(ByteView key, ByteView value) = 0;
};

// Recorded writes applied together, in the order recorded. `Write` does not
// empty the batch: writing it again applies the same operations again.
class Batch : public SetDeleter {
 public:
  virtual void Close() = 0;
  virtual errors::Error Write() = 0;
  // As Write, durable when it returns.
  virtual errors::Error WriteSync() = 0;
};
using BatchPtr = std::unique_ptr<Batch>;

using Stats = std::map<std::string, std::string>;

class DB {
 public:
  virtual ~DB() = default;
  virtual errors::Error Close() = 0;
  // Removing a key that is not stored is no error.
  virtual errors::Error Delete(ByteView key) = 0;
  virtual errors::Error DeleteSync(ByteView key) = 0;
  // The stored value, or absent (and no error) for a key not stored.
  virtual errors::Result<Bytes> Get(ByteView key) = 0;
  virtual errors::Result<bool> Has(ByteView key) = 0;
  // Ascending over [start, end).
  virtual errors::Result<IteratorPtr> Iterator(ByteView start, ByteView end) = 0;
  virtual BatchPtr NewBatch() = 0;
  // The contents on standard output, for debugging.
  virtual errors::Error Print() = 0;
  // Descending over the same range [start, end).
  virtual errors::Result<IteratorPtr> ReverseIterator(ByteView start, ByteView end) = 0;
  virtual errors::Error Set(ByteView key, ByteView value) = 0;
  virtual errors::Error SetSync(ByteView key, ByteView value) = 0;
  virtual cv_db::Stats Stats() = 0;
};
using DBPtr = std::shared_ptr<DB>;

}  // namespace zyx::state_db::cv_db
