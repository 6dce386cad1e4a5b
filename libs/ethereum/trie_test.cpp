/*
 * Checks the trie root functions against JSON vectors and the root of an empty trie. A case's
 * updates are first folded into one final map, so the root functions see the end state and not the
 * sequence. The file's flag then picks the secure or the plain root, which is compared as hex
 * text.
 */
#include "libs/ethereum/trie.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "libs/encoding/hex.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::ethereum {
namespace {

nlohmann::json Load(const std::string& name) {
  std::ifstream in(std::string(testsupport::SourceDir()) + "/libs/ethereum/testdata/" + name);
  return nlohmann::json::parse(in);
}

// Texts with "0x" are hex; others are their own bytes.
Bytes Value(const std::string& s) {
  // Searching from position 0 matches a prefix only: "0x6162" and "ab" both give the bytes 61 62.
  if (s.rfind("0x", 0) == 0) return encoding::HexDecode(s.substr(2)).value;
  return Bytes(s.begin(), s.end());
}

// The updates in order; a null (or empty) value deletes the key.
TrieEntries Apply(const nlohmann::json& in) {
  TrieEntries entries;
  auto put = [&](const std::string& k, const nlohmann::json& v) {
    // The null test must come first, since get<std::string>() throws on a null.
    if (v.is_null() || Value(v.get<std::string>()).empty()) {
      entries.erase(Value(k));
    } else {
      entries[Value(k)] = Value(v.get<std::string>());
    }
  };
  // An array is applied in file order and may set a key repeatedly; an object is visited in sorted
  // key order.
  if (in.is_array()) {
    for (const auto& kv : in) put(kv[0].get<std::string>(), kv[1]);
  } else {
    for (const auto& [k, v] : in.items()) put(k, v);
  }
  return entries;
}

TEST(TrieTest, PublicVectors) {
  struct File {
    const char* name;
    bool secure;
  };
  const File files[] = {
      {"trietest.json", false},
      {"trieanyorder.json", false},
      {"trietest_secureTrie.json", true},
      {"trieanyorder_secureTrie.json", true},
      {"hex_encoded_securetrie_test.json", true}};
  for (const auto& f : files) {
    const auto cases = Load(f.name);
    // Without this, a file with no cases would pass unnoticed.
    ASSERT_FALSE(cases.empty()) << f.name;
    for (const auto& [name, c] : cases.items()) {
      const TrieEntries entries = Apply(c["in"]);
      const Hash root = f.secure ? SecureTrieRoot(entries) : TrieRoot(entries);
      EXPECT_EQ(HashHex(root), c["root"].get<std::string>()) << f.name << " " << name;
    }
  }
}

TEST(TrieTest, EmptyTrieAndEmptyValues) {
  EXPECT_EQ(HashHex(TrieRoot({})), "0x56e81f171bcc55a6ff8345e692c0f86e5b48e01b996cadc001622fb5e363b421");
  EXPECT_EQ(TrieRoot({{Bytes{1}, Bytes{}}}), EmptyRootHash());
  EXPECT_EQ(DeriveListRoot({}), EmptyRootHash());
}

}  // namespace
}  // namespace zyx::ethereum
