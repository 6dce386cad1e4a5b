/*
 * Tests the node key file on a real file system: creation, reloading and refusal of bad content.
 * The first test generates a key, inspects mode, ID and JSON, then loads it again and expects the
 * same identity. The second feeds unusable files and an unwritable path, and expects an error with
 * no key each time.
 */
#include "core/consensus/vestragraph/p2p/key.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libs/encoding/base64.h"
#include "libs/os/os.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::vestragraph::p2p {
namespace {

// Each test gets its own fixture, hence its own directory, and starts with no key file.
class NodeKeyFile : public ::testing::Test {
 protected:
  std::string Read() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void Write(const std::string& text) { ASSERT_FALSE(os::WriteFile(path_, text, 0600)); }

  // Must stay declared before path_, which is initialised from it.
  const testsupport::TempDir dir_;
  const std::string path_ = dir_ / "node_key.json";
};

TEST_F(NodeKeyFile, GeneratedOnceThenLoaded) {
  auto first = LoadOrGenNodeKey(path_);
  ASSERT_FALSE(first.err) << first.err.Text();
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries, leaving the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600);

  const std::string id = first->ID();
  ASSERT_EQ(id.size(), 40u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  // Compact amino JSON with the 64 key bytes in base64.
  const std::string text = Read();
  const std::string head = "{\"priv_key\":{\"type\":\"zyx/PrivKeyEd25519\",\"value\":\"";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  ASSERT_EQ(text.substr(text.size() - 3), "\"}}");
  // What lies between the head and the three closing characters is the base64 value; 64 bytes take
  // 88 characters, padding included.
  auto raw = encoding::Base64::Std().Decode(text.substr(head.size(), text.size() - head.size() - 3));
  ASSERT_FALSE(raw.err);
  EXPECT_EQ(raw.value.size(), 64u);

  auto second = LoadOrGenNodeKey(path_);
  ASSERT_FALSE(second.err);
  EXPECT_EQ(second->ID(), id);
  EXPECT_TRUE(second->PrivKey->Equals(*first->PrivKey));
  EXPECT_EQ(Read(), text);  // the file is left as it was
}

TEST_F(NodeKeyFile, BadFiles) {
  // Uses LoadNodeKey, because LoadOrGenNodeKey would create the missing file instead of failing.
  auto missing = LoadNodeKey(path_);
  EXPECT_EQ(missing.err.Text(), "open " + path_ + ": no such file or directory");

  for (const std::string& bad : std::vector<std::string>{
           "", "not json", "{\"priv_key\":null}", "{\"priv_key\":{\"type\":\"zyx/PubKeyEd25519\",\"value\":\"AAAA\"}}",
           std::string("{\"priv_key\":{\"type\":\"zyx/PrivKeyEd25519\",\"value\":\"") + std::string(86, 'A') +
               "==\"}}"}) {
    Write(bad);
    auto got = LoadOrGenNodeKey(path_);
    EXPECT_TRUE(got.err) << bad;
    // Searching backwards from position 0 makes this a prefix test, so the reason after the colon
    // may differ for each bad file.
    EXPECT_EQ(got.err.Text().rfind("error reading NodeKey from " + path_ + ": ", 0), 0u) << got.err.Text();
    EXPECT_FALSE(got.value.PrivKey) << bad;
  }

  // The parent directories do not exist, so the write fails after the key was already generated in
  // memory.
  auto unwritable = detail::genNodeKey(dir_ / "no/such/dir/key.json");
  EXPECT_TRUE(unwritable.err);
  EXPECT_FALSE(unwritable.value.PrivKey);
}

}  // namespace
}  // namespace zyx::vestragraph::p2p
