/*
 * Exercises the genesis document from JSON text to completed record, validator hash and file.
 * Small helpers assemble the JSON around a key derived from a seed, so a test varies one part,
 * such as the power or an extra field, and keeps the rest valid. Accepted documents are compared
 * field by field and by encoded text, refused ones by the start of their error text. The file test
 * writes to the temporary directory and reuses one path for its successive steps, so their order
 * matters.
 */
#include "core/consensus/vestragraph/types/genesis.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/base64.h"

namespace zyx::vestragraph::types {
namespace {

using testing::KeyFromSeed;

std::string KeyJSON(uint8_t seed) {
  const auto b = KeyFromSeed(seed)->PubKey()->Bytes();
  // The JSON value holds the key without the first five bytes of its Bytes() form, in base64.
  const std::vector<uint8_t> raw(b.begin() + 5, b.end());
  return "{\"type\":\"zyx/PubKeyEd25519\",\"value\":\"" + encoding::Base64::Std().Encode(raw) + "\"}";
}

// The extra fields are spliced in before pub_key, so the argument must be empty or end with a
// comma. The uneven blanks inside app_state would be lost by re-encoding, which lets a test see
// that the text is kept as read.
std::string Doc(const std::string& extra_validator_fields, int64_t power = 10, bool with_time = true) {
  std::string v = "{" + extra_validator_fields + "\"pub_key\":" + KeyJSON(1) + ",\"power\":\"" + std::to_string(power) +
                  "\",\"name\":\"one\"}";
  return std::string("{") + (with_time ? "\"genesis_time\":\"2020-01-02T03:04:05.5Z\"," : "") +
         "\"chain_id\":\"test-chain\",\"validators\":[" + v +
         "],\"app_hash\":\"\","
         "\"app_state\":{\"b\": [1,  2],\"a\":\"x\"}}";
}

TEST(GenesisTest, CompletesDefaultsAddressesAndKeepsAppState) {
  auto doc = GenesisDocFromJSON(Doc(""));
  ASSERT_FALSE(doc.err) << doc.err.Text();
  ASSERT_NE(doc.value.ConsensusParams, nullptr);
  EXPECT_TRUE(doc.value.ConsensusParams->Equals(DefaultConsensusParams()));
  EXPECT_EQ(doc.value.Validators[0].Address, HexBytes(KeyFromSeed(1)->PubKey()->Address()));
  EXPECT_EQ(doc.value.AppState.text, "{\"b\": [1,  2],\"a\":\"x\"}");
  // 1577934245 is 2020-01-02 00:00:00 UTC (1577923200) plus 3 h 4 min 5 s (11045); the .5 becomes
  // 500000000 nanoseconds.
  EXPECT_EQ(doc.value.GenesisTime, time::FromUnix(1577934245, 500000000));

  auto hash = doc.value.ValidatorHash();
  ASSERT_FALSE(hash.err);
  // A set built directly from the same key and power must give the same hash, although the
  // document also carries a name.
  EXPECT_EQ(hash.value, NewValidatorSet({testing::Val(*KeyFromSeed(1), 10)})->Hash());

  auto compact = amino::json::MarshalJSON(Cdc(), doc.value);
  ASSERT_FALSE(compact.err);
  // Compact output still shows the blanks of app_state, since RawJSON hands its text back
  // unchanged.
  EXPECT_NE(compact.value.find(",\"app_state\":{\"b\": [1,  2],\"a\":\"x\"}}"), std::string::npos) << compact.value;
  EXPECT_NE(compact.value.find("\"consensus_params\":{\"event\":{\"max_gas\":\"-1\",\"max_bytes\":\"131072\","
                               "\"time_iota_ms\":\"1000\"},\"validator\":{\"pub_key_types\":[\"ed25519\"]}}"),
            std::string::npos)
      << compact.value;
}

TEST(GenesisTest, MissingTimeGetsNowAndEmptyPartsAreLeftOut) {
  const auto before = time::Now();
  auto doc = GenesisDocFromJSON("{\"chain_id\":\"c\",\"app_hash\":\"\"}");
  ASSERT_FALSE(doc.err) << doc.err.Text();
  // Clock readings from before and after the call bracket the time that was filled in.
  EXPECT_GE(doc.value.GenesisTime, before);
  EXPECT_LE(doc.value.GenesisTime, time::Now());

  // This document is never completed, so its parameters, validators and app state stay empty and
  // are left out. app_hash has no kOmitEmpty and is written even when empty.
  GenesisDoc bare;
  bare.ChainID = "c";
  bare.GenesisTime = time::FromUnix(0);
  auto text = amino::json::MarshalJSON(Cdc(), bare);
  ASSERT_FALSE(text.err);
  EXPECT_EQ(text.value, "{\"genesis_time\":\"1970-01-01T00:00:00Z\",\"chain_id\":\"c\",\"app_hash\":\"\"}");
}

TEST(GenesisTest, RefusedDocuments) {
  // This address belongs to key 2, while Doc lists key 1, so the two cannot match.
  const std::string other_addr = HexBytes(KeyFromSeed(2)->PubKey()->Address()).String();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{\"chain_id\":\"\"}", "genesis doc must include non-empty chain_id"},
      {"{\"chain_id\":\"" + std::string(51, 'c') + "\"}", "chain_id in genesis doc is too long (max: 50)"},
      {"{\"chain_id\":\"c\",\"consensus_params\":{\"event\":{\"max_gas\":\"-1\",\"max_bytes\":\"0\","
       "\"time_iota_ms\":\"1\"},\"validator\":{\"pub_key_types\":[\"ed25519\"]}}}",
       "event.MaxBytes must be greater than 0. Got 0"},
      {Doc("", 0), "the genesis file cannot contain validators with no voting power: {"},
      {Doc("\"address\":\"" + other_addr + "\","), "incorrect address for validator {" + other_addr},
      {"{\"chain_id\":\"c\",\"validators\":[{\"power\":\"5\"}]}",
       "the genesis file cannot contain validators without a public key: "},
      {"{\"chain_id\":\"c\",\"genesis_time\":5}", ""},  // a decoder error: checked below to be an error
      {"", "UnmarshalJSON cannot decode empty bytes"},
  };
  // Comparing only as many characters as the expected text has lets a case name just the start of
  // a message. The empty text given for the numeric genesis_time matches any message, so that case
  // merely requires an error.
  for (const auto& [json, want] : cases) {
    auto doc = GenesisDocFromJSON(json);
    ASSERT_TRUE(doc.err) << json;
    EXPECT_EQ(doc.err.Text().substr(0, want.size()), want) << json;
  }
  // The blank after the opening brace is the empty address: the power is refused before the
  // address is filled in.
  EXPECT_EQ(GenesisDocFromJSON(Doc("", 0)).err.Text(),
            "the genesis file cannot contain validators with no voting power: { PubKeyEd25519{" + testing::KeyHex(1) +
                "} 0 one}");
}

TEST(GenesisTest, NegativePowerPassesCompletionButNotTheSet) {
  // Completion refuses a power of zero only, so -5 gets through and the error comes from building
  // the set.
  auto doc = GenesisDocFromJSON(Doc("", -5));
  ASSERT_FALSE(doc.err) << doc.err.Text();
  auto hash = doc.value.ValidatorHash();
  EXPECT_EQ(hash.err.Text(), "cannot create validator set: voting power can't be negative: -5");

  GenesisDoc twice = doc.value;
  // The power is made valid first, so that the repeated key is what the set refuses.
  twice.Validators[0].Power = 5;
  twice.Validators.push_back(twice.Validators[0]);
  EXPECT_EQ(twice.ValidatorHash().err.Text().substr(0, 44), "cannot create validator set: duplicate entry");
  GenesisDoc keyless;
  // Built in code, this document skips ValidateAndComplete, so ValidatorHash has to catch the
  // missing key itself.
  keyless.Validators.push_back(GenesisValidator{{}, nullptr, 5, "x"});
  EXPECT_TRUE(keyless.ValidatorHash().err);
}

TEST(GenesisTest, SaveAsRoundTripAndFileErrors) {
  auto doc = GenesisDocFromJSON(Doc(""));
  ASSERT_FALSE(doc.err);
  const std::string path = ::testing::TempDir() + "/h25_genesis.json";
  // A leftover file would keep its old mode, and the mode check below needs a newly created one.
  std::remove(path.c_str());
  ASSERT_FALSE(doc.value.SaveAs(path));
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644 & ~[] {
        // The mask can be read only by setting it, so it is set to 0 and put back at once. With a
        // mask of 022 the expected mode is 0644, with 077 it is 0600.
        mode_t m = umask(0);
        umask(m);
        return m;
      }());
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str().substr(0, 45), "{\n  \"genesis_time\": \"2020-01-02T03:04:05.5Z\",");

  auto back = GenesisDocFromFile(path);
  ASSERT_FALSE(back.err) << back.err.Text();
  EXPECT_EQ(back.value.GenesisTime, doc.value.GenesisTime);
  EXPECT_EQ(back.value.ChainID, doc.value.ChainID);
  EXPECT_TRUE(back.value.ConsensusParams->Equals(*doc.value.ConsensusParams));
  EXPECT_EQ(back.value.Validators[0].Address, doc.value.Validators[0].Address);
  EXPECT_TRUE(back.value.Validators[0].PubKey->Equals(*doc.value.Validators[0].PubKey));
  // Equal hashes show that the keys and powers survived the trip through the file.
  EXPECT_EQ(back.value.ValidatorHash().value, doc.value.ValidatorHash().value);

  // Saving again overwrites.
  GenesisDoc small;
  // This document is shorter than the one before; a tail of old text left in the file would break
  // the JSON.
  small.ChainID = "x";
  ASSERT_FALSE(small.SaveAs(path));
  EXPECT_EQ(GenesisDocFromFile(path).value.ChainID, "x");

  EXPECT_EQ(GenesisDocFromFile(path + ".missing").err.Text(),
            "Couldn't read GenesisDoc file: open " + path + ".missing: No such file or directory");
  {
    // The inner scope closes the stream, so the text is in the file before it is read back.
    std::ofstream bad(path);
    bad << "{\"chain_id\":\"\"}";
  }
  EXPECT_EQ(GenesisDocFromFile(path).err.Text(),
            "Error reading GenesisDoc at " + path + ": genesis doc must include non-empty chain_id");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace zyx::vestragraph::types
