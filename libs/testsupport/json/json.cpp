/*
 * Wraps nlohmann-json behind a handle whose state is a shared Node: an owner of the whole document
 * plus a pointer to one value in it. Parsing builds a root Node, and indexing or iterating makes
 * further Nodes that share the same owner, so a view outlives the Json it came from. Reads,
 * conversions and comparisons go straight to the value pointed at, and a change made through one
 * view shows in the others.
 */
#include "libs/testsupport/json/json.h"

#include <istream>
#include <nlohmann/json.hpp>
#include <ostream>

namespace zyx::testsupport {

// The document, shared by every view into it, and the value viewed.
struct Json::Node {
  std::shared_ptr<nlohmann::json> doc;
  // Does not own its target; it points inside doc, which keeps the tree alive.
  nlohmann::json* value;
  // The views begin() and end() walk, made on first use.
  std::vector<Json> items;
  // Needed beside items, because an empty list may also mean a walked value without elements.
  bool walked = false;
};

namespace {

std::shared_ptr<Json::Node> Root(nlohmann::json v) {
  // The address is taken before doc is moved into the Node, since a moved-from shared_ptr is null.
  // The move leaves the json object where it is.
  auto doc = std::make_shared<nlohmann::json>(std::move(v));
  nlohmann::json* value = doc.get();
  return std::make_shared<Json::Node>(Json::Node{std::move(doc), value, {}, false});
}

}  // namespace

Json::Json() : node_(Root(nullptr)) {}
Json::Json(std::shared_ptr<Node> node) : node_(std::move(node)) {}

Json Json::parse(std::string_view text) { return Json(Root(nlohmann::json::parse(text))); }
Json Json::parse(std::istream& in) { return Json(Root(nlohmann::json::parse(in))); }

Json Json::operator[](std::string_view key) const {
  // Indexing null turns it into an object first, so reading ["a"]["b"] from {} leaves
  // {"a":{"b":null}} behind.
  nlohmann::json& v = (*node_->value)[std::string(key)];
  return Json(std::make_shared<Node>(Node{node_->doc, &v, {}, false}));
}

Json Json::operator[](size_t index) const {
  // Index 3 on [7] leaves [7,null,null,null].
  nlohmann::json& v = (*node_->value)[index];
  return Json(std::make_shared<Node>(Node{node_->doc, &v, {}, false}));
}

// Unlike operator[], this adds nothing, and a value that is not an object gives false.
bool Json::contains(std::string_view key) const { return node_->value->contains(key); }
size_t Json::size() const { return node_->value->size(); }
bool Json::empty() const { return node_->value->empty(); }

const Json* Json::begin() const {
  // Copies of a Json share the Node and so this list, which is built once and not refreshed.
  if (!node_->walked) {
    for (auto& v : *node_->value) node_->items.push_back(Json(std::make_shared<Node>(Node{node_->doc, &v, {}, false})));
    node_->walked = true;
  }
  return node_->items.data();
}
const Json* Json::end() const { return begin() + node_->items.size(); }
bool Json::is_null() const { return node_->value->is_null(); }
bool Json::is_string() const { return node_->value->is_string(); }
bool Json::is_number() const { return node_->value->is_number(); }
bool Json::is_object() const { return node_->value->is_object(); }
bool Json::is_array() const { return node_->value->is_array(); }

template <>
std::string Json::get<std::string>() const {
  return node_->value->get<std::string>();
}
template <>
bool Json::get<bool>() const {
  return node_->value->get<bool>();
}
// Numbers convert as by a cast: 3.7 gives 3.
template <>
int Json::get<int>() const {
  return node_->value->get<int>();
}
template <>
int64_t Json::get<int64_t>() const {
  return node_->value->get<int64_t>();
}
template <>
uint64_t Json::get<uint64_t>() const {
  return node_->value->get<uint64_t>();
}
template <>
double Json::get<double>() const {
  return node_->value->get<double>();
}

Json::operator std::string() const { return node_->value->get<std::string>(); }

std::string Json::dump() const { return node_->value->dump(); }

// A boolean never equals a number here: true does not match 1.
bool Json::EqualsBool(bool v) const { return *node_->value == nlohmann::json(v); }
// Numbers compare by value across their stored kinds, so 5 parsed as unsigned matches a signed 5,
// and 1.0 matches 1.
bool Json::EqualsInt(int64_t v) const { return *node_->value == nlohmann::json(v); }
bool Json::EqualsUint(uint64_t v) const { return *node_->value == nlohmann::json(v); }

bool operator==(const Json& a, const Json& b) { return *a.node_->value == *b.node_->value; }
bool operator==(const Json& a, std::string_view s) { return *a.node_->value == nlohmann::json(std::string(s)); }
std::ostream& operator<<(std::ostream& os, const Json& j) { return os << *j.node_->value; }

}  // namespace zyx::testsupport
