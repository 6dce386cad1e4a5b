// A protobuf-form record written from one field list: each field is named
// once and yields its member, its descriptor entry and its getters.
//
//   struct Receipt {
//     ZYX_PROTO_RECORD(Receipt, "zyx.core.abci.types.Receipt", FileDescriptorGzipped, MessageIndex,
//                      (types::PubKey, PubKey, "pubKey"),
//                      (int64_t, EventCnt, "eventCnt"),
//                      (int64_t, TxCnt, "txCnt"))
//   };
//
// An entry is (Type, Member, json_key [, flags | record::Num{n}]): it
// declares `Type Member{}` (the zero value), lists ZYX_F(Member, json_key
// ...) in entry order and gives ZYX_PROTO_GET(Member). A Type with a comma
// is written in parentheses. After the fields come XXX_unrecognized, then
// ZYX_PROTO_METHODS and ZYX_PROTO_MESSAGE (file_fn and index_fn as there),
// so the .cpp still says ZYX_PROTO_DEFINE and ZYX_PROTO_MESSAGE_DEFINE.
// ZYX_PROTO_FIELDS is the same list without the message half;
// ZYX_PROTO_ONEOF_RECORD an envelope over a table of oneof variants.
// Only preprocessor macros: including this costs nothing at compile time
// until a record uses it.
#pragma once

// ---- Preprocessor list helpers ----
// Rescans enough for 256 entries.
#define ZYX_PP_EXPAND(...) ZYX_PP_EXPAND3(ZYX_PP_EXPAND3(ZYX_PP_EXPAND3(ZYX_PP_EXPAND3(__VA_ARGS__))))
#define ZYX_PP_EXPAND3(...) ZYX_PP_EXPAND2(ZYX_PP_EXPAND2(ZYX_PP_EXPAND2(ZYX_PP_EXPAND2(__VA_ARGS__))))
#define ZYX_PP_EXPAND2(...) ZYX_PP_EXPAND1(ZYX_PP_EXPAND1(ZYX_PP_EXPAND1(ZYX_PP_EXPAND1(__VA_ARGS__))))
#define ZYX_PP_EXPAND1(...) __VA_ARGS__
#define ZYX_PP_PARENS ()
// m applied to each parenthesised entry: `m entry` one after another.
#define ZYX_PP_EACH(m, ...) __VA_OPT__(ZYX_PP_EXPAND(ZYX_PP_EACH_1(m, __VA_ARGS__)))
#define ZYX_PP_EACH_1(m, a, ...) m a __VA_OPT__(ZYX_PP_EACH_AGAIN ZYX_PP_PARENS(m, __VA_ARGS__))
#define ZYX_PP_EACH_AGAIN() ZYX_PP_EACH_1
// The same, separated by commas.
#define ZYX_PP_LIST(m, ...) __VA_OPT__(ZYX_PP_EXPAND(ZYX_PP_LIST_1(m, __VA_ARGS__)))
#define ZYX_PP_LIST_1(m, a, ...) m a __VA_OPT__(, ZYX_PP_LIST_AGAIN ZYX_PP_PARENS(m, __VA_ARGS__))
#define ZYX_PP_LIST_AGAIN() ZYX_PP_LIST_1
// x without its surrounding parentheses, if it has them.
#define ZYX_PP_UNPAREN(x) ZYX_PP_UNPAREN_ESC(ZYX_PP_UNPAREN_ISH x)
#define ZYX_PP_UNPAREN_ISH(...) ZYX_PP_UNPAREN_ISH __VA_ARGS__
#define ZYX_PP_UNPAREN_ESC(...) ZYX_PP_UNPAREN_ESC_(__VA_ARGS__)
#define ZYX_PP_UNPAREN_ESC_(...) ZYX_PP_UNPAREN_VAN##__VA_ARGS__
#define ZYX_PP_UNPAREN_VANZYX_PP_UNPAREN_ISH

// The arguments after the first: ZYX_PP_TAIL(, a, b) is `a, b`, so an
// X-macro table whose entries each expand to `, x` gives a comma list.
#define ZYX_PP_TAIL(...) ZYX_PP_TAIL_(__VA_ARGS__)
#define ZYX_PP_TAIL_(first, ...) __VA_ARGS__

// ---- The record ----
#define ZYX_PROTO_DETAIL_MEMBER(type, member, ...) ZYX_PP_UNPAREN(type) member{};
#define ZYX_PROTO_DETAIL_FIELD(type, member, ...) ZYX_F(member, __VA_ARGS__)
#define ZYX_PROTO_DETAIL_GET(type, member, ...) ZYX_PROTO_GET(member)

// The codec half alone (members, XXX_unrecognized, the field descriptors
// and ZYX_PROTO_METHODS), for records outside a schema file's message
// index; they have no getters.
#define ZYX_PROTO_FIELDS(Self, type_name, ...) ZYX_PROTO_DETAIL_CODEC(Self, type_name __VA_OPT__(, ) __VA_ARGS__)

#define ZYX_PROTO_RECORD(Self, type_name, file_fn, index_fn, ...)    \
  ZYX_PROTO_DETAIL_CODEC(Self, type_name __VA_OPT__(, ) __VA_ARGS__) \
  ZYX_PROTO_MESSAGE(Self, file_fn, index_fn)                         \
  ZYX_PP_EACH(ZYX_PROTO_DETAIL_GET, __VA_ARGS__)

// (ZYX_PROTO_FIELDS and ZYX_PROTO_RECORD keep their entries one to a line
// under the formatter, so they are not used inside other macros.)
#define ZYX_PROTO_DETAIL_CODEC(Self, type_name, ...)                            \
  ZYX_PP_EACH(ZYX_PROTO_DETAIL_MEMBER, __VA_ARGS__)                             \
  std::vector<uint8_t> XXX_unrecognized{};                                      \
  ZYX_RECORD(Self, type_name, ZYX_PP_LIST(ZYX_PROTO_DETAIL_FIELD, __VA_ARGS__)) \
  ZYX_PROTO_METHODS(Self)

// ---- A oneof envelope ----
// A oneof is a table of variants, X(Envelope, Name, json_key, number) with
// the wrapper Envelope_Name holding an optional Inner as its member Name.
//
// The wrapper of one variant: holding nothing it has size 0 and writes
// nothing, yet an envelope with it differs (Equal) from one without.
#define ZYX_PROTO_ONEOF_WRAPPER(Wrapper, type_name, Inner, Name, json, number) \
  struct Wrapper {                                                             \
    std::optional<Inner> Name{};                                               \
    ZYX_RECORD(Wrapper, type_name, ZYX_F(Name, json).Number(number))           \
    ZYX_PROTO_METHODS(Wrapper)                                                 \
  };

// The envelope: its one member `value` (a protowire::Oneof of the
// wrappers, the monostate until set; the last variant on the wire wins,
// nothing merges),
// XXX_unrecognized, the message declarations, GetValue and
// XXX_OneofWrappers (the wrapper type names in declaration order). The
// variant getters follow with ZYX_PROTO_GET_VARIANT(Wrapper, Name) for
// each entry of the table; the .cpp says ZYX_PROTO_DEFINE,
// ZYX_PROTO_MESSAGE_DEFINE and ZYX_PROTO_ONEOF_DEFINE.
#define ZYX_PROTO_ONEOF_RECORD(Self, type_name, file_fn, index_fn, Value) \
  Value value;                                                            \
  std::vector<uint8_t> XXX_unrecognized{};                                \
  ZYX_RECORD(Self, type_name, F(&Self::value, "Value", "value"))          \
  ZYX_PROTO_METHODS(Self)                                                 \
  ZYX_PROTO_MESSAGE(Self, file_fn, index_fn)                              \
  /* The wrapper held (the monostate when none). */                       \
  const Value& GetValue() const { return value; }                         \
  /* Defined by ZYX_PROTO_ONEOF_DEFINE: its zero value's destructor */    \
  /* visits every wrapper. */                                             \
  friend const Value& GetValue(const Self* r);                            \
  static std::vector<std::string_view> XXX_OneofWrappers();               \
  /* Defined by ZYX_PROTO_ONEOF_DEFINE too: copying, moving or */         \
  /* destroying the oneof visits every wrapper, which each unit that */   \
  /* passes an envelope around would otherwise instantiate again. */      \
  Self();                                                                 \
  /* As the aggregate it would be: Request{Request_Echo{...}}. */         \
  Self(Value v);                                                          \
  Self(const Self&);                                                      \
  Self(Self&&) noexcept;                                                  \
  Self& operator=(const Self&);                                           \
  Self& operator=(Self&&) noexcept;                                       \
  ~Self();

#define ZYX_PROTO_ONEOF_DEFINE(Self)                                     \
  std::vector<std::string_view> Self::XXX_OneofWrappers() {              \
    return ::zyx::protowire::OneofWrapperNames<decltype(Self::value)>(); \
  }                                                                      \
  const decltype(Self::value)& GetValue(const Self* r) {                 \
    static const decltype(Self::value) none{};                           \
    return r != nullptr ? r->value : none;                               \
  }                                                                      \
  Self::Self() = default;                                                \
  Self::Self(decltype(Self::value) v) : value(std::move(v)) {}           \
  Self::Self(const Self&) = default;                                     \
  Self::Self(Self&&) noexcept = default;                                 \
  Self& Self::operator=(const Self&) = default;                          \
  Self& Self::operator=(Self&&) noexcept = default;                      \
  Self::~Self() = default;
