/*
 * Follows the fork schedule from its defaults through JSON decoding, validation and conversion to
 * the EVM's own form. The cases turn on three states of a height that must stay distinct: unset,
 * which fails validation; negative, which validates but converts to an absent height; and zero or
 * more, which is kept as a number. Error messages and the JSON and YAML forms are compared as
 * text, so a change to a field's name or order shows up here.
 */
#include "chain/x/evm/types/chain_config.h"

#include <gtest/gtest.h>

#include "chain/x/evm/types/errors.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/amino.h"
#include "libs/amino/json/json.h"

namespace zyx::chain::evm::types {
namespace {

using sdk::types::NewInt;

class ChainConfigTest : public ::testing::Test {
 protected:
  // Runs before each test, so both registrations are called repeatedly in one process and have to
  // allow that.
  void SetUp() override {
    sdk::types::errors::RegisterErrors();
    RegisterErrors();
  }
  amino::Codec cdc_;
};

TEST_F(ChainConfigTest, DefaultValidatesAndConverts) {
  const ChainConfig def = DefaultChainConfig();
  EXPECT_FALSE(def.Validate());
  EXPECT_TRUE(def.IsHomestead());
  EXPECT_TRUE(def.IsIstanbul());
  const auto eth = def.EthereumConfig(NewInt(8));
  // The word is big-endian, so a small chain id sits in the last byte.
  EXPECT_EQ(eth.ChainID[31], 8);
  for (const auto* h : {&eth.HomesteadBlock, &eth.DAOForkBlock, &eth.EIP150Block, &eth.EIP155Block, &eth.EIP158Block,
                        &eth.ByzantiumBlock, &eth.ConstantinopleBlock, &eth.PetersburgBlock, &eth.IstanbulBlock,
                        &eth.MuirGlacierBlock}) {
    // Checked before the value is read: an absent height means the fork never applies, whereas 0
    // means it applies from the start.
    ASSERT_TRUE(h->has_value());
    EXPECT_EQ(**h, 0u);
  }
  EXPECT_TRUE(eth.DAOForkSupport);
  EXPECT_EQ(eth.EIP150Hash, ethereum::Hash{});
  // The default of -1 converts to no height at all.
  EXPECT_FALSE(eth.YoloV2Block);
  EXPECT_FALSE(eth.EWASMBlock);
}

TEST_F(ChainConfigTest, ValidateTexts) {
  // Amino JSON of the default, with one key taken out or one value changed.
  std::string json = amino::json::MustMarshalJSON(cdc_, DefaultChainConfig());
  // Erases from the key's opening quote through the next comma. This suits a key that has another
  // after it and a value without commas, so it cannot take out "ewasm_block", the last one.
  auto without = [&](const std::string& key) {
    std::string t = json;
    const size_t at = t.find("\"" + key + "\"");
    const size_t end = t.find(',', at);
    t.erase(at, end - at + 1);
    return t;
  };
  struct Case {
    std::string text;
    std::string want;
  };
  const std::string uninit =
      "invalid chain configuration: cannot use uninitialized or nil values for Int, set a negative Int value if you "
      "want to define a nil Ethereum block: ";
  const Case cases[] = {
      {without("homestead_block"), uninit + "homesteadBlock"},
      {without("istanbul_block"), uninit + "istanbulBlock"},
      {without("eip150_block"), uninit + "eip150Block"},
      {without("muir_glacier_block"), uninit + "muirGlacierBlock"},
  };
  for (const auto& c : cases) {
    ChainConfig cfg;
    // A missing key is no decoding error; it leaves the Int unset, and Validate is what notices.
    ASSERT_FALSE(amino::json::UnmarshalJSON(cdc_, c.text, &cfg)) << c.text;
    auto err = cfg.Validate();
    EXPECT_EQ(err.Text(), c.want);
    // The error is still recognised beneath the two layers of added text.
    EXPECT_TRUE(err.Is(ErrInvalidChainConfig()));
  }

  ChainConfig blank = DefaultChainConfig();
  blank.EIP150Hash = "   ";
  EXPECT_EQ(blank.Validate().Text(), "invalid chain configuration: hash cannot be blank");
  // The hash check comes before the later heights.
  blank.EWASMBlock = Int();
  EXPECT_EQ(blank.Validate().Text(), "invalid chain configuration: hash cannot be blank");

  // An empty hash, unlike a blank one, is valid and converts to the zero hash.
  ChainConfig empty_hash = DefaultChainConfig();
  empty_hash.EIP150Hash = "";
  EXPECT_FALSE(empty_hash.Validate());
  EXPECT_EQ(empty_hash.EthereumConfig(NewInt(1)).EIP150Hash, ethereum::Hash{});
}

TEST_F(ChainConfigTest, NegativeHeightsAndCopies) {
  ChainConfig cfg = DefaultChainConfig();
  cfg.HomesteadBlock = NewInt(-1);
  cfg.IstanbulBlock = NewInt(12);
  EXPECT_FALSE(cfg.Validate());
  EXPECT_FALSE(cfg.IsHomestead());
  // A negative chain id must keep its sign as two's complement, which the comparison with
  // ChainIDWord(-5) checks.
  auto eth = cfg.EthereumConfig(NewInt(-5));
  EXPECT_FALSE(eth.HomesteadBlock);
  EXPECT_EQ(*eth.IstanbulBlock, 12u);
  // The fork height itself is included: with 12 set, block 11 is before the fork and block 12 is
  // in it.
  EXPECT_FALSE(eth.IsIstanbul(11));
  EXPECT_TRUE(eth.IsIstanbul(12));
  EXPECT_EQ(eth.ChainID, ethereum::ChainIDWord(-5));
  // Changing the converted schedule must not reach back into the record.
  eth.IstanbulBlock = 99;
  EXPECT_EQ(cfg.IstanbulBlock.String(), "12");
}

TEST_F(ChainConfigTest, JSONAndText) {
  const std::string json = amino::json::MustMarshalJSON(cdc_, DefaultChainConfig());
  // Heights are written as quoted numbers, while the bool stays bare.
  EXPECT_EQ(json.rfind("{\"homestead_block\":\"0\",\"dao_fork_block\":\"0\",\"dao_fork_support\":true,", 0), 0u)
      << json;
  EXPECT_NE(json.find("\"yoloV2_block\":\"-1\",\"ewasm_block\":\"-1\"}"), std::string::npos) << json;
  const std::string text = DefaultChainConfig().String();
  EXPECT_EQ(text.rfind("homestead_block: \"0\"\ndao_fork_block: \"0\"\ndao_fork_support: true\n", 0), 0u) << text;
  EXPECT_NE(text.find("ewasm_block: \"-1\"\n"), std::string::npos) << text;
  EXPECT_EQ(text,
            "homestead_block: \"0\"\ndao_fork_block: \"0\"\ndao_fork_support: true\neip150_block: \"0\"\n"
            "eip150_hash: \"0x" +
                std::string(64, '0') +
                "\"\neip155_block: \"0\"\neip158_block: \"0\"\nbyzantium_block: \"0\"\n"
                "constantinople_block: \"0\"\npetersburg_block: \"0\"\nistanbul_block: \"0\"\n"
                "muir_glacier_block: \"0\"\nyoloV2_block: \"-1\"\newasm_block: \"-1\"\n");
  // Default-constructed heights are unset, so the record has no text.
  ChainConfig unset;
  EXPECT_EQ(unset.String(), "");
  // Only the last height is unset here, which shows that the check goes through to the end of the
  // record.
  ChainConfig last_unset = DefaultChainConfig();
  last_unset.EWASMBlock = Int();
  EXPECT_EQ(last_unset.String(), "");
}

}  // namespace
}  // namespace zyx::chain::evm::types
