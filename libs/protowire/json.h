// The Protocol Buffers JSON mapping of described records, with the settings
// the system uses: enums as numbers, fields with default values written too,
// field names as the schema's lower camel case JSON names (chain_id becomes
// chainId; reading accepts that name and the schema's own), no indentation
// (AppendJSONLaidOut writes the same text laid out, in one pass).
// 64-bit integers are quoted decimal text, bytes standard padded base64, an
// absent byte string or record null, a list always a list. Unknown fields
// never appear in JSON.
//
// Covers the member kinds of the merkle and pair records and the scalar,
// byte, list and nested-record kinds in general; times, durations and oneofs
// have no JSON form here yet.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "libs/errors/depth.h"
#include "libs/errors/errors.h"
#include "libs/json/json.h"
#include "libs/json/layout.h"
#include "libs/json/scanner.h"
#include "libs/protowire/codec.h"

namespace zyx::protowire {

// "max_bytes" -> "maxBytes".
std::string JsonName(std::string_view schema_name);

namespace detail {

// JsonName's text, written into `to` (at least as long as the name); its
// length.
constexpr std::size_t JsonNameInto(std::string_view schema_name, char* to) {
  std::size_t n = 0;
  bool upper = false;
  for (char c : schema_name) {
    if (c == '_') {
      upper = true;
      continue;
    }
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper = false;
    to[n++] = c;
  }
  return n;
}

constexpr std::size_t JsonNameSize(std::string_view schema_name) {
  std::size_t n = 0;
  for (char c : schema_name) n += c != '_';
  return n;
}

// Field I of record T's JSON name, made at compile time: quoted, then ":"
// and a blank, so that a writer takes the key it writes in one piece.
template <class T, std::size_t I>
struct JsonKey {
  static constexpr std::string_view kSchemaName = record::kFields<T>.template get<I>().json_name;
  static constexpr std::size_t kSize = JsonNameSize(kSchemaName);
  static constexpr std::array<char, kSize + 4> kText = [] {
    std::array<char, kSize + 4> t{};
    t[0] = '"';
    JsonNameInto(kSchemaName, t.data() + 1);
    t[kSize + 1] = '"';
    t[kSize + 2] = ':';
    t[kSize + 3] = ' ';
    return t;
  }();
  // True where quoting leaves the name as it is (every schema name).
  static constexpr bool kAsItIs = [] {
    for (std::size_t i = 1; i <= kSize; ++i) {
      const auto c = static_cast<unsigned char>(kText[i]);
      if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&') return false;
    }
    return true;
  }();
  static constexpr std::string_view Name() { return {kText.data() + 1, kSize}; }
  static constexpr std::string_view LaidOut() { return {kText.data(), kText.size()}; }
};

}  // namespace detail

// The json::Writer calls the mapping makes, with the text laid out as it is
// written: the bytes json::AppendIndent(out, compact text, prefix followed
// by `level` indents, indent) gives, for a value that starts where the
// caller stands, `level` containers deep in the whole text. Strings get
// the compact writer's HTML escapes, which a second pass would leave as
// they are, so the bytes are the same for either escape setting of it.
class LaidOutWriter {
 public:
  // `lines`: "\n", the prefix and as many indents as the caller keeps (or
  // nothing); see json::AppendLineBreak.
  LaidOutWriter(std::string& out, std::string_view prefix, std::string_view indent, std::string_view lines, int level)
      : out_(out), prefix_(prefix), indent_(indent), lines_(lines), level_(level) {}

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  void Key(std::string_view key) {
    Separator();
    json::AppendQuoted(out_, key);
    out_ += ": ";
    after_key_ = true;
  }
  // A key already quoted and followed by ": ".
  void QuotedKey(std::string_view text) {
    Separator();
    out_ += text;
    after_key_ = true;
  }
  void Null() {
    Separator();
    out_ += "null";
  }
  void Bool(bool v) {
    Separator();
    out_ += v ? "true" : "false";
  }
  void Int(int64_t v) {
    Separator();
    json::AppendInt(out_, v);
  }
  void Uint(uint64_t v) {
    Separator();
    json::AppendUint(out_, v);
  }
  void QuotedInt(int64_t v) {
    Separator();
    json::AppendQuotedInt(out_, v);
  }
  void QuotedUint(uint64_t v) {
    Separator();
    json::AppendQuotedUint(out_, v);
  }
  void String(std::string_view v) {
    Separator();
    json::AppendQuoted(out_, v);
  }
  void Bytes(std::span<const uint8_t> v) {
    Separator();
    json::AppendBase64(out_, v);
  }

  // The deepest nesting written: containers within containers, the
  // value's own counted as 1.
  int Deepest() const { return deepest_; }

 private:
  // Before a value, a key or a container: the comma and line break of the
  // container it stands in (none after a key, none for the value itself).
  void Separator() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (open_ == 0) return;
    if (!empty_) out_ += ',';
    empty_ = false;
    json::AppendLineBreak(out_, prefix_, indent_, lines_, level_ + open_);
  }
  void Open(char c) {
    Separator();
    out_ += c;
    if (++open_ > deepest_) deepest_ = open_;
    empty_ = true;
  }
  // An empty container stays {} or []; its parent now holds something.
  void Close(char c) {
    --open_;
    if (!empty_) json::AppendLineBreak(out_, prefix_, indent_, lines_, level_ + open_);
    empty_ = false;
    out_ += c;
  }

  std::string& out_;
  std::string_view prefix_;
  std::string_view indent_;
  std::string_view lines_;
  int level_;
  int open_ = 0;        // containers open
  int deepest_ = 0;     // the most open at once
  bool empty_ = false;  // the innermost open container holds nothing yet
  bool after_key_ = false;
};

namespace detail {

// W is json::Writer (compact) or LaidOutWriter: one mapping, two layouts.
template <class W, class M>
void WriteJsonValue(W& w, const M& m);

template <class W, record::IsRecord T>
void WriteJsonRecord(W& w, const T& v) {
  w.BeginObject();
  record::ForEachFieldIndexed<T>([&](const auto& f, auto index) {
    using Key = JsonKey<T, decltype(index)::value>;
    // Nested so that the compact writer never sees QuotedKey: clang checks a
    // call that does not depend on the lambda's own parameter at once.
    if constexpr (std::is_same_v<W, LaidOutWriter>) {
      if constexpr (Key::kAsItIs) {
        w.QuotedKey(Key::LaidOut());
      } else {
        w.Key(Key::Name());
      }
    } else {
      w.Key(Key::Name());
    }
    WriteJsonValue(w, f.Get(v));
  });
  w.EndObject();
}

template <class W, class M>
void WriteJsonValue(W& w, const M& m) {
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

// MarshalJSON's text laid out as json::AppendIndent(out, text, prefix plus
// `level` indents, indent) lays it out, written in one pass and appended to
// `out` (see LaidOutWriter). False, and `out` as it was, where the text
// would nest past the reader's limit counted from the top (`level` plus
// its own nesting): there the second pass fails, and a caller that takes
// the two passes gets their error.
template <record::IsRecord T>
bool AppendJSONLaidOut(std::string& out, const T& v, std::string_view prefix, std::string_view indent,
                       std::string_view lines, int level) {
  const size_t kept = out.size();
  LaidOutWriter w(out, prefix, indent, lines, level);
  detail::WriteJsonRecord(w, v);
  if (level + w.Deepest() <= errors::kMaxNestingDepth) return true;
  out.resize(kept);
  return false;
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
// once in a .cpp with ZYX_PROTO_JSON_DEFINE(Self). AppendJSONLaidOut lets
// the amino JSON writer lay the record out in its own pass.
#define ZYX_PROTO_JSON_METHODS(Self)                         \
  ::zyx::errors::Result<std::string> MarshalJSON() const;    \
  ::zyx::errors::Error UnmarshalJSON(std::string_view text); \
  bool AppendJSONLaidOut(                                    \
      std::string& out, std::string_view prefix, std::string_view indent, std::string_view lines, int level) const;

#define ZYX_PROTO_JSON_DEFINE(Self)                                                                                  \
  ::zyx::errors::Result<std::string> Self::MarshalJSON() const { return ::zyx::protowire::MarshalJSON(*this); }      \
  ::zyx::errors::Error Self::UnmarshalJSON(std::string_view text) {                                                  \
    return ::zyx::protowire::UnmarshalJSON(*this, text);                                                             \
  }                                                                                                                  \
  bool Self::AppendJSONLaidOut(                                                                                      \
      std::string& out, std::string_view prefix, std::string_view indent, std::string_view lines, int level) const { \
    return ::zyx::protowire::AppendJSONLaidOut(out, *this, prefix, indent, lines, level);                            \
  }
