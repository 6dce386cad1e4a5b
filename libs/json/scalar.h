// Scalars as every JSON codec of the system writes and reads them: bool,
// integers (64-bit ones as quoted decimal text, which JavaScript readers
// keep exact), floating point (shortest round-trip text) and text; and the
// arrays and text-keyed objects around values. The amino JSON codec and the
// tagged codec both go through these.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::json {

template <class T>
concept Scalar =
    std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_floating_point_v<T> || std::is_same_v<T, std::string>;

// A JSON string literal (raw text between double quotes).
inline bool IsQuoted(std::string_view raw) { return raw.size() >= 2 && raw.front() == '"' && raw.back() == '"'; }

// Appends v; fails only for a float without a JSON form (NaN, infinities).
template <Scalar T>
errors::Error AppendScalar(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    if constexpr (std::is_signed_v<T>) {
      AppendQuotedInt(out, v);
    } else {
      AppendQuotedUint(out, v);
    }
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) {
      AppendInt(out, v);
    } else {
      AppendUint(out, v);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    return AppendFloat(out, static_cast<double>(v), sizeof(T) == 4 ? 32 : 64);
  } else {
    AppendQuoted(out, v);
  }
  return {};
}

// Reads one JSON value into v, range-checked to T (errors name T in Go's
// words: "int32", "uint64"). A 64-bit integer must be quoted; a bare number
// fails with `unquoted(raw)`, the codec's own text.
template <Scalar T, class Unquoted>
errors::Error ParseScalar(std::string_view raw, T& v, Unquoted&& unquoted) {
  if constexpr (std::is_same_v<T, bool>) {
    auto r = ParseBool(raw);
    if (r.err) return r.err;
    v = r.value;
  } else if constexpr (std::is_integral_v<T>) {
    std::string_view text = raw;
    if constexpr (sizeof(T) == 8) {
      if (!IsQuoted(raw)) return unquoted(raw);
      text = raw.substr(1, raw.size() - 2);
    }
    if constexpr (std::is_signed_v<T>) {
      auto r = ParseInt(text, 8 * sizeof(T), format::TypeName<T>());
      if (r.err) return r.err;
      v = static_cast<T>(r.value);
    } else {
      auto r = ParseUint(text, 8 * sizeof(T), format::TypeName<T>());
      if (r.err) return r.err;
      v = static_cast<T>(r.value);
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    auto r = ParseFloat(raw, sizeof(T) == 4 ? 32 : 64, format::TypeName<T>());
    if (r.err) return r.err;
    v = static_cast<T>(r.value);
  } else {
    auto r = ParseString(raw);
    if (r.err) return r.err;
    v = std::move(r.value);
  }
  return {};
}

// Appends [e0,e1,...], each element written by `elem(e)` (which appends it);
// the first failing element's error ends the text there.
template <class Range, class Elem>
errors::Error AppendArray(std::string& out, const Range& range, Elem&& elem) {
  out += '[';
  bool first = true;
  for (const auto& e : range) {
    if (!first) out += ',';
    first = false;
    if (auto err = elem(e)) return err;
  }
  out += ']';
  return {};
}

// Appends {"k0":v0,...} in the map's order, each value by `value(v)`.
template <class Map, class Value>
errors::Error AppendObject(std::string& out, const Map& map, Value&& value) {
  out += '{';
  bool first = true;
  for (const auto& [k, v] : map) {
    if (!first) out += ',';
    first = false;
    AppendQuoted(out, k);
    out += ':';
    if (auto err = value(v)) return err;
  }
  out += '}';
  return {};
}

}  // namespace zyx::json
