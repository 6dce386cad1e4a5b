/*
 * Drives the personal service end to end: JSON-RPC requests go through a real Server to a service
 * that works on a keyring in a temporary home, while a fake node stands in for the chain. A test
 * first stores keys with Prestore if it needs them, then calls Start, which builds the eth
 * service, the personal service and the server in that order. Prestore must come first, because
 * the key list is taken once, while Start runs. After that the tests compare result and error
 * texts from Call, and look into the eth service's keybase and unlocked-key map for the effects.
 */
#include "chain/gateway/ethereum/rpc/namespaces/personal/api.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

#include "chain/crypto/derive.h"
#include "chain/gateway/ethereum/rpc/backend/backend.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "core/consensus/vestragraph/rpc/client/testnode/fake_node.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "core/consensus/vestragraph/types/codec.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/cli/registry.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal {
namespace {

namespace keys = sdk::crypto::keys;
namespace hexutil = ethlib::hexutil;
using vestragraph::rpc::client::testnode::FakeNode;
using ::zyx::chain::crypto::PrivKeySecp256k1;

// Prestore and Start both type this at the keyring's prompts, so a store written by the first
// opens for the second.
constexpr const char* kStorePass = "store-passphrase";

// Repeats one byte 32 times, so Key(1) is the scalar 0x0101...01. Small fills are valid keys; 0
// would be the zero scalar and 0xff would lie above N.
PrivKeySecp256k1 Key(uint8_t fill) { return PrivKeySecp256k1(std::vector<uint8_t>(32, fill)); }
ethlib::Address AddressOf(const PrivKeySecp256k1& k) { return ethlib::BytesToAddress(k.PubKey()->Address().Bytes()); }
// The text carries its JSON quotes, so it can be spliced into params and compared with a raw
// result as it stands.
std::string Q(const ethlib::Address& a) { return hexutil::AddressJSON(a); }

// The service over a keyring in a temporary home, called through a
// JSON-RPC server; the node answers the eth service's status request.
class PersonalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // What start-up does: the key codec knows the Ethereum keys.
    static std::once_flag once;
    // SetUp runs before each test, but these registrations are process-wide, hence the once flag.
    std::call_once(once, [] {
      ::zyx::crypto::encoding::amino::RegisterKeyType<::zyx::chain::crypto::PubKeySecp256k1>(
          ::zyx::chain::crypto::PubKeyAminoName);
      ::zyx::crypto::encoding::amino::RegisterKeyType<PrivKeySecp256k1>(::zyx::chain::crypto::PrivKeyAminoName);
      auto cdc = std::make_shared<amino::Codec>();
      ::zyx::crypto::encoding::amino::RegisterAmino(*cdc);
      ::zyx::chain::crypto::RegisterCodec(*cdc);
      keys::RegisterCodec(*cdc);
      // Sealing follows the three registrations because a sealed amino codec takes no further
      // types.
      cdc->Seal();
      keys::SetCryptoCdc(cdc);
    });
    node = FakeNode::Start();
    vestragraph::rpc::core::types::ResultStatus st;
    st.NodeInfo.Network = "8";
    // The answer must be in place before Start builds the eth service over this node.
    node->Answer("status", errors::Must(amino::json::MarshalJSON(vestragraph::types::Cdc(), st)));
    // The configuration is shared by the whole process, so values left by an earlier test are
    // dropped before the home is set to the directory Prestore writes to.
    cli::Config().Reset();
    cli::Config().Set("home", home.path());
  }
  void TearDown() override { cli::Config().Reset(); }

  // Keys stored before the server starts, under the given names.
  void Prestore(const std::string& backend, const std::vector<std::pair<std::string, uint8_t>>& named) {
    std::istringstream in(std::string(kStorePass) + "\n" + kStorePass + "\n");
    sdk::client::input::Reader reader(in);
    // Backend and directory must match what Start's configuration selects, or the service would
    // open another store and list none of these keys.
    auto kb = keys::NewKeyring("zyx", backend, home.path(), reader, ::zyx::chain::crypto::EthSecp256k1Options());
    ASSERT_FALSE(kb.err) << kb.err.Text();
    for (const auto& [name, fill] : named) {
      // ImportPrivKey takes armored text, so the raw key is wrapped under the throwaway passphrase
      // "x" and unwrapped with it one line later. That passphrase has no part in the unlock tests.
      const std::string armor = keys::mintkey::EncryptArmorPrivKey(Key(fill), "x", kEthSecp256k1);
      ASSERT_FALSE(kb.value->ImportPrivKey(name, armor, "x")) << name;
    }
  }

  // The server's services; its keyring reads the store passphrase (twice
  // for a store that has none yet).
  void Start(const std::string& backend) {
    // Set before the services are built, since their construction opens the keybase with this
    // backend.
    cli::Config().Set("keyring-backend", backend);
    // The stream is a member because the reader is built over it and can be read after Start has
    // returned, for example when the first personal_newAccount on a fresh store asks for the
    // passphrase.
    input_stream = std::make_shared<std::istringstream>(std::string(kStorePass) + "\n" + kStorePass + "\n");
    auto ctx = sdk::client::context::CLIContext{}
                   .WithNodeURI(node->Remote())
                   .WithTrustNode(true)
                   .WithInput(std::make_shared<sdk::client::input::Reader>(*input_stream));
    auto eth_api = eth::PublicEthAPI::NewAPI(
        ctx, std::make_shared<backend::LumbrecBackend>(ctx), std::make_shared<types::AddrLocker>(), {});
    ASSERT_FALSE(eth_api.err) << eth_api.err.Text();
    eth = eth_api.value;
    api = PersonalEthAPI::NewAPI(eth);
    srv = std::make_unique<Server>();
    ASSERT_FALSE(srv->RegisterName("personal", api->Methods()));
  }

  // The "result" text, or "error: <message>".
  std::string Call(const std::string& method, const std::string& params = "[]") {
    CallContext c;
    auto a = srv->Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}", c);
    if (!a) return "<none>";
    for (const auto& m : errors::Must(json::ObjectMembers(*a))) {
      // A result stays raw JSON, so an address keeps its quotes, while an error message is parsed
      // and loses them.
      if (m.key == "result") return std::string(m.raw);
      if (m.key == "error") {
        for (const auto& e : errors::Must(json::ObjectMembers(m.raw))) {
          if (e.key == "message") return "error: " + errors::Must(json::ParseString(e.raw));
        }
      }
    }
    return *a;
  }
  std::string List() { return Call("personal_listAccounts"); }
  std::string Unlock(const ethlib::Address& a, const std::string& pass) {
    return Call("personal_unlockAccount", "[" + Q(a) + "," + json::Quote(pass) + ",300]");
  }

  // Members are destroyed in reverse order, and this order matters: the server goes first because
  // its method table holds a raw pointer to the personal service, and the input stream outlives
  // both services that may read it.
  testsupport::TempDir home;
  std::unique_ptr<FakeNode> node;
  std::shared_ptr<std::istringstream> input_stream;
  std::shared_ptr<eth::PublicEthAPI> eth;
  std::shared_ptr<PersonalEthAPI> api;
  std::unique_ptr<Server> srv;
};

// Keys go in as b, a, c and come out as a, b, c, so the starting list is ordered by name. Imported
// keys are appended, and importing the same key twice lists its address twice.
TEST_F(PersonalTest, ImportNamesByCountAndListsInOrder) {
  Prestore("file", {{"b", 2}, {"a", 1}, {"c", 3}});
  Start("file");
  const std::string a1 = Q(AddressOf(Key(1))), a2 = Q(AddressOf(Key(2))), a3 = Q(AddressOf(Key(3)));
  EXPECT_EQ(List(), "[" + a1 + "," + a2 + "," + a3 + "]");

  // The scalar 9 in both forms: 32 bytes ending in 9, and 63 zero digits followed by a 9 for the
  // request.
  std::vector<uint8_t> nine(32, 0);
  nine[31] = 9;
  const std::string raw = "\"" + std::string(63, '0') + "9\"";
  const std::string a9 = Q(AddressOf(PrivKeySecp256k1(nine)));
  EXPECT_EQ(Call("personal_importRawKey", "[" + raw + ",\"pw\"]"), a9);
  EXPECT_EQ(Call("personal_importRawKey", "[" + raw + ",\"other\"]"), a9);
  EXPECT_EQ(List(), "[" + a1 + "," + a2 + "," + a3 + "," + a9 + "," + a9 + "]");
  // The names the keybase holds now.
  ASSERT_FALSE(eth->WithKeybase([&](keys::Keybase& kb) -> errors::Error {
    // The number in the name is the length of the key list before the import: three keys were
    // listed at the first one, four at the second.
    for (const char* name : {"personal_3", "personal_4"}) {
      auto info = kb.Get(name);
      if (info.err) return info.err;
      EXPECT_EQ(Q(ethlib::BytesToAddress(info.value->GetPubKey()->Address().Bytes())), a9) << name;
    }
    return {};
  }));
}

TEST_F(PersonalTest, ImportRefusesWhatIsNoPrivateKey) {
  Start("file");
  // Each case stops at a different check: the decoder fails on the x of the prefix, 62 digits give
  // only 31 bytes or 248 bits, and the last two are well-formed scalars below and above the valid
  // range.
  struct Case {
    std::string key, error;
  } cases[] = {
      {"0x" + std::string(64, '1'), "encoding/hex: invalid byte: U+0078 'x'"},
      {std::string(62, '1'), "invalid length, need 256 bits"},
      {std::string(64, '0'), "invalid private key, zero or negative"},
      {std::string(64, 'f'), "invalid private key, >=N"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Call("personal_importRawKey", "[" + json::Quote(c.key) + ",\"pw\"]"), "error: " + c.error) << c.key;
  }
  EXPECT_EQ(List(), "[]");
}

TEST_F(PersonalTest, UnlockChecksTheStorePassphraseThenLockRemoves) {
  Prestore("file", {{"a", 1}});
  Start("file");
  const ethlib::Address a = AddressOf(Key(1));

  EXPECT_EQ(Unlock(a, "not-the-store-passphrase"), "error: incorrect passphrase");
  EXPECT_FALSE(eth->UnlockedKey(a));
  // personal_lockAccount answers whether it removed a key. It is false here because the refused
  // unlock stored nothing, then true once after a good unlock, then false again.
  EXPECT_EQ(Call("personal_lockAccount", "[" + Q(a) + "]"), "false");

  EXPECT_EQ(Unlock(a, kStorePass), "true");
  ASSERT_TRUE(eth->UnlockedKey(a));
  EXPECT_EQ(Call("personal_lockAccount", "[" + Q(a) + "]"), "true");
  EXPECT_EQ(Call("personal_lockAccount", "[" + Q(a) + "]"), "false");
  EXPECT_FALSE(eth->UnlockedKey(a));

  // Not in the key list (stored after the start, or never).
  EXPECT_EQ(Unlock(AddressOf(Key(7)), kStorePass),
            "error: cannot find key with given address " + ethlib::AddressHex(AddressOf(Key(7))));
}

TEST_F(PersonalTest, UnlockWithoutAStoredKeyhashRefuses) {
  Start("file");  // a fresh store: nothing has asked for its passphrase
  // The first three characters of a good answer are the JSON quote and 0x; an error text would
  // begin with "err".
  ASSERT_EQ(Call("personal_newAccount", "[\"pw\"]").substr(0, 3), "\"0x");
  // The creation asked for the passphrase and stored its hash; remove it.
  const std::string keyhash = keys::FileKeyringDir("zyx", home.path()) + "/keyhash";
  std::filesystem::remove(keyhash);
  // The list has one entry, so cutting its first and last characters, the brackets, leaves the
  // quoted address for the next request. That request also leaves out the optional duration.
  const std::string addr = Call("personal_listAccounts");
  const std::string text =
      Call("personal_unlockAccount", "[" + addr.substr(1, addr.size() - 2) + ",\"" + kStorePass + "\"]");
  // Only the start of the message is compared, even though the password given is the right one.
  EXPECT_EQ(text.rfind("error: no keyring passphrase is set in ", 0), 0u) << text;
}

TEST_F(PersonalTest, UnlockOnOtherBackendsIsRefused) {
  Prestore("test", {{"a", 1}});
  Start("test");
  // The password plays no part here: the backend alone decides the refusal, and the key map stays
  // empty.
  EXPECT_EQ(Unlock(AddressOf(Key(1)), "anything"),
            "error: personal_unlockAccount is not supported with keyring backend test; use --unlock-key");
  EXPECT_FALSE(eth->UnlockedKey(AddressOf(Key(1))));
}

TEST_F(PersonalTest, SignThenRecoverGivesTheSigner) {
  Prestore("file", {{"a", 1}});
  Start("file");
  const ethlib::Address a = AddressOf(Key(1));
  const std::string data = "\"0x68656c6c6f\"";
  // Signing needs a key that is already unlocked. The password argument does not unlock it, as the
  // later call with "ignored" shows.
  EXPECT_EQ(Call("personal_sign", "[" + data + "," + Q(a) + ",\"\"]"),
            "error: cannot find key with address " + ethlib::AddressHex(a));

  ASSERT_EQ(Unlock(a, kStorePass), "true");
  const std::string sig = Call("personal_sign", "[" + data + "," + Q(a) + ",\"ignored\"]");
  auto sig_bytes = hexutil::ParseBytesJSON(sig);
  ASSERT_FALSE(sig_bytes.err) << sig;
  ASSERT_EQ(sig_bytes.value.size(), 65u);
  // The last byte is V, the recovery id 0 or 1 plus 27.
  EXPECT_TRUE(sig_bytes.value[64] == 27 || sig_bytes.value[64] == 28);
  EXPECT_EQ(Call("personal_ecRecover", "[" + data + "," + sig + "]"), Q(a));
  // Another message recovers another address.
  EXPECT_NE(Call("personal_ecRecover", "[\"0x00\"," + sig + "]"), Q(a));

  // Without its last byte the signature has 64 bytes and fails the length check. The next case
  // keeps all 65 bytes, so it passes that check and fails on V instead.
  std::vector<uint8_t> short_sig(sig_bytes.value.begin(), sig_bytes.value.end() - 1);
  EXPECT_EQ(Call("personal_ecRecover", "[" + data + "," + hexutil::BytesJSON(short_sig) + "]"),
            "error: signature must be 65 bytes long");
  std::vector<uint8_t> bad_v = sig_bytes.value;
  bad_v[64] = 0;
  EXPECT_EQ(Call("personal_ecRecover", "[" + data + "," + hexutil::BytesJSON(bad_v) + "]"),
            "error: invalid Ethereum signature (V is not 27 or 28)");
}

TEST_F(PersonalTest, NewAccountsInOneSecondNeverOverwrite) {
  Start("file");
  // Set before the threads start, because the setter takes no lock. The frozen clock makes all
  // four calls choose the same name.
  api->SetClockForTesting([] { return time::FromUnix(1622536200); });  // 2021-06-01T08:30:00Z
  std::vector<std::string> answers(4);
  std::vector<std::thread> threads;
  // Each thread writes to its own element of answers. The vector already has its four elements, so
  // none of them moves while the threads run.
  for (auto& out : answers) threads.emplace_back([&] { out = Call("personal_newAccount", "[\"pw\"]"); });
  for (auto& t : threads) t.join();

  std::string made;
  int failures = 0;
  for (const auto& a : answers) {
    if (a.rfind("error: ", 0) == 0) {
      ++failures;
      EXPECT_EQ(a, "error: a key named key_2021-06-01T08:30:00Z already exists");
    } else {
      made = a;
    }
  }
  // One call wins and three find the name taken, because the service holds its lock from the name
  // check through the creation. If it let go in between, a later creation could replace the first
  // key.
  EXPECT_EQ(failures, 3);
  EXPECT_EQ(List(), "[" + made + "]");
  ASSERT_FALSE(eth->WithKeybase([&](keys::Keybase& kb) -> errors::Error {
    auto info = kb.Get("key_2021-06-01T08:30:00Z");
    if (info.err) return info.err;
    EXPECT_EQ(Q(ethlib::BytesToAddress(info.value->GetPubKey()->Address().Bytes())), made);
    return {};
  }));

  // One second later the name ends in 08:30:01Z, so the creation succeeds and its key is appended.
  api->SetClockForTesting([] { return time::FromUnix(1622536201); });
  const std::string second = Call("personal_newAccount", "[\"pw\"]");
  EXPECT_EQ(List(), "[" + made + "," + second + "]");
}

TEST_F(PersonalTest, WithoutAKeybaseTheWritersFail) {
  Start("no-such-backend");
  EXPECT_EQ(List(), "[]");
  EXPECT_EQ(Call("personal_newAccount", "[\"pw\"]"), "error: no keybase available");
  // The key is the valid scalar 1, so the error comes from the keybase that did not open and not
  // from the key parser.
  EXPECT_EQ(Call("personal_importRawKey", "[\"" + std::string(63, '0') + "1\",\"pw\"]"), "error: no keybase available");
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal
