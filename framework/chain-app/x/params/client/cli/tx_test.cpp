/*
 * Runs the param-change command end to end under a small root command and inspects the unsigned
 * transaction it prints. Each test writes a proposal file into its own temporary directory; Run
 * executes the command with --generate-only, captures standard output and decodes it into tx_, and
 * Content digs the proposal out of that transaction. The command line configuration is shared by
 * the whole process, so it is reset around each test and between the cases of a loop.
 */
#include "framework/chain-app/x/params/client/cli/tx.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "framework/chain-app/client/flags/flags.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/x/gov/types/codec.h"
#include "framework/chain-app/x/gov/types/msgs.h"
#include "framework/chain-app/x/params/types/codec.h"
#include "framework/chain-app/x/params/types/proposal.h"
#include "libs/cli/registry.h"

namespace zyx::sdk::params::client::cli {
namespace {

namespace fs = std::filesystem;
namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
using CodecPtr = ::zyx::sdk::client::context::CodecPtr;

// StdTx, the key types, governance's types and the parameter-change
// proposal, sealed.
CodecPtr AppCodec() {
  // Built once on first use and shared by the tests, since registration is process-wide. The types
  // go in through the callback because a sealed codec takes no more of them.
  static CodecPtr cdc = [] {
    appnode::RegisterForTests();
    params::types::RegisterModule();
    return appnode::SealedAppCodec([](amino::Codec& c) {
      gov::types::RegisterCodec(c);
      params::types::RegisterCodec(c);
    });
  }();
  return cdc;
}

class ParamChangeCmdTest : public ::testing::Test {
 protected:
  // The codec is requested first so that its registrations have run before a test body starts.
  void SetUp() override {
    AppCodec();
    zcli::Config().Reset();
    // mkdtemp overwrites the six X characters in place, so the path has to be a writable string
    // and holds the real directory name only after the call.
    std::string tmpl = (fs::temp_directory_path() / "param-change-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    zcli::Config().Reset();
    fs::remove_all(dir_);
  }

  std::string Write(const std::string& contents) {
    const std::string path = dir_ + "/proposal.json";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the command opens it. Truncation lets a later call in the same test replace the
    // earlier proposal.
    std::ofstream(path, std::ios::trunc) << contents;
    return path;
  }

  // Runs "zyxcli param-change <args> --generate-only --from <proposer>"
  // with the transaction flags, as governance places the command; the
  // printed unsigned transaction is decoded into tx_.
  errors::Error Run(std::vector<std::string> args) {
    // The hook before the run binds the parsed flags into the configuration, which is how --from
    // and --generate-only can be looked up there.
    auto root = zcli::NewCommand({
        .use = "zyxcli",
        .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) -> errors::Error {
          return zcli::Config().BindFlags(cmd.AllFlags());
        },
    });
    // PostCommands adds the transaction flags and returns a list; with one command passed in,
    // element 0 is that command.
    root->AddCommand(sdk::client::flags::PostCommands({GetCmdSubmitProposal(AppCodec())})[0]);
    std::istringstream in;
    root->SetIn(&in);
    // Help and usage text goes to this separate stream, so it cannot mix with the transaction
    // captured from standard output.
    std::ostringstream help;
    root->SetOut(&help);
    root->SetErr(&help);
    // The subcommand name goes in front and the flags at the end, so the caller passes just the
    // positional arguments.
    args.insert(args.begin(), "param-change");
    args.insert(args.end(), {"--generate-only", "--from", proposer_.String()});
    root->SetArgs(args);
    zcli::Config().Set("chain-id", "test-chain");

    std::ostringstream out;
    // The command prints the transaction to std::cout, so its buffer is swapped for the run. It
    // must be put back before the local stream is destroyed, or std::cout would keep a dangling
    // buffer.
    auto* old = std::cout.rdbuf(out.rdbuf());
    errors::Error err = root->Execute();
    std::cout.rdbuf(old);
    printed_ = out.str();
    // After a failure tx_ keeps its earlier value, while printed_ always holds the latest run's
    // output.
    if (!err) {
      std::istringstream text(printed_);
      auto read = auth::client::utils::ReadStdTxFromStream(*AppCodec(), text);
      if (read.err) return read.err;
      tx_ = read.value;
    }
    return err;
  }

  // Returns null unless the transaction holds exactly one message, a MsgSubmitProposal with
  // parameter-change content. The pointer refers into tx_, so the next successful Run invalidates
  // it.
  const params::types::ParameterChangeProposal* Content() const {
    if (tx_.Msgs.size() != 1) return nullptr;
    const auto* msg = dynamic_cast<const gov::types::MsgSubmitProposal*>(tx_.Msgs[0].get());
    if (msg == nullptr) return nullptr;
    return dynamic_cast<const params::types::ParameterChangeProposal*>(msg->Content.get());
  }

  std::string dir_;
  std::string printed_;
  authtypes::StdTx tx_;
  const sdk::types::AccAddress proposer_{std::vector<uint8_t>(20, 7)};
};

TEST_F(ParamChangeCmdTest, KeepsTheRawValueBytes) {
  // The number 105, the string "105" and an object with inner spaces show that a value's text is
  // carried over byte for byte, without being parsed and written again.
  const std::string path = Write(R"({
  "title": "Staking Param Change",
  "description": "Update max validators",
  "changes": [
    {"subspace": "staking", "key": "MaxValidators", "value": 105},
    {"subspace": "staking", "key": "MaxValidators", "value": "105"},
    {"subspace": "mint", "key": "Obj", "value": {"a": [1, 2]}}
  ],
  "deposit": [{"denom": "stake", "amount": "10000"}]
})");
  auto err = Run({path});
  ASSERT_FALSE(err) << err.Text() << "\n" << printed_;
  const auto* content = Content();
  ASSERT_NE(content, nullptr) << printed_;
  EXPECT_EQ(content->Title, "Staking Param Change");
  EXPECT_EQ(content->Description, "Update max validators");
  ASSERT_EQ(content->Changes.size(), 3u);
  EXPECT_EQ(content->Changes[0].Value, "105");
  EXPECT_EQ(content->Changes[1].Value, "\"105\"");
  EXPECT_EQ(content->Changes[2].Value, R"({"a": [1, 2]})");
  // In the document each value is a JSON string holding the raw text.
  EXPECT_NE(printed_.find(R"("value":"105")"), std::string::npos) << printed_;
  // The raw text already contains quotation marks, so they appear escaped once it is itself
  // written as a JSON string.
  EXPECT_NE(printed_.find(R"("value":"\"105\"")"), std::string::npos) << printed_;

  // Needs no null check, since Content has already proved that this cast succeeds.
  const auto* msg = dynamic_cast<const gov::types::MsgSubmitProposal*>(tx_.Msgs[0].get());
  EXPECT_EQ(msg->Proposer, proposer_);
  ASSERT_EQ(msg->InitialDeposit.Len(), 1u);
  EXPECT_EQ(msg->InitialDeposit[0].String(), "10000stake");
  EXPECT_NE(printed_.find(R"("type":"halden-sdk/ParameterChangeProposal")"), std::string::npos) << printed_;
}

TEST_F(ParamChangeCmdTest, RefusalsComeBeforeAnythingIsSent) {
  // Argument count: before any file is read.
  EXPECT_TRUE(Run({}));
  // Neither file exists, yet the test name's promise holds: two arguments break the exact count of
  // one and the run is refused.
  EXPECT_TRUE(Run({dir_ + "/a.json", dir_ + "/b.json"}));

  auto missing = Run({dir_ + "/missing.json"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing.Text(), "open " + dir_ + "/missing.json: no such file or directory");

  struct Case {
    std::string name, file, want;
  };
  // A null value and an absent one give the same error. The title case has valid changes, so that
  // the blank title is what gets reported.
  const std::vector<Case> cases = {
      {"no changes", R"({"title":"t","description":"d"})", "submitted parameter changes are empty"},
      {"empty changes", R"({"title":"t","description":"d","changes":[]})", "submitted parameter changes are empty"},
      {"null value", R"({"title":"t","description":"d","changes":[{"subspace":"s","key":"k","value":null}]})",
       "parameter value is empty"},
      {"no value", R"({"title":"t","description":"d","changes":[{"subspace":"s","key":"k"}]})",
       "parameter value is empty"},
      {"no key", R"({"title":"t","description":"d","changes":[{"subspace":"s","value":1}]})", "parameter key is empty"},
      {"no title", R"({"description":"d","changes":[{"subspace":"s","key":"k","value":1}]})",
       "invalid proposal content: proposal title cannot be blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Run leaves the chain id and bound flags in the shared configuration, so each case starts
    // from an empty one.
    zcli::Config().Reset();
    auto err = Run({Write(c.file)});
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), c.want);
    // Empty output shows that the refusal came before a transaction was printed.
    EXPECT_EQ(printed_, "");
  }
}

TEST_F(ParamChangeCmdTest, Help) {
  auto cmd = GetCmdSubmitProposal(AppCodec());
  EXPECT_EQ(cmd->Name(), "param-change");
  EXPECT_EQ(cmd->use, "param-change [proposal-file]");
  EXPECT_EQ(cmd->short_help, "Submit a parameter change proposal");
  const std::string long_help = cmd->long_help;
  EXPECT_EQ(long_help.rfind("Submit a parameter proposal along with an initial deposit.\n", 0), 0u);
  EXPECT_NE(long_help.find("\n\nExample:\n$ zyxcli tx gov submit-proposal param-change <path/to/proposal.json> "
                           "--from=<key_or_address>\n\nWhere proposal.json contains:\n\n{\n"),
            std::string::npos);
  EXPECT_NE(long_help.find("very important that any \"value\" change is valid"), std::string::npos);
  // The text ends at the closing brace with no newline, because the command trims its help.
  const std::string tail =
      "      \"value\": 105\n    }\n  ],\n  \"deposit\": [\n    {\n      \"denom\": \"stake\",\n"
      "      \"amount\": \"10000\"\n    }\n  ]\n}";
  // Guards the subtraction below: with a shorter text the unsigned difference would wrap and
  // substr would throw.
  ASSERT_GE(long_help.size(), tail.size());
  EXPECT_EQ(long_help.substr(long_help.size() - tail.size()), tail);
}

}  // namespace
}  // namespace zyx::sdk::params::client::cli
