// The tagged JSON codec: a JSON form with 64-bit integers as quoted decimals
// and times as RFC 3339 in UTC, over the record descriptor, separate from
// every amino Codec. Its registry of tags is empty (registry.h), so values
// held in interface slots are refused; an empty slot is null.
//
//   auto text = json::tagged::Marshal(trace_request);   // errors::Result<std::string>
//   errors::Error err = json::tagged::Unmarshal(text.value, &back);
//
// Where it differs from the amino JSON form: floats are plain numbers without
// an option; a type's own MarshalJSON output is validated and compacted; a
// field with kOmitEmpty is left out only at its type's zero value (an empty
// std::vector is written, a null std::optional<std::vector> is not); a record
// field whose declared name does not begin with an upper-case letter is
// neither written nor read; decoding a list or map replaces the target first
// and fills it in place; reader errors in a tag come back unchanged.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/amino/codec.h"
#include "libs/amino/json/values.h"
#include "libs/amino/traits.h"
#include "libs/errors/depth.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/scalar.h"
#include "libs/json/tagged/registry.h"
#include "libs/record/record.h"

namespace zyx::json::tagged {

namespace detail {

namespace am = ::zyx::amino;
namespace js = ::zyx::json;
using am::json::HasOwnJSON;
using am::json::IsMap;
using am::json::IsNullableList;

inline errors::Error TooDeep() { return errors::WrapPrefix("json", errors::ErrMaxDepth()); }

// A field is written and read only when its declared name begins with an
// upper-case letter (Latin-1 read of the first byte).
constexpr bool Hidden(std::string_view name) {
  if (name.empty()) return true;
  const auto c = static_cast<unsigned char>(name[0]);
  const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
  return !upper;
}

// Equality with the type's zero value (a std::vector is never null, so never
// zero; a map neither).
template <class U>
bool IsZero(const U& v) {
  if constexpr (am::IsPointer<U> || am::IsInterfaceSlot<U>) {
    return !v;
  } else if constexpr (am::IsTime<U>) {
    const am::UnixTime u = am::TimeToUnix(v);
    return u.seconds == am::kMinTimeSeconds && u.nanos == 0;
  } else if constexpr (record::IsRecord<U>) {
    return record::ForEachField<U>([&](const auto& f) { return IsZero(f.Get(v)); });
  } else if constexpr (record::IsNewtype<U>) {
    return IsZero(record::Unwrap(v));
  } else if constexpr (std::is_arithmetic_v<U>) {
    return v == U{};
  } else if constexpr (std::is_same_v<U, std::string>) {
    return v.empty();
  } else if constexpr (am::traits::Vec<U>::value || IsMap<U>) {
    return false;
  } else if constexpr (am::traits::Arr<U>::value) {
    for (const auto& e : v) {
      if (!IsZero(e)) return false;
    }
    return true;
  } else if constexpr (std::equality_comparable<U> && std::default_initializable<U>) {
    return v == U{};
  } else {
    return false;
  }
}

template <class T>
errors::Error Encode(std::string& out, const T& v, int depth);

template <class S>
errors::Error EncodeInterface(std::string& out, const S& slot, int depth) {
  if (!slot) {
    out += "null";
    return {};
  }
  const auto& held = *slot;
  const std::string name = NameOf(typeid(held));
  if (name.empty()) return format::Errorf("cannot encode unregistered type %v", am::DemangledName(typeid(held)));
  // A registered type would be tagged here; the registry stays empty.
  out += "{\"type\":";
  out += format::Sprintf("%q", name);
  out += ",\"value\":null}";
  (void)depth;
  return {};
}

template <class T>
errors::Error Encode(std::string& out, const T& v, int depth) {
  if (depth > errors::kMaxNestingDepth) return TooDeep();
  if constexpr (am::IsPointer<T>) {
    if (!v) {
      out += "null";
      return {};
    }
    return Encode(out, *v, depth);
  } else if constexpr (am::IsTime<T>) {
    const am::UnixTime u = am::TimeToUnix(v);
    return js::AppendTime(out, u.seconds, u.nanos);
  } else if constexpr (HasOwnJSON<T>) {
    std::string own;
    if (auto err = am::json::detail::OwnMarshal(v, own)) return err;
    auto c = js::Compact(own, true);
    if (c.err) {
      return errors::Wrap(
          c.err, format::Sprintf("json: error calling MarshalJSON for type %v: %v", record::TypeName<T>(), c.err));
    }
    out += c.value;
    return {};
  } else if constexpr (record::IsNewtype<T>) {
    return Encode(out, record::Unwrap(v), depth);
  } else if constexpr (am::IsInterfaceSlot<T>) {
    return EncodeInterface(out, v, depth);
  } else if constexpr (js::Scalar<T>) {
    return js::AppendScalar(out, v);
  } else if constexpr (am::IsByteSlice<T> || am::IsByteArray<T>) {
    js::AppendBase64(out, std::span<const uint8_t>(v.data(), v.size()));
    return {};
  } else if constexpr (am::IsList<T> || am::IsArray<T>) {
    return js::AppendArray(out, v, [&](const auto& e) { return Encode(out, e, depth + 1); });
  } else if constexpr (IsMap<T>) {
    if constexpr (!std::is_same_v<std::remove_cv_t<typename T::key_type>, std::string>) {
      return errors::Error::New("map key must be string");
    } else {
      return js::AppendObject(out, v, [&](const auto& e) { return Encode(out, e, depth + 1); });
    }
  } else if constexpr (record::IsRecord<T>) {
    errors::Error err;
    bool first = true;
    out += '{';
    record::ForEachField<T>([&](const auto& f) {
      if (Hidden(f.name)) return true;
      const auto& m = f.Get(v);
      if (f.omit_empty() && IsZero(m)) return true;
      if (!first) out += ',';
      first = false;
      js::AppendQuoted(out, f.json_name);
      out += ':';
      err = Encode(out, m, depth + 1);
      return !err;
    });
    if (err) return err;
    out += '}';
    return {};
  } else {
    static_assert(am::kAlwaysFalse<T>, "tagged JSON: unsupported type");
    return {};
  }
}

template <class T>
void Zero(T& v) {
  am::json::SetZero(v);  // times: 0001-01-01T00:00:00Z
}

template <class T>
errors::Error Decode(std::string_view raw, T& v, int depth);

template <class S>
errors::Error DecodeInterface(std::string_view raw, S& slot) {
  auto members = js::ObjectMembers(raw, "json.interfaceWrapper");
  if (members.err) return members.err;
  std::string type;
  bool has_value = false;
  for (const auto& m : members.value) {
    if (am::json::detail::EqualFoldAscii(m.key, "type")) {
      if (m.raw == "null") continue;
      auto s = js::ParseString(m.raw, "string");
      if (s.err) return s.err;
      type = std::move(s.value);
    } else if (am::json::detail::EqualFoldAscii(m.key, "value")) {
      has_value = true;  // null counts as given
    }
  }
  if (type.empty()) return errors::Error::New("interface type cannot be empty");
  if (!has_value) return errors::Error::New("interface value cannot be empty");
  if (!Lookup(type)) return format::Errorf("unknown type %q", type);
  // A registered type would be made and read here; the registry stays empty.
  (void)slot;
  return format::Errorf("invalid type %q for this value", type);
}

template <class T>
errors::Error Decode(std::string_view raw, T& v, int depth) {
  if (depth > errors::kMaxNestingDepth) return TooDeep();
  if (raw == "null") {
    Zero(v);
    return {};
  }
  if constexpr (IsNullableList<T>) {
    typename am::json::NullableList<T>::List list;
    v.reset();
    auto err = Decode(raw, list, depth);
    if (!list.empty()) v = std::move(list);
    return err;
  } else if constexpr (am::IsPointer<T>) {
    return Decode(raw, am::DerefAlloc(v), depth);
  } else if constexpr (am::IsTime<T>) {
    if (!js::IsQuoted(raw)) return format::Errorf("JSON time must be an RFC3339 string, but got %q", raw);
    if (raw[raw.size() - 2] != 'Z') return format::Errorf("JSON time must be UTC and end with 'Z', but got %q", raw);
    auto t = js::ParseTime(raw.substr(1, raw.size() - 2));
    if (t.err) return t.err;
    v = am::MakeTime<T>(t.value.unix_seconds, t.value.nanos);
    return {};
  } else if constexpr (HasOwnJSON<T>) {
    return v.UnmarshalJSON(raw);
  } else if constexpr (record::IsNewtype<T>) {
    return Decode(raw, record::Unwrap(v), depth);
  } else if constexpr (am::IsInterfaceSlot<T>) {
    return DecodeInterface(raw, v);
  } else if constexpr (js::Scalar<T>) {
    return js::ParseScalar(raw, v, [](std::string_view bare) {
      return format::Errorf("invalid 64-bit integer encoding %q, expected string", bare);
    });
  } else if constexpr (am::IsByteSlice<T>) {
    auto r = js::ParseBytes(raw);
    if (r.err) return r.err;
    v = std::move(r.value);
    return {};
  } else if constexpr (am::IsByteArray<T>) {
    auto r = js::ParseBytes(raw, record::TypeName<T>());
    if (r.err) return r.err;
    if (r.value.size() != v.size()) return format::Errorf("got %v bytes, expected %v", r.value.size(), v.size());
    std::copy(r.value.begin(), r.value.end(), v.begin());
    return {};
  } else if constexpr (am::IsArray<T>) {
    auto elems = js::ArrayElements(raw, record::TypeName<T>());
    if (elems.err) return elems.err;
    if (elems.value.size() != v.size()) {
      return format::Errorf("got list of %v elements, expected %v", elems.value.size(), v.size());
    }
    for (size_t i = 0; i < v.size(); ++i) {
      if (auto err = Decode(elems.value[i], v[i], depth + 1)) return err;
    }
    return {};
  } else if constexpr (am::IsList<T>) {
    auto elems = js::ArrayElements(raw, record::TypeName<T>());
    if (elems.err) return elems.err;
    v = T(elems.value.size());  // replaced first, filled in place
    for (size_t i = 0; i < v.size(); ++i) {
      Zero(v[i]);
      if (auto err = Decode(elems.value[i], v[i], depth + 1)) return err;
    }
    return {};
  } else if constexpr (IsMap<T>) {
    auto members = js::ObjectMembers(raw, "map");
    if (members.err) return members.err;
    if constexpr (!std::is_same_v<std::remove_cv_t<typename T::key_type>, std::string>) {
      return format::Errorf("map keys must be strings, got %v", record::TypeName<typename T::key_type>());
    } else {
      v = T{};
      for (const auto& m : members.value) {
        typename T::mapped_type e{};
        Zero(e);
        auto err = Decode(m.raw, e, depth + 1);
        v.insert_or_assign(m.key, std::move(e));
        if (err) return err;
      }
      return {};
    }
  } else if constexpr (record::IsRecord<T>) {
    auto members = js::ObjectMembers(raw, record::TypeName<T>());
    if (members.err) return members.err;
    const auto& ms = members.value;
    errors::Error err;
    record::ForEachField<T>([&](const auto& f) {
      if (Hidden(f.name)) return true;
      auto& m = f.Get(v);
      const auto it = std::find_if(ms.rbegin(), ms.rend(), [&](const js::Member& x) { return x.key == f.json_name; });
      if (it == ms.rend() || it->raw.empty()) {
        if (!f.omit_empty()) Zero(m);
        return true;
      }
      err = Decode(it->raw, m, depth + 1);
      return !err;
    });
    return err;
  } else {
    static_assert(am::kAlwaysFalse<T>, "tagged JSON: unsupported type");
    return {};
  }
}

}  // namespace detail

// The tagged JSON form of v, or an error (then no text).
template <class T>
errors::Result<std::string> Marshal(const T& v) {
  std::string out;
  if (auto err = detail::Encode(out, v, 0)) return err;
  return out;
}

// Reads bz into *v.
template <class T>
errors::Error Unmarshal(std::string_view bz, T* v) {
  if (bz.empty()) return errors::Error::New("cannot decode empty bytes");
  if (v == nullptr) return errors::Error::New("must decode into a pointer");
  return detail::Decode(::zyx::json::TrimSpace(bz), *v, 0);
}

}  // namespace zyx::json::tagged
