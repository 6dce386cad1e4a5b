/*
 * Checks the way from a proposal file on disk to the list of parameter changes, and the way back
 * from changes to JSON. Each test writes its text through the fixture, parses it with a fresh
 * codec and compares the raw value bytes or the error text. The checks of the params types run on
 * the results too, to show which parsed changes they refuse.
 */
#include "framework/chain-app/x/params/client/utils/utils.h"

#include <filesystem>
#include <string>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/x/params/types/errors.h"
#include "libs/amino/json/json.h"

namespace zyx::sdk::params::client::utils {
namespace {

class ProposalFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so tpl holds the real directory name only after the
    // call; each test gets a directory of its own.
    std::string tpl = (std::filesystem::temp_directory_path() / "params-utils-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tpl.data()), nullptr);
    dir_ = tpl;
    cdc_ = sdk::codec::New();
  }
  void TearDown() override { (void)std::system(("rm -rf " + dir_).c_str()); }

  std::string Write(const std::string& contents) {
    const std::string path = dir_ + "/proposal.json";
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // file is complete before its path is returned. Truncating lets one test write several texts
    // in turn.
    std::ofstream(path, std::ios::trunc) << contents;
    return path;
  }

  std::string dir_;
  std::unique_ptr<amino::Codec> cdc_;
};

TEST_F(ProposalFileTest, ValuesKeepTheirBytesExactlyAsWritten) {
  const std::string path = Write(R"({
  "title": "Staking Param Change",
  "description": "Update max validators",
  "changes": [
    {"subspace": "staking", "key": "MaxValidators", "value": 105},
    {"subspace": "staking", "key": "MaxValidators", "value": "105"},
    {"subspace": "mint", "key": "Obj", "value": {"a": 1,  "b" :[1, 2]}},
    {"subspace": "mint", "key": "List", "value": [ "x" ,1.50 ]},
    {"subspace": "mint", "key": "Null", "value": null},
    {"subspace": "mint", "key": "Missing"}
  ],
  "deposit": [{"denom": "stake", "amount": "10000"}]
})");
  auto file = ParseParamChangeProposalJSON(*cdc_, path);
  ASSERT_FALSE(file.err) << file.err.Text();
  EXPECT_EQ(file.value.Title, "Staking Param Change");
  EXPECT_EQ(file.value.Description, "Update max validators");
  ASSERT_EQ(file.value.Deposit.Len(), 1u);
  EXPECT_EQ(file.value.Deposit[0].String(), "10000stake");

  const auto changes = file.value.Changes.ToParamChanges();
  ASSERT_EQ(changes.size(), 6u);
  EXPECT_EQ(changes[0], params::types::NewParamChange("staking", "MaxValidators", "105"));
  // The quotes belong to the value: the number gives three bytes, the string five, so the two stay
  // distinct.
  EXPECT_EQ(changes[1].Value, "\"105\"");
  // Spacing and number spelling survive as well: the double space after the comma here, the
  // trailing zero of 1.50 below.
  EXPECT_EQ(changes[2].Value, R"({"a": 1,  "b" :[1, 2]})");
  EXPECT_EQ(changes[3].Value, R"([ "x" ,1.50 ])");
  EXPECT_EQ(changes[4].Value, "");
  EXPECT_EQ(changes[5].Value, "");
  EXPECT_EQ(changes[5].Key, "Missing");

  // null and a missing value are refused by the checks.
  EXPECT_TRUE(params::types::ValidateChanges({changes[4]}).Is(params::types::ErrEmptyValue()));
  EXPECT_TRUE(params::types::ValidateChanges({changes[5]}).Is(params::types::ErrEmptyValue()));
}

TEST_F(ProposalFileTest, MissingOrEmptyChangesGiveAnEmptyList) {
  // Three spellings of no changes: the member absent, an empty array and null.
  for (const std::string text :
       {R"({"title":"t","description":"d"})", R"({"title":"t","changes":[]})", R"({"title":"t","changes":null})"}) {
    SCOPED_TRACE(text);
    auto file = ParseParamChangeProposalJSON(*cdc_, Write(text));
    ASSERT_FALSE(file.err) << file.err.Text();
    EXPECT_TRUE(file.value.Changes.ToParamChanges().empty());
    EXPECT_TRUE(
        params::types::ValidateChanges(file.value.Changes.ToParamChanges()).Is(params::types::ErrEmptyChanges()));
  }
}

TEST_F(ProposalFileTest, ReadAndDecodeErrorsAreReturnedUnchanged) {
  auto missing = ParseParamChangeProposalJSON(*cdc_, dir_ + "/nope.json");
  ASSERT_TRUE(missing.err);
  EXPECT_EQ(missing.err.Text(), "open " + dir_ + "/nope.json: no such file or directory");

  ParamChangeProposalJSON sink;
  const std::string bad = R"({"title": 5})";
  // The expected text comes from calling the decoder directly, so this holds the parser to passing
  // the error on, whatever its wording.
  const auto want = amino::json::UnmarshalJSON(*cdc_, bad, &sink);
  ASSERT_TRUE(want);
  auto decoded = ParseParamChangeProposalJSON(*cdc_, Write(bad));
  ASSERT_TRUE(decoded.err);
  EXPECT_EQ(decoded.err.Text(), want.Text());

  auto not_json = ParseParamChangeProposalJSON(*cdc_, Write("{\"changes\": [{\"value\": }]}"));
  EXPECT_TRUE(not_json.err);
}

TEST_F(ProposalFileTest, RawValuesAreWrittenBackUnchanged) {
  // The raw values go out without further quoting: 105 stays a number, the string brings its own
  // quotes, and the empty value becomes null.
  ParamChangesJSON changes{{NewParamChangeJSON("staking", "MaxValidators", "105"),
                            NewParamChangeJSON("staking", "BondDenom", "\"zyx\""), NewParamChangeJSON("s", "k", "")}};
  EXPECT_EQ(amino::json::MustMarshalJSON(*cdc_, changes),
            R"([{"subspace":"staking","key":"MaxValidators","value":105},)"
            R"({"subspace":"staking","key":"BondDenom","value":"zyx"},{"subspace":"s","key":"k","value":null}])");
}

}  // namespace
}  // namespace zyx::sdk::params::client::utils
