// The tagged codec's process-wide registry of tag names. Nothing in the
// system registers a type with it, so it stays empty: values in interface
// slots are refused ("cannot encode unregistered type %v", "unknown type %q").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <typeindex>

namespace zyx::json::tagged {

struct TypeInfo {
  std::string name;  // the tag name
  std::type_index type = typeid(void);
  bool return_ptr = false;  // a decoded value is handed out by reference
};

// The type registered under a tag name, if any (read lock).
std::optional<TypeInfo> Lookup(std::string_view name);
// The tag name of a type, or "" (read lock).
std::string NameOf(std::type_index type);

}  // namespace zyx::json::tagged
