#include "framework/chain-app/types/sort_json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::sdk::types {

namespace {

// Rewrites every number of the tree in the shortest text that reads back to
// the same double. The tree comes from a validated text, so its depth is
// bounded by the reader's nesting limit.
errors::Error CanonicalNumbers(json::Value& v) {
  switch (v.kind) {
    case json::Kind::kNumber: {
      errno = 0;
      const double d = std::strtod(v.text.c_str(), nullptr);
      if (errno == ERANGE && std::isinf(d)) {
        return format::Errorf("json: cannot unmarshal number %s into Go value of type float64", v.text);
      }
      std::string out;
      if (auto err = json::AppendFloat(out, d)) return err;
      v.text = std::move(out);
      return {};
    }
    case json::Kind::kArray:
      for (auto& e : v.items)
        if (auto err = CanonicalNumbers(e)) return err;
      return {};
    case json::Kind::kObject:
      for (auto& m : v.members)
        if (auto err = CanonicalNumbers(m.second)) return err;
      return {};
    default: return {};
  }
}

}  // namespace

errors::Result<std::string> SortJSON(std::string_view text) {
  auto tree = json::Parse(text);
  if (tree.err) return tree.err;
  if (auto err = CanonicalNumbers(tree.value)) return err;
  return json::Write(tree.value, /*sort_keys=*/true, /*escape_html=*/true);
}

std::string MustSortJSON(std::string_view text) { return errors::Must(SortJSON(text)); }

}  // namespace zyx::sdk::types
