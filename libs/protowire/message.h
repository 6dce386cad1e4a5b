// What makes a protobuf-form record a message of this system's protobuf
// runtime: getters that also answer for an absent record, the text form,
// the descriptor (compressed schema file and the record's index in it, found
// by the record's short name), the
// runtime hooks, and the generic clone and unknown-field removal.
//
//   struct RequestEcho {
//     std::string Message{};
//     ...ZYX_RECORD(...) ZYX_PROTO_METHODS(RequestEcho)
//     ZYX_PROTO_MESSAGE(RequestEcho, FileDescriptorGzipped, MessageIndex)
//     ZYX_PROTO_GET(Message)
//   };
//   // ZYX_PROTO_RECORD (field_list.h) writes all of that from one list.
//
//   req.GetMessage();                  // the member
//   GetMessage(maybe_null_ptr);         // "" when the record is absent
//
// Getters give the member itself (lists, bytes and held records by const
// reference, a referenced record as a pointer or nullptr); on an absent
// record the member type's zero value: 0, false, "", absent bytes, an empty
// list, an empty record, nullptr, the zero instant 0001-01-01, a zero
// duration.
//
// Clone follows the protobuf merge rules (MergeFrom): non-zero scalars and
// non-empty bytes and text of the source overwrite, lists are appended,
// records merge field by field, a oneof variant merges into the same variant
// and replaces another, unknown bytes are appended. This is not the binary
// decoder's merge: a decoded oneof takes the last variant whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "libs/protowire/text.h"
#include "libs/protowire/codec.h"
#include "libs/protowire/field_list.h"

namespace zyx::protowire {

// A record's place in its schema file: the gzip-compressed serialized file
// descriptor and the path of the record in it (its top-level index).
struct MessageDescriptor {
  std::span<const uint8_t> file;
  std::vector<int> path;
};

// ---- Getters ----

namespace message_detail {

template <class M>
struct Getter {
  using Out = const M&;
  static Out Of(const M& m) { return m; }
  static Out Zero() {
    static const M zero{};
    return zero;
  }
};
// A referenced record: the record or nullptr.
template <record::IsRecord R>
struct Getter<std::optional<R>> {
  using Out = const R*;
  static Out Of(const std::optional<R>& m) { return m ? &*m : nullptr; }
  static Out Zero() { return nullptr; }
};

}  // namespace message_detail

// Member getter and its absent-safe free form (found by argument lookup).
#define ZYX_PROTO_GET(Member)                                                                             \
  typename ::zyx::protowire::message_detail::Getter<decltype(ZyxSelf::Member)>::Out Get##Member() const { \
    return ::zyx::protowire::message_detail::Getter<decltype(ZyxSelf::Member)>::Of(Member);               \
  }                                                                                                       \
  friend typename ::zyx::protowire::message_detail::Getter<decltype(ZyxSelf::Member)>::Out Get##Member(   \
      const ZyxSelf* r) {                                                                                 \
    using ZyxG = ::zyx::protowire::message_detail::Getter<decltype(ZyxSelf::Member)>;                     \
    return r != nullptr ? ZyxG::Of(r->Member) : ZyxG::Zero();                                             \
  }

// A oneof variant getter: the variant's record when the envelope holds that
// wrapper, else nullptr (also for an absent envelope).
#define ZYX_PROTO_GET_VARIANT(Wrapper, Name)                                      \
  const auto* Get##Name() const {                                                 \
    const auto* w = std::get_if<Wrapper>(&value);                                 \
    return (w != nullptr && w->Name) ? &*w->Name : nullptr;                       \
  }                                                                               \
  friend const auto* Get##Name(const ZyxSelf* r) {                                \
    using ZyxInner = typename decltype(Wrapper::Name)::value_type;                \
    return r != nullptr ? r->Get##Name() : static_cast<const ZyxInner*>(nullptr); \
  }

// The wrapper names of a oneof, in declaration order.
template <class O>
std::vector<std::string_view> OneofWrapperNames() {
  return [](auto* o) {
    return [&]<class... Ws>(const protowire::Oneof<Ws...>*) {
      return std::vector<std::string_view>{protowire::ShortName(record::Descriptor<Ws>::Name())...};
    }(o);
  }(static_cast<const O*>(nullptr));
}

// ---- Merge, clone and unknown-field removal ----

template <record::IsRecord T>
void MergeFrom(T& dst, const T& src);

namespace message_detail {

template <class M>
void MergeValue(M& dst, const M& src) {
  if constexpr (std::is_same_v<M, bool> || std::is_arithmetic_v<M> || std::is_enum_v<M>) {
    if (src != M{}) dst = src;
  } else if constexpr (std::is_same_v<M, std::string> || std::is_same_v<M, std::vector<uint8_t>>) {
    if (!src.empty()) dst = src;
  } else if constexpr (std::is_same_v<M, protowire::Bytes>) {
    if (src && !src->empty()) dst = src;
  } else if constexpr (std::is_same_v<M, protowire::Time>) {
    if (!src.Equal(protowire::Time{})) dst = src;
  } else if constexpr (std::is_same_v<M, time::Duration>) {
    if (src != time::Duration{}) dst = src;
  } else if constexpr (record::IsRecord<M>) {
    MergeFrom(dst, src);
  } else if constexpr (protowire::detail::IsOptional<M>::value) {
    if (src) {
      if (!dst) dst.emplace();
      MergeFrom(*dst, *src);
    }
  } else if constexpr (protowire::detail::IsVector<M>::value) {
    using E = typename M::value_type;
    for (const auto& e : src) {
      if constexpr (record::IsRecord<E>) {
        MergeFrom(dst.emplace_back(), e);
      } else {
        dst.push_back(e);
      }
    }
  } else if constexpr (protowire::detail::IsOneof<M>::value) {
    std::visit(
        [&dst](const auto& w) {
          using W = std::remove_cvref_t<decltype(w)>;
          if constexpr (!std::is_same_v<W, std::monostate>) {
            if (!std::holds_alternative<W>(dst)) dst = W{};
            MergeFrom(std::get<W>(dst), w);
          }
        },
        static_cast<const typename M::Base&>(src));
  } else {
    static_assert(sizeof(M) == 0, "member type cannot merge");
  }
}

template <class M>
void DiscardValue(M& m);

}  // namespace message_detail

namespace message_detail {
// The generic walks; a record with ZYX_PROTO_MESSAGE runs them in its
// XXX_Merge and XXX_DiscardUnknown, defined once with its other bodies, and
// every walk that reaches it calls those (libs/protowire/codec.h).
template <record::IsRecord T>
void MergeBody(T& dst, const T& src) {
  record::ForEachField<T>([&](const auto& f) { MergeValue(f.Get(dst), f.Get(src)); });
  if constexpr (protowire::detail::HasUnknown<T>) {
    dst.XXX_unrecognized.insert(dst.XXX_unrecognized.end(), src.XXX_unrecognized.begin(), src.XXX_unrecognized.end());
  }
}
template <record::IsRecord T>
void DiscardBody(T& v) {
  record::ForEachField<T>([&](const auto& f) { DiscardValue(f.Get(v)); });
  if constexpr (protowire::detail::HasUnknown<T>) v.XXX_unrecognized.clear();
}
}  // namespace message_detail

// Merges src into dst by the protobuf merge rules (see the top).
template <record::IsRecord T>
void MergeFrom(T& dst, const T& src) {
  if constexpr (HasOutOfLineMessage<T>) {
    dst.XXX_Merge(src);
  } else {
    message_detail::MergeBody(dst, src);
  }
}

// A deep copy made as a new empty record merged with v.
template <record::IsRecord T>
T Clone(const T& v) {
  T out{};
  MergeFrom(out, v);
  return out;
}

// Clears the unknown bytes of v and of every record it holds, at any depth.
template <record::IsRecord T>
void DiscardUnknown(T& v) {
  if constexpr (HasOutOfLineMessage<T>) {
    v.XXX_DiscardUnknown();
  } else {
    message_detail::DiscardBody(v);
  }
}

namespace message_detail {
template <class M>
void DiscardValue(M& m) {
  if constexpr (record::IsRecord<M>) {
    DiscardUnknown(m);
  } else if constexpr (protowire::detail::IsOptional<M>::value) {
    if constexpr (record::IsRecord<typename M::value_type>) {
      if (m) DiscardUnknown(*m);
    }
  } else if constexpr (protowire::detail::IsRecordVector<M>::value) {
    for (auto& e : m) DiscardUnknown(e);
  } else if constexpr (protowire::detail::IsOneof<M>::value) {
    std::visit(
        [](auto& w) {
          if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(w)>, std::monostate>) DiscardUnknown(w);
        },
        static_cast<typename M::Base&>(m));
  }
}
}  // namespace message_detail

// Appends v's encoding to buf (sized by Size first, written backwards into
// the new tail, so a buffer reserved to exactly Size is not reallocated).
template <record::IsRecord T>
errors::Result<std::vector<uint8_t>> AppendMarshal(std::vector<uint8_t> buf, const T& v) {
  const size_t start = buf.size();
  buf.resize(start + static_cast<size_t>(protowire::Size(v)));
  auto n = protowire::MarshalToSizedBuffer(v, std::span<uint8_t>(buf).subspan(start));
  if (n.err) return n.err;
  return buf;
}

}  // namespace zyx::protowire

// The message operations of a record whose schema file is given by the
// function `file_fn` (no arguments, returns std::span<const uint8_t>, the
// gzip-compressed file descriptor) and whose top-level index in it
// `index_fn` (std::string_view short name -> int, -1 when absent) finds by
// the record's short name; both come from the schema at build time, so no
// index is written by hand. The bodies that instantiate the codec are
// defined once in a .cpp with ZYX_PROTO_MESSAGE_DEFINE(Self).
#define ZYX_PROTO_MESSAGE(Self, file_fn, index_fn)                                                           \
  using ZyxProtoMessageOutOfLine [[maybe_unused]] = Self;                                                    \
  std::string String() const;                                                                                \
  /* The text walk's entry point: appends the fields, false when one */                                      \
  /* cannot be written (libs/protowire/text.h). */                                                           \
  bool ZyxProtoText(std::string& out) const;                                                                 \
  void ProtoMessage() const {}                                                                               \
  static ::zyx::protowire::MessageDescriptor Descriptor() {                                                  \
    static const int zyx_index = index_fn(::zyx::protowire::ShortName(ZyxName()));                           \
    return {file_fn(), {zyx_index}};                                                                         \
  }                                                                                                          \
  ::zyx::errors::Error XXX_Unmarshal(std::span<const uint8_t> b) { return Unmarshal(b); }                    \
  ::zyx::errors::Result<std::vector<uint8_t>> XXX_Marshal(std::vector<uint8_t> b, bool deterministic) const; \
  void XXX_Merge(const Self& src);                                                                           \
  int64_t XXX_Size() const { return Size(); }                                                                \
  void XXX_DiscardUnknown();

#define ZYX_PROTO_MESSAGE_DEFINE(Self)                                                                              \
  std::string Self::String() const { return ::zyx::protowire::CompactText(*this); }                                 \
  ::zyx::errors::Result<std::vector<uint8_t>> Self::XXX_Marshal(std::vector<uint8_t> b, bool deterministic) const { \
    (void)deterministic; /* one field order either way */                                                           \
    return ::zyx::protowire::AppendMarshal(std::move(b), *this);                                                    \
  }                                                                                                                 \
  bool Self::ZyxProtoText(std::string& out) const { return ::zyx::protowire::text_detail::FieldsBody(out, *this); } \
  void Self::XXX_Merge(const Self& src) { ::zyx::protowire::message_detail::MergeBody(*this, src); }                \
  void Self::XXX_DiscardUnknown() { ::zyx::protowire::message_detail::DiscardBody(*this); }
