// The process-wide registry of protobuf schema names: enumerations (with
// their name tables), message types and schema files (their gzip-compressed
// descriptors), each by full name. Start-up fills it through the packages'
// Register functions; the JSON mapping and the gRPC layer look names up.
//
//   RegisterTypes();  // the ABCI schema: the enum, the 41 records, the file
//   auto* values = LookupEnumValues("zyx.core.abci.types.CheckTxType");
//
// Registering an enumeration name twice is fatal ("proto: duplicate enum
// registered: <name>"); a message name registered again keeps its first
// type; a file registered again keeps its first descriptor (lookups hand out views of it). Safe for
// concurrent use.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace zyx::abci::types {

void RegisterEnum(std::string_view full_name, const std::map<int32_t, std::string>& names,
                  const std::map<std::string, int32_t>& values);
void RegisterType(std::string_view full_name, std::type_index type);
template <class T>
void RegisterType(std::string_view full_name) {
  RegisterType(full_name, std::type_index(typeid(T)));
}
void RegisterFile(std::string_view file_name, std::span<const uint8_t> gzipped_descriptor);

// Lookups; nullptr / nothing when the name is not registered.
const std::map<std::string, int32_t>* LookupEnumValues(std::string_view full_name);
const std::map<int32_t, std::string>* LookupEnumNames(std::string_view full_name);
std::optional<std::type_index> LookupType(std::string_view full_name);
// The full name a type was registered under, or "".
std::string LookupTypeName(std::type_index type);
std::optional<std::span<const uint8_t>> LookupFile(std::string_view file_name);
// Registered message names in registration order.
std::vector<std::string> RegisteredTypeNames();

// Registers the ABCI schema: CheckTxType, the 41 records in schema order,
// then "core/abci/types/types.proto". Idempotent.
void RegisterTypes();

}  // namespace zyx::abci::types
