// The record-driven YAML writer: a value's YAML node built from its record
// descriptor, so a record prints in the `text` output format without code of
// its own.
//
// Keys and order are the descriptor's: each field under its JSON key, or,
// for a record that declares
//   static constexpr auto kYAMLKeys = sdk::types::YAMLKeys::kFieldNames;
// (a record whose YAML form has no keys of its own), under its declared
// field name in lower case. A record that renames one key in YAML only
// declares `static constexpr std::string_view YAMLKey(std::string_view json)`.
// A field marked kOmitEmpty is left out when it holds its zero value (JSON
// keys only: a lower-cased name never omits), unless the record declares
//   static constexpr bool kYAMLEveryField = true;
// (a record whose text form writes every field, those JSON omits too).
//
// Values: texts through YAMLScalar; integers and booleans plain; times as
// RFC 3339 with up to nine fractional digits; durations as "48h0m0s";
// Int, Dec and addresses as their text; lists as sequences ("[]" when
// empty); an absent pointer or optional as null; a newtype as its value; a
// type with an amino representation as that representation. An absent list
// (an optional vector) is an empty sequence, as JSON writes it.
//
// Hooks, only where a form cannot be derived: `YAMLNode ToYAML() const`, or
// `YAMLNode ToYAML(errors::Error&) const` when it can fail (or a free
// `YAMLNode ToYAML(const T&)` beside T), gives the node itself; a
// hand-written `MarshalYAML` (a YAML document as text, or a Result of one)
// is nested as it stands. A record whose fields include values of no
// derivable form (a key shown as bech32 text, bytes shown as hexadecimal)
// declares
//   YAMLNode YAMLField(std::string_view name, errors::Error& err) const;
// which the writer asks for each such field by its declared name, and for
// each field the record names in
//   static constexpr bool YAMLOwnField(std::string_view name);
// (a text it shows other than the scalar rule would); every other field
// keeps the writer's rules.
//
// `kYAMLWritable<T>` tells whether the writer can derive T's form (an
// interface value without a MarshalYAML, a map or a byte string cannot).
// `MarshalRecordYAML(v, fallback)` writes what it can derive and asks
// `fallback(value, err)` for the node of each value it cannot (the
// printer's codec JSON of an interface value).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/amino_address.h"
#include "framework/chain-app/types/dec.h"
#include "framework/chain-app/types/int.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/strings/ascii.h"
#include "libs/time/time.h"

namespace zyx::sdk::types {

namespace yaml_detail {

// Types whose YAML form is their text as a string scalar.
template <class T>
inline constexpr bool kText = false;
template <>
inline constexpr bool kText<Int> = true;
template <>
inline constexpr bool kText<Dec> = true;
template <AddressKind K>
inline constexpr bool kText<BasicAddress<K>> = true;

template <class T>
struct IsAminoAddress : std::false_type {};
template <class A>
struct IsAminoAddress<AminoAddress<A>> : std::true_type {};

template <class T>
concept HasHook = requires(const T& v) {
  { v.ToYAML() } -> std::same_as<YAMLNode>;
};
template <class T>
concept HasCheckedHook = requires(const T& v, ::zyx::errors::Error& err) {
  { v.ToYAML(err) } -> std::same_as<YAMLNode>;
};
template <class R>
concept HasFieldHook = requires(const R& v, std::string_view name, ::zyx::errors::Error& err) {
  { v.YAMLField(name, err) } -> std::same_as<YAMLNode>;
};
// The same hook as a free function beside the type, for a type that cannot
// carry a member (an interface of the package's own).
template <class T>
concept HasFreeHook = requires(const T& v) {
  { ToYAML(v) } -> std::same_as<YAMLNode>;
};
template <class T>
concept HasDocument = requires(const T& v) { v.MarshalYAML(); };
template <class T>
concept HasRepr = requires(const T& v) { v.MarshalAmino().value; };

template <class T>
constexpr YAMLKeys KeysOf() {
  if constexpr (requires { T::kYAMLKeys; }) {
    return T::kYAMLKeys;
  } else {
    return YAMLKeys::kJSONKeys;
  }
}

template <class T>
constexpr bool Writable();

template <class R>
constexpr bool FieldsWritable() {
  bool ok = true;
  record::ForEachField<R>([&ok](const auto& f) {
    using M = typename std::remove_cvref_t<decltype(f)>::Type;
    ok = ok && (HasFieldHook<R> || Writable<M>());
  });
  return ok;
}

template <class T>
constexpr bool Writable() {
  using U = std::remove_cv_t<T>;
  if constexpr (HasHook<U> || HasCheckedHook<U> || HasFreeHook<U> || kText<U> || IsAminoAddress<U>::value ||
                HasDocument<U>) {
    return true;
  } else if constexpr (std::is_same_v<U, std::string> || std::is_arithmetic_v<U> || std::is_enum_v<U> ||
                       std::is_same_v<U, time::Time> || std::is_same_v<U, time::Duration>) {
    return true;
  } else if constexpr (record::IsPtrLike<U>::value) {
    return Writable<std::remove_cv_t<typename record::IsPtrLike<U>::Elem>>();
  } else if constexpr (record::IsStdVector<U>::value) {
    using E = typename record::IsStdVector<U>::Elem;
    return !std::is_same_v<E, uint8_t> && Writable<E>();
  } else if constexpr (record::IsRecord<U>) {
    return FieldsWritable<U>();
  } else if constexpr (record::IsNewtype<U>) {
    return Writable<record::Underlying<U>>();
  } else if constexpr (HasRepr<U>) {
    return Writable<std::remove_cvref_t<decltype(std::declval<const U&>().MarshalAmino().value)>>();
  } else {
    return false;
  }
}

// The zero value test of kOmitEmpty.
template <class M>
bool IsEmpty(const M& v) {
  if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M>) {
    return v == M{};
  } else if constexpr (std::is_same_v<M, time::Duration>) {
    return v.Nanoseconds() == 0;
  } else if constexpr (requires { v.IsNil(); }) {
    return v.IsNil();
  } else if constexpr (requires { v.empty(); }) {
    return v.empty();
  } else if constexpr (requires { v.Empty(); }) {
    return v.Empty();
  } else if constexpr (record::IsPtrLike<M>::value) {
    return !v;
  } else {
    return false;
  }
}

// No fallback: every value must derive (checked when compiled).
struct NoFallback {};

template <class T, class Fb>
YAMLNode Node(const T& v, ::zyx::errors::Error& err, const Fb& fb);

// One field's node: the record's field hook for a field whose form does not
// derive or that the record writes itself (YAMLOwnField), the writer's rules
// otherwise. (A function of its own rather than a branch in RecordNode's
// lambda: there clang looks `v.YAMLField` up as soon as R is known, hook or
// not.)
template <class R, class F, class Fb>
YAMLNode FieldNode(const R& v, const F& f, ::zyx::errors::Error& err, const Fb& fb) {
  if constexpr (!HasFieldHook<R>) {
    return Node(f.Get(v), err, fb);
  } else if constexpr (!Writable<typename F::Type>()) {
    return v.YAMLField(f.name, err);
  } else {
    if constexpr (requires { R::YAMLOwnField(std::string_view{}); }) {
      if (R::YAMLOwnField(f.name)) return v.YAMLField(f.name, err);
    }
    return Node(f.Get(v), err, fb);
  }
}

template <class R, class Fb>
YAMLNode RecordNode(const R& v, ::zyx::errors::Error& err, const Fb& fb) {
  YAMLNode m = YAMLNode::Mapping();
  record::ForEachField<R>([&](const auto& f) {
    std::string key;
    if constexpr (KeysOf<R>() == YAMLKeys::kFieldNames) {
      key = strings::ToLowerAscii(f.name);
    } else {
      if constexpr (!requires { requires R::kYAMLEveryField; }) {
        if (f.omit_empty() && IsEmpty(f.Get(v))) return;
      }
      if constexpr (requires { R::YAMLKey(f.json_name); }) {
        key = std::string(R::YAMLKey(f.json_name));
      } else {
        key = std::string(f.json_name);
      }
    }
    m.Add(std::move(key), FieldNode(v, f, err, fb));
  });
  return m;
}

template <class T, class Fb>
YAMLNode Node(const T& v, ::zyx::errors::Error& err, const Fb& fb) {
  using U = std::remove_cv_t<T>;
  if constexpr (!Writable<U>()) {
    // A record still derives field by field; anything else is the fallback's.
    if constexpr (record::IsRecord<U>) {
      return RecordNode(v, err, fb);
    } else {
      static_assert(!std::is_same_v<Fb, NoFallback>, "no YAML form derives for this type: give it a ToYAML hook");
      return fb(v, err);
    }
  } else if constexpr (HasHook<U>) {
    return v.ToYAML();
  } else if constexpr (HasCheckedHook<U>) {
    return v.ToYAML(err);
  } else if constexpr (HasFreeHook<U>) {
    return ToYAML(v);
  } else if constexpr (kText<U>) {
    return YAMLNode::Text(v.MarshalYAML());
  } else if constexpr (IsAminoAddress<U>::value) {
    return YAMLNode::Text(v.addr.String());
  } else if constexpr (HasDocument<U>) {
    auto doc = v.MarshalYAML();
    if constexpr (std::is_convertible_v<decltype(doc), std::string>) {
      return YAMLNode::Block(std::string(doc));
    } else {
      if (doc.err && !err) err = doc.err;
      return YAMLNode::Block(std::move(doc.value));
    }
  } else if constexpr (std::is_same_v<U, std::string>) {
    return YAMLNode::Text(v);
  } else if constexpr (std::is_same_v<U, bool>) {
    return YAMLNode::Plain(v ? "true" : "false");
  } else if constexpr (std::is_enum_v<U>) {
    return YAMLNode::Plain(std::to_string(static_cast<int64_t>(v)));
  } else if constexpr (std::is_arithmetic_v<U>) {
    return YAMLNode::Plain(std::to_string(v));
  } else if constexpr (std::is_same_v<U, time::Time>) {
    return YAMLNode::Text(v.FormatRFC3339Nano());
  } else if constexpr (std::is_same_v<U, time::Duration>) {
    return YAMLNode::Text(v.String());
  } else if constexpr (record::IsPtrLike<U>::value) {
    // An absent list is an empty one, as in JSON; other absent values are null.
    if (!v)
      return record::IsStdVector<std::remove_cv_t<typename record::IsPtrLike<U>::Elem>>::value
                 ? YAMLNode::Sequence()
                 : YAMLNode::Plain("null");
    return Node(*v, err, fb);
  } else if constexpr (record::IsStdVector<U>::value) {
    YAMLNode seq = YAMLNode::Sequence();
    for (const auto& item : v) seq.Push(Node(item, err, fb));
    return seq;
  } else if constexpr (record::IsRecord<U>) {
    return RecordNode(v, err, fb);
  } else if constexpr (record::IsNewtype<U>) {
    return Node(record::Unwrap(v), err, fb);
  } else {
    auto repr = v.MarshalAmino();
    if (repr.err && !err) err = repr.err;
    return Node(repr.value, err, fb);
  }
}

}  // namespace yaml_detail

template <class T>
inline constexpr bool kYAMLWritable = yaml_detail::Writable<T>();

// The YAML node of `v`; the first error of a hook or representation is the
// error.
template <class T>
::zyx::errors::Result<YAMLNode> ToYAMLNode(const T& v) {
  ::zyx::errors::Error err;
  YAMLNode n = yaml_detail::Node(v, err, yaml_detail::NoFallback{});
  if (err) return err;
  return n;
}

// The YAML document of `v`, ending in a line feed.
template <class T>
::zyx::errors::Result<std::string> MarshalRecordYAML(const T& v) {
  auto n = ToYAMLNode(v);
  if (n.err) return n.err;
  return RenderYAML(n.value);
}

// The same, with `fallback(value, err)` giving the node of each value whose
// form does not derive.
template <class T, class Fallback>
::zyx::errors::Result<std::string> MarshalRecordYAML(const T& v, const Fallback& fallback) {
  ::zyx::errors::Error err;
  YAMLNode n = yaml_detail::Node(v, err, fallback);
  if (err) return err;
  return RenderYAML(n);
}

// The document of `v` as one text value, a literal block: the form of a
// record whose YAML is a text of its own.
template <class T>
::zyx::errors::Result<std::string> MarshalRecordYAMLText(const T& v) {
  auto doc = MarshalRecordYAML(v);
  if (doc.err) return doc.err;
  return RenderYAML(YAMLNode::Literal(std::move(doc.value)));
}

// The document of a record (or of a type's amino representation) from its
// fields alone, whatever MarshalYAML it has: what a record's own MarshalYAML
// returns, `{ return sdk::types::RecordYAML(*this); }`.
template <class T>
::zyx::errors::Result<std::string> RecordYAML(const T& v) {
  ::zyx::errors::Error err;
  YAMLNode n;
  if constexpr (record::IsRecord<T>) {
    n = yaml_detail::RecordNode(v, err, yaml_detail::NoFallback{});
  } else {
    auto repr = v.MarshalAmino();
    if (repr.err) return repr.err;
    n = yaml_detail::RecordNode(repr.value, err, yaml_detail::NoFallback{});
  }
  if (err) return err;
  return RenderYAML(n);
}

}  // namespace zyx::sdk::types
