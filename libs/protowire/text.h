// The compact one-line text form of protobuf-form records (what a record's
// String gives and what log lines show):
//
//   RequestEcho{"hello"}          ->  message:"hello"
//   RequestCheckTx{Type=Recheck}  ->  type:Recheck
//   absent record                 ->  <nil>
//
// Fields in member order under their schema names, each followed by one
// blank; zero scalars and empty lists left out; text and bytes quoted with
// \n \r \t \" \\ and three-digit octal escapes for other bytes outside
// 0x20..0x7E; nested records as name:<...> (records held by value always,
// an empty one as <>); instants and durations as nested seconds/nanos;
// a oneof as its variant's field; unknown fields last as number:value.
// An enum prints by the name ProtoEnumName(value) gives (found by argument
// lookup), or as its number.
//
// Works for any record described with protobuf field numbers
// (libs/protowire/codec.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/json/json.h"
#include "libs/protowire/codec.h"

namespace zyx::protowire {

namespace text_detail {

// Appends text or bytes between double quotes with the text form's escapes.
void Quote(std::string& out, std::span<const uint8_t> bytes);
inline void Quote(std::string& out, std::string_view s) {
  Quote(out, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}
// Appends the unknown fields of a record, each as "number:value ".
void Unknown(std::string& out, std::span<const uint8_t> raw);

template <class E>
concept HasEnumName = requires(E e) {
  { ProtoEnumName(e) } -> std::convertible_to<std::optional<std::string_view>>;
};

template <record::IsRecord T>
bool Fields(std::string& out, const T& v);

inline void Label(std::string& out, std::string_view name) {
  out += name;
  out += ':';
}

template <class R>
bool Nested(std::string& out, std::string_view name, const R& r) {
  Label(out, name);
  out += '<';
  if (!Fields(out, r)) return false;
  out += "> ";
  return true;
}

inline void SecondsNanos(std::string& out, std::string_view name, int64_t seconds, int64_t nanos) {
  Label(out, name);
  out += '<';
  if (seconds != 0) {
    out += "seconds:";
    json::AppendInt(out, seconds);
    out += ' ';
  }
  if (nanos != 0) {
    out += "nanos:";
    json::AppendInt(out, nanos);
    out += ' ';
  }
  out += "> ";
}

template <class E>
void Element(std::string& out, std::string_view name, const E& e) {
  if constexpr (record::IsRecord<E>) {
    Nested(out, name, e);
  } else {
    Label(out, name);
    if constexpr (std::is_same_v<E, std::string>) {
      Quote(out, std::string_view(e));
    } else {
      Quote(out, std::span<const uint8_t>(e));
    }
    out += ' ';
  }
}

// Writes one member; false when a value cannot be written (the text so far
// stands).
template <class M>
bool Value(std::string& out, std::string_view name, const M& m) {
  if constexpr (std::is_same_v<M, bool>) {
    if (m) {
      Label(out, name);
      out += "true ";
    }
  } else if constexpr (std::is_enum_v<M>) {
    const auto n = static_cast<int64_t>(static_cast<std::underlying_type_t<M>>(m));
    if (n == 0) return true;
    Label(out, name);
    std::optional<std::string_view> enum_name;
    if constexpr (HasEnumName<M>) enum_name = ProtoEnumName(m);
    if (enum_name) {
      out += *enum_name;
    } else {
      json::AppendInt(out, n);
    }
    out += ' ';
  } else if constexpr (std::is_integral_v<M>) {
    if (m != 0) {
      Label(out, name);
      if constexpr (std::is_signed_v<M>) {
        json::AppendInt(out, m);
      } else {
        json::AppendUint(out, m);
      }
      out += ' ';
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!m.empty()) Element(out, name, m);
  } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
    if (!m.empty()) Element(out, name, m);
  } else if constexpr (std::is_same_v<M, protowire::Bytes>) {
    if (m && !m->empty()) Element(out, name, *m);
  } else if constexpr (std::is_same_v<M, protowire::Time>) {
    auto ts = protowire::TimestampFromTime(m);
    if (ts.err) return false;
    SecondsNanos(out, name, ts.value.Seconds, ts.value.Nanos);
  } else if constexpr (std::is_same_v<M, time::Duration>) {
    const auto d = protowire::DurationToProto(m);
    SecondsNanos(out, name, d.Seconds, d.Nanos);
  } else if constexpr (record::IsRecord<M>) {
    return Nested(out, name, m);
  } else if constexpr (protowire::detail::IsOptional<M>::value) {
    if (m) return Nested(out, name, *m);
  } else if constexpr (protowire::detail::IsVector<M>::value) {
    for (const auto& e : m) {
      if constexpr (record::IsRecord<std::remove_cvref_t<decltype(e)>>) {
        if (!Nested(out, name, e)) return false;
      } else {
        Element(out, name, e);
      }
    }
  } else if constexpr (protowire::detail::IsOneof<M>::value) {
    return std::visit(
        [&out](const auto& w) -> bool {
          using W = std::remove_cvref_t<decltype(w)>;
          if constexpr (std::is_same_v<W, std::monostate>) {
            return true;
          } else {
            constexpr auto f = protowire::detail::kVariantField<W>;
            const auto& inner = f.Get(w);
            if (!inner) {
              Label(out, f.json_name);
              out += "/* nil */ ";
              return true;
            }
            return Nested(out, f.json_name, *inner);
          }
        },
        static_cast<const typename M::Base&>(m));
  } else {
    static_assert(sizeof(M) == 0, "member type has no text form");
  }
  return true;
}

// The generic walk; a record with ZYX_PROTO_MESSAGE runs it in its
// ZyxProtoText, defined once with the record's other bodies.
template <record::IsRecord T>
bool FieldsBody(std::string& out, const T& v) {
  const bool ok = record::ForEachField<T>([&](const auto& f) { return Value(out, f.json_name, f.Get(v)); });
  if (!ok) return false;
  if constexpr (protowire::detail::HasUnknown<T>) Unknown(out, v.XXX_unrecognized);
  return true;
}

template <record::IsRecord T>
bool Fields(std::string& out, const T& v) {
  if constexpr (HasOutOfLineMessage<T>) {
    return v.ZyxProtoText(out);
  } else {
    return FieldsBody(out, v);
  }
}

}  // namespace text_detail

// The compact text form of a present record; empty for an empty record.
template <record::IsRecord T>
std::string CompactText(const T& v) {
  std::string out;
  text_detail::Fields(out, v);
  return out;
}

// The compact text form of a possibly absent record ("<nil>" when absent).
template <record::IsRecord T>
std::string CompactText(const T* v) {
  return v == nullptr ? std::string("<nil>") : CompactText(*v);
}

}  // namespace zyx::protowire
