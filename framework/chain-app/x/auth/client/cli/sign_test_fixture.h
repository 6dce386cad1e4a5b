// The set-up the signing command tests share: a "test" keyring in a
// temporary home with three member keys m0, m1, m2, a single key alice and
// the 2-of-3 multisig key "multi" over the members; an app node that knows
// their accounts; transaction documents written to files; and a runner that
// executes "tx <args>" as the client's root would, capturing standard output.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain-app/client/input/input.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/testutil/appnode/appnode.h"
#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/types/address.h"
#include "framework/chain-app/version/version.h"
#include "framework/chain-app/x/auth/client/cli/multisign.h"
#include "framework/chain-app/x/auth/client/cli/sign.h"
#include "framework/chain-app/x/auth/client/utils/utils.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/crypto/multisig/multisig.h"

namespace zyx::sdk::auth::client::cli::signing_test {

namespace fs = std::filesystem;
namespace zcli = ::zyx::cli;
namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;
namespace multisig = ::zyx::crypto::multisig;
using ::zyx::sdk::types::AccAddress;
using PubKeyPtr = ::zyx::crypto::PubKeyPtr;

// SignBytes takes this id by default and Run sets it as the "chain-id", so a signature made
// directly by SignWith and one made by the command cover the same bytes for the same account.
inline constexpr char kChainID[] = "chain-1";
// All four keys come from this one phrase and differ only in the last number of the derivation
// path, so names, addresses and public keys are the same on each run.
inline constexpr char kMnemonic[] =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

struct RunResult {
  errors::Error err;
  std::string out;
};

struct Key {
  std::string name;
  AccAddress addr;
  PubKeyPtr pub;
};

// SetUp builds the keyring first, then the multisig key from its members, then the node that is
// told their accounts. Tests make a document with Doc, store it with WriteJSON, execute a command
// with Run and read its output back with ParseTx or ParseSig.
class SigningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    appnode::RegisterForTests();
    zcli::Config().Reset();
    // mkdtemp overwrites the six X in place, so the template must be a writable string, and home_
    // is taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "signcmd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    home_ = tmpl;
    auto kb = sdk::crypto::keys::NewKeyring(version::kName, "test", home_, keyring_in_);
    ASSERT_FALSE(kb.err) << kb.err.Text();
    kb_ = kb.value;
    // Numbers 0 to 2 become m0 to m2. Number 3 becomes alice, with the path 44'/118'/0'/0/3, and
    // goes to the other list.
    for (int i = 0; i < 4; ++i) {
      const std::string name = i < 3 ? "m" + std::to_string(i) : "alice";
      auto info = kb_->CreateAccount(name, kMnemonic, "", "unused", "44'/118'/0'/0/" + std::to_string(i), "secp256k1");
      ASSERT_FALSE(info.err) << info.err.Text();
      Key k{name, info.value->GetAddress(), info.value->GetPubKey()};
      (i < 3 ? members_ : alice_list_).push_back(k);
    }
    multi_pub_ = multisig::NewPubKeyMultisigThreshold(2, {members_[0].pub, members_[1].pub, members_[2].pub});
    auto multi = kb_->CreateMulti("multi", multi_pub_);
    ASSERT_FALSE(multi.err) << multi.err.Text();
    multi_ = multi.value->GetAddress();

    app_ = appnode::AppNode::Start();
    // Account number and sequence differ between alice (7, 3), multi (11, 4) and the members (20,
    // 1), so sign bytes made for one of these do not match another. A member signing on behalf of
    // multi must use 11 and 4, not its own pair.
    app_->SetAccount(Alice().addr, 7, 3);
    app_->SetAccount(multi_, 11, 4);
    for (const auto& m : members_) app_->SetAccount(m.addr, 20, 1);
  }
  // The registry is shared by the whole process, so it is cleared here too, whatever a test has
  // set in it.
  void TearDown() override {
    zcli::Config().Reset();
    fs::remove_all(home_);
  }

  const Key& Alice() const { return alice_list_[0]; }

  static std::shared_ptr<const amino::Codec> Cdc() { return appnode::TestCodec(); }

  // An unsigned document with one message per signer.
  static authtypes::StdTx Doc(const std::vector<AccAddress>& signers) {
    std::vector<authtypes::MsgPtr> msgs;
    // A signer given twice yields two messages. The document's signatures stay nullopt, which is
    // the unsigned form.
    for (const auto& s : signers) msgs.push_back(std::make_shared<appnode::TestMsg>(s, "hello"));
    return authtypes::NewStdTx(msgs, authtypes::NewStdFee(200000, {}), std::nullopt, "memo");
  }

  // The signatures of `tx` do not enter the result, so a document gives the same bytes before and
  // after signing. Pass another chain_id to get a signature that does not fit the chain Run uses.
  static std::vector<uint8_t> SignBytes(const authtypes::StdTx& tx, uint64_t number, uint64_t sequence,
                                        const std::string& chain_id = kChainID) {
    return authtypes::StdSignBytes(chain_id, number, sequence, tx.Fee, tx.Msgs, tx.Memo);
  }

  // The signature of key `name` over the document for that account.
  authtypes::StdSignature SignWith(const std::string& name, const authtypes::StdTx& tx, uint64_t number,
                                   uint64_t sequence) {
    auto res = kb_->Sign(name, "", SignBytes(tx, number, sequence));
    // EXPECT rather than ASSERT, because an ASSERT cannot return from a function that has a
    // result. After a failure the test goes on with whatever the result holds.
    EXPECT_FALSE(res.err) << res.err.Text();
    return authtypes::StdSignature{res.pub, res.sig};
  }

  template <class T>
  std::string WriteJSON(const std::string& file, const T& v) {
    const std::string path = home_ + "/" + file;
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the path is handed out.
    std::ofstream(path) << amino::json::MustMarshalJSON(*Cdc(), v);
    return path;
  }

  authtypes::StdTx ParseTx(const std::string& text) const {
    authtypes::StdTx tx;
    EXPECT_FALSE(amino::json::UnmarshalJSON(*Cdc(), text, &tx)) << text;
    return tx;
  }
  authtypes::StdSignature ParseSig(const std::string& text) const {
    authtypes::StdSignature sig;
    EXPECT_FALSE(amino::json::UnmarshalJSON(*Cdc(), text, &sig)) << text;
    return sig;
  }

  // Runs "tx <args>" (trusting the node, chain "chain-1", this keyring).
  RunResult Run(std::vector<std::string> args, const std::string& typed = "") {
    auto root = zcli::NewCommand({
        .use = "zyxcli",
        .persistent_pre_run = [](zcli::Command& cmd, const zcli::Args&) -> errors::Error {
          return zcli::Config().BindFlags(cmd.AllFlags());
        },
    });
    auto tx = zcli::NewCommand({.use = "tx"});
    tx->AddCommand(GetSignCommand(Cdc()));
    tx->AddCommand(GetMultiSignCommand(Cdc()));
    tx->AddCommand(GetTxCmd(Cdc()));
    root->AddCommand(tx);
    // The root keeps only pointers to this stream and to `help`, so both must live until Execute
    // has returned.
    std::istringstream in(typed);
    root->SetIn(&in);
    std::ostringstream help;
    root->SetOut(&help);
    root->SetErr(&help);
    args.insert(args.begin(), "tx");
    root->SetArgs(args);
    zcli::Config().Set("chain-id", kChainID);
    zcli::Config().Set("home", home_);
    zcli::Config().Set("keyring-backend", "test");
    zcli::Config().Set("node", app_->Remote());
    zcli::Config().Set("output", "json");

    std::ostringstream out;
    // Help and error text go to `help`, so `out` holds just what the command writes to std::cout.
    // The old buffer must be put back before `out` is destroyed, or std::cout would write into
    // freed memory.
    auto* old = std::cout.rdbuf(out.rdbuf());
    errors::Error err = root->Execute();
    std::cout.rdbuf(old);
    // Leaves no setting or bound flag behind for the next Run of the same test.
    zcli::Config().Reset();
    return {err, out.str()};
  }

  std::string home_;
  // Must stay declared before keyring_in_, which is built over it. It holds no text, so a keyring
  // prompt would find the end of input.
  std::istringstream keyring_typed_;
  ::zyx::sdk::client::input::Reader keyring_in_{keyring_typed_};
  authtypes::KeybasePtr kb_;
  std::vector<Key> members_;
  std::vector<Key> alice_list_;
  PubKeyPtr multi_pub_;
  AccAddress multi_;
  std::unique_ptr<appnode::AppNode> app_;
};

}  // namespace zyx::sdk::auth::client::cli::signing_test
