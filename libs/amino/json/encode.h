// The amino JSON writer: one template per shape, walking a value by its
// record descriptor. Used through libs/amino/json/json.h.
#pragma once

#include <algorithm>
#include <array>
#include <concepts>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "libs/amino/codec.h"
#include "libs/amino/out_of_line.h"
#include "libs/amino/traits.h"
#include "libs/errors/depth.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/layout.h"
#include "libs/json/scalar.h"
#include "libs/record/record.h"
#include "libs/amino/json/values.h"

namespace zyx::amino {

// The JSON operations of a registered concrete type, reached through
// ConcreteOps::json for values held in interface slots.
struct JsonOps {
  errors::Error (*encode)(const Codec&, std::string& out, const void* obj, uint32_t flags, int depth);
  errors::Error (*decode)(const Codec&, std::string_view raw, void* obj, uint32_t flags, int depth);
};

}  // namespace zyx::amino

namespace zyx::amino::json::enc {

namespace js = ::zyx::json;

inline errors::Error TooDeep() { return errors::WrapPrefix("amino JSON", errors::ErrMaxDepth()); }

ZYX_SENTINEL(ErrFloatUnsafe, "Amino.JSON float* support requires `amino:\"unsafe\"`.")

inline errors::Error MissingOps(const TypeInfo& c) {
  return format::Errorf("amino JSON: %v was registered where the JSON codec was not included", c.name);
}

inline void OpenWrapper(std::string& out, std::string_view name) {
  // The registered name is copied as it is: registered names are plain text.
  out += "{\"type\":\"";
  out += name;
  out += "\",\"value\":";
}

// ---------------------------------------------------------------- laid out
//
// The writer can lay its text out as it goes, in json::AppendIndent's layout
// (each member and element on its own line, prefix plus one indent per
// level, ": " after keys, {} and [] kept), instead of writing it compact for
// a second pass to re-read. kLaidOut in the flags selects it; the layout
// itself is this thread's `t_layout`, set for the whole write by
// AppendJSONLaidOut (json.h). A value's depth is its level below the layout's
// base. The compact writer is unchanged: a MarshalJSON called from inside a
// laid-out write (an own MarshalJSON that uses the codec) starts with flags
// of its own and writes compact.

inline constexpr uint32_t kLaidOut = record::kAminoJsonLaidOut;

struct Layout {
  std::string_view prefix;
  std::string_view indent;
  // Own JSON texts get Compact's escapes as they are laid out (what
  // json::AppendIndent does with escape_html); amino's own strings have them.
  bool escape_html = false;
  int base = 0;  // the level of depth 0
  // "\n", the prefix and indents, as many as fit: a line break of a level
  // within it is one append.
  std::string_view lines;
};

inline constinit thread_local const Layout* t_layout = nullptr;

// A layout's `lines`: "\n", the prefix, then as many whole indents as fit
// in kLinesRoom bytes (only "\n" and the prefix when the indent is empty; ""
// when the prefix does not fit).
inline constexpr size_t kLinesRoom = 256;
size_t BuildLines(std::string_view prefix, std::string_view indent, char* lines);

// The lines of a write laid out with `prefix` and `indent`. A write at the
// top (no layout on the thread) takes the thread's own, built again only
// when the prefix or the indent differs from its last; a write within
// another's layout builds them in `room` and leaves the thread's alone,
// which the outer write is reading.
std::string_view LayoutLines(std::string_view prefix, std::string_view indent, char (&room)[kLinesRoom]);

// Where the laid-out text would differ from the two passes': the caller
// writes it the plain way (which gives the old text or the old error).
ZYX_SENTINEL(ErrNotLaidOut, "amino JSON: no one-pass layout for this value")

// A line break and the indentation of `level`.
inline void LineAt(std::string& out, int level) {
  const Layout& l = *t_layout;
  js::AppendLineBreak(out, l.prefix, l.indent, l.lines, level);
}

// Opens a container at `depth`; an error where its nesting would pass the
// reader's limit (the second pass would have refused it).
inline errors::Error OpenAt(std::string& out, char open, int depth) {
  if (t_layout->base + depth + 1 > errors::kMaxNestingDepth) return ErrNotLaidOut();
  out += open;
  return {};
}

// Before the member or element of a container at `depth`.
inline void Separate(std::string& out, bool first, int depth) {
  if (!first) out += ',';
  LineAt(out, t_layout->base + depth + 1);
}

// Closes a container at `depth` that holds something.
inline void CloseAt(std::string& out, char close, int depth) {
  LineAt(out, t_layout->base + depth);
  out += close;
}

// The wrapper {"type": name, "value": ...} of a value at `depth`, up to
// the value.
inline errors::Error OpenWrapperLaidOut(std::string& out, std::string_view name, int depth) {
  // A name with bytes the second pass would escape or refuse is left to it.
  for (unsigned char c : name) {
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return ErrNotLaidOut();
  }
  if (auto err = OpenAt(out, '{', depth)) return err;
  Separate(out, true, depth);
  out += "\"type\": \"";
  out += name;
  out += '"';
  Separate(out, false, depth);
  out += "\"value\": ";
  return {};
}

// A value's own JSON text laid out at `depth`, as the second pass would lay
// it out inside the whole text; ErrNotLaidOut where that pass would fail
// (not one JSON value, or nesting past the limit counted from the top).
inline errors::Error AppendOwnLaidOut(std::string& out, std::string_view text, int depth) {
  text = js::TrimSpace(text);
  const Layout& l = *t_layout;
  // A string of plain ASCII (hex, base64, a name) is laid out as it stands.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    bool plain = true;
    for (size_t i = 1; i + 1 < text.size() && plain; ++i) {
      const unsigned char c = static_cast<unsigned char>(text[i]);
      plain = c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && !(l.escape_html && (c == '<' || c == '>' || c == '&'));
    }
    if (plain) {
      out += text;
      return {};
    }
  }
  int deepest = 0;
  int open = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      deepest = std::max(deepest, ++open);
    } else if (c == '}' || c == ']') {
      --open;
    }
  }
  const int level = l.base + depth;
  if (level + deepest > errors::kMaxNestingDepth) return ErrNotLaidOut();
  errors::Error err;
  if (deepest == 0) {
    err = js::AppendIndent(out, text, "", "", l.escape_html);  // a scalar: no line breaks
  } else {
    std::string prefix(l.prefix);
    for (int i = 0; i < level; ++i) prefix += l.indent;
    err = js::AppendIndent(out, text, prefix, l.indent, l.escape_html);
  }
  if (err) return ErrNotLaidOut();
  return {};
}

// A type whose own JSON text it can also write laid out in one pass: the
// bytes AppendOwnLaidOut gives that text at `level` (the layout's base plus
// the value's depth), appended to `out`; false, and nothing appended, where
// the text would nest past the reader's limit counted from the top. Its
// text must need none of the escapes the layout may add (escape_html).
//   bool AppendJSONLaidOut(std::string& out, std::string_view prefix, std::string_view indent,
//                          std::string_view lines, int level) const;
template <class T>
concept HasOwnJSONLaidOut = requires(const T& t, std::string& out, std::string_view s, int level) {
  { t.AppendJSONLaidOut(out, s, s, s, level) } -> std::same_as<bool>;
};

// kOutOfLine: the type's own compiled body (libs/amino/out_of_line.h) is
// called instead of instantiating this one.
template <class T, bool kOutOfLine = HasOutOfLineCodec<T>>
errors::Error Value(const Codec& cdc, std::string& out, const T& v, uint32_t flags, int depth);

template <class S>
errors::Error Interface(const Codec& cdc, std::string& out, const S& slot, uint32_t flags, int depth) {
  using I = typename traits::Iface<S>::Interface;
  auto iface = cdc.InterfaceInfo(typeid(I), record::TypeName<I>());
  if (iface.err) return iface.err;
  if (!slot) {
    out += "null";
    return {};
  }
  const auto& held = *slot;
  const TypeInfo* c = cdc.ConcreteByType(typeid(held));
  if (c == nullptr) {
    return format::Errorf("Cannot encode unregistered concrete type %v.", DemangledName(typeid(held)));
  }
  if (c->ops == nullptr || c->ops->json == nullptr) return MissingOps(*c);
  if (flags & kLaidOut) {
    if (auto err = OpenWrapperLaidOut(out, c->reg_name, depth)) return err;
  } else {
    OpenWrapper(out, c->reg_name);
  }
  if (auto err = c->ops->json->encode(cdc, out, dynamic_cast<const void*>(slot.get()), flags, depth + 1)) return err;
  if (flags & kLaidOut) {
    CloseAt(out, '}', depth);
  } else {
    out += '}';
  }
  return {};
}

// True for a member name that quoting leaves as it is (every name of this
// system's records): its quoted form can be made at compile time.
constexpr bool QuotesAsItIs(std::string_view name) {
  for (const char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
  }
  return true;
}

// Field I of record R's name as written before its value: quoted, then
// ": " (the compact form leaves the blank out).
template <class R, std::size_t I>
struct MemberKey {
  static constexpr std::string_view kName = record::kFields<R>.template get<I>().json_name;
  static constexpr bool kAsItIs = QuotesAsItIs(kName);
  static constexpr std::array<char, kName.size() + 4> kText = [] {
    std::array<char, kName.size() + 4> t{};
    t[0] = '"';
    for (std::size_t i = 0; i < kName.size(); ++i) t[i + 1] = kName[i];
    t[kName.size() + 1] = '"';
    t[kName.size() + 2] = ':';
    t[kName.size() + 3] = ' ';
    return t;
  }();
};

template <class R>
errors::Error Struct(const Codec& cdc, std::string& out, const R& v, uint32_t flags, int depth) {
  errors::Error err;
  bool first = true;
  const uint32_t laid_out = flags & kLaidOut;
  if (laid_out) {
    if (auto e = OpenAt(out, '{', depth)) return e;
  } else {
    out += '{';
  }
  record::ForEachFieldIndexed<R>([&](const auto& f, auto index) {
    using M = std::remove_cvref_t<decltype(f.Get(v))>;
    const M& m = f.Get(v);
    if constexpr (IsInterfaceSlot<Stripped<M>>) {
      using I = typename traits::Iface<Stripped<M>>::Interface;
      if (auto ii = cdc.InterfaceInfo(typeid(I), record::TypeName<I>()); ii.err) {
        err = ii.err;
        return false;
      }
    }
    if (f.omit_empty() && IsEmpty(m)) return true;
    if (laid_out) {
      Separate(out, first, depth);
    } else if (!first) {
      out += ',';
    }
    first = false;
    using Key = MemberKey<R, decltype(index)::value>;
    if constexpr (Key::kAsItIs) {
      out.append(Key::kText.data(), laid_out ? Key::kText.size() : Key::kText.size() - 1);
    } else {
      js::AppendQuoted(out, f.json_name);
      out += laid_out ? ": " : ":";
    }
    err = Value(cdc, out, m, f.flags | laid_out, depth + 1);
    return !err;
  });
  if (err) return err;
  if (laid_out && !first) {
    CloseAt(out, '}', depth);
  } else {
    out += '}';
  }
  return {};
}

template <class T, bool kOutOfLine>
errors::Error Value(const Codec& cdc, std::string& out, const T& v, uint32_t flags, int depth) {
  if constexpr (kOutOfLine) {
    return T::ZyxAminoJsonEncode(cdc, out, v, flags, depth);
  } else if (depth > errors::kMaxNestingDepth) {
    return TooDeep();
  } else if constexpr (IsPointer<T>) {
    if (!v) {
      out += "null";
      return {};
    }
    return Value(cdc, out, *v, flags, depth);
  } else if constexpr (IsTime<T>) {
    const UnixTime u = TimeToUnix(v);
    return js::AppendTime(out, u.seconds, u.nanos);
  } else if constexpr (HasOwnJSON<T>) {
    if (flags & kLaidOut) {
      if constexpr (HasOwnJSONLaidOut<T>) {
        const Layout& l = *t_layout;
        if (!v.AppendJSONLaidOut(out, l.prefix, l.indent, l.lines, l.base + depth)) return ErrNotLaidOut();
        return {};
      } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v.MarshalJSON())>, std::string>) {
        return AppendOwnLaidOut(out, v.MarshalJSON(), depth);
      } else {
        std::string own;
        if (auto err = detail::OwnMarshal(v, own)) return err;
        return AppendOwnLaidOut(out, own, depth);
      }
    }
    return detail::OwnMarshal(v, out);
  } else if constexpr (HasMarshalAmino<T>) {
    auto repr = v.MarshalAmino();
    if (repr.err) return repr.err;
    return Value(cdc, out, repr.value, flags, depth);
  } else if constexpr (record::IsNewtype<T>) {
    return Value(cdc, out, record::Unwrap(v), flags, depth);
  } else if constexpr (IsInterfaceSlot<T>) {
    return Interface(cdc, out, v, flags, depth);
  } else if constexpr (js::Scalar<T>) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!(flags & record::kUnsafe)) return ErrFloatUnsafe();
    }
    return js::AppendScalar(out, v);
  } else if constexpr (IsByteSlice<T> || IsByteArray<T>) {
    js::AppendBase64(out, std::span<const uint8_t>(v.data(), v.size()));
    return {};
  } else if constexpr (IsList<T> || IsArray<T>) {
    if (flags & kLaidOut) {
      if (auto err = OpenAt(out, '[', depth)) return err;
      bool first = true;
      for (const auto& e : v) {
        Separate(out, first, depth);
        first = false;
        if (auto err = Value(cdc, out, e, flags, depth + 1)) return err;
      }
      if (first) {
        out += ']';
      } else {
        CloseAt(out, ']', depth);
      }
      return {};
    }
    return js::AppendArray(out, v, [&](const auto& e) { return Value(cdc, out, e, flags, depth + 1); });
  } else if constexpr (IsMap<T>) {
    if constexpr (!std::is_same_v<std::remove_cv_t<typename T::key_type>, std::string>) {
      return errors::Error::New("encodeReflectJSONMap: map key type must be a string");
    } else {
      if (flags & kLaidOut) {
        if (auto err = OpenAt(out, '{', depth)) return err;
        bool first = true;
        for (const auto& [k, e] : v) {
          Separate(out, first, depth);
          first = false;
          js::AppendQuoted(out, k);
          out += ": ";
          if (auto err = Value(cdc, out, e, flags, depth + 1)) return err;
        }
        if (first) {
          out += '}';
        } else {
          CloseAt(out, '}', depth);
        }
        return {};
      }
      return js::AppendObject(out, v, [&](const auto& e) { return Value(cdc, out, e, flags, depth + 1); });
    }
  } else if constexpr (record::IsRecord<T>) {
    return Struct(cdc, out, v, flags, depth);
  } else {
    static_assert(kAlwaysFalse<T>, "amino JSON: unsupported type");
    return {};
  }
}

}  // namespace zyx::amino::json::enc
