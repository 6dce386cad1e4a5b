// printf-style formatting with the verbs the system's messages are written
// in: %v %+v %#v %q %X %x %d %s %c %p %T (plus flags, width and precision).
//
//   format::Sprintf("unmarshal to %v failed after %d bytes (%v): %X", name, n, err, bytes)
//
// Built-in kinds: bool, integers, floating point, text (std::string,
// std::string_view, const char*), byte strings (std::vector<uint8_t>,
// std::span<const uint8_t>), errors::Error, pointers, std::vector and
// std::optional of formattable values (lists print as `[1 2]`).
//
// Extension point: specialise `zyx::format::Formatter<T>` with
//   static void Format(std::string& out, const Spec& spec, const T& value);
// and optionally
//   static std::string TypeName();   // what %T prints
// Records described with the project's record descriptor get one for free.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/record/traits.h"

namespace zyx::format {

// One parsed verb with its flags.
struct Spec {
  char verb = 'v';
  bool plus = false;   // '+'
  bool sharp = false;  // '#'
  bool minus = false;  // '-'
  bool space = false;  // ' '
  bool zero = false;   // '0'
  int width = -1;      // -1: none
  int precision = -1;  // -1: none
};

// Primary template: no formatter. Specialise it for your type.
template <class T, class Enable = void>
struct Formatter;

// Writes `text` padded to spec.width (left-justified with '-', zero-padded
// with '0' for numbers). Shared by formatters that produce a whole token.
void Pad(std::string& out, const Spec& spec, std::string_view text);
// The verb error text Go-style printers write for a verb a kind does not
// support, as in "%!d(string=hello)".
void BadVerb(std::string& out, const Spec& spec, std::string_view type_name, std::string_view value_text);

// Quoted text with the query language's escape set (\a \b \f \n \r \t \v,
// \xNN for other bytes below 0x20, invalid UTF-8 and 0x7f, \uNNNN and
// \UNNNNNNNN for non-printable code points; printable non-ASCII kept).
std::string Quote(std::string_view text);

// Built-in kinds, implemented in format.cpp.
void FormatBool(std::string& out, const Spec& spec, bool v);
void FormatSigned(std::string& out, const Spec& spec, int64_t v, std::string_view type_name);
void FormatUnsigned(std::string& out, const Spec& spec, uint64_t v, std::string_view type_name);
void FormatFloat(std::string& out, const Spec& spec, double v, std::string_view type_name);
void FormatText(std::string& out, const Spec& spec, std::string_view v);
void FormatBytes(std::string& out, const Spec& spec, std::span<const uint8_t> v);
void FormatError(std::string& out, const Spec& spec, const errors::Error& v);
void FormatPointer(std::string& out, const Spec& spec, const void* p, std::string_view type_name);

namespace detail {
template <class T>
concept HasFormatter = requires(std::string& out, const Spec& spec, const T& v) { Formatter<T>::Format(out, spec, v); };
template <class T>
concept HasTypeName = requires {
  { Formatter<T>::TypeName() } -> std::convertible_to<std::string>;
};
}  // namespace detail

// %T of T.
template <class T>
std::string TypeName();

// Formats one value for one spec. Dispatches to the built-in kinds or to
// the type's Formatter.
template <class T>
void FormatOne(std::string& out, const Spec& spec, const T& v);

namespace detail {
template <class T>
using IsVector = record::IsStdVector<T>;
template <class T>
using IsOptional = record::IsStdOptional<T>;
}  // namespace detail

template <class T>
std::string TypeName() {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::HasTypeName<U>) {
    return Formatter<U>::TypeName();
  } else if constexpr (std::is_same_v<U, bool>) {
    return "bool";
  } else if constexpr (std::is_same_v<U, char>) {
    return "uint8";
  } else if constexpr (std::is_integral_v<U>) {
    return std::string(std::is_signed_v<U> ? "int" : "uint") + std::to_string(sizeof(U) * 8);
  } else if constexpr (std::is_floating_point_v<U>) {
    return sizeof(U) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    return "string";
  } else if constexpr (std::is_same_v<U, std::vector<uint8_t>> || std::is_same_v<U, std::span<const uint8_t>>) {
    return "[]uint8";
  } else if constexpr (std::is_same_v<U, errors::Error>) {
    return "*errors.Error";
  } else if constexpr (std::is_pointer_v<U>) {
    return "*" + TypeName<std::remove_pointer_t<U>>();
  } else if constexpr (detail::IsVector<U>::value) {
    return "[]" + TypeName<typename U::value_type>();
  } else {
    return "?";
  }
}

template <class T>
void FormatOne(std::string& out, const Spec& spec, const T& v) {
  using U = std::remove_cvref_t<T>;
  if constexpr (detail::HasFormatter<U>) {
    Formatter<U>::Format(out, spec, v);
  } else if constexpr (std::is_same_v<U, bool>) {
    FormatBool(out, spec, v);
  } else if constexpr (std::is_same_v<U, char>) {
    FormatUnsigned(out, spec, static_cast<uint8_t>(v), "uint8");
  } else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) {
    FormatSigned(out, spec, static_cast<int64_t>(v), TypeName<U>());
  } else if constexpr (std::is_integral_v<U>) {
    FormatUnsigned(out, spec, static_cast<uint64_t>(v), TypeName<U>());
  } else if constexpr (std::is_enum_v<U>) {
    FormatSigned(out, spec, static_cast<int64_t>(v), "int");
  } else if constexpr (std::is_floating_point_v<U>) {
    FormatFloat(out, spec, static_cast<double>(v), TypeName<U>());
  } else if constexpr (std::is_same_v<U, std::vector<uint8_t>>) {
    FormatBytes(out, spec, std::span<const uint8_t>(v.data(), v.size()));
  } else if constexpr (std::is_same_v<U, std::span<const uint8_t>>) {
    FormatBytes(out, spec, v);
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    FormatText(out, spec, std::string_view(v));
  } else if constexpr (std::is_same_v<U, errors::Error>) {
    FormatError(out, spec, v);
  } else if constexpr (std::is_pointer_v<U>) {
    if (spec.verb == 'p' || v == nullptr) {
      FormatPointer(out, spec, static_cast<const void*>(v), TypeName<U>());
    } else {
      out += '&';
      FormatOne(out, spec, *v);
    }
  } else if constexpr (detail::IsVector<U>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += spec.sharp ? ", " : " ";
      first = false;
      FormatOne(out, spec, e);
    }
    out += ']';
  } else if constexpr (detail::IsOptional<U>::value) {
    if (v) {
      FormatOne(out, spec, *v);
    } else {
      out += "<nil>";
    }
  } else {
    static_assert(sizeof(U) == 0, "no zyx::format::Formatter for this type");
  }
}

namespace detail {
struct Arg {
  const void* ptr;
  void (*format)(std::string& out, const Spec& spec, const void* p);
  std::string (*type_name)();
  // For '*' width and precision arguments: the value when the argument is an
  // integer, else nullopt.
  std::optional<int64_t> (*as_int)(const void* p);
};

template <class T>
Arg MakeArg(const T& v) {
  return Arg{
      static_cast<const void*>(&v),
      [](std::string& out, const Spec& spec, const void* p) { FormatOne(out, spec, *static_cast<const T*>(p)); },
      []() { return TypeName<T>(); },
      [](const void* p) -> std::optional<int64_t> {
        if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
          return static_cast<int64_t>(*static_cast<const T*>(p));
        } else {
          return std::nullopt;
        }
      },
  };
}

// The format-string interpreter: verbs, flags, width, precision, %%,
// "%!v(MISSING)", "%!(EXTRA type=value)", "%!(NOVERB)".
std::string Format(std::string_view fmt, std::span<const Arg> args);
}  // namespace detail

template <class... Args>
std::string Sprintf(std::string_view fmt, const Args&... args) {
  const detail::Arg packed[] = {detail::MakeArg(args)..., detail::Arg{}};
  return detail::Format(fmt, std::span<const detail::Arg>(packed, sizeof...(Args)));
}

// The %v form of one value.
template <class T>
std::string ToString(const T& v) {
  std::string out;
  FormatOne(out, Spec{}, v);
  return out;
}

// An error whose text is the formatted message.
template <class... Args>
errors::Error Errorf(std::string_view fmt, const Args&... args) {
  return errors::Error::New(Sprintf(fmt, args...));
}

}  // namespace zyx::format
