// The wire's form of empty byte strings for a record made in memory: the
// wire writes no field for an empty byte string, so a record decoded from
// its encoding holds none where the record it was made from held empty
// bytes. DropEmptyBytes gives a record that form in place, without an
// encoding.
//
//   abci::types::ResponseDeliverTx res = app.DeliverTx(req);
//   protowire::DropEmptyBytes(res);   // reads as the socket client's answer
//
// A template over the record's fields, instantiated only where it is
// called (not part of the codec's out-of-line walks).
#pragma once

#include <type_traits>
#include <variant>

#include "libs/protowire/codec.h"

namespace zyx::protowire {

// Makes every byte string of v that is present but empty absent, in v and
// in every record it holds, at any depth. Nothing else changes.
template <record::IsRecord T>
void DropEmptyBytes(T& v);

namespace empty_bytes_detail {
template <class M>
void DropValue(M& m) {
  if constexpr (std::is_same_v<M, Bytes>) {
    if (m && m->empty()) m.reset();
  } else if constexpr (record::IsRecord<M>) {
    DropEmptyBytes(m);
  } else if constexpr (detail::IsOptional<M>::value) {
    if constexpr (record::IsRecord<typename M::value_type>) {
      if (m) DropEmptyBytes(*m);
    }
  } else if constexpr (detail::IsRecordVector<M>::value) {
    for (auto& e : m) DropEmptyBytes(e);
  } else if constexpr (detail::IsOneof<M>::value) {
    std::visit(
        [](auto& w) {
          if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(w)>, std::monostate>) DropEmptyBytes(w);
        },
        static_cast<typename M::Base&>(m));
  }
}
}  // namespace empty_bytes_detail

template <record::IsRecord T>
void DropEmptyBytes(T& v) {
  record::ForEachField<T>([&](const auto& f) { empty_bytes_detail::DropValue(f.Get(v)); });
}

}  // namespace zyx::protowire
