// The two output forms of command results: amino JSON on a codec (compact
// or indented by two blanks) and YAML. A value prints as YAML through its own
// MarshalYAML (a text or a Result of one; through a pointer, the pointee's;
// given the printer's codec when it takes one), else through the
// record-driven writer (types/yaml_record.h). Only a value the writer
// cannot derive (an interface value, a map), standing alone or as a
// record's field, is written as its amino JSON re-laid out as block YAML.
// Every form ends in a line feed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::client::context::print {

template <class T>
concept HasMarshalYAML = requires(const T& v) { v.MarshalYAML(); };
// A value whose YAML holds values only the printer's codec can write.
template <class T>
concept HasCodecMarshalYAML = requires(const T& v, const amino::Codec& cdc) { v.MarshalYAML(cdc); };

// A pointer (or optional) whose pointee has a YAML form of its own.
template <class T>
struct PointsToYAML : std::false_type {};
template <class T>
struct PointsToYAML<std::shared_ptr<T>> : std::bool_constant<HasMarshalYAML<std::remove_cv_t<T>>> {};
template <class T>
struct PointsToYAML<std::unique_ptr<T>> : std::bool_constant<HasMarshalYAML<std::remove_cv_t<T>>> {};
template <class T>
struct PointsToYAML<std::optional<T>> : std::bool_constant<HasMarshalYAML<T>> {};

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<errors::Result<T>> : std::true_type {};

// Block YAML of one JSON text (outside input is fine: a bad text is an
// error, never a crash).
errors::Result<std::string> JSONToYAML(std::string_view json_text);
errors::Result<types::YAMLNode> JSONToYAMLNode(std::string_view json_text);

template <class T>
errors::Result<std::string> JSON(const amino::Codec& cdc, const T& v, bool indent) {
  if (indent) return amino::json::MarshalJSONIndent(cdc, v, "", "  ");
  return amino::json::MarshalJSON(cdc, v);
}

template <class T>
errors::Result<std::string> YAML(const T& v, const amino::Codec& cdc) {
  if constexpr (PointsToYAML<T>::value) {
    if (!v) return std::string("null\n");
    return YAML(*v, cdc);
  } else if constexpr (HasCodecMarshalYAML<T>) {
    return std::string(v.MarshalYAML(cdc));
  } else if constexpr (HasMarshalYAML<T>) {
    auto r = v.MarshalYAML();
    if constexpr (IsResult<std::remove_cvref_t<decltype(r)>>::value) {
      return r;
    } else {
      return std::string(r);
    }
  } else {
    return types::MarshalRecordYAML(v, [&cdc](const auto& x, errors::Error& err) {
      auto j = amino::json::MarshalJSON(cdc, x);
      auto n = j.err ? errors::Result<types::YAMLNode>(j.err) : JSONToYAMLNode(j.value);
      if (n.err && !err) err = n.err;
      return n.value;
    });
  }
}

}  // namespace zyx::sdk::client::context::print
