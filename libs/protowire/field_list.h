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

// ---- The record ----
#define ZYX_PROTO_DETAIL_MEMBER(type, member, ...) ZYX_PP_UNPAREN(type) member{};
#define ZYX_PROTO_DETAIL_FIELD(type, member, ...) ZYX_F(member, __VA_ARGS__)
#define ZYX_PROTO_DETAIL_GET(type, member, ...) ZYX_PROTO_GET(member)

#define ZYX_PROTO_RECORD(Self, type_name, file_fn, index_fn, ...)                 \
  ZYX_PP_EACH(ZYX_PROTO_DETAIL_MEMBER, __VA_ARGS__)                                \
  std::vector<uint8_t> XXX_unrecognized{};                                         \
  ZYX_RECORD(Self, type_name, ZYX_PP_LIST(ZYX_PROTO_DETAIL_FIELD, __VA_ARGS__))   \
  ZYX_PROTO_METHODS(Self)                                                          \
  ZYX_PROTO_MESSAGE(Self, file_fn, index_fn)                                       \
  ZYX_PP_EACH(ZYX_PROTO_DETAIL_GET, __VA_ARGS__)
