// The protobuf-form codec driven by the record descriptor (libs/record):
// size, backward encoder, decoder, equality and reset of every record whose
// fields are described with explicit protobuf field numbers.
//
// How a member's C++ type maps to the wire (the schemas of this system use
// no zig-zag, fixed-width or packed fields):
//
//   bool, integers, enums         varint (signed 32-bit values and enums sign-extended)
//   std::string                   length-delimited text
//   Bytes                         length-delimited; absent and empty differ in memory
//   std::vector<uint8_t>          length-delimited bytes without an absent state
//   described record              always written, decoded in place (merges)
//   std::optional<record>         written when present; created on first occurrence
//   std::vector<record / string / std::vector<uint8_t>>   one field per element
//   Time                          google.protobuf.Timestamp
//   time::Duration                google.protobuf.Duration
//   Oneof<Wrappers...>            one of several wrappers, each a record with one
//                                 std::optional<record> field under its own number
//
// A record may hold `std::vector<uint8_t> XXX_unrecognized` (not listed in its
// descriptor): the bytes of fields its decoder did not know, in arrival order,
// written back after the known fields, counted by Size and compared by Equal.
//
// Records gain the member operations with ZYX_PROTO_METHODS(Self) placed
// beside their ZYX_RECORD declaration and ZYX_PROTO_DEFINE(Self) in a .cpp.
//
// Out-of-line walks: the walk of a record is a template over its fields, so
// each unit that sizes, writes, decodes or compares a record would otherwise
// instantiate the walk of every record it holds, at any depth (an envelope
// over every ABCI message compiles every message's walk again). A record
// with ZYX_PROTO_METHODS declares the entry points the walk needs (Size,
// ZyxProtoWrite into the backward writer, ZyxProtoDecode from a reader's
// range, merging into the record as it is, ZyxEqual), and the free
// functions below (Size, WriteRecord, DecodeRecord, EqualRecord and all that
// call them) call those for such a record, nested or not. The generic bodies
// (detail::SizeBody, WriteBody, DecodeBody, EqualBody) are instantiated for
// it only where ZYX_PROTO_DEFINE expands; a record without the methods is
// walked inline as before. The bodies are the same either way, so bytes,
// merges, unknown bytes and error texts do not change. The text form,
// MergeFrom and DiscardUnknown do the same for records with
// ZYX_PROTO_MESSAGE (libs/protowire/message.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/protowire/time.h"
#include "libs/protowire/wire.h"
#include "libs/record/record.h"
#include "libs/record/traits.h"

namespace zyx::protowire {

// A byte string that may be absent; a present one may be empty.
using Bytes = std::optional<std::vector<uint8_t>>;

// A oneof: no variant (std::monostate) or one of the wrappers.
template <class... Ws>
struct Oneof : std::variant<std::monostate, Ws...> {
  using Base = std::variant<std::monostate, Ws...>;
  using Base::Base;
  using Base::operator=;
  bool has_value() const { return this->index() != 0; }
};

namespace detail {

template <class T>
using IsOptional = record::IsStdOptional<T>;
template <class T>
using IsVector = record::IsStdVector<T>;
template <class T>
struct IsOneof : std::false_type {};
template <class... Ws>
struct IsOneof<Oneof<Ws...>> : std::true_type {};

template <class T>
concept HasUnknown = requires(T& t) {
  { t.XXX_unrecognized } -> std::same_as<std::vector<uint8_t>&>;
};

template <class M>
struct IsRecordVector : std::false_type {};
template <record::IsRecord E, class A>
struct IsRecordVector<std::vector<E, A>> : std::true_type {};

template <class M>
inline constexpr bool kIsVarint = std::is_integral_v<M> || std::is_enum_v<M>;

template <class M>
constexpr uint32_t WireOf() {
  return kIsVarint<M> ? kVarint : kLengthDelimited;
}

// The 64-bit pattern a varint field carries.
template <class M>
constexpr uint64_t VarintValue(M v) {
  if constexpr (std::is_same_v<M, bool>) {
    return v ? 1 : 0;
  } else if constexpr (std::is_enum_v<M>) {
    return static_cast<uint64_t>(static_cast<int64_t>(static_cast<std::underlying_type_t<M>>(v)));
  } else if constexpr (std::is_signed_v<M>) {
    return static_cast<uint64_t>(static_cast<int64_t>(v));
  } else {
    return static_cast<uint64_t>(v);
  }
}

// The field of a oneof wrapper and its inner record type.
template <class W>
inline constexpr auto kVariantField = record::kFields<W>.template get<0>();
template <class W>
using VariantInner = typename IsOptional<std::remove_cvref_t<decltype(kVariantField<W>.Get(std::declval<W&>()))>>::Elem;

constexpr int64_t Delimited(int64_t key, int64_t n) { return key + VarintSize(static_cast<uint64_t>(n)) + n; }

inline std::span<const uint8_t> View(const Bytes& b) {
  return b ? std::span<const uint8_t>(*b) : std::span<const uint8_t>();
}

}  // namespace detail

// True when T itself (not a base it derives from) declares the member
// operations with ZYX_PROTO_METHODS: its walk is then compiled once, in its
// package's .cpp, and called from everywhere else.
template <class T>
concept HasOutOfLineProto =
    requires { typename T::ZyxProtoOutOfLine; } && std::is_same_v<typename T::ZyxProtoOutOfLine, T>;
// The same for the message operations of ZYX_PROTO_MESSAGE (text form,
// merge, unknown-field removal; libs/protowire/message.h).
template <class T>
concept HasOutOfLineMessage =
    requires { typename T::ZyxProtoMessageOutOfLine; } && std::is_same_v<typename T::ZyxProtoMessageOutOfLine, T>;

template <record::IsRecord T>
int64_t Size(const T& v);
template <record::IsRecord T>
errors::Error WriteRecord(BackWriter& w, const T& v);
template <record::IsRecord T>
errors::Error DecodeRecord(T& v, Reader& r);
template <record::IsRecord T>
bool EqualRecord(const T& a, const T& b);

// ---- Size ----

namespace detail {

inline int64_t TimestampBodySize(const time::Time& t) {
  const int64_t s = t.Unix();
  if (s < kMinTimestampSeconds || s > kMaxTimestampSeconds) return 0;  // the encoder rejects it
  return Size(TimestampProto{s, t.Nanosecond()});
}

template <class M>
int64_t ValueSize(uint32_t num, const M& m) {
  const int64_t key = KeySize(num);
  if constexpr (std::is_same_v<M, bool>) {
    return m ? key + 1 : 0;
  } else if constexpr (kIsVarint<M>) {
    const uint64_t x = VarintValue(m);
    return x != 0 ? key + VarintSize(x) : 0;
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::vector<uint8_t>>) {
    return m.empty() ? 0 : Delimited(key, static_cast<int64_t>(m.size()));
  } else if constexpr (std::is_same_v<M, Bytes>) {
    return (!m || m->empty()) ? 0 : Delimited(key, static_cast<int64_t>(m->size()));
  } else if constexpr (std::is_same_v<M, Time>) {
    return Delimited(key, TimestampBodySize(m));
  } else if constexpr (std::is_same_v<M, time::Duration>) {
    return Delimited(key, Size(DurationToProto(m)));
  } else if constexpr (record::IsRecord<M>) {
    return Delimited(key, Size(m));
  } else if constexpr (IsOptional<M>::value) {
    static_assert(record::IsRecord<typename IsOptional<M>::Elem>, "optional members must be records");
    return m ? Delimited(key, Size(*m)) : 0;
  } else if constexpr (IsVector<M>::value) {
    using E = typename IsVector<M>::Elem;
    int64_t n = 0;
    for (const auto& e : m) {
      if constexpr (record::IsRecord<E>) {
        n += Delimited(key, Size(e));
      } else {
        static_assert(std::is_same_v<E, std::string> || std::is_same_v<E, std::vector<uint8_t>>);
        n += Delimited(key, static_cast<int64_t>(e.size()));
      }
    }
    return n;
  } else if constexpr (IsOneof<M>::value) {
    return std::visit(
        [](const auto& w) -> int64_t {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(w)>, std::monostate>) {
            return 0;
          } else {
            return Size(w);
          }
        },
        static_cast<const typename M::Base&>(m));
  } else {
    static_assert(sizeof(M) == 0, "member type has no protobuf form");
  }
}

}  // namespace detail

namespace detail {
// The generic walks, for records without the out-of-line operations and
// behind those operations where ZYX_PROTO_DEFINE expands.
template <record::IsRecord T>
int64_t SizeBody(const T& v) {
  int64_t n = 0;
  record::ForEachField<T>([&](const auto& f) { n += ValueSize(f.number, f.Get(v)); });
  if constexpr (HasUnknown<T>) n += static_cast<int64_t>(v.XXX_unrecognized.size());
  return n;
}
}  // namespace detail

// The exact encoded length; allocates nothing.
template <record::IsRecord T>
int64_t Size(const T& v) {
  if constexpr (HasOutOfLineProto<T>) {
    return v.Size();
  } else {
    return detail::SizeBody(v);
  }
}
// An absent record has size 0.
template <record::IsRecord T>
int64_t Size(const T* v) {
  return v ? Size(*v) : 0;
}

// ---- Encoder ----

namespace detail {

template <record::IsRecord R>
errors::Error WriteNested(BackWriter& w, uint32_t num, const R& r) {
  const size_t end = w.pos();
  if (auto err = WriteRecord(w, r)) return err;
  w.Varint(end - w.pos());
  w.Key(num, kLengthDelimited);
  return {};
}

inline void WriteDelimited(BackWriter& w, uint32_t num, const uint8_t* data, size_t n) {
  w.Raw(data, n);
  w.Varint(n);
  w.Key(num, kLengthDelimited);
}

template <class E>
errors::Error WriteValueElement(BackWriter& w, uint32_t num, const E& e);

template <class M>
errors::Error WriteValue(BackWriter& w, uint32_t num, const M& m) {
  if constexpr (std::is_same_v<M, bool>) {
    if (m) {
      w.Byte(1);
      w.Key(num, kVarint);
    }
  } else if constexpr (kIsVarint<M>) {
    if (const uint64_t x = VarintValue(m); x != 0) {
      w.Varint(x);
      w.Key(num, kVarint);
    }
  } else if constexpr (std::is_same_v<M, std::string>) {
    if (!m.empty()) WriteDelimited(w, num, reinterpret_cast<const uint8_t*>(m.data()), m.size());
  } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
    if (!m.empty()) WriteDelimited(w, num, m.data(), m.size());
  } else if constexpr (std::is_same_v<M, Bytes>) {
    if (m && !m->empty()) WriteDelimited(w, num, m->data(), m->size());
  } else if constexpr (std::is_same_v<M, Time>) {
    auto ts = TimestampFromTime(m);
    if (ts.err) return ts.err;
    return WriteNested(w, num, ts.value);
  } else if constexpr (std::is_same_v<M, time::Duration>) {
    return WriteNested(w, num, DurationToProto(m));
  } else if constexpr (record::IsRecord<M>) {
    return WriteNested(w, num, m);
  } else if constexpr (IsOptional<M>::value) {
    if (m) return WriteNested(w, num, *m);
  } else if constexpr (IsVector<M>::value) {
    for (auto it = m.rbegin(); it != m.rend(); ++it) {
      if (auto err = WriteValueElement(w, num, *it)) return err;
    }
  } else if constexpr (IsOneof<M>::value) {
    return std::visit(
        [&w](const auto& wrapper) -> errors::Error {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(wrapper)>, std::monostate>) {
            return {};
          } else {
            return WriteRecord(w, wrapper);
          }
        },
        static_cast<const typename M::Base&>(m));
  } else {
    static_assert(sizeof(M) == 0, "member type has no protobuf form");
  }
  return {};
}

template <class E>
errors::Error WriteValueElement(BackWriter& w, uint32_t num, const E& e) {
  if constexpr (record::IsRecord<E>) {
    return WriteNested(w, num, e);
  } else {
    // Empty elements are written too.
    WriteDelimited(w, num, reinterpret_cast<const uint8_t*>(e.data()), e.size());
    return {};
  }
}

}  // namespace detail

namespace detail {
template <record::IsRecord T>
errors::Error WriteBody(BackWriter& w, const T& v) {
  if constexpr (HasUnknown<T>) w.Raw(v.XXX_unrecognized.data(), v.XXX_unrecognized.size());
  errors::Error err;
  constexpr std::size_t n = record::kFieldCount<T>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((err = WriteValue(w, record::kFields<T>.template get<n - 1 - I>().number,
                              record::kFields<T>.template get<n - 1 - I>().Get(v))),
            !err) &&
           ...);
  }(std::make_index_sequence<n>{});
  return err;
}
}  // namespace detail

// Writes v so that it ends at the writer's position, last field first.
template <record::IsRecord T>
errors::Error WriteRecord(BackWriter& w, const T& v) {
  if constexpr (HasOutOfLineProto<T>) {
    return v.ZyxProtoWrite(w);
  } else {
    return detail::WriteBody(w, v);
  }
}

// Encodes v so that it ends exactly at the end of buf; returns the count.
// A buffer shorter than the encoding panics. On error the count is 0.
template <record::IsRecord T>
errors::Result<size_t> MarshalToSizedBuffer(const T& v, std::span<uint8_t> buf) {
  BackWriter w(buf.data(), buf.size());
  if (auto err = WriteRecord(w, v)) return errors::Result<size_t>(0, err);
  return buf.size() - w.pos();
}

// Encodes v into the first Size(v) bytes of buf (a shorter buffer panics).
template <record::IsRecord T>
errors::Result<size_t> MarshalTo(const T& v, std::span<uint8_t> buf) {
  const auto size = static_cast<size_t>(Size(v));
  if (buf.size() < size) throw errors::Panic(errors::Error::New("protowire: buffer shorter than Size"));
  return MarshalToSizedBuffer(v, buf.first(size));
}

// A new buffer of exactly Size(v) bytes holding the encoding; no bytes on error.
template <record::IsRecord T>
errors::Result<std::vector<uint8_t>> Marshal(const T& v) {
  std::vector<uint8_t> buf(static_cast<size_t>(Size(v)));
  auto r = MarshalToSizedBuffer(v, std::span<uint8_t>(buf));
  if (r.err) return r.err;
  buf.resize(r.value);
  return buf;
}

// ---- Decoder ----

namespace detail {

template <class M>
errors::Error DecodeValue(M& m, Reader& r) {
  if constexpr (kIsVarint<M>) {
    uint64_t x = 0;
    errors::Error err = r.Varint(x);
    if constexpr (std::is_same_v<M, bool>) {
      if (!err) m = x != 0;  // a boolean keeps its old value on failure
    } else if constexpr (std::is_enum_v<M>) {
      m = static_cast<M>(static_cast<std::underlying_type_t<M>>(x));
    } else {
      m = static_cast<M>(x);  // the bits read so far, truncated to the member
    }
    return err;
  } else {
    int64_t post = 0;
    if (auto err = r.Length(post)) return err;
    const uint8_t* b = r.data + r.pos;
    const uint8_t* e = r.data + post;
    Reader sub{r.data, r.pos, post};
    errors::Error err;
    if constexpr (std::is_same_v<M, std::string>) {
      m.assign(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
    } else if constexpr (std::is_same_v<M, std::vector<uint8_t>>) {
      m.assign(b, e);
    } else if constexpr (std::is_same_v<M, Bytes>) {
      if (m) {
        m->assign(b, e);
      } else {
        m.emplace(b, e);
      }
    } else if constexpr (std::is_same_v<M, Time>) {
      TimestampProto ts;
      if (err = DecodeRecord(ts, sub); err) return err;
      auto t = TimeFromTimestamp(ts);
      if (t.err) return t.err;
      m = t.value;
    } else if constexpr (std::is_same_v<M, time::Duration>) {
      DurationProto d;
      if (err = DecodeRecord(d, sub); err) return err;
      auto v = DurationFromProto(d);
      if (v.err) return v.err;
      m = v.value;
    } else if constexpr (record::IsRecord<M>) {
      err = DecodeRecord(m, sub);
    } else if constexpr (IsOptional<M>::value) {
      if (!m) m.emplace();
      err = DecodeRecord(*m, sub);
    } else if constexpr (IsVector<M>::value) {
      using E = typename IsVector<M>::Elem;
      if constexpr (record::IsRecord<E>) {
        m.emplace_back();
        err = DecodeRecord(m.back(), sub);
      } else if constexpr (std::is_same_v<E, std::string>) {
        m.emplace_back(reinterpret_cast<const char*>(b), static_cast<size_t>(e - b));
      } else {
        m.emplace_back(b, e);
      }
    } else {
      static_assert(sizeof(M) == 0, "member type has no protobuf form");
    }
    if (err) return err;
    r.pos = post;
    return {};
  }
}

// A new variant record decoded from the payload; it replaces the oneof's
// value only once decoded, whatever variant was there.
template <class W, class O>
errors::Error DecodeVariant(O& oneof, uint32_t wire, Reader& r) {
  if (wire != kLengthDelimited) return ErrWrongWireType(kVariantField<W>.name, wire);
  int64_t post = 0;
  if (auto err = r.Length(post)) return err;
  VariantInner<W> inner;
  Reader sub{r.data, r.pos, post};
  if (auto err = DecodeRecord(inner, sub)) return err;
  r.pos = post;
  W wrapper;
  kVariantField<W>.Get(wrapper).emplace(std::move(inner));
  oneof = std::move(wrapper);
  return {};
}

template <class... Ws>
bool DecodeOneof(Oneof<Ws...>& m, uint32_t num, uint32_t wire, Reader& r, errors::Error& err) {
  return ((num == kVariantField<Ws>.number ? (err = DecodeVariant<Ws>(m, wire, r), true) : false) || ...);
}

}  // namespace detail

namespace detail {
template <record::IsRecord T>
errors::Error DecodeBody(T& v, Reader& r) {
  constexpr std::string_view name = ShortName(record::Descriptor<T>::Name());
  while (r.pos < r.end) {
    const int64_t start = r.pos;
    uint64_t key = 0;
    if (auto err = r.Varint(key)) return err;
    const auto number = static_cast<int32_t>(key >> 3);
    const auto wire = static_cast<uint32_t>(key & 7);
    if (wire == kEndGroup) return ErrEndGroup(name);
    if (number <= 0) return ErrIllegalTag(name, number, wire);
    const auto num = static_cast<uint32_t>(number);
    errors::Error err;
    bool known = false;
    record::ForEachField<T>([&](const auto& f) -> bool {
      using M = std::remove_cvref_t<decltype(f.Get(v))>;
      if constexpr (detail::IsOneof<M>::value) {
        known = detail::DecodeOneof(f.Get(v), num, wire, r, err);
      } else if (num == f.number) {
        known = true;
        if (wire != detail::WireOf<M>()) {
          err = ErrWrongWireType(f.name, wire);
        } else {
          err = detail::DecodeValue(f.Get(v), r);
        }
      }
      return !known;
    });
    if (err) return err;
    if (known) continue;
    auto skipped = SkipField(std::span<const uint8_t>(r.data + start, static_cast<size_t>(r.end - start)));
    if (skipped.err) return skipped.err;
    const int64_t len = skipped.value;
    const auto field_end = static_cast<int64_t>(static_cast<uint64_t>(start) + static_cast<uint64_t>(len));
    if (len < 0 || field_end < 0) return ErrInvalidLength();
    if (field_end > r.end) return ErrUnexpectedEOF();
    if constexpr (HasUnknown<T>) {
      v.XXX_unrecognized.insert(v.XXX_unrecognized.end(), r.data + start, r.data + field_end);
    }
    r.pos = field_end;
  }
  return {};
}
}  // namespace detail

// Decodes one record from the reader's range [pos, end) into v, without
// clearing v first.
template <record::IsRecord T>
errors::Error DecodeRecord(T& v, Reader& r) {
  if constexpr (HasOutOfLineProto<T>) {
    return v.ZyxProtoDecode(r);
  } else {
    return detail::DecodeBody(v, r);
  }
}

// Decodes a whole input into v (no reset first; later fields merge).
template <record::IsRecord T>
errors::Error Unmarshal(T& v, std::span<const uint8_t> input) {
  Reader r{input.data(), 0, static_cast<int64_t>(input.size())};
  return DecodeRecord(v, r);
}

// ---- Equality ----

namespace detail {

template <class M>
bool EqualValue(const M& a, const M& b) {
  if constexpr (std::is_same_v<M, Bytes>) {
    const auto x = View(a);
    const auto y = View(b);
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
  } else if constexpr (std::is_same_v<M, Time>) {
    return a.Equal(b);  // the same instant, whatever the zone
  } else if constexpr (record::IsRecord<M>) {
    return EqualRecord(a, b);
  } else if constexpr (IsOptional<M>::value) {
    if (!a || !b) return !a && !b;
    return EqualRecord(*a, *b);
  } else if constexpr (IsRecordVector<M>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!EqualRecord(a[i], b[i])) return false;
    }
    return true;
  } else if constexpr (IsOneof<M>::value) {
    if (a.index() != b.index()) return false;
    return std::visit(
        [&b](const auto& x) -> bool {
          using W = std::remove_cvref_t<decltype(x)>;
          if constexpr (std::is_same_v<W, std::monostate>) {
            return true;
          } else {
            return EqualRecord(x, std::get<W>(b));
          }
        },
        static_cast<const typename M::Base&>(a));
  } else {
    return a == b;
  }
}

}  // namespace detail

namespace detail {
template <record::IsRecord T>
bool EqualBody(const T& a, const T& b) {
  const bool fields = record::ForEachField<T>([&](const auto& f) { return EqualValue(f.Get(a), f.Get(b)); });
  if (!fields) return false;
  if constexpr (HasUnknown<T>) return a.XXX_unrecognized == b.XXX_unrecognized;
  return true;
}
}  // namespace detail

// Field-by-field equality of two present records, unknown bytes last.
template <record::IsRecord T>
bool EqualRecord(const T& a, const T& b) {
  if constexpr (HasOutOfLineProto<T>) {
    return a.ZyxEqual(b);
  } else {
    return detail::EqualBody(a, b);
  }
}

// Equality of two possibly absent records: absent equals only absent.
template <record::IsRecord T>
bool Equal(const T* a, const T* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return EqualRecord(*a, *b);
}

}  // namespace zyx::protowire

// Member operations of a protobuf-form record, declared in the class. Their
// bodies instantiate the whole codec for the record, so they are defined once,
// in the package's .cpp, with ZYX_PROTO_DEFINE(Self) (Self qualified from the
// namespace the macro is expanded in). A header that every unit includes then
// costs its declarations only, and the walk of a record holding this one
// calls them (see the top).
#define ZYX_PROTO_METHODS(Self)                                                                 \
  using ZyxProtoOutOfLine [[maybe_unused]] = Self;                                              \
  int64_t Size() const;                                                                         \
  ::zyx::errors::Result<std::vector<uint8_t>> Marshal() const;                                  \
  ::zyx::errors::Result<size_t> MarshalTo(std::span<uint8_t> buf) const;                        \
  ::zyx::errors::Result<size_t> MarshalToSizedBuffer(std::span<uint8_t> buf) const;             \
  ::zyx::errors::Error Unmarshal(std::span<const uint8_t> input);                               \
  /* The walk's entry points: write ending at w's position; decode the */                       \
  /* reader's range into this record as it is (merging). */                                     \
  ::zyx::errors::Error ZyxProtoWrite(::zyx::protowire::BackWriter& w) const;                    \
  ::zyx::errors::Error ZyxProtoDecode(::zyx::protowire::Reader& r);                             \
  /* Equality with a record of this type or a pointer to one. */                                \
  bool ZyxEqual(const Self& that) const;                                                        \
  template <class ZyxU>                                                                         \
  bool Equal(const ZyxU& that) const {                                                          \
    using ZyxV = std::remove_cvref_t<ZyxU>;                                                     \
    if constexpr (std::is_same_v<ZyxV, Self>) {                                                 \
      return ZyxEqual(that);                                                                    \
    } else if constexpr (std::is_pointer_v<ZyxV> &&                                             \
                         std::is_same_v<std::remove_cv_t<std::remove_pointer_t<ZyxV>>, Self>) { \
      return that != nullptr && ZyxEqual(*that);                                                \
    } else {                                                                                    \
      return false;                                                                             \
    }                                                                                           \
  }                                                                                             \
  /* Back to the zero value (defined with the other bodies: assigning a whole */                \
  /* record instantiates every member's move, in each unit that includes it). */                \
  void Reset();

// The bodies of ZYX_PROTO_METHODS, expanded once in a .cpp.
#define ZYX_PROTO_DEFINE(Self)                                                                                   \
  int64_t Self::Size() const { return ::zyx::protowire::detail::SizeBody(*this); }                               \
  ::zyx::errors::Result<std::vector<uint8_t>> Self::Marshal() const { return ::zyx::protowire::Marshal(*this); } \
  ::zyx::errors::Result<size_t> Self::MarshalTo(std::span<uint8_t> buf) const {                                  \
    return ::zyx::protowire::MarshalTo(*this, buf);                                                              \
  }                                                                                                              \
  ::zyx::errors::Result<size_t> Self::MarshalToSizedBuffer(std::span<uint8_t> buf) const {                       \
    return ::zyx::protowire::MarshalToSizedBuffer(*this, buf);                                                   \
  }                                                                                                              \
  ::zyx::errors::Error Self::Unmarshal(std::span<const uint8_t> input) {                                         \
    return ::zyx::protowire::Unmarshal(*this, input);                                                            \
  }                                                                                                              \
  ::zyx::errors::Error Self::ZyxProtoWrite(::zyx::protowire::BackWriter& w) const {                              \
    return ::zyx::protowire::detail::WriteBody(w, *this);                                                        \
  }                                                                                                              \
  ::zyx::errors::Error Self::ZyxProtoDecode(::zyx::protowire::Reader& r) {                                       \
    return ::zyx::protowire::detail::DecodeBody(*this, r);                                                       \
  }                                                                                                              \
  bool Self::ZyxEqual(const Self& that) const { return ::zyx::protowire::detail::EqualBody(*this, that); }       \
  void Self::Reset() { *this = Self{}; }

namespace zyx::format {
// A oneof prints its wrapper, or <nil> without a variant.
template <class... Ws>
struct Formatter<protowire::Oneof<Ws...>> {
  static void Format(std::string& out, const Spec& spec, const protowire::Oneof<Ws...>& v) {
    std::visit(
        [&](const auto& w) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(w)>, std::monostate>) {
            out += "<nil>";
          } else {
            FormatOne(out, spec, w);
          }
        },
        static_cast<const typename protowire::Oneof<Ws...>::Base&>(v));
  }
};
}  // namespace zyx::format
