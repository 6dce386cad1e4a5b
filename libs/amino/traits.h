// How the amino binary form sees a C++ type: its kind, its wire type under
// field options, its default value and the representation-type scheme.
//
// Kinds: bool; int8/16 (zig-zag); int32/int64 (two's-complement varints);
// uint8..uint64; float/double (only under kUnsafe); std::string; byte strings
// (std::vector<uint8_t>); byte arrays (std::array<uint8_t, N>); lists
// (std::vector<E>) and arrays (std::array<E, N>); described records and
// newtypes (libs/record); time::Time; pointers (std::optional<T>,
// std::shared_ptr<T>, std::unique_ptr<T> of a non-interface T); interface
// values (std::shared_ptr<I> of a ZYX_INTERFACE class I).
//
// Representation: a type with
//   errors::Result<R> MarshalAmino() const;
//   errors::Error UnmarshalAmino(R repr);
// is written and read as its representation value R.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/amino/primitives.h"
#include "libs/amino/time_support.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/record/traits.h"

namespace zyx::amino {

namespace traits {

template <class T>
using Vec = record::IsStdVector<T>;
template <class T>
using Arr = record::IsStdArray<T>;
// A std::shared_ptr of an interface is an interface value, not a pointer.
template <class T>
struct Ptr : record::IsPtrLike<T> {};
template <class E>
struct Ptr<std::shared_ptr<E>> : std::bool_constant<!record::IsInterface<std::remove_cv_t<E>>> {
  using Elem = E;
};
template <class T>
struct Iface : std::false_type {};
template <class E>
struct Iface<std::shared_ptr<E>> : std::bool_constant<record::IsInterface<std::remove_cv_t<E>>> {
  using Interface = std::remove_cv_t<E>;
  using Elem = E;
};

}  // namespace traits

template <class T>
concept IsPointer = traits::Ptr<T>::value;
template <class T>
concept IsInterfaceSlot = traits::Iface<T>::value;
template <class T>
concept IsByteSlice = std::is_same_v<T, std::vector<uint8_t>>;
template <class T>
concept IsByteArray = traits::Arr<T>::value && std::is_same_v<typename traits::Arr<T>::Elem, uint8_t>;
template <class T>
concept IsList = traits::Vec<T>::value && !IsByteSlice<T>;
template <class T>
concept IsArray = traits::Arr<T>::value && !IsByteArray<T>;

template <class T>
concept HasMarshalAmino = requires(const T& t) {
  { t.MarshalAmino().value };
  { t.MarshalAmino().err } -> std::convertible_to<errors::Error>;
};
template <HasMarshalAmino T>
using MarshalRepr = std::remove_cvref_t<decltype(std::declval<const T&>().MarshalAmino().value)>;

namespace traits {
template <class C, class A>
A UnmarshalArg(errors::Error (C::*)(A));
}  // namespace traits
template <class T>
concept HasUnmarshalAmino = requires { traits::UnmarshalArg(&T::UnmarshalAmino); };
template <HasUnmarshalAmino T>
using UnmarshalRepr = std::remove_cvref_t<decltype(traits::UnmarshalArg(&T::UnmarshalAmino))>;

// All pointer levels stripped.
template <class T>
struct StripPtr {
  using type = T;
};
template <IsPointer T>
struct StripPtr<T> {
  using type = typename StripPtr<std::remove_cv_t<typename traits::Ptr<T>::Elem>>::type;
};
template <class T>
using Stripped = typename StripPtr<T>::type;

template <class T>
inline constexpr bool kAlwaysFalse = false;

// The wire type of T (pointers followed) under the option flags. A type with
// a representation keeps its own wire type.
template <class T>
constexpr Typ3 Typ3Of(uint32_t flags) {
  using U = Stripped<T>;
  if constexpr (HasMarshalAmino<U>) {
    return Typ3Of<MarshalRepr<U>>(flags);
  } else if constexpr (IsInterfaceSlot<U>) {
    return Typ3::kByteLength;
  } else if constexpr (record::IsNewtype<U>) {
    return Typ3Of<record::Underlying<U>>(flags);
  } else if constexpr (std::is_same_v<U, bool>) {
    return Typ3::kVarint;
  } else if constexpr (std::is_integral_v<U> && sizeof(U) <= 2) {
    return Typ3::kVarint;
  } else if constexpr (std::is_integral_v<U> && sizeof(U) == 4) {
    return (flags & record::kFixed32) ? Typ3::k4Byte : Typ3::kVarint;
  } else if constexpr (std::is_integral_v<U> && sizeof(U) == 8) {
    return (flags & record::kFixed64) ? Typ3::k8Byte : Typ3::kVarint;
  } else if constexpr (std::is_same_v<U, float>) {
    return Typ3::k4Byte;
  } else if constexpr (std::is_same_v<U, double>) {
    return Typ3::k8Byte;
  } else if constexpr (std::is_same_v<U, std::string> || IsByteSlice<U> || IsByteArray<U> || IsList<U> || IsArray<U> ||
                       record::IsRecord<U> || IsTime<U>) {
    return Typ3::kByteLength;
  } else {
    static_assert(kAlwaysFalse<U>, "amino: unsupported field type");
    return Typ3::kByteLength;
  }
}

// A record field or list written element by element, each with its own key
// (elements of wire type ByteLength, which no option changes).
template <class M>
constexpr bool IsUnpackedList(uint32_t flags) {
  if constexpr (record::IsNewtype<M> && !HasMarshalAmino<M>) {
    return IsUnpackedList<record::Underlying<M>>(flags);
  } else if constexpr (IsList<M>) {
    return Typ3Of<typename traits::Vec<M>::Elem>(flags) == Typ3::kByteLength;
  } else if constexpr (IsArray<M>) {
    return Typ3Of<typename traits::Arr<M>::Elem>(flags) == Typ3::kByteLength;
  } else {
    return false;
  }
}

// Default-value rule of a value reached through its pointers: zero integers,
// empty strings, empty lists and null interfaces are default; booleans,
// floating-point numbers, arrays, records and times never are.
template <class U>
bool IsDefault(const U& v) {
  if constexpr (record::IsNewtype<U>) {
    return IsDefault(record::Unwrap(v));
  } else if constexpr (IsInterfaceSlot<U>) {
    return v == nullptr;
  } else if constexpr (IsPointer<U>) {
    return !v || IsDefault(*v);
  } else if constexpr (std::is_same_v<U, bool> || std::is_floating_point_v<U>) {
    return false;
  } else if constexpr (std::is_integral_v<U>) {
    return v == 0;
  } else if constexpr (std::is_same_v<U, std::string> || traits::Vec<U>::value) {
    return v.empty();
  } else {
    return false;
  }
}

// The value an absent field or element takes: the zero value, except that
// the time type (also behind pointers) takes 1970-01-01T00:00:00Z.
template <class T>
void SetDefault(T& v) {
  if constexpr (IsPointer<T> && IsTime<Stripped<T>>) {
    using E = std::remove_cv_t<typename traits::Ptr<T>::Elem>;
    E inner;
    SetDefault(inner);
    if constexpr (std::is_same_v<T, std::optional<E>>) {
      v.emplace(std::move(inner));
    } else if constexpr (std::is_same_v<T, std::shared_ptr<E>>) {
      v = std::make_shared<E>(std::move(inner));
    } else {
      v = std::make_unique<E>(std::move(inner));
    }
  } else if constexpr (IsTime<T>) {
    v = MakeTime<T>(0, 0);
  } else {
    v = T{};
  }
}

// A pointer to the innermost value, or nullptr at a null pointer.
template <class T>
const Stripped<T>* Deref(const T& v) {
  if constexpr (IsPointer<T>) {
    if (!v) return nullptr;
    return Deref(*v);
  } else {
    return &v;
  }
}

// The innermost value, allocating at every null pointer.
template <class T>
Stripped<T>& DerefAlloc(T& v) {
  if constexpr (IsPointer<T>) {
    using E = std::remove_cv_t<typename traits::Ptr<T>::Elem>;
    if (!v) {
      if constexpr (std::is_same_v<T, std::optional<E>>) {
        v.emplace();
      } else if constexpr (std::is_same_v<T, std::shared_ptr<E>>) {
        v = std::make_shared<E>();
      } else {
        v = std::make_unique<E>();
      }
    }
    return DerefAlloc(*v);
  } else {
    return v;
  }
}

template <class T>
constexpr bool IsPtrToRecord() {
  if constexpr (IsPointer<T>) {
    return record::IsRecord<Stripped<T>>;
  } else {
    return false;
  }
}

}  // namespace zyx::amino
