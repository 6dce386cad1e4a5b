// JSON documents for tests, read with nlohmann-json compiled once in this
// library: a test unit that parses with nlohmann-json itself instantiates
// its parser, conversions and comparison templates again (a quarter of the
// object code of a client command test). A test program gets it with
// `TEST_LIBS libs_testsupport_json`.
//
// The members carry nlohmann-json's names and behave as its non-const
// members do on the value they view, so a test reads as it would with
// nlohmann::json:
//
//   auto doc = testsupport::Json::parse(out);
//   EXPECT_EQ(doc["result"][0]["voter"], addr);
//   EXPECT_EQ(doc["formats"].size(), 6u);
//   std::string s = doc["name"];
//
// A Json is a view into a document it shares: `operator[]` gives the member
// or element itself (a missing member is added as null, an element past the
// end extends the array with nulls, as nlohmann's non-const operator[]
// does), so `auto m = doc["msg"]` refers to the member, not a copy. Parsing
// and type errors throw nlohmann-json's own exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace zyx::testsupport {

class Json {
 public:
  // A JSON null.
  Json();

  static Json parse(std::string_view text);
  // The whole of the stream.
  static Json parse(std::istream& in);

  Json operator[](std::string_view key) const;
  Json operator[](size_t index) const;
  bool contains(std::string_view key) const;
  // Members of an object, elements of an array, 0 for null, 1 otherwise.
  size_t size() const;
  // No members or elements (null, {} or []); false for a scalar.
  bool empty() const;
  // The values of an object's members or an array's elements, in order
  // (a scalar: itself; null: none), for `for (const auto& v : doc)`.
  const Json* begin() const;
  const Json* end() const;

  bool is_null() const;
  bool is_string() const;
  bool is_number() const;
  bool is_object() const;
  bool is_array() const;

  // The value as T (std::string, bool, int, int64_t, uint64_t, double).
  template <class T>
  T get() const;
  operator std::string() const;

  // The compact text, as nlohmann's dump() writes it.
  std::string dump() const;

  // Equal as JSON values (nlohmann's operator==).
  friend bool operator==(const Json& a, const Json& b);
  // A string value equal to `s`.
  friend bool operator==(const Json& a, std::string_view s);
  // A boolean or a number equal to `v` (only bool and integer types: a
  // string literal must not convert to bool).
  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  friend bool operator==(const Json& a, T v) {
    if constexpr (std::is_same_v<T, bool>) {
      return a.EqualsBool(v);
    } else if constexpr (std::is_signed_v<T>) {
      return a.EqualsInt(v);
    } else {
      return a.EqualsUint(v);
    }
  }
  friend std::ostream& operator<<(std::ostream& os, const Json& j);

  struct Node;

 private:
  explicit Json(std::shared_ptr<Node> node);
  bool EqualsBool(bool v) const;
  bool EqualsInt(int64_t v) const;
  bool EqualsUint(uint64_t v) const;
  std::shared_ptr<Node> node_;
};

template <>
std::string Json::get<std::string>() const;
template <>
bool Json::get<bool>() const;
template <>
int Json::get<int>() const;
template <>
int64_t Json::get<int64_t>() const;
template <>
uint64_t Json::get<uint64_t>() const;
template <>
double Json::get<double>() const;

}  // namespace zyx::testsupport
