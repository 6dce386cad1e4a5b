// Value rules of the amino JSON form: which C++ types are maps, lists that
// may be null, types with a JSON form of their own, and the deep zero value
// and emptiness rules behind omit-empty.
#pragma once

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/amino/traits.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/strings/ascii.h"

namespace zyx::amino::json {

// A type with a JSON form of its own (as HexBytes has): written unchanged and
// read from the whole member text.
//   std::string MarshalJSON() const;   (or errors::Result<std::string>)
//   errors::Error UnmarshalJSON(std::string_view);
template <class T>
concept HasOwnJSON = requires(const T& t, T& m, std::string_view s) {
  t.MarshalJSON();
  { m.UnmarshalJSON(s) } -> std::convertible_to<errors::Error>;
};

// String-keyed (and other) maps: std::map, std::unordered_map and the like.
template <class T>
concept IsMap = requires {
  typename T::key_type;
  typename T::mapped_type;
} && !std::is_same_v<T, std::string>;

// A list that can be null: std::optional<std::vector<E>>. A plain
// std::vector is never null; it is written [] (or "" for bytes) when empty.
template <class T>
struct NullableList : std::false_type {};
template <class E, class A>
struct NullableList<std::optional<std::vector<E, A>>> : std::true_type {
  using List = std::vector<E, A>;
};
template <class T>
concept IsNullableList = NullableList<T>::value;

namespace detail {

// Letter case ignored for ASCII letters (wrapper keys).
using ::zyx::strings::EqualFoldAscii;

template <class T>
errors::Error OwnMarshal(const T& v, std::string& out) {
  using R = std::remove_cvref_t<decltype(v.MarshalJSON())>;
  if constexpr (std::is_same_v<R, errors::Result<std::string>>) {
    auto r = v.MarshalJSON();
    if (r.err) return r.err;
    out += r.value;
  } else if constexpr (std::is_same_v<R, std::vector<uint8_t>>) {
    const auto b = v.MarshalJSON();
    out.append(b.begin(), b.end());
  } else {
    out += v.MarshalJSON();
  }
  return {};
}

// Go's zero time, 0001-01-01T00:00:00Z: what null and absent members give.
template <class T>
T ZeroTime() {
  return MakeTime<T>(kMinTimeSeconds, 0);
}

// Length 0 for strings, lists and arrays (newtypes by their value).
template <class U>
bool HasLengthZero(const U& v) {
  if constexpr (record::IsNewtype<U>) {
    return HasLengthZero(record::Unwrap(v));
  } else if constexpr (std::is_same_v<U, std::string> || traits::Vec<U>::value || traits::Arr<U>::value) {
    return v.empty();
  } else {
    return false;
  }
}

}  // namespace detail

// Deep equality with the zero value of the type. Null pointers and empty
// interface slots are zero; an empty std::vector counts as zero (it is the
// default of a list member); a map never does (only a null map would be, and
// a C++ map cannot be null); a time is zero at 0001-01-01T00:00:00Z.
template <class U>
bool IsZero(const U& v) {
  if constexpr (IsPointer<U> || IsInterfaceSlot<U>) {
    return !v;
  } else if constexpr (IsTime<U>) {
    const UnixTime u = TimeToUnix(v);
    return u.seconds == kMinTimeSeconds && u.nanos == 0;
  } else if constexpr (record::IsRecord<U>) {
    return record::ForEachField<U>([&](const auto& f) { return IsZero(f.Get(v)); });
  } else if constexpr (record::IsNewtype<U>) {
    return IsZero(record::Unwrap(v));
  } else if constexpr (std::is_arithmetic_v<U>) {
    return v == U{};
  } else if constexpr (std::is_same_v<U, std::string> || traits::Vec<U>::value) {
    return v.empty();
  } else if constexpr (traits::Arr<U>::value) {
    for (const auto& e : v) {
      if (!IsZero(e)) return false;
    }
    return true;
  } else if constexpr (IsMap<U>) {
    return false;
  } else if constexpr (std::equality_comparable<U> && std::default_initializable<U>) {
    return v == U{};
  } else {
    return false;
  }
}

// The omit-empty rule of a record field: empty when a null pointer is met on
// the way, when the value equals its type's zero value, or when it is a
// string, list or array of length 0. Through a pointer only the null and the
// length rules apply (a pointer to 0 is written; a pointer to "" is not).
template <class M>
bool IsEmpty(const M& v) {
  if constexpr (IsPointer<M>) {
    const auto* p = Deref(v);
    if (p == nullptr) return true;
    return detail::HasLengthZero(*p);
  } else {
    return IsZero(v) || detail::HasLengthZero(v);
  }
}

// Sets v to the zero value of its type (deeply: a record's times become the
// zero time too).
template <class T>
void SetZero(T& v) {
  if constexpr (IsPointer<T> || IsInterfaceSlot<T>) {
    v.reset();
  } else if constexpr (IsTime<T>) {
    v = detail::ZeroTime<T>();
  } else if constexpr (record::IsRecord<T>) {
    v = T{};
    record::ForEachField<T>([&](const auto& f) { SetZero(f.Get(v)); });
  } else if constexpr (record::IsNewtype<T>) {
    v = T{};
    SetZero(record::Unwrap(v));
  } else if constexpr (traits::Arr<T>::value) {
    for (auto& e : v) SetZero(e);
  } else {
    v = T{};
  }
}

}  // namespace zyx::amino::json
