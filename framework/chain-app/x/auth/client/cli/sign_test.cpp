/*
 * Runs the sign command against a test node and checks the printed document, the signatures in it
 * and the queries the node received. Signing tests write a document, run the command and verify
 * the result against freshly built sign bytes; the account number and sequence that verify tell
 * whether the node or the flags supplied them. Validation tests put the expected report together
 * from small helpers and compare it whole. Online results rest on the accounts the node holds:
 * alice is number 7 at sequence 3, and the multisig account is number 11 at sequence 4.
 */
#include "framework/chain-app/x/auth/client/cli/sign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "framework/chain-app/x/auth/client/cli/sign_test_fixture.h"

namespace zyx::sdk::auth::client::cli::signing_test {
namespace {

// Counting the requests on this path shows whether a run asked the node for an account.
constexpr char kAccountPath[] = "custom/acc/account";

// Returns the whole file, line feeds included. A file that cannot be opened gives an empty string,
// not an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SignTest : public SigningTest {
 protected:
  // A document for alice that already carries one valid signature of hers.
  std::string SignedByAlice(authtypes::StdSignature* first = nullptr) {
    auto tx = Doc({Alice().addr});
    // Signing before the signature is placed in the document does no harm: sign bytes cover the
    // fee, messages and memo, but not the signature list.
    auto sig = SignWith("alice", tx, 7, 3);
    if (first) *first = sig;
    tx.Signatures = std::vector<authtypes::StdSignature>{sig};
    return WriteJSON("signed.json", tx);
  }
  bool Verifies(const authtypes::StdSignature& sig, const Key& key, const authtypes::StdTx& tx, uint64_t number,
                uint64_t sequence) const {
    // The key is compared as well as the bytes, so a valid signature by someone else fails. The
    // null test comes first, so a signature without a key gives false.
    return sig.PubKey && sig.PubKey->Equals(*key.pub) &&
           key.pub->VerifyBytes(SignBytes(tx, number, sequence), sig.Signature);
  }
  size_t AccountQueries() const { return app_->Queries(kAccountPath).size(); }
};

// The document already carries alice's signature and she signs again. Appending must keep the old
// one first, and the new one must verify with 7 and 3, which no flag supplied.
TEST_F(SignTest, AppendsOrReplacesWithTheNodesAccountNumbers) {
  authtypes::StdSignature first;
  const std::string file = SignedByAlice(&first);

  auto appended = Run({"sign", file, "--from", "alice"});
  ASSERT_FALSE(appended.err) << appended.err.Text();
  EXPECT_EQ(appended.out.rfind(R"({"type":"halden-sdk/StdTx","value":{)", 0), 0u) << appended.out;
  EXPECT_EQ(appended.out.back(), '\n');
  auto tx = ParseTx(appended.out);
  ASSERT_TRUE(tx.Signatures);
  ASSERT_EQ(tx.Signatures->size(), 2u);
  EXPECT_EQ((*tx.Signatures)[0].Signature, first.Signature);
  EXPECT_TRUE(Verifies((*tx.Signatures)[1], Alice(), tx, 7, 3));
  // One online signing run makes one account query.
  EXPECT_EQ(AccountQueries(), 1u);

  // --from takes an address as well as the name of a key.
  auto replaced = Run({"sign", file, "--from", Alice().addr.String(), "--append=false"});
  ASSERT_FALSE(replaced.err) << replaced.err.Text();
  auto one = ParseTx(replaced.out);
  ASSERT_TRUE(one.Signatures);
  ASSERT_EQ(one.Signatures->size(), 1u);
  EXPECT_TRUE(Verifies((*one.Signatures)[0], Alice(), one, 7, 3));

  // The group's copy signs the same way.
  auto grouped = Run({"auth", "sign", file, "--from", "alice", "--append=false"});
  ASSERT_FALSE(grouped.err) << grouped.err.Text();
  // Comparing the whole text relies on the same key giving the same signature for the same bytes.
  EXPECT_EQ(grouped.out, replaced.out);
}

// The flags say 5 and 2 while the node holds 7 and 3, so a signature that verifies with 5 and 2
// must have used the flags.
TEST_F(SignTest, OfflineUsesTheFlagsAndAsksNothing) {
  const std::string file = WriteJSON("unsigned.json", Doc({Alice().addr}));
  auto r = Run({"sign", file, "--from", "alice", "--offline", "--account-number", "5", "--sequence", "2", "--indent"});
  ASSERT_FALSE(r.err) << r.err.Text();
  // With --indent the type field starts on a line of its own, two spaces in.
  EXPECT_NE(r.out.find("\n  \"type\": \"halden-sdk/StdTx\""), std::string::npos) << r.out;
  auto tx = ParseTx(r.out);
  ASSERT_TRUE(tx.Signatures);
  ASSERT_EQ(tx.Signatures->size(), 1u);
  EXPECT_TRUE(Verifies((*tx.Signatures)[0], Alice(), tx, 5, 2));
  // This counts queries on every path, not only those for accounts.
  EXPECT_TRUE(app_->Queries().empty());
}

// The file already holds a signature, yet the output must be a single signature object under both
// settings of --append.
TEST_F(SignTest, SignatureOnlyPrintsTheNewSignatureAlone) {
  const std::string file = SignedByAlice();
  for (const char* append : {"--append=true", "--append=false"}) {
    auto r = Run({"sign", file, "--from", "alice", "--signature-only", append});
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.out.rfind(R"({"pub_key":{"type":)", 0), 0u) << r.out;
    auto sig = ParseSig(r.out);
    // The document is rebuilt here without signatures, which are no part of the sign bytes.
    EXPECT_TRUE(Verifies(sig, Alice(), Doc({Alice().addr}), 7, 3));
  }
}

// A member signs with its own key, so the result must verify with the member's key but with the
// account number and sequence of the multisig account.
TEST_F(SignTest, MultisigSignsForTheMultisigAccount) {
  const std::string file = WriteJSON("multi.json", Doc({multi_}));
  // Online: the multisig account's number and sequence (11, 4), not m0's.
  auto online = Run({"sign", file, "--from", "m0", "--multisig", multi_.String()});
  ASSERT_FALSE(online.err) << online.err.Text();
  auto sig = ParseSig(online.out);
  EXPECT_TRUE(Verifies(sig, members_[0], Doc({multi_}), 11, 4));
  auto qs = app_->Queries(kAccountPath);
  ASSERT_EQ(qs.size(), 1u);
  // The single query must name the multisig address in its data.
  EXPECT_NE(std::string(qs[0].data.begin(), qs[0].data.end()).find(multi_.String()), std::string::npos);

  auto offline = Run({"sign", file, "--from", "m1", "--multisig", multi_.String(), "--offline", "--account-number",
                      "11", "--sequence", "4", "--append=true"});
  ASSERT_FALSE(offline.err) << offline.err.Text();
  EXPECT_TRUE(Verifies(ParseSig(offline.out), members_[1], Doc({multi_}), 11, 4));
  // This is still the one query of the online run; the offline run added none.
  EXPECT_EQ(app_->Queries().size(), 1u);
}

TEST_F(SignTest, RefusalsPrintNothing) {
  // Alice is the only signer of this document, so m0 is refused both when signing alone and when
  // signing for the multisig account.
  const std::string file = WriteJSON("unsigned.json", Doc({Alice().addr}));
  struct Case {
    std::vector<std::string> args;
    std::string want;  // the error text, or its start when it ends with "*"
  } cases[] = {
      {{"sign", file}, "required flag(s) \"from\" not set"},
      {{"sign", file, "--from", "alice", "--offline"}, "required flag(s) \"account-number\", \"sequence\" not set"},
      {{"sign", file, "--from", "alice", "--offline", "--sequence", "1"},
       "required flag(s) \"account-number\" not set"},
      {{"sign", file, "--from", "m0"}, "tx intended signer does not match the given signer: m0"},
      {{"sign", file, "--from", "m0", "--multisig", multi_.String()},
       "tx intended signer does not match the given signer: m0"},
      {{"sign", file, "--from", "m0", "--multisig", "zyx1notanaddress"}, "*"},
      {{"sign", home_ + "/missing.json", "--from", "alice"},
       "open " + home_ + "/missing.json: no such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    ASSERT_TRUE(r.err) << c.args.back();
    // A bare "*" accepts any error text; every other entry must match the text in full.
    if (c.want != "*") {
      EXPECT_EQ(r.err.Text(), c.want);
    }
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  // Checked once after the loop, so it covers all the cases: each refusal comes before the node is
  // asked.
  EXPECT_TRUE(app_->Queries().empty());
}

// The output file starts with 5000 old characters. If any of them stayed behind the new document,
// the comparison with standard output would fail.
TEST_F(SignTest, OutputDocumentWritesTheFileAndReportsFailures) {
  const std::string file = WriteJSON("unsigned.json", Doc({Alice().addr}));
  const std::string outfile = home_ + "/out.json";
  std::ofstream(outfile) << std::string(5000, 'x');  // truncated, not overwritten in place
  auto to_file = Run({"sign", file, "--from", "alice", "--output-document", outfile});
  ASSERT_FALSE(to_file.err) << to_file.err.Text();
  EXPECT_TRUE(to_file.out.empty());
  auto to_stdout = Run({"sign", file, "--from", "alice"});
  ASSERT_FALSE(to_stdout.err) << to_stdout.err.Text();
  EXPECT_EQ(Slurp(outfile), to_stdout.out);
  EXPECT_EQ(fs::status(outfile).permissions() & fs::perms::owner_write, fs::perms::owner_write);

  const std::string nodir = home_ + "/no/such/dir/out.json";
  auto open_failed = Run({"sign", file, "--from", "alice", "--output-document", nodir});
  EXPECT_EQ(open_failed.err.Text(), "open " + nodir + ": no such file or directory");
  // The device /dev/full can be opened but refuses writes for lack of space, so this reaches the
  // write error, while the missing directory above fails on opening.
  auto write_failed = Run({"sign", file, "--from", "alice", "--output-document", "/dev/full"});
  EXPECT_EQ(write_failed.err.Text(), "write /dev/full: no space left on device");
  EXPECT_TRUE(open_failed.out.empty() && write_failed.out.empty());
}

// Expected reports are joined from Signers and Line, so a test states only the order of the keys
// and their statuses. The closing line feed is left to the test, because a failed account query
// ends the report without it.
class ValidateSignaturesTest : public SignTest {
 protected:
  // Runs the printout on `tx`, online or offline.
  RunResult Validate(const authtypes::StdTx& tx, bool offline) {
    const std::string file = WriteJSON("validate.json", tx);
    std::vector<std::string> args = {"sign", file, "--from", "alice", "--validate-signatures"};
    // Offline mode demands both numbers, but the report does not use them: without the node no
    // signature bytes are checked, so any values will do.
    if (offline) args.insert(args.end(), {"--offline", "--account-number", "1", "--sequence", "1"});
    return Run(args);
  }
  // The line of an ordinary key, with nothing after the closing bracket. For index 0 and status OK
  // it is two spaces, "0: ", the address, three tabs and "[OK]".
  std::string Line(int i, const Key& k, const std::string& status) const {
    return "  " + std::to_string(i) + ": " + k.addr.String() + "\t\t\t[" + status + "]\n";
  }
  // Ends with the heading of the signature list, so signature lines can be added directly behind
  // it.
  std::string Signers(std::vector<Key> keys) const {
    std::string s = "Signers:\n";
    for (size_t i = 0; i < keys.size(); ++i) s += "  " + std::to_string(i) + ": " + keys[i].addr.String() + "\n";
    return s + "\nSignatures:\n";
  }
};

// Both modes must print the same report for a complete document; only the number of account
// queries tells them apart. The records are cleared inside the loop so that each count belongs to
// one run.
TEST_F(ValidateSignaturesTest, CompleteAndValidDocument) {
  auto tx = Doc({Alice().addr});
  tx.Signatures = std::vector<authtypes::StdSignature>{SignWith("alice", tx, 7, 3)};
  const std::string want = Signers({Alice()}) + Line(0, Alice(), "OK") + "\n";
  for (bool offline : {true, false}) {
    app_->ClearRecords();
    auto r = Validate(tx, offline);
    ASSERT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(AccountQueries(), offline ? 0u : 1u);
  }
}

TEST_F(ValidateSignaturesTest, WrongSignBytesOnlyShowOnline) {
  auto tx = Doc({Alice().addr});
  // Made for sequence 99 while the node has alice at 3. Key and place are right, so offline the
  // status is OK; only the bytes rebuilt with the node's sequence show the difference.
  tx.Signatures = std::vector<authtypes::StdSignature>{SignWith("alice", tx, 7, 99)};
  auto offline = Validate(tx, true);
  ASSERT_FALSE(offline.err) << offline.err.Text();
  EXPECT_EQ(offline.out, Signers({Alice()}) + Line(0, Alice(), "OK") + "\n");

  auto online = Validate(tx, false);
  EXPECT_EQ(online.err.Text(), "signatures validation failed");
  EXPECT_EQ(online.out, Signers({Alice()}) + Line(0, Alice(), "ERROR: signature invalid") + "\n");
}

// One signature for two signers fails on the counts before the first line is printed, so even the
// online run fetches no account. The OK beside alice then speaks only of her place, and both modes
// print the same.
TEST_F(ValidateSignaturesTest, MissingSignatureMakesNoNodeQuery) {
  auto tx = Doc({Alice().addr, members_[1].addr});
  tx.Signatures = std::vector<authtypes::StdSignature>{SignWith("alice", tx, 7, 3)};
  for (bool offline : {false, true}) {
    auto r = Validate(tx, offline);
    EXPECT_EQ(r.err.Text(), "signatures validation failed");
    EXPECT_EQ(r.out, Signers({Alice(), members_[1]}) + Line(0, Alice(), "OK") + "\n");
  }
  EXPECT_EQ(AccountQueries(), 0u);

  // No signatures at all: the signers and an empty list.
  auto bare = Validate(Doc({Alice().addr}), true);
  EXPECT_EQ(bare.err.Text(), "signatures validation failed");
  // With no signature to list, only the closing blank line follows the heading. The failure comes
  // from 0 signatures against 1 signer.
  EXPECT_EQ(bare.out, Signers({Alice()}) + "\n");
}

TEST_F(ValidateSignaturesTest, SignaturesOutOfOrder) {
  auto tx = Doc({Alice().addr, members_[1].addr});
  // The two signatures stand in each other's places, so both lines are mismatches. Verification is
  // not reached, and the numbers used for signing have no influence on the result.
  tx.Signatures = std::vector<authtypes::StdSignature>{SignWith("m1", tx, 20, 1), SignWith("alice", tx, 7, 3)};
  const std::string mismatch = "ERROR: signature does not match its respective signer";
  auto r = Validate(tx, false);
  EXPECT_EQ(r.err.Text(), "signatures validation failed");
  EXPECT_EQ(
      r.out, Signers({Alice(), members_[1]}) + Line(0, members_[1], mismatch) + Line(1, Alice(), mismatch) + "\n");
  EXPECT_EQ(AccountQueries(), 0u);

  // One signature too many: the extra one matches no signer.
  auto extra = Doc({Alice().addr});
  // Index 1 lies beyond the only signer, so the second copy is a mismatch although the same
  // signature is OK at index 0.
  extra.Signatures =
      std::vector<authtypes::StdSignature>{SignWith("alice", extra, 7, 3), SignWith("alice", extra, 7, 3)};
  auto e = Validate(extra, true);
  EXPECT_EQ(e.err.Text(), "signatures validation failed");
  EXPECT_EQ(e.out, Signers({Alice()}) + Line(0, Alice(), "OK") + Line(1, Alice(), mismatch) + "\n");
}

TEST_F(ValidateSignaturesTest, AccountQueryFailureEndsThePrintout) {
  auto tx = Doc({Alice().addr});
  tx.Signatures = std::vector<authtypes::StdSignature>{SignWith("alice", tx, 7, 3)};
  // The account goes only after signing; the test needs a well-placed signature, so that
  // validation gets as far as the account query.
  app_->RemoveAccount(Alice().addr);
  auto r = Validate(tx, false);
  EXPECT_EQ(r.err.Text(), "signatures validation failed");
  // The report stops at the failure: no line for the signature and no closing blank line.
  EXPECT_EQ(r.out, Signers({Alice()}) + "failed to get account: " + Alice().addr.String() + "\n");
}

TEST_F(ValidateSignaturesTest, SignatureWithoutPublicKeyIsAnError) {
  // A simulation's signature: no key, no bytes.
  auto tx = Doc({Alice().addr});
  tx.Signatures = std::vector<authtypes::StdSignature>{authtypes::StdSignature{}};
  for (bool offline : {true, false}) {
    auto r = Validate(tx, offline);
    EXPECT_EQ(r.err.Text(), "signatures validation failed");
    // The address column stays empty, because an address is derived from a key and there is none.
    EXPECT_EQ(r.out, Signers({Alice()}) + "  0: \t\t\t[ERROR: signature has no public key]\n\n");
  }
  // The missing key is noticed before the account step, so the online run asks nothing either.
  EXPECT_EQ(AccountQueries(), 0u);

  // A hand-edited file with "pub_key":null after a good signature.
  auto two = Doc({Alice().addr, members_[1].addr});
  auto good = SignWith("alice", two, 7, 3);
  // The second entry has bytes but no key. It must fail the document without changing the OK line
  // already printed for alice.
  two.Signatures = std::vector<authtypes::StdSignature>{good, authtypes::StdSignature{nullptr, {1, 2, 3}}};
  auto r = Validate(two, true);
  EXPECT_EQ(r.err.Text(), "signatures validation failed");
  EXPECT_EQ(r.out, Signers({Alice(), members_[1]}) + Line(0, Alice(), "OK") +
                       "  1: \t\t\t[ERROR: signature has no public key]\n\n");
}

}  // namespace
}  // namespace zyx::sdk::auth::client::cli::signing_test
