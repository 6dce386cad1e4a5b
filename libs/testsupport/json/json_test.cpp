// The comparisons and reads the client tests make through the helper keep
// nlohmann-json's strength: a value of another type never compares equal,
// and input that is not JSON fails instead of reading as an empty document.
#include "libs/testsupport/json/json.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace zyx::testsupport {
namespace {

TEST(TestJson, ComparesByTypeAndValue) {
  auto doc = Json::parse(R"({"n":5,"s":"5","t":true,"z":0,"list":[{"denom":"zyx","amount":"5"}]})");
  EXPECT_TRUE(doc["s"] == "5");
  EXPECT_TRUE(doc["s"] == std::string("5"));
  EXPECT_FALSE(doc["n"] == "5");
  EXPECT_TRUE(doc["n"] == 5);
  EXPECT_TRUE(doc["n"] == 5u);
  EXPECT_FALSE(doc["s"] == 5);
  EXPECT_FALSE(doc["n"] == 6);
  EXPECT_TRUE(doc["t"] == true);
  EXPECT_FALSE(doc["t"] == 1);
  EXPECT_FALSE(doc["z"] == false);
  EXPECT_FALSE(doc["t"] == "true");
  EXPECT_TRUE(doc["list"] == Json::parse(R"([{"amount":"5","denom":"zyx"}])"));
  EXPECT_FALSE(doc["list"] == Json::parse(R"([{"amount":5,"denom":"zyx"}])"));
  EXPECT_EQ(doc["list"][0]["amount"].get<std::string>(), "5");
  EXPECT_EQ(doc["n"].get<int>(), 5);
  EXPECT_THROW(doc["s"].get<int>(), std::exception);
  std::string s = doc["s"];
  EXPECT_EQ(s, "5");
}

TEST(TestJson, RefusesWhatIsNotJSON) {
  EXPECT_THROW(Json::parse(""), std::exception);
  EXPECT_THROW(Json::parse(R"({"a":1)"), std::exception);
  EXPECT_THROW(Json::parse(R"({"a":1} trailing)"), std::exception);
  std::istringstream in("[1,");
  EXPECT_THROW(Json::parse(in), std::exception);
}

TEST(TestJson, WalksValuesInOrder) {
  std::vector<std::string> seen;
  for (const auto& v : Json::parse(R"([{"v":"a"},{"v":"b"},{"v":"c"}])")) seen.push_back(v["v"]);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c"}));
  int sum = 0;
  for (const auto& v : Json::parse(R"({"x":1,"y":2})")) sum += v.get<int>();
  EXPECT_EQ(sum, 3);
  EXPECT_EQ(Json::parse(R"({"a":[1,"x",null]})")["a"].dump(), R"([1,"x",null])");
  EXPECT_EQ(Json::parse(R"({"a":[1,2]})")["a"].size(), 2u);
}

}  // namespace
}  // namespace zyx::testsupport
