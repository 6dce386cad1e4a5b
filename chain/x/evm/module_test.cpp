#include "chain/x/evm/module.h"

#include <gtest/gtest.h>

namespace zyx::chain::evm {
namespace {

TEST(EVMModuleBasic, NameAndDefaultGenesisValidates) {
  AppModuleBasic basic;
  EXPECT_EQ(basic.Name(), "evm");
  const std::string genesis = basic.DefaultGenesis();
  EXPECT_NE(genesis.find("\"evm_denom\":\"zyx\""), std::string::npos) << genesis;
  EXPECT_FALSE(basic.ValidateGenesis(genesis));
  auto err = basic.ValidateGenesis("{");
  ASSERT_TRUE(err);
  EXPECT_EQ(std::string(err.what()).rfind("failed to unmarshal evm genesis state: ", 0), 0u) << err.what();
}

}  // namespace
}  // namespace zyx::chain::evm
