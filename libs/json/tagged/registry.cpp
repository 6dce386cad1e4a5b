/*
 * Keeps one process-wide table of TypeInfo, indexed by tag name and by C++ type, and answers
 * lookups under a shared lock.
 */
#include "libs/json/tagged/registry.h"

#include <map>
#include <shared_mutex>
#include <unordered_map>

namespace zyx::json::tagged {

namespace {
struct Types {
  std::shared_mutex mtx;
  std::unordered_map<std::type_index, TypeInfo> by_type;
  // The transparent comparator lets find take a string_view without building a std::string.
  std::map<std::string, TypeInfo, std::less<>> by_name;
};
Types& Registry() {
  static Types* t = new Types();  // made on first use; lives for the process
  return *t;
}
}  // namespace

std::optional<TypeInfo> Lookup(std::string_view name) {
  Types& t = Registry();
  std::shared_lock lock(t.mtx);
  auto it = t.by_name.find(name);
  if (it == t.by_name.end()) return std::nullopt;
  // Copied while the lock is held.
  return it->second;
}

std::string NameOf(std::type_index type) {
  Types& t = Registry();
  std::shared_lock lock(t.mtx);
  auto it = t.by_type.find(type);
  return it == t.by_type.end() ? std::string() : it->second.name;
}

}  // namespace zyx::json::tagged
