// The amino JSON reader: one template per shape. Every text comes from
// outside: errors only, never a Panic. Used through libs/amino/json/json.h.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/amino/out_of_line.h"
#include "libs/amino/json/encode.h"
#include "libs/amino/json/values.h"
#include "libs/amino/traits.h"
#include "libs/errors/depth.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/scalar.h"
#include "libs/record/record.h"

namespace zyx::amino::json::dec {

namespace js = ::zyx::json;

// The writer's sentinel of the same name says "Amino.JSON" where this one says "Amino:JSON", so
// sharing one would change a message.
ZYX_SENTINEL(ErrFloatUnsafe, "Amino:JSON float* support requires `amino:\"unsafe\"`.")

// A {"type","value"} wrapper as read: the name and the raw value text.
struct Wrapper {
  std::string name;
  // A view, not a copy: the text behind it must stay alive, because Interface reads it after
  // ReadWrapper has returned and its member list is gone.
  std::string_view value;
  // Tells a missing "value" from a given one; a value of null counts as given.
  bool has_value = false;
};

// Keeps the reader's error as the cause (a depth error stays one).
inline errors::Error WrapperError(const errors::Error& reader) {
  return errors::Wrap(reader, "cannot parse disfix JSON wrapper: " + reader.Text());
}

// Keys "type" and "value" in any letter case (the last one given counts);
// other members are ignored; null reads as an empty wrapper.
inline errors::Result<Wrapper> ReadWrapper(std::string_view raw) {
  Wrapper w;
  std::vector<js::Member> ms;
  if (raw != "null") {
    auto members = js::ObjectMembers(raw, "amino.disfixWrapper");
    if (members.err) return WrapperError(members.err);
    ms = std::move(members.value);
  }
  for (const auto& m : ms) {
    if (detail::EqualFoldAscii(m.key, "type")) {
      // A null type is skipped, so a name read from an earlier "type" member stays.
      if (m.raw == "null") continue;
      auto s = js::ParseString(m.raw, "string");
      if (s.err) return WrapperError(s.err);
      w.name = std::move(s.value);
    } else if (detail::EqualFoldAscii(m.key, "value")) {
      w.value = m.raw;
      w.has_value = true;
    }
  }
  if (w.name.empty()) return errors::Error::New("JSON encoding of interfaces require non-empty type field.");
  if (!w.has_value) return errors::Error::New("interface JSON wrapper should have non-empty value field");
  return w;
}

// The last member with exactly this key, or null. Not a template, so each
// record field costs a call rather than its own copy of the search.
inline const js::Member* LastMember(const std::vector<js::Member>& ms, std::string_view key) {
  // Searching from the back makes the last duplicate win. The result points into ms and is valid
  // while ms is alive and unchanged.
  for (auto it = ms.rbegin(); it != ms.rend(); ++it) {
    if (it->key == key) return &*it;
  }
  return nullptr;
}

// kOutOfLine: the type's own compiled body (libs/amino/out_of_line.h) is
// called instead of instantiating this one.
template <class T, bool kOutOfLine = HasOutOfLineCodec<T>>
errors::Error Value(const Codec& cdc, std::string_view raw, T& v, uint32_t flags, int depth);

// Reads a wrapper into an interface slot: the name selects a registered concrete type, its ops
// make an object, and its JSON ops fill that object from the raw value. The interface must be
// registered and the type must have an entry in its upcast table.
template <class S>
errors::Error Interface(const Codec& cdc, std::string_view raw, S& slot, uint32_t flags, int depth) {
  using I = typename traits::Iface<S>::Interface;
  using Held = typename traits::Iface<S>::Elem;
  // Cleared first, so a failure before the object is made leaves the slot null rather than holding
  // its former value.
  slot.reset();
  auto iface = cdc.InterfaceInfo(typeid(I), record::TypeName<I>());
  if (iface.err) return iface.err;
  auto w = ReadWrapper(raw);
  if (w.err) return w.err;
  auto c = cdc.FromName(w.value.name);
  if (c.err) return c.err;
  // A registered type that cannot stand in this slot reads like an unknown one.
  auto up = iface.value->upcast.find(c.value);
  if (up == iface.value->upcast.end()) return format::Errorf("unrecognized concrete type name %s", w.value.name);
  const TypeInfo& ti = *c.value;
  if (ti.ops == nullptr || ti.ops->json == nullptr) return enc::MissingOps(ti);
  std::shared_ptr<void> obj = ti.ops->make();
  auto err = ti.ops->json->decode(cdc, w.value.value, obj.get(), flags, depth + 1);
  auto* p = reinterpret_cast<I*>(static_cast<char*>(obj.get()) + up->second);
  slot = std::shared_ptr<Held>(obj, p);
  return err;
}

// Drives decoding by the record's fields, not by the members in the text, so unknown keys are
// ignored. The callback returns false to stop at the first error; fields read before it keep their
// new values.
template <class R>
errors::Error Struct(const Codec& cdc, std::string_view raw, R& v, int depth) {
  auto members = js::ObjectMembers(raw, record::TypeName<R>());
  if (members.err) return members.err;
  const auto& ms = members.value;
  errors::Error err;
  record::ForEachField<R>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(f.Get(v))>;
    M& m = f.Get(v);
    // Checked before the key is looked up, so an unregistered interface is an error even when the
    // text leaves the field out.
    if constexpr (IsInterfaceSlot<Stripped<M>>) {
      using I = typename traits::Iface<Stripped<M>>::Interface;
      if (auto ii = cdc.InterfaceInfo(typeid(I), record::TypeName<I>()); ii.err) {
        err = ii.err;
        return false;
      }
    }
    // Keys match exactly; a key given twice keeps its last value.
    const js::Member* it = LastMember(ms, f.json_name);
    if (it == nullptr) {
      // An absent omit_empty field keeps what it held, which matters when decoding into a record
      // already in use; other absent fields are zeroed.
      if (!f.omit_empty()) SetZero(m);
      return true;
    }
    // The field's own flags are used and the parent's are not passed down, so kUnsafe on a field
    // holding a record does not cover that record's floats.
    err = Value(cdc, it->raw, m, f.flags, depth + 1);
    return !err;
  });
  return err;
}

template <class T, bool kOutOfLine>
errors::Error Value(const Codec& cdc, std::string_view raw, T& v, uint32_t flags, int depth) {
  // The order of these branches is the rule of precedence for a type that fits several. An
  // out-of-line body comes first, ahead of the depth and null checks, which are then left to that
  // body.
  if constexpr (kOutOfLine) {
    return T::ZyxAminoJsonDecode(cdc, raw, v, flags, depth);
  } else if (depth > errors::kMaxNestingDepth) {
    return enc::TooDeep();
  } else if (raw == "null") {
    // Handled ahead of the type's own readers, so UnmarshalJSON and UnmarshalAmino are not called
    // for null from here.
    SetZero(v);
    return {};
  } else if constexpr (IsNullableList<T>) {
    // An empty list is stored as no value, so [] and null end up the same. Depth stays as it is
    // because the wrapper adds no JSON nesting.
    typename NullableList<T>::List list;
    auto err = Value(cdc, raw, list, flags, depth);
    if (err) return err;
    if (list.empty()) {
      v.reset();
    } else {
      v = std::move(list);
    }
    return {};
  } else if constexpr (IsPointer<T>) {
    return Value(cdc, raw, DerefAlloc(v), flags, depth);
  } else if constexpr (IsTime<T>) {
    if (!js::IsQuoted(raw)) return format::Errorf("Amino:JSON time must be an RFC3339Nano string, but got %s.", raw);
    // The index size - 2 is the character before the closing quote; below, the same number is the
    // length of the text between the quotes. An offset such as +00:00 is refused even though it
    // means UTC.
    if (raw[raw.size() - 2] != 'Z')
      return format::Errorf("Amino:JSON time must be UTC and end with 'Z' but got %s.", raw);
    auto t = js::ParseTime(raw.substr(1, raw.size() - 2));
    if (t.err) return t.err;
    v = MakeTime<T>(t.value.unix_seconds, t.value.nanos);
    return {};
  } else if constexpr (HasOwnJSON<T>) {
    return v.UnmarshalJSON(raw);
  } else if constexpr (HasUnmarshalAmino<T>) {
    UnmarshalRepr<T> repr{};
    SetZero(repr);
    if (auto err = Value(cdc, raw, repr, flags, depth)) return err;
    return v.UnmarshalAmino(std::move(repr));
  } else if constexpr (record::IsNewtype<T>) {
    return Value(cdc, raw, record::Unwrap(v), flags, depth);
  } else if constexpr (IsInterfaceSlot<T>) {
    return Interface(cdc, raw, v, flags, depth);
  } else if constexpr (js::Scalar<T>) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!(flags & record::kUnsafe)) return ErrFloatUnsafe();
    }
    return js::ParseScalar(raw, v, [](std::string_view bare) {
      return format::Errorf(
          "invalid character -- Amino:JSON int/int64/uint/uint64 expects quoted values for javascript numeric "
          "support, got: %v.",
          bare);
    });
  } else if constexpr (IsByteSlice<T>) {
    auto r = js::ParseBytes(raw);
    if (r.err) return r.err;
    v = std::move(r.value);
    return {};
  } else if constexpr (IsByteArray<T>) {
    auto r = js::ParseBytes(raw, record::TypeName<T>());
    if (r.err) return r.err;
    // The bytes that fit are copied before the length is checked, so a mismatch also changes v: 2
    // bytes for an array of 4 overwrite the first two, then the error is returned.
    const size_t n = std::min(r.value.size(), v.size());
    std::copy_n(r.value.begin(), n, v.begin());
    if (r.value.size() != v.size()) {
      return format::Errorf("decodeReflectJSONArray: byte-length mismatch, got %v want %v", r.value.size(), v.size());
    }
    return {};
  } else if constexpr (IsArray<T>) {
    auto elems = js::ArrayElements(raw, record::TypeName<T>());
    if (elems.err) return elems.err;
    if (elems.value.size() != v.size()) {
      return format::Errorf("decodeReflectJSONArray: length mismatch, got %v want %v", elems.value.size(), v.size());
    }
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto err = Value(cdc, elems.value[i], v[i], flags, depth + 1)) return err;
    }
    return {};
  } else if constexpr (IsList<T>) {
    auto elems = js::ArrayElements(raw, record::TypeName<T>());
    if (elems.err) return elems.err;
    // Built aside and moved in at the end, so an error leaves v as it was, unlike the fixed array
    // above, which is filled in place. The parentheses ask for a count of elements; braces could
    // mean a list holding that number.
    T list(elems.value.size());
    for (size_t i = 0; i < list.size(); ++i) {
      // Struct leaves absent omit_empty fields as it finds them, so an element has to start from
      // zero.
      SetZero(list[i]);
      if (auto err = Value(cdc, elems.value[i], list[i], flags, depth + 1)) return err;
    }
    v = std::move(list);
    return {};
  } else if constexpr (IsMap<T>) {
    auto members = js::ObjectMembers(raw, "map");
    if (members.err) return members.err;
    if constexpr (!std::is_same_v<std::remove_cv_t<typename T::key_type>, std::string>) {
      return errors::Error::New("decodeReflectJSONMap: key type must be string");
    } else {
      T map;
      for (const auto& m : members.value) {
        typename T::mapped_type e{};
        SetZero(e);
        if (auto err = Value(cdc, m.raw, e, flags, depth + 1)) return err;
        // A key given twice keeps its last value, as in records. The finished map replaces the old
        // one, so earlier entries do not survive.
        map.insert_or_assign(m.key, std::move(e));
      }
      v = std::move(map);
      return {};
    }
  } else if constexpr (record::IsRecord<T>) {
    return Struct(cdc, raw, v, depth);
  } else {
    static_assert(kAlwaysFalse<T>, "amino JSON: unsupported type");
    return {};
  }
}

}  // namespace zyx::amino::json::dec
