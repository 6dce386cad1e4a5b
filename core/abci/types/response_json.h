// The JSON form of the response records that travel in node results
// (ResponseSetOption, ResponseCheckTx, ResponseDeliverTx, ResponseQuery,
// ResponseCommit): the proto3 JSON mapping with the system's settings
// (libs/protowire/json.h): lowerCamelCase keys in schema order, every field
// written, enums and 32-bit numbers plain, 64-bit numbers quoted, bytes
// standard base64 ("" when set empty, null when never set), compact.
//
// The text goes through the one JSON writer with its defaults: <, > and &
// in text are written as \u003c, \u003e and \u0026, invalid UTF-8 as
// \ufffd.
//
// Reading takes the first JSON value of the text; a key may be the JSON
// name or the schema name (the JSON name wins when both are given), 64-bit
// numbers may be quoted or plain, byte strings may use either base64
// alphabet, with or without padding, null leaves a field at its zero value,
// and a key naming no field is an error.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/encoding/base64.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/protowire/json.h"

namespace zyx::abci::types::detail {

// Base64 text in the standard or the URL-safe alphabet, padded or not.
errors::Result<std::vector<uint8_t>> ParseAnyBase64(std::string_view raw);

template <record::IsRecord T>
errors::Result<std::string> MarshalResponseJSON(const T& v) {
  return protowire::MarshalJSON(v);
}

template <record::IsRecord T>
errors::Error UnmarshalResponseJSON(T& v, std::string_view text) {
  size_t end = 0;
  if (auto err = json::detail::ScanValue(text, end)) return err;
  const std::string_view first = json::TrimSpace(text.substr(0, end));
  if (json::IsNull(first)) return {};
  constexpr std::string_view full = record::Descriptor<T>::Name();
  auto members = json::ObjectMembers(first, full);
  if (members.err) return members.err;
  for (const auto& mem : members.value) {
    bool known = false;
    record::ForEachField<T>([&](const auto& f) -> bool {
      known = mem.key == f.json_name || mem.key == protowire::JsonName(f.json_name);
      return !known;
    });
    if (!known) return format::Errorf("unknown field %q in %s", mem.key, full);
  }
  errors::Error err;
  record::ForEachField<T>([&](const auto& f) -> bool {
    const std::string json_name = protowire::JsonName(f.json_name);
    const json::Member* chosen = nullptr;
    for (const auto& mem : members.value) {
      if (mem.key == json_name) chosen = &mem;
    }
    if (chosen == nullptr) {
      for (const auto& mem : members.value) {
        if (mem.key == f.json_name) chosen = &mem;
      }
    }
    if (chosen == nullptr) return true;
    using M = std::remove_cvref_t<decltype(f.Get(v))>;
    if (json::IsNull(chosen->raw)) {
      f.Get(v) = M{};
    } else if constexpr (std::is_same_v<M, protowire::Bytes>) {
      auto b = ParseAnyBase64(chosen->raw);
      if (b.err) {
        err = b.err;
      } else {
        f.Get(v) = std::move(b.value);
      }
    } else {
      err = protowire::detail::ReadJsonValue(f.Get(v), chosen->raw);
    }
    return !err;
  });
  return err;
}

}  // namespace zyx::abci::types::detail

// The JSON members of the five response records, declared as every
// protobuf-form record's and defined once in a .cpp with
// ZYX_ABCI_RESPONSE_JSON_DEFINE(Self) (their reading is more lenient).
// AppendJSONLaidOut writes MarshalJSON's text laid out in one pass, for
// the amino JSON writer's laid-out answers (protowire::AppendJSONLaidOut).
#define ZYX_ABCI_RESPONSE_JSON_METHODS(Self) ZYX_PROTO_JSON_METHODS(Self)

#define ZYX_ABCI_RESPONSE_JSON_DEFINE(Self)                                                                          \
  ::zyx::errors::Result<std::string> Self::MarshalJSON() const {                                                     \
    return ::zyx::abci::types::detail::MarshalResponseJSON(*this);                                                   \
  }                                                                                                                  \
  ::zyx::errors::Error Self::UnmarshalJSON(std::string_view text) {                                                  \
    return ::zyx::abci::types::detail::UnmarshalResponseJSON(*this, text);                                           \
  }                                                                                                                  \
  bool Self::AppendJSONLaidOut(                                                                                      \
      std::string& out, std::string_view prefix, std::string_view indent, std::string_view lines, int level) const { \
    return ::zyx::protowire::AppendJSONLaidOut(out, *this, prefix, indent, lines, level);                            \
  }
