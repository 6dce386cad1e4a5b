/*
 * Exercises the multisign command against a test node and keyring with a three-member key that
 * needs two signatures. Member signatures are produced by the real sign command, written to files,
 * and then combined. The tests check member placement, the validation printout, replacement of old
 * signatures, and refusals. Several compare outputs of separate runs, which works because the same
 * inputs give the same document.
 */
#include "framework/chain-app/x/auth/client/cli/multisign.h"

#include <gtest/gtest.h>

#include <fstream>

#include "framework/chain-app/x/auth/client/cli/sign_test_fixture.h"

namespace zyx::sdk::auth::client::cli::signing_test {
namespace {

// Adds to the signing fixture a document whose signer is the multisig account, both as a record
// and as a file. Tests make member signatures over that file as they need them.
class MultiSignTest : public SigningTest {
 protected:
  void SetUp() override {
    SigningTest::SetUp();
    doc_ = Doc({multi_});
    doc_file_ = WriteJSON("multi.json", doc_);
  }

  // Member i's signature file, made the way users make it: sign --multisig.
  std::string MemberSig(int i, std::vector<std::string> extra = {}) {
    // Named by member index, so a second call for the same member overwrites the first file.
    const std::string path = home_ + "/sig" + std::to_string(i) + ".json";
    std::vector<std::string> args = {
        "sign", doc_file_, "--from", members_[i].name, "--multisig", multi_.String(), "--output-document", path};
    // Extra flags go last. The refusal test uses them to sign offline with a chosen sequence.
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = Run(args);
    EXPECT_FALSE(r.err) << r.err.Text();
    return path;
  }
  std::vector<uint8_t> SigBytes(const std::string& path) {
    std::ifstream in(path);
    // The additional parentheses around the first iterator are needed: without them the line would
    // declare a function instead of a string.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseSig(text).Signature;
  }

  authtypes::StdTx doc_;
  std::string doc_file_;
};

TEST_F(MultiSignTest, MemberOrderDoesNotMatter) {
  const std::string sig0 = MemberSig(0);
  const std::string sig2 = MemberSig(2);
  // Making the member signatures may have queried the node too; clearing the records lets the
  // count below cover the multisign runs alone.
  app_->ClearRecords();

  auto forward = Run({"multisign", doc_file_, "multi", sig0, sig2});
  ASSERT_FALSE(forward.err) << forward.err.Text();
  auto backward = Run({"multisign", doc_file_, "multi", sig2, sig0});
  ASSERT_FALSE(backward.err) << backward.err.Text();
  EXPECT_EQ(backward.out, forward.out);
  // A member's second file replaces its first.
  auto repeated = Run({"multisign", doc_file_, "multi", sig2, sig0, sig2});
  ASSERT_FALSE(repeated.err) << repeated.err.Text();
  EXPECT_EQ(repeated.out, forward.out);
  // Each run asked the node for the multisig account's numbers once.
  EXPECT_EQ(app_->Queries("custom/acc/account").size(), 3u);

  auto tx = ParseTx(backward.out);
  ASSERT_TRUE(tx.Signatures);
  ASSERT_EQ(tx.Signatures->size(), 1u);
  const auto& sig = (*tx.Signatures)[0];
  ASSERT_TRUE(sig.PubKey);
  EXPECT_TRUE(sig.PubKey->Equals(*multi_pub_));
  multisig::Multisignature ms;
  // The signature field holds an encoded multisignature, so it is decoded with the multisig codec
  // to see which members are in it. ASSERT_FALSE here means that no error came back.
  ASSERT_FALSE(multisig::Codec().UnmarshalBinaryBare(sig.Signature, &ms));
  ASSERT_TRUE(ms.BitArray);
  // The bit array has one bit per member, 3 in all, and bits 0 and 2 are set for the members who
  // signed.
  EXPECT_EQ(ms.BitArray->Size(), 3);
  EXPECT_TRUE(ms.BitArray->GetIndex(0));
  EXPECT_FALSE(ms.BitArray->GetIndex(1));
  EXPECT_TRUE(ms.BitArray->GetIndex(2));
  // Signatures are stored without gaps: member 2's is at index 1, because member 1 has none. Their
  // order follows the members, although the files were given as sig2, sig0.
  ASSERT_EQ(ms.Sigs.size(), 2u);
  EXPECT_EQ(ms.Sigs[0], SigBytes(sig0));
  EXPECT_EQ(ms.Sigs[1], SigBytes(sig2));
  // The node has the multisig account at number 11 and sequence 4, so these are the values the
  // members signed.
  EXPECT_TRUE(multi_pub_->VerifyBytes(SignBytes(tx, 11, 4), sig.Signature));
  EXPECT_FALSE(tx.ValidateBasic());

  // Offline with the same numbers from the flags: the same document, no query.
  app_->ClearRecords();
  // Giving the same 11 and 4 by hand must lead to identical sign bytes, and so to an identical
  // document.
  auto offline =
      Run({"multisign", doc_file_, "multi", sig2, sig0, "--offline", "--account-number", "11", "--sequence", "4"});
  ASSERT_FALSE(offline.err) << offline.err.Text();
  EXPECT_EQ(offline.out, forward.out);
  EXPECT_TRUE(app_->Queries().empty());
}

TEST_F(MultiSignTest, ValidationPrintoutListsTheMembers) {
  const std::string sig0 = MemberSig(0);
  const std::string sig2 = MemberSig(2);
  const std::string signed_file = home_ + "/signed.json";
  ASSERT_FALSE(Run({"multisign", doc_file_, "multi", sig2, sig0, "--output-document", signed_file}).err);
  // Members are listed by their index in the key, so the list shows 0 and 2 and skips 1.
  const std::string want =
      "Signers:\n  0: " + multi_.String() + "\n\nSignatures:\n  0: " + multi_.String() +
      "\t\t\t[OK] [multisig threshold: 2/3]\n  MultiSig Signatures:\n    0: " + members_[0].addr.String() +
      " (weight: 1)\n    2: " + members_[2].addr.String() + " (weight: 1)\n" +
      // The member list ends its line, the signature's line adds one, the printout one.
      "\n\n";
  auto online = Run({"sign", signed_file, "--from", "alice", "--validate-signatures"});
  ASSERT_FALSE(online.err) << online.err.Text();
  EXPECT_EQ(online.out, want);
  // The numbers 0 and 0 differ from the account's 11 and 4, yet the same printout is expected:
  // offline, the numbers do not affect the result.
  auto offline = Run({"sign", signed_file, "--from", "alice", "--validate-signatures", "--offline", "--account-number",
                      "0", "--sequence", "0"});
  ASSERT_FALSE(offline.err) << offline.err.Text();
  EXPECT_EQ(offline.out, want);

  // Bytes that are no multisignature: the threshold header alone.
  auto garbled = doc_;
  // Carries the right public key but bytes that do not decode, so the signer matches and only the
  // signature content is at fault.
  garbled.Signatures = std::vector<authtypes::StdSignature>{authtypes::StdSignature{multi_pub_, {0xff, 0x01}}};
  const std::string garbled_file = WriteJSON("garbled.json", garbled);
  const std::string head = "Signers:\n  0: " + multi_.String() + "\n\nSignatures:\n  0: " + multi_.String();
  auto g_offline = Run({"sign", garbled_file, "--from", "alice", "--validate-signatures", "--offline",
                        "--account-number", "0", "--sequence", "0"});
  ASSERT_FALSE(g_offline.err) << g_offline.err.Text();
  // Offline the header still says OK, but without a member list, since there is nothing to decode
  // it from.
  EXPECT_EQ(g_offline.out, head + "\t\t\t[OK] [multisig threshold: 2/3]\n\n");
  auto g_online = Run({"sign", garbled_file, "--from", "alice", "--validate-signatures"});
  // Online the signature is checked, so the command fails, and it still prints the report that
  // names the bad signature.
  EXPECT_EQ(g_online.err.Text(), "signatures validation failed");
  EXPECT_EQ(g_online.out, head + "\t\t\t[ERROR: signature invalid] [multisig threshold: 2/3]\n\n");
}

TEST_F(MultiSignTest, SignatureOnlyAndReplacedSignatures) {
  const std::string sig1 = MemberSig(1);
  const std::string sig2 = MemberSig(2);
  // The document already carries a signature: it is dropped.
  auto carrying = doc_;
  // The member signatures above were made over the document without this one. They still verify,
  // because sign bytes cover messages, fee and memo but not signatures.
  carrying.Signatures = std::vector<authtypes::StdSignature>{SignWith("alice", doc_, 7, 3)};
  const std::string carrying_file = WriteJSON("carrying.json", carrying);
  auto full = Run({"multisign", carrying_file, "multi", sig1, sig2});
  ASSERT_FALSE(full.err) << full.err.Text();
  auto tx = ParseTx(full.out);
  ASSERT_TRUE(tx.Signatures);
  ASSERT_EQ(tx.Signatures->size(), 1u);
  EXPECT_TRUE((*tx.Signatures)[0].PubKey->Equals(*multi_pub_));

  auto only = Run({"multisign", doc_file_, "multi", sig1, sig2, "--signature-only"});
  ASSERT_FALSE(only.err) << only.err.Text();
  auto sig = ParseSig(only.out);
  ASSERT_TRUE(sig.PubKey);
  EXPECT_TRUE(sig.PubKey->Equals(*multi_pub_));
  // Both runs combine the same two files, so the bare signature must equal the one attached to the
  // full transaction.
  EXPECT_EQ(sig.Signature, (*tx.Signatures)[0].Signature);
}

// Each input is built to fail at one particular check, so the expected message shows which step
// refused it.
TEST_F(MultiSignTest, Refusals) {
  const std::string sig0 = MemberSig(0);
  // Made for sequence 5 where the account is at 4.
  const std::string stale = MemberSig(1, {"--offline", "--account-number", "11", "--sequence", "5"});
  // Made for another chain.
  auto other = kb_->Sign("m2", "", SignBytes(doc_, 11, 4, "other-chain"));
  ASSERT_FALSE(other.err);
  const std::string other_chain = WriteJSON("other.json", authtypes::StdSignature{other.pub, other.sig});
  // A valid signature, but alice is no member.
  const std::string stranger = WriteJSON("stranger.json", SignWith("alice", doc_, 11, 4));
  // A simulation's signature and a hand-edited one: no key.
  const std::string no_key = WriteJSON("nokey.json", authtypes::StdSignature{});
  const std::string no_key_bytes = WriteJSON("nokey2.json", authtypes::StdSignature{nullptr, SigBytes(sig0)});
  const std::string garbage = home_ + "/garbage.json";
  // JSON cut off after the first key, which fails at parsing, before any look at the public key.
  std::ofstream(garbage) << "{\"pub_key\":";

  // Exact messages are compared where given; an empty one accepts any error.
  struct Case {
    std::vector<std::string> args;
    std::string want;  // "" for any error
  } cases[] = {
      {{"multisign", doc_file_, "alice", sig0}, "\"alice\" must be of type multi: local"},
      {{"multisign", doc_file_, "nobody", sig0}, ""},
      {{"multisign", doc_file_, "multi", sig0, stale}, "couldn't verify signature"},
      {{"multisign", doc_file_, "multi", other_chain}, "couldn't verify signature"},
      {{"multisign", doc_file_, "multi", no_key}, "signature in " + no_key + " has no public key"},
      {{"multisign", doc_file_, "multi", sig0, no_key_bytes}, "signature in " + no_key_bytes + " has no public key"},
      {{"multisign", doc_file_, "multi", home_ + "/none.json"},
       "open " + home_ + "/none.json: no such file or directory"},
      {{"multisign", doc_file_, "multi", garbage}, ""},
      {{"multisign", doc_file_, "multi"}, "requires at least 3 arg(s), only received 2"},
      {{"multisign", doc_file_, "multi", sig0, "--output-document", "/dev/full"},
       "write /dev/full: no space left on device"},
      {{"multisign", doc_file_, "multi", sig0, "--output-document", home_ + "/no/dir/out.json"},
       "open " + home_ + "/no/dir/out.json: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    // The last argument labels a failure, as it is usually the part that differs between cases.
    ASSERT_TRUE(r.err) << c.args.back();
    if (!c.want.empty()) {
      EXPECT_EQ(r.err.Text(), c.want);
    }
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  // Kept out of the table because the message contains the key, so only its beginning and a fixed
  // fragment are compared. This signature passes verification and is refused when the member is
  // looked up.
  auto not_member = Run({"multisign", doc_file_, "multi", stranger});
  ASSERT_TRUE(not_member.err);
  EXPECT_EQ(not_member.err.Text().rfind("provided key ", 0), 0u) << not_member.err.Text();
  EXPECT_NE(not_member.err.Text().find(" doesn't exist in pubkeys: \n"), std::string::npos);

  // The multisig account unknown to the node.
  app_->RemoveAccount(multi_);
  auto no_account = Run({"multisign", doc_file_, "multi", sig0});
  ASSERT_TRUE(no_account.err);
  EXPECT_NE(no_account.err.Text().find("does not exist"), std::string::npos) << no_account.err.Text();
}

}  // namespace
}  // namespace zyx::sdk::auth::client::cli::signing_test
