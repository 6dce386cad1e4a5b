/*
 * Checks the default home directories, the module list and the application codec. The codec tests
 * send accounts through amino JSON by their interface pointer, which shows that the concrete type
 * is registered under its name. One test holds the codec filled on first use against the one
 * filled at once, comparing type tables, encodings and the refusal of a duplicate. HomeEnv keeps
 * changes to the process-wide HOME inside one scope.
 */
#include "chain/app/app.h"

#include <gtest/gtest.h>

#include "chain/types/main_account.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/testsupport/testsupport.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace zyx::chain::app {
namespace {

// Sets HOME (or unsets it) for one test and puts the old value back.
class HomeEnv {
 public:
  // The old value is copied into a string before HOME changes, because setenv and unsetenv may
  // invalidate the pointer getenv returned.
  explicit HomeEnv(const char* value) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    if (value != nullptr) {
      setenv("HOME", value, 1);
    } else {
      unsetenv("HOME");
    }
  }
  ~HomeEnv() {
    if (old_) {
      setenv("HOME", old_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

 private:
  // Empty when HOME was not set at all, which differs from HOME set to an empty string: the
  // destructor unsets it in the first case and sets it to "" in the second.
  std::optional<std::string> old_;
};

TEST(App, DefaultHomesFollowHome) {
  {
    HomeEnv env("/home/alice");
    EXPECT_EQ(DefaultCLIHome(), "/home/alice/.zyxcli");
    EXPECT_EQ(DefaultNodeHome(), "/home/alice/.zyxd");
  }
  {
    HomeEnv env(nullptr);
    EXPECT_EQ(DefaultCLIHome(), "/.zyxcli");
    EXPECT_EQ(DefaultNodeHome(), "/.zyxd");
  }
}

// Sealing one codec must leave the other open, which would fail if MakeCodec handed out a shared
// object.
TEST(App, EachCodecIsNewAndUnsealed) {
  auto a = MakeCodec();
  auto b = MakeCodec();
  ASSERT_NE(a, b);
  EXPECT_FALSE(a->Sealed());
  a->Seal();
  EXPECT_FALSE(b->Sealed());
}

TEST(App, CodecKnowsTheMainAccount) {
  crypto::encoding::amino::RegisterCodec();
  auto cdc = MakeCodec();
  // Held by the interface pointer on purpose: the encoder then has to find the registered name and
  // write the type and value wrapper.
  sdk::auth::types::AccountPtr acc = std::make_shared<types::MainAccount>();
  auto text = amino::json::MarshalJSON(*cdc, acc);
  ASSERT_FALSE(text.err) << text.err.what();
  // rfind with position 0 can match at the start alone, so this is a prefix test that leaves the
  // remaining fields open.
  EXPECT_EQ(text.value.rfind("{\"type\":\"zyx/MainAccount\",\"value\":{\"name\":\"\"", 0), 0u) << text.value;
  sdk::auth::types::AccountPtr back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(*cdc, text.value, &back));
  EXPECT_TRUE(std::dynamic_pointer_cast<types::MainAccount>(back));
}

TEST(App, CodecKnowsModuleAccounts) {
  crypto::encoding::amino::RegisterCodec();
  auto cdc = MakeCodec();
  sdk::auth::types::AccountPtr acc;
  ASSERT_FALSE(amino::json::UnmarshalJSON(
      *cdc,
      R"({"type":"halden-sdk/ModuleAccount","value":{"address":"","coins":[],"public_key":"","account_number":4,)"
      R"("sequence":0,"name":"bonded_tokens_pool","permissions":["burner","staking"]}})",
      &acc));
  ASSERT_NE(acc, nullptr);
  EXPECT_EQ(acc->GetAccountNumber(), 4u);
  auto text = amino::json::MarshalJSON(*cdc, acc);
  ASSERT_FALSE(text.err) << text.err.what();
  EXPECT_NE(text.value.find(R"("permissions":["burner","staking"])"), std::string::npos) << text.value;
}

// Collects the printed table piece by piece; the empty error the callback returns tells the
// printer to go on.
std::string TypeTable(const amino::Codec& cdc) {
  std::string out;
  EXPECT_FALSE(cdc.PrintTypes([&out](std::string_view s) {
    out += s;
    return errors::Error{};
  }));
  return out;
}

// The client's codec, registered by its first use, holds what the codec
// made at once holds (every name, prefix and length, in the same order),
// encodes alike, and refuses a duplicate of its last registration alike.
TEST(App, TheCodecMadeOnFirstUseHoldsWhatTheOneMadeAtOnceHolds) {
  crypto::encoding::amino::RegisterCodec();
  auto eager = MakeCodec();
  auto lazy = MakeCodecOnFirstUse();
  const std::string table = TypeTable(*eager);
  EXPECT_NE(table.find("| MainAccount | zyx/MainAccount |"), std::string::npos);
  // This is the first use of the lazy codec, so its registrations run here.
  EXPECT_EQ(TypeTable(*lazy), table);
  sdk::auth::types::AccountPtr acc = std::make_shared<types::MainAccount>();
  auto want = amino::json::MarshalJSON(*eager, acc);
  ASSERT_FALSE(want.err) << want.err.what();
  auto got = amino::json::MarshalJSON(*lazy, acc);
  ASSERT_FALSE(got.err) << got.err.what();
  EXPECT_EQ(got.value, want.value);
  EXPECT_EQ(lazy->MustMarshalBinaryBare(acc), eager->MustMarshalBinaryBare(acc));
  auto again = [](amino::Codec& cdc) {
    return testsupport::PanicText([&cdc] { cdc.RegisterConcrete<types::MainAccount>(types::kMainAccountName); });
  };
  const std::string refused = again(*eager);
  EXPECT_NE(refused, testsupport::kNoPanic);
  // Takes a fresh lazy codec, so the duplicate itself is the first use. The same refusal text
  // shows that the deferred registrations were in place before this one was tried.
  EXPECT_EQ(again(*MakeCodecOnFirstUse()), refused);
}

TEST(App, ModulesOfTheChainJoinTheList) {
  std::vector<std::string> names;
  for (const auto& [name, basic] : ModuleBasics().Modules()) {
    EXPECT_EQ(basic->Name(), name);
    names.push_back(name);
  }
  // The expected names are alphabetical, not in the order ModuleBasics lists them, where genutil
  // comes first. A new module has to be added here at its sorted place.
  EXPECT_EQ(names, (std::vector<std::string>{"auth", "bank", "crisis", "distribution", "evm", "genutil", "gov", "iam",
                                             "mint", "params", "punishment", "slashing", "staking", "supply"}));
  // The IAM types are on the application codec.
  auto cdc = MakeCodec();
  std::shared_ptr<sdk::auth::types::Account> acc;
  EXPECT_FALSE(amino::json::UnmarshalJSON(
      *cdc,
      "{\"type\":\"iam/SubAccount\",\"value\":{\"address\":\"0x0101010101010101010101010101010101010101\","
      "\"main_address\":\"0x0202020202020202020202020202020202020202\"}}",
      &acc));
  EXPECT_NE(acc, nullptr);
}

}  // namespace
}  // namespace zyx::chain::app
