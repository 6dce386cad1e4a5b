// Key-value pair records of the protobuf form: the attributes of ABCI events,
// the items of the write-back cache store and the leaves of the simple map
// tree. Schema file "libs/kv/types.proto", package "libs.kv".
#pragma once

#include <cstdint>
#include <vector>

#include "libs/protowire/codec.h"
#include "libs/protowire/field_list.h"
#include "libs/protowire/json.h"

namespace zyx::kv {

// Each record also keeps the bytes of fields its decoder did not know.
struct Pair {
  ZYX_PROTO_FIELDS(Pair, "libs.kv.Pair",
                   (protowire::Bytes, Key, "key"),
                   (protowire::Bytes, Value, "value"))
  ZYX_PROTO_JSON_METHODS(Pair)
};

struct KI64Pair {
  ZYX_PROTO_FIELDS(KI64Pair, "libs.kv.KI64Pair",
                   (protowire::Bytes, Key, "key"),
                   (int64_t, Value, "value"))
  ZYX_PROTO_JSON_METHODS(KI64Pair)
};

// The decoders' failure values (one identity with every protobuf-form
// decoder's).
inline const errors::Error& ErrInvalidLengthTypes() { return protowire::ErrInvalidLength(); }
inline const errors::Error& ErrIntOverflowTypes() { return protowire::ErrIntOverflow(); }
inline const errors::Error& ErrUnexpectedEndOfGroupTypes() { return protowire::ErrUnexpectedEndOfGroup(); }

// A list of pairs ordered by key, then by value, as unsigned byte strings (a
// proper prefix first; absent sorts as empty).
class Pairs {
 public:
  Pairs() = default;
  explicit Pairs(std::vector<Pair> items) : items_(std::move(items)) {}

  size_t Len() const { return items_.size(); }
  bool Less(size_t i, size_t j) const;
  void Swap(size_t i, size_t j) { std::swap(items_[i], items_[j]); }
  void Sort();

  std::vector<Pair>& items() { return items_; }
  const std::vector<Pair>& items() const { return items_; }

 private:
  std::vector<Pair> items_{};
};

}  // namespace zyx::kv
