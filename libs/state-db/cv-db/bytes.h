// Byte strings of the databases: a key, a value or a range bound is either
// absent or present (possibly empty), and the two differ.
//
//   Bytes v;                    // absent (so is Bytes{} and Bytes(std::nullopt))
//   Bytes e = Bytes::Empty();   // present and empty
//   Bytes k{0x61, 0xFF};        // present
//   db.Get("abc");              // ByteView: a present view of the text's bytes
//
// `Bytes` owns its bytes; `ByteView` is the non-owning form that every
// database operation takes. A view of a `Bytes` keeps its absence.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/format/format.h"

namespace zyx::state_db::cv_db {

class Bytes;

class ByteView {
 public:
  constexpr ByteView() noexcept = default;          // absent
  constexpr ByteView(std::nullopt_t) noexcept {}    // NOLINT: absent
  ByteView(const Bytes& b) noexcept;                // NOLINT: keeps absence
  ByteView(const std::vector<uint8_t>& v) noexcept  // NOLINT: present
      : data_(v.data()), size_(v.size()), present_(true) {}
  ByteView(std::span<const uint8_t> s) noexcept  // NOLINT: present
      : data_(s.data()), size_(s.size()), present_(true) {}
  ByteView(std::string_view s) noexcept  // NOLINT: present
      : data_(reinterpret_cast<const uint8_t*>(s.data())), size_(s.size()), present_(true) {}
  ByteView(const std::string& s) noexcept : ByteView(std::string_view(s)) {}  // NOLINT
  // A null pointer is absent.
  ByteView(const char* s) noexcept  // NOLINT
      : ByteView(s == nullptr ? ByteView() : ByteView(std::string_view(s))) {}

  bool IsAbsent() const noexcept { return !present_; }
  bool IsPresent() const noexcept { return present_; }
  const uint8_t* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::span<const uint8_t> span() const noexcept { return {data_, size_}; }
  std::string_view str() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool present_ = false;
};

class Bytes {
 public:
  Bytes() = default;                                                   // absent
  Bytes(std::nullopt_t) {}                                             // NOLINT: absent
  Bytes(std::vector<uint8_t> b) : b_(std::move(b)), present_(true) {}  // NOLINT: present
  Bytes(std::initializer_list<uint8_t> b) : b_(b), present_(true) {}
  // A copy of the view, absent when the view is.
  explicit Bytes(ByteView v) : b_(v.data(), v.data() + v.size()), present_(v.IsPresent()) {}

  static Bytes Empty() { return Bytes(std::vector<uint8_t>{}); }
  static Bytes FromString(std::string_view s) { return Bytes(ByteView(s)); }

  bool IsAbsent() const noexcept { return !present_; }
  bool IsPresent() const noexcept { return present_; }
  // The bytes (none for an absent value).
  const std::vector<uint8_t>& vec() const noexcept { return b_; }
  std::vector<uint8_t> Take() && { return std::move(b_); }
  std::string_view str() const noexcept { return {reinterpret_cast<const char*>(b_.data()), b_.size()}; }
  const uint8_t* data() const noexcept { return b_.data(); }
  size_t size() const noexcept { return b_.size(); }
  bool empty() const noexcept { return b_.empty(); }
  auto begin() const noexcept { return b_.begin(); }
  auto end() const noexcept { return b_.end(); }
  uint8_t operator[](size_t i) const { return b_[i]; }

  // Absent equals only absent; an empty value is not absent.
  friend bool operator==(const Bytes&, const Bytes&) = default;

 private:
  std::vector<uint8_t> b_;
  bool present_ = false;
};

inline ByteView::ByteView(const Bytes& b) noexcept : data_(b.data()), size_(b.size()), present_(b.IsPresent()) {}

// Byte order comparison of two present strings (unsigned bytes, a proper
// prefix first). An absent view compares as the empty string.
int Compare(ByteView a, ByteView b) noexcept;

// For test failures and debugging: "nil" or the upper-case hex in quotes.
std::ostream& operator<<(std::ostream& os, const Bytes& b);

}  // namespace zyx::state_db::cv_db

namespace zyx::format {
// Every verb but %p prints as the bytes would (absent prints as no bytes).
template <>
struct Formatter<state_db::cv_db::Bytes> {
  static void Format(std::string& out, const Spec& spec, const state_db::cv_db::Bytes& v) {
    FormatBytes(out, spec, std::span<const uint8_t>(v.data(), v.size()));
  }
  static std::string TypeName() { return "[]uint8"; }
};
}  // namespace zyx::format
