// The Protocol Buffers JSON mapping of described records, with the settings
// the system uses: enums as numbers, fields with default values written too,
// field names as the schema's lower camel case JSON names (chain_id becomes
// chainId; reading accepts that name and the schema's own), no indentation.
// 64-bit integers are quoted decimal text, bytes standard padded base64, an
// absent byte string or record null, a list always a list. Unknown fields
// never appear in JSON.
//
// Covers the member kinds of the merkle and pair records and the scalar,
// byte, list and nested-record kinds in general; times, durations and oneofs
// have no JSON form here yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/json/json.h"
#include "libs/json/scanner.h"
#include "libs/protowire/codec.h"

namespace zyx::protowire {

// "max_bytes" -> "maxBytes".
std::string JsonName(std::string_view schema_name);

namespace detail {

template <class M>
void WriteJsonValue(json::Writer& w, const M& m);

template <record::IsRecord T>
void WriteJsonRecord(json::Writer& w, const T& v) {
  w.BeginObject();
  record::ForEachField<T>([&](const auto& f) {
    w.Key(JsonName(f.json_name));
    WriteJsonValue(w, f.Get(v));
  });
  w.EndObject();
}

template <class M>
void WriteJsonValue(json::Writer& w, const M& m) {
  if constexpr (std::is_same_v<M, bool>) {
    w.Bool(m);
  } else if constexpr (std::is_enum_v<M>) {
    w.Int(static_cast<int64_t>(static_cast<std::underlying_type_t<M>>(m)));
  } else if constexpr (std::is_integral_v<M> && sizeof(M) == 8) {
    if constexpr (std::is_signed_v<M>) {
      w.QuotedInt(m);
    } else {
      w.QuotedUint(m);
    }
  } else if constexpr (std::is_integral_v<M>) {
    if constexpr (std::is_signed_v<M>) {
      w.Int(m);
    } else {
      w.Uint(m);
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    w.String(m);
  } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
    w.Bytes(m);
  } else if constexpr (std::is_same_v<M, Bytes>) {
    if (m) {
      w.Bytes(*m);
    } else {
      w.Null();
    }
  } else if constexpr (record::IsRecord<M>) {
    WriteJsonRecord(w, m);
  } else if constexpr (IsOptional<M>::value) {
    if (m) {
      WriteJsonRecord(w, *m);
    } else {
      w.Null();
    }
  } else if constexpr (IsVector<M>::value) {
    w.BeginArray();
    for (const auto& e : m) WriteJsonValue(w, e);
    w.EndArray();
  } else {
    static_assert(sizeof(M) == 0, "member kind has no JSON form yet");
  }
}

template <class M>
errors::Error ReadJsonValue(M& m, std::string_view raw);

template <record::IsRecord T>
errors::Error ReadJsonRecord(T& v, std::string_view raw) {
  constexpr std::string_view full = record::Descriptor<T>::Name();
  auto members = json::ObjectMembers(raw, full);
  if (members.err) return members.err;
  for (const auto& mem : members.value) {
    bool known = false;
    errors::Error err;
    record::ForEachField<T>([&](const auto& f) -> bool {
      if (mem.key != f.json_name && mem.key != JsonName(f.json_name)) return true;
      known = true;
      using M = std::remove_cvref_t<decltype(f.Get(v))>;
      if (json::IsNull(mem.raw)) {
        f.Get(v) = M{};
      } else {
        err = ReadJsonValue(f.Get(v), mem.raw);
      }
      return false;
    });
    if (err) return err;
    if (!known) return format::Errorf("unknown field %q in %s", mem.key, full);
  }
  return {};
}

// An integer written as a number or as a quoted number.
template <class M>
errors::Error ReadJsonInt(M& m, std::string_view raw, std::string_view type_name) {
  std::string unquoted;
  if (json::KindOf(raw) == json::Kind::kString) {
    auto s = json::ParseString(raw, type_name);
    if (s.err) return s.err;
    unquoted = s.value;
    raw = unquoted;
  }
  if constexpr (std::is_signed_v<M> || std::is_enum_v<M>) {
    auto r = json::ParseInt(raw, static_cast<int>(sizeof(M) * 8), type_name);
    if (r.err) return r.err;
    m = static_cast<M>(r.value);
  } else {
    auto r = json::ParseUint(raw, static_cast<int>(sizeof(M) * 8), type_name);
    if (r.err) return r.err;
    m = static_cast<M>(r.value);
  }
  return {};
}

template <class M>
errors::Error ReadJsonValue(M& m, std::string_view raw) {
  if constexpr (std::is_same_v<M, bool>) {
    auto r = json::ParseBool(raw);
    if (r.err) return r.err;
    m = r.value;
  } else if constexpr (std::is_enum_v<M>) {
    std::underlying_type_t<M> x{};
    if (auto err = ReadJsonInt(x, raw, "enum")) return err;
    m = static_cast<M>(x);
  } else if constexpr (std::is_integral_v<M>) {
    return ReadJsonInt(m, raw, format::TypeName<M>());
  } else if constexpr (std::is_same_v<M, std::string>) {
    auto r = json::ParseString(raw);
    if (r.err) return r.err;
    m = std::move(r.value);
  } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
    auto r = json::ParseBytes(raw);
    if (r.err) return r.err;
    m = std::move(r.value);
  } else if constexpr (std::is_same_v<M, Bytes>) {
    auto r = json::ParseBytes(raw);
    if (r.err) return r.err;
    m = std::move(r.value);
  } else if constexpr (record::IsRecord<M>) {
    return ReadJsonRecord(m, raw);
  } else if constexpr (IsOptional<M>::value) {
    if (!m) m.emplace();
    return ReadJsonRecord(*m, raw);
  } else if constexpr (IsVector<M>::value) {
    auto elems = json::ArrayElements(raw);
    if (elems.err) return elems.err;
    m.clear();
    for (auto e : elems.value) {
      m.emplace_back();
      if (json::IsNull(e)) continue;
      if (auto err = ReadJsonValue(m.back(), e)) return err;
    }
  } else {
    static_assert(sizeof(M) == 0, "member kind has no JSON form yet");
  }
  return {};
}

}  // namespace detail

template <record::IsRecord T>
std::string MarshalJSON(const T& v) {
  json::Writer w;
  detail::WriteJsonRecord(w, v);
  return w.Take();
}

// Reads the first JSON value of text into v; what follows it is not examined.
template <record::IsRecord T>
errors::Error UnmarshalJSON(T& v, std::string_view text) {
  size_t end = 0;
  if (auto err = json::detail::ScanValue(text, end)) return err;
  const std::string_view first = json::TrimSpace(text.substr(0, end));
  if (json::IsNull(first)) return {};
  return detail::ReadJsonRecord(v, first);
}

}  // namespace zyx::protowire

// JSON members of a protobuf-form record: declared in the class, defined
// once in a .cpp with ZYX_PROTO_JSON_DEFINE(Self).
#define ZYX_PROTO_JSON_METHODS(Self)                      \
  ::zyx::errors::Result<std::string> MarshalJSON() const; \
  ::zyx::errors::Error UnmarshalJSON(std::string_view text);

#define ZYX_PROTO_JSON_DEFINE(Self)                                                                             \
  ::zyx::errors::Result<std::string> Self::MarshalJSON() const { return ::zyx::protowire::MarshalJSON(*this); } \
  ::zyx::errors::Error Self::UnmarshalJSON(std::string_view text) {                                             \
    return ::zyx::protowire::UnmarshalJSON(*this, text);                                                        \
  }
