/*
 * Keeps five lookup tables and one ordered list behind a single reader-writer lock. Each Register
 * function takes the lock exclusively and each lookup takes it shared, so lookups can run side by
 * side. RegisterTypes feeds the ABCI schema through those same functions once per process.
 * Pointers and spans handed out stay valid after the lock is released, because entries are added
 * but not replaced or erased.
 */
#include "core/abci/types/registry.h"

#include <mutex>
#include <shared_mutex>

#include "core/abci/types/types.h"
#include "libs/errors/errors.h"

namespace zyx::abci::types {

namespace {

struct Registry {
  std::shared_mutex mu;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, std::map<std::string, int32_t>, std::less<>> enum_values;
  std::map<std::string, std::map<int32_t, std::string>, std::less<>> enum_names;
  std::map<std::string, std::type_index, std::less<>> types;
  std::map<std::type_index, std::string> type_names;
  // The maps iterate in sorted order, so registration order needs its own list.
  std::vector<std::string> type_order;
  std::map<std::string, std::vector<uint8_t>, std::less<>> files;
};

Registry& Reg() {
  static Registry* r = new Registry();  // never destroyed: lookups may run at exit
  return *r;
}

}  // namespace

// The duplicate check comes before both inserts, so a throw leaves the two tables unchanged and in
// step.
void RegisterEnum(std::string_view full_name, const std::map<int32_t, std::string>& names,
                  const std::map<std::string, int32_t>& values) {
  auto& r = Reg();
  std::unique_lock lock(r.mu);
  if (r.enum_values.find(full_name) != r.enum_values.end()) {
    throw errors::Panic(errors::Error::New("proto: duplicate enum registered: " + std::string(full_name)));
  }
  r.enum_values.emplace(std::string(full_name), values);
  r.enum_names.emplace(std::string(full_name), names);
}

void RegisterType(std::string_view full_name, std::type_index type) {
  auto& r = Reg();
  std::unique_lock lock(r.mu);
  if (r.types.find(full_name) != r.types.end()) return;
  r.types.emplace(std::string(full_name), type);
  // A type registered under a second name keeps its first name here, while both names resolve to
  // it in types.
  r.type_names.emplace(type, std::string(full_name));
  r.type_order.emplace_back(full_name);
}

void RegisterFile(std::string_view file_name, std::span<const uint8_t> gzipped_descriptor) {
  auto& r = Reg();
  std::unique_lock lock(r.mu);
  // The bytes are copied, so the caller's buffer need not outlive the call. emplace ignores a
  // repeated name; overwriting the vector would leave earlier spans dangling.
  r.files.emplace(std::string(file_name), std::vector<uint8_t>(gzipped_descriptor.begin(), gzipped_descriptor.end()));
}

const std::map<std::string, int32_t>* LookupEnumValues(std::string_view full_name) {
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  auto it = r.enum_values.find(full_name);
  return it == r.enum_values.end() ? nullptr : &it->second;  // entries are never removed
}

const std::map<int32_t, std::string>* LookupEnumNames(std::string_view full_name) {
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  auto it = r.enum_names.find(full_name);
  return it == r.enum_names.end() ? nullptr : &it->second;
}

std::optional<std::type_index> LookupType(std::string_view full_name) {
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  auto it = r.types.find(full_name);
  if (it == r.types.end()) return std::nullopt;
  return it->second;
}

std::string LookupTypeName(std::type_index type) {
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  auto it = r.type_names.find(type);
  return it == r.type_names.end() ? std::string() : it->second;
}

std::optional<std::span<const uint8_t>> LookupFile(std::string_view file_name) {
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  auto it = r.files.find(file_name);
  if (it == r.files.end()) return std::nullopt;
  return std::span<const uint8_t>(it->second);
}

std::vector<std::string> RegisteredTypeNames() {
  auto& r = Reg();
  std::shared_lock lock(r.mu);
  return r.type_order;
}

namespace {
// The comma fold runs left to right, so type_order follows the order of the tuple.
template <class... Ts>
void RegisterAll(std::tuple<Ts...>*) {
  (RegisterType<Ts>(record::Descriptor<Ts>::Name()), ...);
}
}  // namespace

// If the lambda throws, call_once leaves the flag unset and a later call runs it again. The enum
// goes first, so a duplicate enum name stops the run before any record or the file is added.
void RegisterTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterEnum("zyx.core.abci.types.CheckTxType", CheckTxType_name(), CheckTxType_value());
    RegisterAll(static_cast<SchemaRecords*>(nullptr));
    RegisterFile("core/abci/types/types.proto", FileDescriptorGzipped());
  });
}

}  // namespace zyx::abci::types
