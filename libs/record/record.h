// The record descriptor: the one way a C++ type tells the codecs (amino
// binary and JSON, the protobuf-form records) and the formatter what it is
// made of. C++ has no reflection, so each described type carries one
// declaration beside its members.
//
// A record (a structure with named, ordered fields):
//
//   struct Coin {
//     std::string denom;
//     int64_t amount = 0;
//     ZYX_RECORD(Coin, "types.Coin",
//                F(&Coin::denom, "Denom", "denom"),
//                F(&Coin::amount, "Amount", "amount", kOmitEmpty));
//   };
//
// Inside ZYX_RECORD the names of zyx::record::dsl (F, the option flags) are
// in scope. A field whose declared name is its member's name is written
// ZYX_F(member, ...), which stands for F(&Self::member, "member", ...):
//
//     ZYX_F(Amount, "amount", kOmitEmpty)   // F(&Coin::Amount, "Amount", "amount", kOmitEmpty)
// Each F names the member, its declared name (what %+v prints and
// what the codecs' messages call it) and, optionally, its JSON key (the
// declared name when omitted or empty) and option flags. Only the fields the
// codecs write are listed: a member that is private to the C++ code, or that a
// JSON form skips entirely, is simply left out.
//
// Field numbers are never declared: the n-th listed field gets number n.
// Records of the protobuf form, whose numbers have gaps, give a number
// explicitly with `.Number(19)`; a field without one then takes the previous
// field's number plus 1.
//
// A newtype (a named type whose value is one other value, such as a key that
// is a 32-byte array or a list type with a name of its own) is written and
// read as that value:
//
//   struct PubKeyEd25519 : crypto::PubKey {
//     std::array<uint8_t, 32> bytes{};
//     ZYX_NEWTYPE(PubKeyEd25519, "ed25519.PubKeyEd25519", &PubKeyEd25519::bytes);
//   };
//
// An interface (an abstract class whose values are held as
// std::shared_ptr<const I> or std::shared_ptr<I>; the concrete types derive
// from it):
//
//   class PubKey {
//    public:
//     virtual ~PubKey() = default;
//     ZYX_INTERFACE(PubKey, "crypto.PubKey");
//   };
//
// A type that cannot carry the declaration (a type of another library)
// specialises `zyx::record::Descriptor<T>` instead, with the same static
// members the macros define (see below).
//
// Everything here is compile-time: the field list is a constexpr list, walked
// with ForEachField; no maps, no virtual calls per field.
//
// Described records and newtypes print through format::Formatter: %v as
// `{1 2}`, %+v as `{Denom:atom Amount:2}`, lists as `[1 2]`; %T prints the
// declared type name.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "libs/format/format.h"
#include "libs/record/traits.h"

namespace zyx::record {

// Field option flags (combine with |).
enum Flag : uint32_t {
  kOmitEmpty = 1u << 0,      // JSON: an empty value is left out
  kUnsafe = 1u << 1,         // floating-point values are allowed
  kWriteEmpty = 1u << 2,     // binary: every field of a held record is written
  kEmptyElements = 1u << 3,  // binary: no null elements in a list of record references
  kFixed64 = 1u << 4,        // binary: a 64-bit integer as 8 fixed bytes
  kFixed32 = 1u << 5,        // binary: a 32-bit integer as 4 fixed bytes
  // Set by the amino JSON writer itself while it lays its text out (never
  // on a field): kept here so that no field option takes the bit.
  kAminoJsonLaidOut = 1u << 6,
  // Bits from here up are free for the options of other codecs (the
  // protobuf-form records, for instance); the amino codecs ignore them.
  kFirstCustomFlag = 1u << 16,
};

// One described field of record T with member type M.
template <class T, class M>
struct Field {
  using Owner = T;
  using Type = M;

  M T::* member;
  std::string_view name;       // declared name
  std::string_view json_name;  // JSON key
  uint32_t flags = 0;
  uint32_t number = 0;  // field number; filled by Fields() unless given

  constexpr bool Has(uint32_t flag) const { return (flags & flag) == flag; }
  constexpr bool omit_empty() const { return Has(kOmitEmpty); }
  constexpr bool unsafe() const { return Has(kUnsafe); }
  constexpr bool write_empty() const { return Has(kWriteEmpty); }
  constexpr bool empty_elements() const { return Has(kEmptyElements); }
  constexpr bool fixed64() const { return Has(kFixed64); }
  constexpr bool fixed32() const { return Has(kFixed32); }

  constexpr const M& Get(const T& v) const { return v.*member; }
  constexpr M& Get(T& v) const { return v.*member; }

  // An explicit field number (protobuf-form records).
  constexpr Field Number(uint32_t n) const {
    Field f = *this;
    f.number = n;
    return f;
  }
  // Further option flags.
  constexpr Field With(uint32_t more) const {
    Field f = *this;
    f.flags |= more;
    return f;
  }
};

// One slot of a field list: the field at position I. The list derives from
// one slot per field, so a field is reached by a base-class conversion
// rather than through std::tuple, whose constructors' constraints cost the
// compiler far more than the list itself in every unit that describes a record.
template <std::size_t I, class F>
struct FieldSlot {
  F value;
};
template <std::size_t I, class F>
constexpr const F& SlotValue(const FieldSlot<I, F>& s) {
  return s.value;
}
template <std::size_t I, class F>
constexpr F& SlotValue(FieldSlot<I, F>& s) {
  return s.value;
}

template <class Seq, class... Fs>
struct FieldSlots;
template <std::size_t... I, class... Fs>
struct FieldSlots<std::index_sequence<I...>, Fs...> : FieldSlot<I, Fs>... {};

// The ordered field list of a record.
template <class... Fs>
struct FieldList {
  FieldSlots<std::index_sequence_for<Fs...>, Fs...> fields;
  static constexpr std::size_t size = sizeof...(Fs);

  template <std::size_t I>
  constexpr const auto& get() const {
    return SlotValue<I>(fields);
  }
};

namespace dsl {

using ::zyx::record::kEmptyElements;
using ::zyx::record::kFixed32;
using ::zyx::record::kFixed64;
using ::zyx::record::kOmitEmpty;
using ::zyx::record::kUnsafe;
using ::zyx::record::kWriteEmpty;

// A field: member, declared name, JSON key (the declared name when empty),
// option flags.
template <class T, class M>
constexpr Field<T, M> F(M T::* member, std::string_view name, std::string_view json_name = {}, uint32_t flags = 0) {
  return Field<T, M>{member, name, json_name.empty() ? name : json_name, flags, 0};
}
template <class T, class M>
constexpr Field<T, M> F(M T::* member, std::string_view name, uint32_t flags) {
  return Field<T, M>{member, name, name, flags, 0};
}
// An explicit field number given as an argument, for field lists written
// as arguments only (ZYX_PROTO_RECORD): F(&R::Log, "Log", "log", Num{3}) is
// F(&R::Log, "Log", "log").Number(3).
struct Num {
  uint32_t n;
};
template <class T, class M>
constexpr Field<T, M> F(M T::* member, std::string_view name, std::string_view json_name, Num number) {
  return F(member, name, json_name).Number(number.n);
}

}  // namespace dsl

using dsl::F;
using dsl::Num;

// Builds the field list and numbers the fields: an explicit number stays,
// every other field takes the previous number plus 1 (so 1, 2, 3 ... when
// none is explicit).
template <class... Fs>
constexpr FieldList<Fs...> Fields(Fs... fs) {
  uint32_t prev = 0;
  ((fs.number = (fs.number != 0 ? fs.number : prev + 1), prev = fs.number), ...);
  return FieldList<Fs...>{{{fs}...}};
}

// What a type is to the codecs.
enum class Kind { kNone, kRecord, kNewtype, kInterface };

// The one access point. The primary template reads the members the macros
// define; specialise it for a type that cannot carry them, with:
//   static constexpr Kind kind = Kind::kRecord;      // or kNewtype, kInterface
//   static constexpr std::string_view Name();        // "pkg.Type"
//   static constexpr auto Fields();                  // kRecord: a FieldList
//   static constexpr auto Member();                  // kNewtype: M T::*
template <class T, class Enable = void>
struct Descriptor {
  static constexpr Kind kind = Kind::kNone;
};

template <class T>
struct Descriptor<T, std::enable_if_t<std::is_same_v<typename T::ZyxSelf, T>>> {
  static constexpr Kind kind = T::ZyxKind();
  static constexpr std::string_view Name() { return T::ZyxName(); }
  static constexpr auto Fields()
    requires(T::ZyxKind() == Kind::kRecord)
  {
    return T::ZyxFields();
  }
  static constexpr auto Member()
    requires(T::ZyxKind() == Kind::kNewtype)
  {
    return T::ZyxMember();
  }
};

template <class T>
inline constexpr Kind kKindOf = Descriptor<std::remove_cv_t<T>>::kind;

template <class T>
concept IsDescribed = kKindOf<T> != Kind::kNone;
template <class T>
concept IsRecord = kKindOf<T> == Kind::kRecord;
template <class T>
concept IsNewtype = kKindOf<T> == Kind::kNewtype;
template <class T>
concept IsInterface = kKindOf<T> == Kind::kInterface;

// The field list of a record, as a constant.
template <IsRecord T>
inline constexpr auto kFields = Descriptor<std::remove_cv_t<T>>::Fields();

// Number of described fields.
template <IsRecord T>
inline constexpr std::size_t kFieldCount = decltype(kFields<T>)::size;

namespace detail {
template <class Fn, class F>
constexpr bool CallField(Fn& fn, const F& f) {
  if constexpr (std::is_same_v<decltype(fn(f)), bool>) {
    return fn(f);
  } else {
    fn(f);
    return true;
  }
}
template <class Fn, class F>
constexpr bool CallFieldIndexed(Fn& fn, const F& f, auto index) {
  if constexpr (std::is_same_v<decltype(fn(f, index)), bool>) {
    return fn(f, index);
  } else {
    fn(f, index);
    return true;
  }
}
}  // namespace detail

// Calls fn(field) for each field of record T in order. When fn returns bool,
// false stops the walk; ForEachField then returns false.
template <IsRecord T, class Fn>
constexpr bool ForEachField(Fn&& fn) {
  return [&fn]<std::size_t... I>(std::index_sequence<I...>) {
    return (detail::CallField(fn, kFields<T>.template get<I>()) && ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
}

// Calls fn(field, std::integral_constant<size_t, I>) for each field, so the
// callee can use the position I as a constant.
template <IsRecord T, class Fn>
constexpr bool ForEachFieldIndexed(Fn&& fn) {
  return [&fn]<std::size_t... I>(std::index_sequence<I...>) {
    return (detail::CallFieldIndexed(fn, kFields<T>.template get<I>(), std::integral_constant<std::size_t, I>{}) &&
            ...);
  }(std::make_index_sequence<kFieldCount<T>>{});
}

// True when the field numbers of T rise strictly (amino's derived numbers
// always do; the binary decoders rely on it).
template <IsRecord T>
constexpr bool NumbersAscending() {
  uint32_t prev = 0;
  bool ok = true;
  ForEachField<T>([&](const auto& f) {
    if (f.number <= prev) ok = false;
    prev = f.number;
  });
  return ok;
}

// The member type a newtype stands for.
template <IsNewtype T>
using Underlying = typename std::remove_cvref_t<decltype(std::declval<const T&>().*(Descriptor<T>::Member()))>;

template <IsNewtype T>
constexpr const Underlying<T>& Unwrap(const T& v) {
  return v.*(Descriptor<T>::Member());
}
template <IsNewtype T>
constexpr Underlying<T>& Unwrap(T& v) {
  return v.*(Descriptor<T>::Member());
}

// The printed name of a type, as the codecs' messages show it: a described
// type by its declared name ("ed25519.PubKeyEd25519"), built-ins by their
// Go-like names: bool, int8 ... int64, uint8 ... uint64, float32, float64,
// string, []T for vectors, [N]T for arrays, *T for std::optional,
// std::shared_ptr and std::unique_ptr of non-interface types; a held
// interface (std::shared_ptr<I>) by the interface's name. Types that carry a
// format::Formatter with a TypeName() (time.Time, for instance) use it.
template <class T>
std::string TypeName();

namespace detail {
using ::zyx::record::IsPtrLike;
using ::zyx::record::IsStdArray;
using ::zyx::record::IsStdVector;
}  // namespace detail

template <class T>
std::string TypeName() {
  using U = std::remove_cv_t<T>;
  if constexpr (IsDescribed<U>) {
    return std::string(Descriptor<U>::Name());
  } else if constexpr (format::detail::HasTypeName<U>) {
    return format::Formatter<U>::TypeName();
  } else if constexpr (std::is_same_v<U, std::string>) {
    return "string";
  } else if constexpr (detail::IsStdVector<U>::value) {
    return "[]" + TypeName<typename detail::IsStdVector<U>::Elem>();
  } else if constexpr (detail::IsStdArray<U>::value) {
    return "[" + std::to_string(detail::IsStdArray<U>::size) + "]" + TypeName<typename detail::IsStdArray<U>::Elem>();
  } else if constexpr (detail::IsPtrLike<U>::value) {
    using E = std::remove_cv_t<typename detail::IsPtrLike<U>::Elem>;
    if constexpr (IsInterface<E>) {
      return TypeName<E>();
    } else {
      return "*" + TypeName<E>();
    }
  } else {
    return format::TypeName<U>();
  }
}

// Formats a field value: pointer-like holders print their value or <nil>,
// newtypes their underlying value, everything else through format.
template <class V>
void FormatValue(std::string& out, const format::Spec& spec, const V& v);

}  // namespace zyx::record

// In-class declarations. `Self` is the class itself (a described base's
// declaration is not inherited by a derived class that declares none).
#define ZYX_RECORD(Self, type_name, ...)                                                  \
  using ZyxSelf [[maybe_unused]] = Self;                                                  \
  static constexpr ::zyx::record::Kind ZyxKind() { return ::zyx::record::Kind::kRecord; } \
  static constexpr ::std::string_view ZyxName() { return type_name; }                     \
  static constexpr auto ZyxFields() {                                                     \
    using namespace ::zyx::record::dsl;                                                   \
    return ::zyx::record::Fields(__VA_ARGS__);                                            \
  }                                                                                       \
  ZYX_RECORD_DETAIL_FORMAT

// A field of the record being described whose declared name is the member's
// own: ZYX_F(Amount, "amount") is F(&Self::Amount, "Amount", "amount"); the
// JSON key and flags are optional as with F. Only inside ZYX_RECORD.
#define ZYX_F(member, ...) ::zyx::record::dsl::F(&ZyxSelf::member, #member __VA_OPT__(, ) __VA_ARGS__)

#define ZYX_NEWTYPE(Self, type_name, member)                                               \
  using ZyxSelf [[maybe_unused]] = Self;                                                   \
  static constexpr ::zyx::record::Kind ZyxKind() { return ::zyx::record::Kind::kNewtype; } \
  static constexpr ::std::string_view ZyxName() { return type_name; }                      \
  static constexpr auto ZyxMember() { return member; }                                     \
  ZYX_RECORD_DETAIL_FORMAT

#define ZYX_INTERFACE(Self, type_name)                                                       \
  using ZyxSelf [[maybe_unused]] = Self;                                                     \
  static constexpr ::zyx::record::Kind ZyxKind() { return ::zyx::record::Kind::kInterface; } \
  static constexpr ::std::string_view ZyxName() { return type_name; }                        \
  /* Prints the held concrete value; described types override it. */                         \
  virtual void ZyxFormat(::std::string& out, const ::zyx::format::Spec&) const {             \
    out += '<';                                                                              \
    out += type_name;                                                                        \
    out += '>';                                                                              \
  }

// Described records and newtypes print themselves through this member, so a
// value held by an interface (whose ZyxFormat it overrides) prints as itself.
// It is only declared here: its body instantiates the record's formatter,
// which every unit including the header would otherwise pay for. A type that
// derives from an interface (and so overrides it) defines it once in its
// package's .cpp with ZYX_RECORD_DEFINE(Self); for any other type it is never
// called and stays undefined.
#define ZYX_RECORD_DETAIL_FORMAT void ZyxFormat(::std::string& out, const ::zyx::format::Spec& spec) const;

#define ZYX_RECORD_DEFINE(Self)                                                     \
  void Self::ZyxFormat(::std::string& out, const ::zyx::format::Spec& spec) const { \
    ::zyx::format::FormatOne(out, spec, *this);                                     \
  }

namespace zyx::record {

namespace detail {
// What format::FormatOne prints by itself.
template <class U>
concept LeafFormattable =
    format::detail::HasFormatter<U> || std::is_arithmetic_v<U> || std::is_enum_v<U> ||
    std::is_convertible_v<const U&, std::string_view> || std::is_same_v<U, std::vector<uint8_t>> ||
    std::is_pointer_v<U>;
}  // namespace detail

template <class V>
void FormatValue(std::string& out, const format::Spec& spec, const V& v) {
  using U = std::remove_cv_t<V>;
  if constexpr (detail::IsPtrLike<U>::value) {
    using E = std::remove_cv_t<typename detail::IsPtrLike<U>::Elem>;
    if (!v) {
      out += "<nil>";
    } else if constexpr (IsInterface<E>) {
      v->ZyxFormat(out, spec);
    } else {
      FormatValue(out, spec, *v);
    }
  } else if constexpr (detail::IsStdVector<U>::value && !std::is_same_v<U, std::vector<uint8_t>>) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += spec.sharp ? ", " : " ";
      first = false;
      FormatValue(out, spec, e);
    }
    out += ']';
  } else if constexpr (detail::IsStdArray<U>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += spec.sharp ? ", " : " ";
      first = false;
      FormatValue(out, spec, e);
    }
    out += ']';
  } else if constexpr (IsDescribed<U> || std::is_same_v<U, errors::Error>) {
    format::FormatOne(out, spec, v);
  } else if constexpr (detail::LeafFormattable<U>) {
    // %+v asks for field names, not for signs on numbers.
    format::Spec leaf = spec;
    if (leaf.verb == 'v') leaf.plus = false;
    format::FormatOne(out, leaf, v);
  } else {
    // A member type with no printed form of its own.
    out += '<';
    out += TypeName<U>();
    out += '>';
  }
}

}  // namespace zyx::record

namespace zyx::format {

// Described records print Go-style: %v `{1 2}`, %+v `{A:1 B:2}`.
template <class T>
struct Formatter<T, std::enable_if_t<record::IsRecord<T>>> {
  static void Format(std::string& out, const Spec& spec, const T& v) {
    if (spec.sharp) out += record::TypeName<T>();
    out += '{';
    bool first = true;
    record::ForEachField<T>([&](const auto& f) {
      if (!first) out += spec.sharp ? ", " : " ";
      first = false;
      if (spec.plus || spec.sharp) {
        out += f.name;
        out += ':';
      }
      record::FormatValue(out, spec, f.Get(v));
    });
    out += '}';
  }
  static std::string TypeName() { return std::string(record::Descriptor<T>::Name()); }
};

// Newtypes print as the value they stand for.
template <class T>
struct Formatter<T, std::enable_if_t<record::IsNewtype<T>>> {
  static void Format(std::string& out, const Spec& spec, const T& v) {
    record::FormatValue(out, spec, record::Unwrap(v));
  }
  static std::string TypeName() { return std::string(record::Descriptor<T>::Name()); }
};

}  // namespace zyx::format
