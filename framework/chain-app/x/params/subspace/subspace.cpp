/*
 * Stores and loads module parameters as JSON, with a key table deciding which keys exist, their
 * types and their validators. The table has to be attached before a write, since Set, Update and
 * SetParamSet all look the key up and stop fatally when it is unknown. Those writes end in
 * SetEncoded, which puts the value in the persistent store and a mark in the transient one. Reads
 * go straight to the persistent store without consulting the table.
 */
#include "framework/chain-app/x/params/subspace/subspace.h"

#include <typeinfo>

#include "framework/chain-app/store/prefix/prefix.h"
#include "libs/time/time.h"
#include "framework/chain-app/types/staking.h"

namespace zyx::sdk::params::subspace {

std::string TypeNameOf(const std::any& v) {
  const std::type_info& t = v.type();
  // An empty std::any reports the type void.
  if (t == typeid(void)) return "<nil>";
  if (t == typeid(bool)) return "bool";
  if (t == typeid(int8_t)) return "int8";
  if (t == typeid(int16_t)) return "int16";
  if (t == typeid(int32_t)) return "int32";  // also C++ int
  if (t == typeid(int64_t)) return "int64";
  if (t == typeid(uint8_t)) return "uint8";
  if (t == typeid(uint16_t)) return "uint16";
  if (t == typeid(uint32_t)) return "uint32";
  if (t == typeid(uint64_t)) return "uint64";
  if (t == typeid(double)) return "float64";
  if (t == typeid(float)) return "float32";
  if (t == typeid(std::string)) return "string";
  if (t == typeid(time::Duration)) return "time.Duration";
  if (t == typeid(std::vector<int64_t>)) return "[]int64";
  if (t == typeid(std::vector<int32_t>)) return "[]int32";
  if (t == typeid(std::vector<uint64_t>)) return "[]uint64";
  if (t == typeid(std::vector<std::string>)) return "[]string";
  return t.name();
}

// Sets the flag that tells a deliberately made table, even an empty one, from a
// default-constructed KeyTable, which WithKeyTable refuses.
KeyTable NewKeyTable() {
  KeyTable t;
  t.created_ = true;
  return t;
}

KeyTable& KeyTable::RegisterType(const ParamSetPair& pair) {
  if (pair.Key.empty()) throw errors::Panic("cannot register ParamSetPair with an parameter empty key");
  if (!types::IsAlphaNumeric(pair.Key)) {
    throw errors::Panic("cannot register ParamSetPair with a non-alphanumeric parameter key");
  }
  if (!pair.ValidatorFn) throw errors::Panic("cannot register ParamSetPair without a value validation function");
  if (m_.count(pair.Key) != 0) throw errors::Panic("duplicate parameter key");
  // The pair's Value is left out: it points into the record the pair came from, which may be gone
  // while the table lives on. NewValue makes a box with storage of its own instead.
  m_[pair.Key] = Attribute{pair.Type, pair.ValidatorFn, pair.NewValue};
  return *this;
}

KeyTable& KeyTable::RegisterParamSet(ParamSet& ps) {
  for (const auto& p : ps.GetParamSetPairs()) RegisterType(p);
  return *this;
}

size_t KeyTable::MaxKeyLength() const {
  size_t n = 0;
  for (const auto& [k, _] : m_) n = std::max(n, k.size());
  return n;
}

// The table exists from the start, empty, so table_ can be dereferenced before WithKeyTable, and
// copies made earlier see the keys registered later.
Subspace::Subspace(const amino::Codec* cdc, store::types::StoreKeyPtr key, store::types::StoreKeyPtr tkey,
                   std::string name)
    : cdc_(cdc),
      key_(std::move(key)),
      tkey_(std::move(tkey)),
      name_(std::move(name)),
      table_(std::make_shared<KeyTable>(NewKeyTable())) {}

// Only the codec's address is kept, so the codec must outlive the subspace and its copies.
Subspace NewSubspace(const amino::Codec& cdc, store::types::StoreKeyPtr key, store::types::StoreKeyPtr tkey,
                     std::string name) {
  return Subspace(&cdc, std::move(key), std::move(tkey), std::move(name));
}

Subspace Subspace::WithKeyTable(const KeyTable& table) const {
  if (!table.Created()) throw errors::Panic("SetKeyTable() called with nil KeyTable");
  if (HasKeyTable()) throw errors::Panic("SetKeyTable() called on already initialized Subspace");
  // The table is shared by every copy of this subspace.
  KeyTable& own = *table_;
  // Entries are copied into the shared table rather than the pointer being replaced, which would
  // cut off existing copies. No duplicate can arise: the source is a map and the target was just
  // found empty.
  for (const auto& [k, attr] : table.Entries()) {
    ParamSetPair p;
    p.Key = k;
    p.Type = attr.ty;
    p.ValidatorFn = attr.vfn;
    p.NewValue = attr.make;
    own.RegisterType(p);
  }
  return *this;
}

store::types::KVStorePtr Subspace::KVStore(const types::Context& ctx) const {
  // The slash ends the name, so subspaces "a" and "ab" cannot meet: "a/bc" and "ab/c" differ where
  // "abc" would not.
  return store::prefix::NewStore(ctx.KVStore(key_), store::types::Bytes::FromString(name_ + "/"));
}

store::types::KVStorePtr Subspace::TransientStore(const types::Context& ctx) const {
  return store::prefix::NewStore(ctx.TransientStore(tkey_), store::types::Bytes::FromString(name_ + "/"));
}

errors::Error Subspace::Validate(const types::Context&, std::string_view key, const std::any& value) const {
  auto it = table_->Entries().find(std::string(key));
  if (it == table_->Entries().end()) return format::Errorf("parameter %s not registered", key);
  if (auto err = it->second.vfn(value)) return format::Errorf("invalid parameter value: %s", err.Text());
  return {};
}

store::types::Bytes Subspace::GetRaw(const types::Context& ctx, std::string_view key) const {
  return KVStore(ctx)->Get(AsView(key));
}

bool Subspace::Has(const types::Context& ctx, std::string_view key) const { return KVStore(ctx)->Has(AsView(key)); }

bool Subspace::Modified(const types::Context& ctx, std::string_view key) const {
  return TransientStore(ctx)->Has(AsView(key));
}

// The match is exact, with no numeric conversion: a uint16_t 5 is refused for a key registered as
// uint64_t.
void Subspace::CheckType(std::string_view key, std::type_index ty) const {
  auto it = table_->Entries().find(std::string(key));
  if (it == table_->Entries().end()) throw errors::Panic(format::Sprintf("parameter %s not registered", key));
  if (it->second.ty != ty) throw errors::Panic("type mismatch with registered table");
}

void Subspace::SetEncoded(const types::Context& ctx, std::string_view key, const std::string& json) const {
  KVStore(ctx)->Set(AsView(key), store::types::ByteView(std::string_view(json)));
  // The mark has no content; Modified asks only whether the key is there.
  TransientStore(ctx)->Set(AsView(key), store::types::Bytes::Empty());
}

errors::Error Subspace::Update(const types::Context& ctx, std::string_view key, std::string_view raw) const {
  auto it = table_->Entries().find(std::string(key));
  if (it == table_->Entries().end()) throw errors::Panic(format::Sprintf("parameter %s not registered", key));
  // The new value is built in a box of its own, so a failure on the way leaves the store as it
  // was.
  auto value = it->second.make();
  auto stored = KVStore(ctx)->Get(AsView(key));
  // Decoding the stored value first means that whatever the second decoding leaves untouched keeps
  // its stored content. A stored value that does not decode is fatal, while bad raw input is
  // returned as an error.
  if (stored.IsPresent()) errors::Must(value->Decode(*cdc_, AsText(stored)));
  if (auto err = value->Decode(*cdc_, raw)) return err;
  if (auto err = Validate(ctx, key, value->Get())) return err;
  SetEncoded(ctx, key, errors::Must(value->Encode(*cdc_)));
  return {};
}

void Subspace::GetParamSet(const types::Context& ctx, ParamSet& ps) const {
  for (const auto& p : ps.GetParamSetPairs()) {
    auto bz = KVStore(ctx)->Get(AsView(p.Key));
    // The box points at the field in ps, so decoding fills the record directly. A missing key is
    // fatal here, and fields of earlier pairs have been overwritten by then.
    errors::Must(p.Value->Decode(*cdc_, AsText(bz)));
  }
}

void Subspace::SetParamSet(const types::Context& ctx, ParamSet& ps) const {
  for (const auto& p : ps.GetParamSetPairs()) {
    // The validator is the pair's own, not the one in the table; the table is consulted next, for
    // the key and its type, before this pair is stored.
    if (auto err = p.ValidatorFn(p.Value->Get())) {
      throw errors::Panic(format::Sprintf("value from ParamSetPair is invalid: %s", err.Text()));
    }
    CheckType(p.Key, p.Type);
    SetEncoded(ctx, p.Key, errors::Must(p.Value->Encode(*cdc_)));
  }
}

}  // namespace zyx::sdk::params::subspace
