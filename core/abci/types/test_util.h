// Helpers shared by the tests of this package: hex in and out.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/protowire/codec.h"
#include "libs/record/record.h"

namespace zyx::abci::types::testutil {

// "0A 00 22" -> bytes; blanks are ignored.
inline std::vector<uint8_t> Hex(std::string_view s) {
  std::vector<uint8_t> out;
  int hi = -1;
  for (char c : s) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else {
      continue;
    }
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::vector<uint8_t>& b) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < b.size(); ++i) {
    if (i) out += ' ';
    out += digits[b[i] >> 4];
    out += digits[b[i] & 15];
  }
  return out;
}

inline protowire::Bytes Bs(std::initializer_list<uint8_t> b) { return std::vector<uint8_t>(b); }

}  // namespace zyx::abci::types::testutil

// ---- Random records ----

namespace zyx::abci::types::testutil {

// Fills records with random content. `canonical` keeps to content that has
// exactly one wire form: every chosen variant holds its record.
class RandomFiller {
 public:
  explicit RandomFiller(uint64_t seed, bool canonical = true) : rng_(seed), canonical_(canonical) {}

  template <class M>
  void Fill(M& m, int depth = 0) {
    using protowire::detail::IsOneof;
    using protowire::detail::IsOptional;
    using protowire::detail::IsVector;
    if constexpr (std::is_same_v<M, bool>) {
      m = Pick(2) == 1;
    } else if constexpr (std::is_enum_v<M>) {
      static constexpr int32_t kValues[] = {0, 1, 5, -1, 2147483647};
      m = static_cast<M>(kValues[Pick(5)]);
    } else if constexpr (std::is_integral_v<M>) {
      switch (Pick(6)) {
        case 0: m = 0; break;
        case 1: m = static_cast<M>(Pick(200)); break;
        case 2: m = std::numeric_limits<M>::max(); break;
        case 3: m = std::numeric_limits<M>::min(); break;
        case 4: m = static_cast<M>(-1); break;
        default: m = static_cast<M>(rng_()); break;
      }
    } else if constexpr (std::is_same_v<M, std::string>) {
      m.clear();
      const auto n = Pick(6);
      for (size_t i = 0; i < n; ++i) m += static_cast<char>('a' + Pick(26));
    } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
      m.resize(Pick(7));
      for (auto& b : m) b = static_cast<uint8_t>(rng_());
    } else if constexpr (std::is_same_v<M, protowire::Bytes>) {
      if (Pick(3) == 0) {
        m.reset();
      } else {
        m.emplace();
        Fill(*m, depth);
      }
    } else if constexpr (std::is_same_v<M, protowire::Time>) {
      switch (Pick(4)) {
        case 0: m = protowire::Time(); break;
        case 1: m = time::FromUnix(0); break;
        default: {
          const auto span = static_cast<uint64_t>(protowire::kMaxTimestampSeconds - protowire::kMinTimestampSeconds);
          const auto s = protowire::kMinTimestampSeconds + static_cast<int64_t>(rng_() % (span + 1));
          m = time::FromUnix(s, static_cast<int64_t>(rng_() % 1000000000));
        }
      }
    } else if constexpr (std::is_same_v<M, time::Duration>) {
      int64_t ns = 0;
      Fill(ns, depth);
      m = time::Duration(ns);
    } else if constexpr (record::IsRecord<M>) {
      record::ForEachField<M>([&](const auto& f) { Fill(f.Get(m), depth + 1); });
    } else if constexpr (IsOptional<M>::value) {
      if (depth > 6 || Pick(2) == 0) {
        m.reset();
      } else {
        m.emplace();
        Fill(*m, depth);
      }
    } else if constexpr (IsVector<M>::value) {
      m.clear();
      m.resize(depth > 6 ? 0 : Pick(3));
      for (auto& e : m) Fill(e, depth);
    } else if constexpr (IsOneof<M>::value) {
      FillOneof(m, depth);
    } else {
      static_assert(sizeof(M) == 0, "no random content for this type");
    }
  }

  size_t Pick(size_t n) { return static_cast<size_t>(rng_() % n); }
  std::mt19937_64& rng() { return rng_; }

 private:
  template <class... Ws>
  void FillOneof(protowire::Oneof<Ws...>& m, int depth) {
    const size_t which = Pick(sizeof...(Ws) + 1);
    // emplace, not assignment: a converting assignment resolves the
    // alternative among all of them again for every wrapper type.
    m.template emplace<0>();
    size_t i = 1;
    ((which == i++ ? (void)FillVariant<Ws>(m, depth) : (void)0), ...);
  }
  template <class W, class O>
  void FillVariant(O& m, int depth) {
    W w;
    auto& inner = protowire::detail::kVariantField<W>.Get(w);
    if (canonical_ || Pick(4) != 0) {
      inner.emplace();
      Fill(*inner, depth + 1);
    }
    m.template emplace<W>(std::move(w));
  }

  std::mt19937_64 rng_;
  bool canonical_;
};

}  // namespace zyx::abci::types::testutil

// ---- One record of any type ----

namespace zyx::abci::types::testutil {

// A record behind a virtual interface, so that a check run over many record
// types is compiled once rather than once per type; only these few calls
// are instantiated for each type.
class AnyRecord {
 public:
  virtual ~AnyRecord() = default;
  // A fresh, empty record of the same type.
  virtual std::unique_ptr<AnyRecord> New() const = 0;
  // The record's full name in the schema.
  virtual std::string_view Name() const = 0;
  virtual void Fill(RandomFiller& f) = 0;
  virtual errors::Result<std::vector<uint8_t>> Marshal() const = 0;
  virtual int64_t Size() const = 0;
  virtual errors::Error Unmarshal(std::span<const uint8_t> b) = 0;
  // `other` is of the same type.
  virtual bool Equal(const AnyRecord& other) const = 0;
};

template <class T>
class RecordOf final : public AnyRecord {
 public:
  // Not make_unique: a unique_ptr of each record type would be instantiated.
  std::unique_ptr<AnyRecord> New() const override { return std::unique_ptr<AnyRecord>(new RecordOf<T>()); }
  std::string_view Name() const override { return record::Descriptor<T>::Name(); }
  void Fill(RandomFiller& f) override { f.Fill(rec_); }
  errors::Result<std::vector<uint8_t>> Marshal() const override { return rec_.Marshal(); }
  int64_t Size() const override { return rec_.Size(); }
  errors::Error Unmarshal(std::span<const uint8_t> b) override { return rec_.Unmarshal(b); }
  bool Equal(const AnyRecord& other) const override { return rec_.Equal(static_cast<const RecordOf<T>&>(other).rec_); }

 private:
  T rec_;
};

}  // namespace zyx::abci::types::testutil
