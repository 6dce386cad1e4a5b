/*
 * These tests cover address and key formatting, the keyring opened from settings, and the
 * websocket client against a fake node. The keyring test changes process-wide settings and resets
 * them, and the client tests read the captured log to tell failure to create from failure to
 * start.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>

#include "chain/utils/account_hex.h"
#include "chain/utils/cv_ws.h"
#include "chain/utils/keyring.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "framework/chain-app/types/address.h"
#include "libs/cli/registry.h"
#include "libs/log/cv_logger.h"

namespace zyx::chain::utils {
namespace {

TEST(AccountToHexTest, Forms) {
  const std::string lower = "5aaeb6053f3e94c9b9a09f33669435e7ef1beaed";
  const std::string checksummed = "0x5aAeb6053F3E94C9b9A09f33669435E7Ef1BeAed";
  EXPECT_EQ(AccountToHex(lower).value, checksummed);
  EXPECT_EQ(AccountToHex("0x" + lower).value, checksummed);
  // Twenty 0xab bytes, encoded as bech32 and expected back as checksummed hexadecimal.
  auto bech = sdk::types::AccAddress(std::vector<uint8_t>(20, 0xab)).String();
  EXPECT_EQ(AccountToHex(bech).value, "0xABaBaBaBABabABabAbAbABAbABabababaBaBABaB");

  auto bad_bech = AccountToHex("zyx1notvalid");
  ASSERT_TRUE(bad_bech.err);
  // rfind from position 0 matches only at the start, so this checks the prefix and leaves the rest
  // of the message open.
  EXPECT_EQ(std::string(bad_bech.err.what()).rfind("must provide a valid Bech32 address: ", 0), 0u);
  auto upper_x = AccountToHex("0X" + lower);
  ASSERT_TRUE(upper_x.err);
  // The message shows the text after "0x" was added, hence the doubled prefix.
  EXPECT_EQ(std::string(upper_x.err.what()), "0x0X" + lower + " is not a valid Ethereum or Halden address");
  // 39 digits are too few; the next case has the right length but ends in g.
  EXPECT_TRUE(AccountToHex(lower.substr(1)).err);
  EXPECT_TRUE(AccountToHex("0x" + lower.substr(1) + "g").err);
}

TEST(FormatKeyToHashTest, LenientThirtyTwoBytes) {
  EXPECT_EQ(FormatKeyToHash("1"), "0x" + std::string(63, '0') + "1");
  EXPECT_EQ(FormatKeyToHash("0x1"), "0x" + std::string(63, '0') + "1");
  const std::string tail(64, 'c');
  // 33 bytes are one too many, and the leading ab is the one dropped.
  EXPECT_EQ(FormatKeyToHash("ab" + tail), "0x" + tail);
  // Reading stops at zz and keeps the AB before it, printed in lower case.
  EXPECT_EQ(FormatKeyToHash("0xABzz"), "0x" + std::string(62, '0') + "ab");
}

TEST(KeyringFromHomeTest, OpensTheConfiguredBackend) {
  // Settings are shared by the whole process, so values from other tests are cleared first.
  cli::Config().Reset();
  // The process id keeps simultaneous runs out of each other's directory.
  const auto home = std::filesystem::temp_directory_path() / ("zyx-utils-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  cli::Config().Set("home", home.string());
  cli::Config().Set("keyring-backend", "test");
  std::istringstream in;
  sdk::client::input::Reader reader(in);
  auto kb = NewKeyringFromHomeFlag(reader);
  ASSERT_FALSE(kb.err) << kb.err.what();
  ASSERT_NE(kb.value, nullptr);
  auto list = kb.value->List();
  EXPECT_FALSE(list.err);

  cli::Config().Set("keyring-backend", "nope");
  EXPECT_TRUE(NewKeyringFromHomeFlag(reader).err);
  cli::Config().Reset();
  std::filesystem::remove_all(home);
}

// Collects log lines.
class Lines : public log::Writer {
 public:
  errors::Error Write(std::string_view bytes) override {
    std::lock_guard lk(mu_);
    text_ += bytes;
    return {};
  }
  std::string Text() const {
    std::lock_guard lk(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

TEST(ConnectCvWSTest, ConnectsToTheNode) {
  auto node = vestragraph::rpc::client::testnode::FakeNode::Start();
  auto lines = std::make_shared<Lines>();
  auto c = ConnectCvWS(node->Remote(), "/websocket", log::NewCVLogger(lines));
  ASSERT_NE(c, nullptr);
  // Waits for the node to see the connection before asking the client whether it is active.
  EXPECT_TRUE(node->WaitForWebsockets(1));
  EXPECT_TRUE(c->IsActive());
  EXPECT_EQ(lines->Text().find("could not"), std::string::npos);
  (void)c->Stop();
}

TEST(ConnectCvWSTest, BadAddressGivesNoClient) {
  auto lines = std::make_shared<Lines>();
  EXPECT_EQ(ConnectCvWS("::bad::", "/websocket", log::NewCVLogger(lines)), nullptr);
  EXPECT_NE(lines->Text().find("Tessaron Node WS client could not be created"), std::string::npos) << lines->Text();
}

TEST(ConnectCvWSTest, ADeadNodeIsRedialledOnceItListens) {
  // A port that was free a moment ago.
  uint16_t port = 0;
  {
    // The probe takes a port and gives it up at the end of this block, so nothing should listen
    // there at the first dial.
    auto probe = vestragraph::rpc::client::testnode::FakeNode::Start();
    const std::string remote = probe->Remote();
    port = static_cast<uint16_t>(std::stoi(remote.substr(remote.rfind(':') + 1)));
  }
  auto lines = std::make_shared<Lines>();
  auto c = ConnectCvWS("tcp://127.0.0.1:" + std::to_string(port), "/websocket", log::NewCVLogger(lines));
  ASSERT_NE(c, nullptr);
  EXPECT_NE(lines->Text().find("Tessaron Node WS client could not start"), std::string::npos) << lines->Text();
  // Starting a node on the same port lets the client's own retries succeed; the longer wait leaves
  // room for the pauses between them.
  auto node = vestragraph::rpc::client::testnode::FakeNode::Start(port);
  EXPECT_TRUE(node->WaitForWebsockets(1, std::chrono::seconds(20)));
  (void)c->Stop();
}

}  // namespace
}  // namespace zyx::chain::utils
