/*
 * Turns JSON text into a tree of Values and back. Parse validates the whole text before Build
 * takes it apart recursively, and WriteTo walks the tree into a Writer. SortedCompact chains the
 * two for a form with ordered keys.
 */
#include <algorithm>

#include "libs/json/json.h"
#include "libs/json/scanner.h"

namespace zyx::json {

namespace {

// The text is validated first, so the recursion is bounded by the nesting
// limit.
Value Build(std::string_view raw) {
  Value v;
  v.kind = KindOf(raw);
  switch (v.kind) {
    case Kind::kBool: v.boolean = raw == "true"; break;
    // Numbers stay as their source text, and WriteTo emits that text raw, so no digits are lost to
    // a conversion.
    case Kind::kNumber: v.text = std::string(raw); break;
    case Kind::kString: v.text = detail::Unquote(raw); break;
    case Kind::kArray:
      // The error is not looked at here or for objects below: Build relies on Parse having
      // validated the text.
      for (std::string_view e : ArrayElements(raw).value) v.items.push_back(Build(e));
      break;
    case Kind::kObject:
      for (auto& m : ObjectMembers(raw).value) v.members.emplace_back(std::move(m.key), Build(m.raw));
      break;
    default: break;
  }
  return v;
}

void WriteTo(Writer& w, const Value& v, bool sort_keys) {
  switch (v.kind) {
    case Kind::kNull: w.Null(); break;
    case Kind::kBool: w.Bool(v.boolean); break;
    case Kind::kNumber: w.Raw(v.text); break;
    case Kind::kString: w.String(v.text); break;
    case Kind::kArray:
      w.BeginArray();
      for (const auto& e : v.items) WriteTo(w, e, sort_keys);
      w.EndArray();
      break;
    case Kind::kObject: {
      w.BeginObject();
      if (sort_keys) {
        std::vector<const std::pair<std::string, Value>*> order;
        order.reserve(v.members.size());
        for (const auto& m : v.members) order.push_back(&m);
        // Stable, so among equal keys the last one stays last.
        std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
        for (size_t k = 0; k < order.size(); ++k) {
          // Only the last of a run of equal keys is written: {"b":1,"a":2,"a":3} sorts to a:2,
          // a:3, b:1 and gives {"a":3,"b":1}. Without sort_keys, duplicates are all written in
          // their stored order.
          if (k + 1 < order.size() && order[k + 1]->first == order[k]->first) continue;
          w.Key(order[k]->first);
          WriteTo(w, order[k]->second, sort_keys);
        }
      } else {
        for (const auto& m : v.members) {
          w.Key(m.first);
          WriteTo(w, m.second, sort_keys);
        }
      }
      w.EndObject();
      break;
    }
    default: w.Null();
  }
}

}  // namespace

errors::Result<Value> Parse(std::string_view text) {
  if (auto err = Validate(text)) return err;
  // Build expects the bare value, so the surrounding blanks that Validate accepts are trimmed
  // first.
  return Build(TrimSpace(text));
}

std::string Write(const Value& v, bool sort_keys, bool escape_html) {
  Writer w(escape_html);
  WriteTo(w, v, sort_keys);
  return w.Take();
}

errors::Result<std::string> SortedCompact(std::string_view text) {
  auto v = Parse(text);
  if (v.err) return v.err;
  return Write(v.value, true, true);
}

}  // namespace zyx::json
