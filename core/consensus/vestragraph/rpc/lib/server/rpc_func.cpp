/*
 * Turns the parameters of a call into the std::any values that an RPCFunc's `call` takes, in the
 * order of its arguments. JSON params go through JSONParamsIntoArgs, which binds an object by name
 * and anything else as an array by position; JSONParamsToArgs is the same with a fresh list. A URI
 * text goes alone through NonJSONStringToArg, which picks a conversion from the look of the text
 * and the kind of the parameter. Both ways end in the closures of ArgType, so nothing here knows
 * the concrete types, and the first failure ends the binding.
 */
#include "core/consensus/vestragraph/rpc/lib/server/rpc_func.h"

#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/members.h"

namespace zyx::vestragraph::rpc::lib::server {

namespace {

// "^-?[0-9]+$"
bool IsIntegerText(std::string_view s) {
  // Only one minus is dropped, so "-" alone is then empty and refused, as are "--5" and "+5".
  if (!s.empty() && s[0] == '-') s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string PrintNames(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ' ';
    out += names[i];
  }
  return out + "]";
}

// Shows each element as the decimal values of its raw bytes: the elements 1 and "a" come out as
// [[49] [34 97 34]].
std::string PrintRawList(const std::vector<std::string_view>& elems) {
  std::string out = "[";
  for (size_t i = 0; i < elems.size(); ++i) {
    if (i > 0) out += ' ';
    out += '[';
    for (size_t j = 0; j < elems[i].size(); ++j) {
      if (j > 0) out += ' ';
      out += std::to_string(static_cast<unsigned char>(elems[i][j]));
    }
    out += ']';
  }
  return out + "]";
}

// The arguments named in an object's members (keys held or viewed alike).
template <class M>
errors::Error BindByName(const RPCFunc& rf, const amino::Codec& cdc, const std::vector<M>& members,
                         std::vector<std::any>& args) {
  // The shorter list bounds the loop, so the index holds in both. Members that match no name are
  // ignored.
  const size_t n = std::min(rf.arg_names.size(), rf.args.size());
  args.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const M* found = nullptr;
    for (const auto& m : members) {
      if (m.key == rf.arg_names[i]) found = &m;  // the last of a repeated name counts
    }
    // A missing argument is not an error here: it takes the zero value of its type, which is an
    // empty optional for an optional one.
    if (found == nullptr || found->raw.empty()) {
      args.push_back(rf.args[i].zero());
      continue;
    }
    std::any v;
    if (auto err = rf.args[i].decode(cdc, found->raw, &v)) return err;
    args.push_back(std::move(v));
  }
  return {};
}

}  // namespace

std::vector<std::string> SplitArgNames(std::string_view names) {
  std::vector<std::string> out;
  if (names.empty()) return out;
  size_t start = 0;
  // Empty names are kept: "a,,b" gives three names, and "a," gives "a" and "".
  while (true) {
    size_t comma = names.find(',', start);
    if (comma == std::string_view::npos) {
      out.emplace_back(names.substr(start));
      break;
    }
    out.emplace_back(names.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

errors::Result<std::vector<std::any>> JSONParamsToArgs(const RPCFunc& rf, const amino::Codec& cdc,
                                                       std::string_view raw) {
  std::vector<std::any> args;
  if (auto err = JSONParamsIntoArgs(rf, cdc, raw, args)) return err;
  return args;
}

errors::Error JSONParamsIntoArgs(const RPCFunc& rf, const amino::Codec& cdc, std::string_view raw,
                                 std::vector<std::any>& args) {
  // After an error the list may still hold the arguments bound before the failing one.
  args.clear();
  const size_t n = std::min(rf.arg_names.size(), rf.args.size());
  std::string_view text = json::TrimSpace(raw);
  if (text == "null") text = "{}";  // null binds as an empty object
  if (json::KindOf(text) == json::Kind::kObject) {
    // Each thread splits its parameters into the same lists (the decoders
    // below split nothing into them): plain keys as views of the text, any
    // other through the split that unescapes them.
    thread_local std::vector<json::MemberView> views;
    if (json::PlainMembersInto(text, views)) {
      errors::Error err = BindByName(rf, cdc, views, args);
      // Done only after the binding, which reads the views; swapping with an empty vector gives
      // the memory back, which clear() would not.
      if (views.capacity() > 16) std::vector<json::MemberView>().swap(views);  // many parameters are not held
      return err;
    }
    thread_local std::vector<json::Member> members;
    const json::KeptMembers kept(members);
    // An object that fails to split falls through to the array split, whose error is then the one
    // reported.
    if (!json::ObjectMembersInto(text, "object", members)) return BindByName(rf, cdc, members, args);
  }
  auto elems = json::ArrayElements(text);
  if (elems.err) {
    return format::Errorf("unknown type for JSON params: %v. Expected map or array", elems.err.Text());
  }
  // By position the count must match exactly, whereas by name a missing argument is filled in.
  if (elems.value.size() != rf.arg_names.size()) {
    return format::Errorf("expected %v parameters (%v), got %v (%v)", rf.arg_names.size(), PrintNames(rf.arg_names),
                          elems.value.size(), PrintRawList(elems.value));
  }
  args.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::any v;
    if (auto err = rf.args[i].decode(cdc, elems.value[i], &v)) return err;
    args.push_back(std::move(v));
  }
  return {};
}

errors::Result<std::any> NonJSONStringToArg(const amino::Codec& cdc, const ArgType& t, std::string_view text) {
  const bool is_int = IsIntegerText(text);
  const bool is_hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const bool is_quoted = !text.empty() && text.front() == '"' && text.back() == '"';

  // The codec's form of a 64-bit integer is a quoted decimal, so 5 is decoded as "5". decode_inner
  // wraps the value when the parameter is optional.
  if (is_int && t.kind == ArgKind::kInteger) {
    std::any v;
    if (auto err = t.decode_inner(cdc, "\"" + std::string(text) + "\"", &v)) return err;
    return v;
  }
  if (is_hex) {
    // The digits are taken as bytes: 0x6162 gives the text ab, or the two bytes 0x61 and 0x62.
    if (t.kind == ArgKind::kText || t.kind == ArgKind::kByteList) {
      auto b = encoding::HexDecode(text.substr(2));
      if (b.err) return b.err;
      return t.from_bytes(std::move(b.value));
    }
    return format::Errorf("got a hex string arg, but expected '%s'", t.kind_name);
  }
  // A quoted text gives a byte list its own characters, unescaped, and so does not go through the
  // codec's form for bytes. A quoted text for any other kind goes to the decoder below.
  if (is_quoted && t.kind == ArgKind::kByteList) {
    auto s = json::ParseString(text);
    if (s.err) return s.err;
    return t.from_bytes(std::vector<uint8_t>(s.value.begin(), s.value.end()));
  }
  std::any v;
  if (auto err = t.decode(cdc, text, &v)) return err;
  return v;
}

}  // namespace zyx::vestragraph::rpc::lib::server
