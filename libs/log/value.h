// log::Value: one item of a log record (a key or a value), holding any
// value the callers log: text, byte strings, numbers, truth values, errors,
// level values, and other types through their string form, their text
// marshalling or their verbose text (`%+v`).
//
// A type T is logged as
//   - text when it converts to std::string_view;
//   - a byte string for std::vector<uint8_t> and std::span<const uint8_t>;
//   - a number or truth value for the arithmetic types;
//   - an error for errors::Error (the empty error is null);
//   - its text marshalling when it has `errors::Result<std::string> MarshalText() const`;
//   - its string form when it has `std::string String() const`;
//   - (in the JSON log form) its JSON when it has
//     `errors::Result<std::string> MarshalJSON() const`;
//   - otherwise a composite value (list, record), which the line encoder
//     writes through its `%+v` text (a format::Formatter must exist).
// Pointers and shared pointers are followed; a null one is null.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/record/traits.h"

namespace zyx::log {

// The three level values of a record's "level" pair.
enum class Level : uint8_t { kDebug, kInfo, kError };
std::string_view LevelText(Level l);

// A type-erased value of a kind the encoder does not know directly.
class Object {
 public:
  enum class Kind { kStringer, kTextMarshaler, kComposite };
  virtual ~Object() = default;
  virtual Kind kind() const = 0;
  // %T of the held value.
  virtual std::string TypeName() const = 0;
  // The string form (kStringer). May throw.
  virtual std::string String() const { return {}; }
  // The text marshalling (kTextMarshaler).
  virtual errors::Result<std::string> MarshalText() const { return std::string(); }
  // The `%+v` text.
  virtual std::string Verbose() const = 0;
  // A JSON form of its own; nullopt when the type has none.
  virtual std::optional<errors::Result<std::string>> MarshalJSON() const { return std::nullopt; }
};

namespace detail {
template <class T>
concept HasString = requires(const T& v) {
  { v.String() } -> std::convertible_to<std::string>;
};
template <class T>
concept HasMarshalText = requires(const T& v) {
  { v.MarshalText() } -> std::same_as<errors::Result<std::string>>;
};
template <class T>
concept HasMarshalJSON = requires(const T& v) {
  { v.MarshalJSON() } -> std::same_as<errors::Result<std::string>>;
};
template <class T>
using IsSharedPtr = record::IsSharedPtr<T>;

template <class T>
class Holder final : public Object {
 public:
  explicit Holder(T v) : v_(std::move(v)) {}
  Kind kind() const override {
    if constexpr (HasMarshalText<T>) {
      return Kind::kTextMarshaler;
    } else if constexpr (HasString<T>) {
      return Kind::kStringer;
    } else {
      return Kind::kComposite;
    }
  }
  std::string TypeName() const override { return format::TypeName<T>(); }
  std::string String() const override {
    if constexpr (HasString<T>) {
      return std::string(v_.String());
    } else {
      return {};
    }
  }
  errors::Result<std::string> MarshalText() const override {
    if constexpr (HasMarshalText<T>) {
      return v_.MarshalText();
    } else {
      return std::string();
    }
  }
  std::optional<errors::Result<std::string>> MarshalJSON() const override {
    if constexpr (HasMarshalJSON<T>) {
      return v_.MarshalJSON();
    } else {
      return std::nullopt;
    }
  }
  std::string Verbose() const override {
    if constexpr (HasMarshalText<T>) {
      auto r = v_.MarshalText();
      return r.err ? r.err.Text() : r.value;
    } else if constexpr (HasString<T>) {
      return std::string(v_.String());
    } else if constexpr (HasMarshalJSON<T> && !format::detail::HasFormatter<T>) {
      auto r = v_.MarshalJSON();
      return r.err ? r.err.Text() : r.value;
    } else {
      format::Spec spec;
      spec.plus = true;
      std::string out;
      format::FormatOne(out, spec, v_);
      return out;
    }
  }

 private:
  T v_;
};
}  // namespace detail

class Value {
 public:
  enum class Kind { kNull, kText, kBytes, kBool, kInt, kUint, kFloat, kError, kLevel, kObject };

  Value() = default;                                                                 // null
  Value(std::nullptr_t) {}                                                           // NOLINT: implicit by design
  Value(const char* s) : kind_(s ? Kind::kText : Kind::kNull), text_(s ? s : "") {}  // NOLINT
  Value(std::string s) : kind_(Kind::kText), text_(std::move(s)) {}                  // NOLINT
  Value(std::string_view s) : kind_(Kind::kText), text_(s) {}                        // NOLINT
  Value(const std::vector<uint8_t>& b) : kind_(Kind::kBytes), text_(b.begin(), b.end()) {}  // NOLINT
  Value(std::span<const uint8_t> b) : kind_(Kind::kBytes), text_(b.begin(), b.end()) {}     // NOLINT
  Value(bool b) : kind_(Kind::kBool), b_(b) {}                                              // NOLINT
  Value(double f) : kind_(Kind::kFloat), f_(f) {}                                           // NOLINT
  Value(float f) : kind_(Kind::kFloat), f_(f) {}                                            // NOLINT
  Value(Level l) : kind_(Kind::kLevel), level_(l) {}                                        // NOLINT
  Value(errors::Error e) : kind_(e ? Kind::kError : Kind::kNull), err_(std::move(e)) {}     // NOLINT
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  Value(T v) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::kInt;
      i_ = v;
    } else {
      kind_ = Kind::kUint;
      u_ = v;
    }
  }
  template <class T>
    requires(std::is_enum_v<T> && !std::is_same_v<T, Level>)
  Value(T v) : Value(static_cast<std::underlying_type_t<T>>(v)) {}  // NOLINT
  template <class T>
  Value(const T* p) : Value(p ? Value(*p) : Value()) {}  // NOLINT
  template <class T>
  Value(const std::shared_ptr<T>& p) : Value(p ? Value(*p) : Value()) {}  // NOLINT
  template <class T>
    requires(std::is_class_v<T> && !std::is_convertible_v<const T&, std::string_view> &&
             !std::is_same_v<T, std::vector<uint8_t>> && !std::is_same_v<T, std::span<const uint8_t>> &&
             !std::is_same_v<T, errors::Error> && !std::is_same_v<T, Value> && !detail::IsSharedPtr<T>::value)
  Value(const T& v) : kind_(Kind::kObject), obj_(std::make_shared<detail::Holder<T>>(v)) {}  // NOLINT

  // An error whose text is its verbose form (text and recorded call stack).
  static Value Traced(errors::Error e);

  Kind kind() const { return kind_; }
  bool IsText() const { return kind_ == Kind::kText; }
  const std::string& text() const { return text_; }  // kText, kBytes
  bool boolean() const { return b_; }
  int64_t int64() const { return i_; }
  uint64_t uint64() const { return u_; }
  double float64() const { return f_; }
  Level level() const { return level_; }
  const errors::Error& error() const { return err_; }
  bool traced() const { return traced_; }
  const Object* object() const { return obj_.get(); }

  // The `%T` name of the held value.
  std::string TypeName() const;
  // The default text form (numbers in decimal, truth values, text, error
  // texts, string forms); composite values in their `%+v` form.
  std::string ToString() const;

  // Same kind and equal content; values of the opaque kinds are equal only
  // when they are the same object.
  bool operator==(const Value& o) const;

 private:
  Kind kind_ = Kind::kNull;
  std::string text_;
  union {
    bool b_;
    int64_t i_ = 0;
    uint64_t u_;
    double f_;
    Level level_;
  };
  errors::Error err_;
  bool traced_ = false;
  std::shared_ptr<const Object> obj_;
};

}  // namespace zyx::log
