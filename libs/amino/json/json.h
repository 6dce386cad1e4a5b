// The amino JSON form of a `Codec`: the JSON of command output, REST answers,
// node JSON-RPC, genesis and key files.
//
//   #include "libs/amino/json/json.h"
//   auto text = amino::json::MarshalJSON(cdc, key);        // errors::Result<std::string>
//   auto pretty = amino::json::MarshalJSONIndent(cdc, key, "", "  ");
//   errors::Error err = amino::json::UnmarshalJSON(cdc, text.value, &back);
//
// The form:
//   - a registered concrete type at the top level, and every value held in
//     an interface slot, travels as {"type":"<registered name>","value":...};
//     the same type in a plain field, element or map value does not;
//   - 64-bit integers as quoted decimals ("5", "-1"); 8 to 32-bit integers,
//     bools and strings plain; floats only under record::kUnsafe;
//   - byte strings and byte arrays as standard base64 text;
//   - times as RFC 3339 in UTC with the fraction trimmed ("...07.5Z"); null
//     and absent members give the zero time 0001-01-01T00:00:00Z;
//   - a null pointer, an empty interface slot and a null list
//     (std::optional<std::vector<E>> without a value) as null; a std::vector
//     is never null: empty, it is [] (bytes: ""); a map (string keys) is {}
//     when empty;
//   - kOmitEmpty leaves a field out when it equals its type's zero value or
//     is a string, list or array of length 0 (through a pointer: only when
//     null or of length 0, so a pointer to 0 is written);
//   - a type with its own MarshalJSON/UnmarshalJSON is written unchanged and
//     read from the whole text; a type with MarshalAmino/UnmarshalAmino is
//     written and read as its representation.
// Decoding reads outside input: every failure is an error (the texts callers
// match, such as "unrecognized concrete type name %s"), never a Panic, and
// nesting deeper than errors::kMaxNestingDepth is refused.
//
// Values held in interface slots are written and read through
// ConcreteOps::json, which registration (libs/amino/json/register.h) fills.
#pragma once

#include <cstring>

#include <string>
#include <string_view>

#include "libs/amino/amino.h"
#include "libs/amino/json/ops.h"
#include "libs/amino/json/decode.h"
#include "libs/amino/json/encode.h"
#include "libs/amino/json/values.h"
#include "libs/json/json.h"

namespace zyx::amino::json {

// The JSON form of v, or an error (then no text).
template <class T>
errors::Result<std::string> MarshalJSON(const Codec& cdc, const T& v) {
  using U = Stripped<T>;
  std::string out;
  errors::Error err;
  const TypeInfo* reg = nullptr;
  if constexpr (!IsInterfaceSlot<U>) reg = cdc.MetConcreteInfo<U>();
  if (reg != nullptr) {
    enc::OpenWrapper(out, reg->reg_name);
    err = enc::Value(cdc, out, v, 0, 0);
    out += '}';
  } else {
    err = enc::Value(cdc, out, v, 0, 0);
  }
  if (err) return err;
  return out;
}

template <class T>
std::string MustMarshalJSON(const Codec& cdc, const T& v) {
  return errors::Must(MarshalJSON(cdc, v));
}

// MarshalJSON's text as ::zyx::json::AppendIndent(out, text, prefix, indent,
// escape_html) lays it out, written in one pass and appended to `out`. False,
// and `out` as it was, where one pass cannot promise those bytes (the value
// does not encode, its own JSON text would not lay out, it nests past the
// reader's limit): the caller then takes the two passes, which give the
// same text or the failure.
template <class T>
bool AppendJSONLaidOut(const Codec& cdc, std::string& out, const T& v, std::string_view prefix, std::string_view indent,
                       bool escape_html) {
  using U = Stripped<T>;
  const TypeInfo* reg = nullptr;
  if constexpr (!IsInterfaceSlot<U>) reg = cdc.MetConcreteInfo<U>();
  // A registered type's wrapper is the level above the value's depth 0.
  char room[enc::kLinesRoom];
  const enc::Layout layout{prefix, indent, escape_html, reg != nullptr ? 1 : 0, enc::LayoutLines(prefix, indent, room)};
  struct Scope {
    const enc::Layout* saved = enc::t_layout;
    explicit Scope(const enc::Layout* l) { enc::t_layout = l; }
    ~Scope() { enc::t_layout = saved; }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
  } scope(&layout);
  const size_t kept = out.size();
  errors::Error err;
  if (reg != nullptr) {
    err = enc::OpenWrapperLaidOut(out, reg->reg_name, -1);
    if (!err) err = enc::Value(cdc, out, v, enc::kLaidOut, 0);
    if (!err) enc::CloseAt(out, '}', -1);
  } else {
    err = enc::Value(cdc, out, v, enc::kLaidOut, 0);
  }
  if (err) {
    out.resize(kept);
    return false;
  }
  return true;
}

// MarshalJSON re-laid out: each member and element on its own line, prefix
// plus one indent per level, ": " after keys (callers pass "" and "  ").
template <class T>
errors::Result<std::string> MarshalJSONIndent(const Codec& cdc, const T& v, std::string_view prefix,
                                              std::string_view indent) {
  std::string out;
  if (AppendJSONLaidOut(cdc, out, v, prefix, indent, /*escape_html=*/false)) return out;
  auto r = MarshalJSON(cdc, v);
  if (r.err) return r;
  return ::zyx::json::Indent(r.value, prefix, indent);
}

// Reads bz into *ptr. A registered concrete type must come in its wrapper,
// under its own registered name.
template <class T>
errors::Error UnmarshalJSON(const Codec& cdc, std::string_view bz, T* ptr) {
  if (bz.empty()) return errors::Error::New("UnmarshalJSON cannot decode empty bytes");
  if (ptr == nullptr) return errors::Error::New("UnmarshalJSON expects a pointer");
  using U = Stripped<T>;
  // Each shape validates the text it reads (a lone quote for a 64-bit
  // integer gets the quoted-values error, not a syntax error).
  const std::string_view text = ::zyx::json::TrimSpace(bz);
  if constexpr (!IsInterfaceSlot<U>) {
    // The look-up kept per thread, as the writers keep theirs.
    if (const TypeInfo* reg = cdc.MetConcreteInfo<U>(); reg != nullptr) {
      auto w = dec::ReadWrapper(text);
      if (w.err) return w.err;
      if (w.value.name != reg->reg_name) {
        return format::Errorf("UnmarshalJSON wants to decode a %v but found a %v", reg->reg_name, w.value.name);
      }
      return dec::Value(cdc, w.value.value, *ptr, 0, 0);
    }
  }
  return dec::Value(cdc, text, *ptr, 0, 0);
}

template <class T>
void MustUnmarshalJSON(const Codec& cdc, std::string_view bz, T* ptr) {
  errors::Must(UnmarshalJSON(cdc, bz, ptr));
}

}  // namespace zyx::amino::json
