// Types and helpers shared by the amino tests.
#pragma once

#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "libs/amino/amino.h"

namespace zyx::amino::testing {

// "0a 03 61" -> bytes.
inline Bytes H(std::string_view hex) {
  // hi holds the first digit of a pair until the second arrives, and -1 means that none is
  // pending. For "0a" the first digit sets hi to 0, then v is 10 and the byte 0 * 16 + 10 = 10 is
  // pushed.
  Bytes out;
  int hi = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // Letters are lowered first, so 'A' and 'a' both give 10. Characters are not checked, so
    // callers must pass only hex digits and whitespace, with an even number of digits.
    int v =
        std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

inline std::string Hex(const Bytes& b) { return format::Sprintf("%x", b); }

// The record of the first worked example.
struct Example1 {
  std::string name;
  int64_t count = 0;
  bool flag = false;
  int8_t delta = 0;
  std::vector<std::string> tags;
  Bytes data;
  int32_t small = 0;
  bool operator==(const Example1&) const = default;
  ZYX_RECORD(Example1, "amino.Example1", F(&Example1::name, "Name"), F(&Example1::count, "Count"),
             F(&Example1::flag, "Flag"), F(&Example1::delta, "Delta"), F(&Example1::tags, "Tags"),
             F(&Example1::data, "Data"), F(&Example1::small, "Small"));
};

class Key {
 public:
  // The virtual destructor also makes Key polymorphic, which the dynamic_cast to Key4 in the tests
  // needs.
  virtual ~Key() = default;
  ZYX_INTERFACE(Key, "amino.Key");
};

// A registered 4-byte array type.
struct Key4 : Key {
  // Declaring the constructor below would otherwise remove the default one, which
  // make_shared<Key4>() uses.
  Key4() = default;
  explicit Key4(std::array<uint8_t, 4> b) : bytes(b) {}
  std::array<uint8_t, 4> bytes{};
  bool operator==(const Key4& o) const { return bytes == o.bytes; }  // the base has no ==
  ZYX_NEWTYPE(Key4, "amino.Key4", &Key4::bytes);
};

// A registered record that holds keys again (threshold-key-like nesting).
struct KeySet : Key {
  uint64_t k = 0;
  // Each element is an interface value, so one set can mix key types and can hold another KeySet.
  std::vector<std::shared_ptr<Key>> keys;
  ZYX_RECORD(KeySet, "amino.KeySet", F(&KeySet::k, "K", "threshold"), F(&KeySet::keys, "Keys", "pubkeys"));
};

// A registered list type.
struct KeyList : Key {
  std::vector<std::string> items;
  // As a newtype it takes its wire type and its unpacked-list form from the vector of strings.
  ZYX_NEWTYPE(KeyList, "amino.KeyList", &KeyList::items);
};

struct Inner {
  int64_t a = 0;
  std::string b;
  bool operator==(const Inner&) const = default;
  ZYX_RECORD(Inner, "amino.Inner", F(&Inner::a, "A"), F(&Inner::b, "B"));
};

struct Three {
  int64_t f1 = 0;
  int64_t f2 = 0;
  int64_t f3 = 0;
  ZYX_RECORD(Three, "amino.Three", F(&Three::f1, "F1"), F(&Three::f2, "F2"), F(&Three::f3, "F3"));
};

}  // namespace zyx::amino::testing
