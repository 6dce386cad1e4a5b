/*
 * Looks up store renames and deletions by linear scan and converts them to and from JSON. Writing
 * emits both members even when their lists are empty. Reading walks the raw members and collects
 * them in a separate value, which replaces the current one only after everything has decoded, so
 * an early error return changes nothing.
 */
#include "framework/chain-app/store/types/upgrades.h"

#include "libs/json/json.h"

namespace zyx::sdk::store::types {

bool IsDeleted(const StoreUpgrades* upgrades, std::string_view name) {
  if (upgrades == nullptr) return false;
  for (const auto& d : upgrades->Deleted) {
    if (d == name) return true;
  }
  return false;
}

std::string RenamedFrom(const StoreUpgrades* upgrades, std::string_view name) {
  if (upgrades == nullptr) return "";
  for (const auto& r : upgrades->Renamed) {
    if (r.NewKey == name) return r.OldKey;
  }
  // A caller cannot tell this result from a matching rename whose OldKey is itself empty.
  return "";
}

std::string StoreUpgrades::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("renamed");
  w.BeginArray();
  for (const auto& r : Renamed) {
    w.BeginObject();
    w.Key("old_key");
    w.String(r.OldKey);
    w.Key("new_key");
    w.String(r.NewKey);
    w.EndObject();
  }
  w.EndArray();
  w.Key("deleted");
  w.BeginArray();
  for (const auto& d : Deleted) w.String(d);
  w.EndArray();
  w.EndObject();
  return w.Take();
}

namespace {

// Null counts as an empty list; other input goes to ArrayElements, whose error the caller passes
// on.
errors::Result<std::vector<std::string_view>> OptionalArray(std::string_view raw, std::string_view what) {
  if (json::IsNull(raw)) return std::vector<std::string_view>{};
  return json::ArrayElements(raw, what);
}

}  // namespace

errors::Error StoreUpgrades::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "StoreUpgrades");
  if (members.err) return members.err;
  StoreUpgrades out;
  for (const auto& m : *members) {
    if (m.key == "renamed") {
      auto items = OptionalArray(m.raw, "[]StoreRename");
      if (items.err) return items.err;
      for (auto item : *items) {
        StoreRename r;
        // A null element still adds a rename, with both of its keys empty, so the number of
        // elements is kept.
        if (!json::IsNull(item)) {
          auto fields = json::ObjectMembers(item, "StoreRename");
          if (fields.err) return fields.err;
          for (const auto& f : *fields) {
            // Other fields are skipped before their value is parsed, so a field with an unknown
            // name may hold a value that is not a string.
            if (f.key != "old_key" && f.key != "new_key") continue;
            auto s = json::ParseString(f.raw);
            if (s.err) return s.err;
            (f.key == "old_key" ? r.OldKey : r.NewKey) = std::move(*s);
          }
        }
        out.Renamed.push_back(std::move(r));
      }
    } else if (m.key == "deleted") {
      auto items = OptionalArray(m.raw, "[]string");
      if (items.err) return items.err;
      for (auto item : *items) {
        auto s = json::ParseString(item);
        if (s.err) return s.err;
        out.Deleted.push_back(std::move(*s));
      }
    }
  }
  *this = std::move(out);
  return {};
}

}  // namespace zyx::sdk::store::types
