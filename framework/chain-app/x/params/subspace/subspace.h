// A module's window on the parameter store: values stored as codec JSON under
// "<name>/<key>", typed and validated through a KeyTable, with a mark in a
// transient store for every parameter set in the current block.
//
//   auto table = subspace::NewKeyTable().RegisterParamSet(params);
//   auto space = subspace::NewSubspace(cdc, key, tkey, "auth").WithKeyTable(table);
//   space.SetParamSet(ctx, params);
//
// Misuse (unknown keys, type mismatches, undecodable stored values) is a
// broken invariant: errors::Panic. Update and Validate return errors.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/chain-app/store/types/store.h"
#include "framework/chain-app/types/context.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"

namespace zyx::sdk::params::subspace {

using ValueValidatorFn = std::function<errors::Error(const std::any&)>;

// The Go-style type name of a value a validator was handed, for the
// "invalid parameter type: %T" texts: "<nil>", "bool", "int32" (also C++
// int), "int64", "uint64", "float64", "string", "time.Duration", "[]int64",
// "[]int32", ...; the C++ name for anything else.
std::string TypeNameOf(const std::any& v);

// A value of one parameter type, held apart from any record.
class ValueBox {
 public:
  virtual ~ValueBox() = default;
  virtual std::any Get() const = 0;
  virtual errors::Result<std::string> Encode(const amino::Codec& cdc) const = 0;
  virtual errors::Error Decode(const amino::Codec& cdc, std::string_view json) = 0;
};

namespace detail {
template <class T>
class Box final : public ValueBox {
 public:
  explicit Box(T* target) : target_(target) {}
  Box() : target_(&own_) {}
  std::any Get() const override { return *target_; }
  errors::Result<std::string> Encode(const amino::Codec& cdc) const override {
    return amino::json::MarshalJSON(cdc, *target_);
  }
  errors::Error Decode(const amino::Codec& cdc, std::string_view json) override {
    return amino::json::UnmarshalJSON(cdc, json, target_);
  }

 private:
  T own_{};
  T* target_;
};
}  // namespace detail

// A key tied to a field of a module's parameter record and its validator.
struct ParamSetPair {
  std::string Key;
  std::type_index Type = typeid(void);
  // The field, reached through the record the pair was made from.
  std::shared_ptr<ValueBox> Value;
  // A fresh zero value of the field's type.
  std::function<std::unique_ptr<ValueBox>()> NewValue;
  ValueValidatorFn ValidatorFn;
};
using ParamSetPairs = std::vector<ParamSetPair>;

template <class T>
ParamSetPair NewParamSetPair(std::string_view key, T* value, ValueValidatorFn fn) {
  return ParamSetPair{std::string(key), typeid(T), std::make_shared<detail::Box<T>>(value),
                      [] { return std::make_unique<detail::Box<T>>(); }, std::move(fn)};
}

// A module's parameter record.
class ParamSet {
 public:
  virtual ~ParamSet() = default;
  virtual ParamSetPairs GetParamSetPairs() = 0;
};

class KeyTable {
 public:
  struct Attribute {
    std::type_index ty = typeid(void);
    ValueValidatorFn vfn;
    std::function<std::unique_ptr<ValueBox>()> make;
  };

  // Fatal for an empty or non-alphanumeric key, a missing validator or a
  // key registered before.
  KeyTable& RegisterType(const ParamSetPair& pair);
  KeyTable& RegisterParamSet(ParamSet& ps);
  size_t MaxKeyLength() const;
  bool Created() const { return created_; }
  const std::map<std::string, Attribute>& Entries() const { return m_; }

 private:
  friend KeyTable NewKeyTable();
  bool created_ = false;
  std::map<std::string, Attribute> m_;
};

KeyTable NewKeyTable();

class Subspace {
 public:
  Subspace(const amino::Codec* cdc, store::types::StoreKeyPtr key, store::types::StoreKeyPtr tkey, std::string name);

  bool HasKeyTable() const { return !table_->Entries().empty(); }
  // Fatal for a table never created or when this subspace already has keys.
  Subspace WithKeyTable(const KeyTable& table) const;
  const std::string& Name() const { return name_; }

  errors::Error Validate(const types::Context& ctx, std::string_view key, const std::any& value) const;

  template <class T>
  void Get(const types::Context& ctx, std::string_view key, T* dst) const {
    auto bz = KVStore(ctx)->Get(AsView(key));
    errors::Must(amino::json::UnmarshalJSON(*cdc_, AsText(bz), dst));
  }
  template <class T>
  void GetIfExists(const types::Context& ctx, std::string_view key, T* dst) const {
    auto bz = KVStore(ctx)->Get(AsView(key));
    if (!bz.IsPresent()) return;
    errors::Must(amino::json::UnmarshalJSON(*cdc_, AsText(bz), dst));
  }
  store::types::Bytes GetRaw(const types::Context& ctx, std::string_view key) const;
  bool Has(const types::Context& ctx, std::string_view key) const;
  bool Modified(const types::Context& ctx, std::string_view key) const;

  template <class T>
  void Set(const types::Context& ctx, std::string_view key, const T& value) const {
    CheckType(key, typeid(T));
    SetEncoded(ctx, key, errors::Must(amino::json::MarshalJSON(*cdc_, value)));
  }
  template <class T>
  void Set(const types::Context& ctx, std::string_view key, const T* value) const {
    Set(ctx, key, *value);
  }

  // Reads `raw` on top of the stored value (or the type's zero value),
  // validates and stores it; a decoding or validation error stores nothing.
  errors::Error Update(const types::Context& ctx, std::string_view key, std::string_view raw) const;

  void GetParamSet(const types::Context& ctx, ParamSet& ps) const;
  // Stops fatally at the first pair its own validator refuses; the pairs
  // before it stay stored.
  void SetParamSet(const types::Context& ctx, ParamSet& ps) const;

 private:
  store::types::KVStorePtr KVStore(const types::Context& ctx) const;
  store::types::KVStorePtr TransientStore(const types::Context& ctx) const;
  void CheckType(std::string_view key, std::type_index ty) const;
  void SetEncoded(const types::Context& ctx, std::string_view key, const std::string& json) const;
  static store::types::ByteView AsView(std::string_view s) { return store::types::ByteView(s); }
  static std::string AsText(const store::types::Bytes& b) { return std::string(b.str()); }

  const amino::Codec* cdc_;
  store::types::StoreKeyPtr key_;
  store::types::StoreKeyPtr tkey_;
  std::string name_;
  std::shared_ptr<KeyTable> table_;
};

Subspace NewSubspace(const amino::Codec& cdc, store::types::StoreKeyPtr key, store::types::StoreKeyPtr tkey,
                     std::string name);

}  // namespace zyx::sdk::params::subspace
