/*
 * Drives the database keybase through its calls and checks both the results and the raw items left
 * in the database. The fixture gives each parameterized test a fresh database, once in memory and
 * once in LevelDB on disk, with a keybase over it and a stream standing in for the terminal. Dump
 * turns the whole database into a map, and tests compare such maps, or their sizes, to show what a
 * call wrote, removed or left alone. The tests outside the fixture build their own keybases, over
 * a database whose writes can be switched off, over one already closed, or in memory.
 */
#include "framework/chain-app/crypto/keys/db_keybase.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "framework/chain-app/crypto/keys/keyerror/keyerror.h"
#include "framework/chain-app/crypto/keys/keys_test_support.h"
#include "framework/chain-app/crypto/keys/mintkey/mintkey.h"
#include "libs/crypto/multisig/multisig.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/state-db/cv-db/cv_db.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::sdk::crypto::keys {
namespace {

using ::zyx::testsupport::TempDir;

using namespace keys::keystest;  // NOLINT
namespace cv_db = ::zyx::state_db::cv_db;

// Keeps the keys in the order given and checks neither the list nor k, so the caller must pass a
// threshold the list can meet, such as 2 with two keys.
PubKeyPtr Multi(std::vector<PubKeyPtr> keys, uint32_t k) {
  auto multi = std::make_shared<::zyx::crypto::multisig::PubKeyMultisigThreshold>();
  multi->K = k;
  multi->PubKeys = std::move(keys);
  return multi;
}

// Every item of the database, as texts.
std::map<std::string, std::string> Dump(cv_db::DB& db) {
  std::map<std::string, std::string> out;
  // Two empty bounds leave the range open at both ends, so the walk covers the whole database.
  auto it = errors::Must(db.Iterator(cv_db::ByteView(), cv_db::ByteView()));
  // Keys and values are copied into owned strings, so a dump stays as it was when the database
  // changes later. The before and after comparisons rest on this.
  for (; it->Valid(); it->Next()) out[std::string(it->Key().str())] = std::string(it->Value().str());
  return out;
}

// A keybase over memdb or over LevelDB on disk.
class DBKeybaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // Registered before the LevelDB branch asks NewDB for a backend; the closed-database test
    // below, which has no fixture, makes the same call for itself.
    cv_db::RegisterBackends();
    if (GetParam() == "memdb") {
      db = cv_db::NewMemDB();
    } else {
      dir = std::make_unique<TempDir>();
      db = cv_db::NewDB("keys", cv_db::kLvlDBBackend, dir->path());
    }
    // The keybase gets a pointer to signature_input, so the reader has to outlive it. TearDown
    // drops kb first, and the member order would destroy kb before the reader as well.
    kb = newDBKeybase(db, {WithSignatureInput(&signature_input)});
  }
  // The order matters: the keybase lets go of the database, the database is closed and released,
  // and then its directory is removed. Over memdb dir is null and its reset does nothing.
  void TearDown() override {
    kb.reset();
    (void)db->Close();
    db.reset();
    dir.reset();
  }

  // "local" (passphrase "passphrase1", the vector key), "local2" (no private
  // key), "offline", "multi" and "ledger".
  void Populate() {
    // The five entries use different keys and so different addresses, which makes ten items in
    // all. Tests count on that number when they derive the entry count from a dump.
    ASSERT_FALSE(kb->CreateAccount("local", kMnemonic, "", "passphrase1", kPath0, "secp256k1").err);
    // Written through writeInfo with an empty private key armor, which gives a local entry that
    // has a public key but nothing a passphrase could open.
    ASSERT_FALSE(kb->writeInfo("local2", newLocalInfo("local2", FixedKey(2)->PubKey(), "", "secp256k1")));
    ASSERT_FALSE(kb->CreateOffline("offline", FixedKey(3)->PubKey(), "secp256k1").err);
    ASSERT_FALSE(kb->CreateMulti("multi", Multi({FixedKey(3)->PubKey(), FixedKey(4)->PubKey()}, 2)).err);
    // Also stored directly, because CreateLedger fails in this executable for want of device
    // support. The path in the entry is 44'/118'/0'/0/0.
    ASSERT_FALSE(kb->writeInfo(
        "ledger", newLedgerInfo("ledger", FixedKey(5)->PubKey(), hd::NewFundraiserParams(0, 118, 0), "secp256k1")));
  }

  FastBcrypt fast;
  std::unique_ptr<TempDir> dir;
  cv_db::DBPtr db;
  std::istringstream signature_stream;
  // Must stay below signature_stream: members are initialized in the order they are declared, and
  // the reader is built on the stream.
  client::input::Reader signature_input{signature_stream};
  std::shared_ptr<dbKeybase> kb;
};

// SetUp compares the value with "memdb" alone, so any other string added here would run on
// LevelDB.
INSTANTIATE_TEST_SUITE_P(Backends, DBKeybaseTest, ::testing::Values("memdb", "goleveldb"));

TEST_P(DBKeybaseTest, EmptyKeybase) {
  // An empty database gives an empty list without an error, whereas looking up a single name is an
  // error, with code 1.
  auto list = kb->List();
  ASSERT_FALSE(list.err);
  EXPECT_TRUE(list.value.empty());
  auto got = kb->Get("anyone");
  EXPECT_EQ(got.err.Text(), "Key anyone not found");
  EXPECT_EQ(keyerror::Code(got.err), 1);
}

// Every refusal with its text, and none of them changes the database.
TEST_P(DBKeybaseTest, ErrorMatrix) {
  Populate();
  // The armors are made before the snapshot below, while the entries they come from exist. The
  // table then uses them both as good input for taken names and as input of the wrong kind.
  const std::string privArmor = errors::Must(kb->ExportPrivKey("local", "passphrase1", "transit-pass"));
  const std::string infoArmor = errors::Must(kb->Export("offline"));
  const std::string pubArmor = errors::Must(kb->ExportPubKey("offline"));
  const types::AccAddress unknown(std::vector<uint8_t>(20, 0xee));
  const std::map<std::string, std::string> before = Dump(*db);

  // Counts the prompts for a new passphrase. The Update rows that fail before the prompt share
  // this callback, so one count at the end covers them all.
  int newpass_calls = 0;
  GetNewPassFunc newpass = [&]() -> errors::Result<std::string> {
    ++newpass_calls;
    return std::string("new-passphrase");
  };
  // Used in the row where the old passphrase is right. Update gets as far as asking for the new
  // one, and the callback's own error has to come back as it is.
  GetNewPassFunc failing_newpass = []() -> errors::Result<std::string> { return errors::Error::New("no tty"); };
  const std::string no_ledger = "ledger nano S: support for ledger devices is not available in this executable";

  struct Case {
    std::string op;
    std::function<errors::Error()> run;
    std::string want;
  };
  // The rows capture locals by reference and run in the loop below, on one database. For bad armor
  // there are two different failures: text that is no armor at all ends in EOF, while the armor of
  // an entry given to ImportPubKey is well formed but has the wrong type.
  const Case cases[] = {
      {"Get absent", [&] { return kb->Get("nope").err; }, "Key nope not found"},
      {"GetByAddress absent", [&] { return kb->GetByAddress(unknown).err; },
       "key with address " + unknown.String() + " not found"},
      {"Sign absent", [&] { return kb->Sign("nope", "p", BytesOf("m")).err; }, "Key nope not found"},
      {"Sign wrong passphrase", [&] { return kb->Sign("local", "wrong", BytesOf("m")).err; },
       "invalid account password"},
      {"Sign without private key", [&] { return kb->Sign("local2", "p", BytesOf("m")).err; },
       "private key not available"},
      {"Sign ledger", [&] { return kb->Sign("ledger", "", BytesOf("m")).err; }, no_ledger},
      {"Export absent", [&] { return kb->Export("nope").err; }, "no key to export with name nope"},
      {"ExportPubKey absent", [&] { return kb->ExportPubKey("nope").err; }, "no key to export with name nope"},
      {"ExportPrivateKeyObject absent", [&] { return kb->ExportPrivateKeyObject("nope", "p").err; },
       "Key nope not found"},
      {"ExportPrivateKeyObject offline", [&] { return kb->ExportPrivateKeyObject("offline", "p").err; },
       "only works on local private keys"},
      {"ExportPrivateKeyObject ledger", [&] { return kb->ExportPrivateKeyObject("ledger", "p").err; },
       "only works on local private keys"},
      {"ExportPrivateKeyObject without private key", [&] { return kb->ExportPrivateKeyObject("local2", "p").err; },
       "private key not available"},
      {"ExportPrivateKeyObject wrong passphrase", [&] { return kb->ExportPrivateKeyObject("local", "bad").err; },
       "invalid account password"},
      {"ExportPrivKey multi", [&] { return kb->ExportPrivKey("multi", "p", "q").err; },
       "only works on local private keys"},
      {"ExportPrivKey wrong passphrase", [&] { return kb->ExportPrivKey("local", "bad", "q").err; },
       "invalid account password"},
      {"Import over a name", [&] { return kb->Import("local", infoArmor); }, "cannot overwrite data for name local"},
      {"Import bad armor", [&] { return kb->Import("new", "not an armor"); }, "EOF"},
      {"ImportPubKey over a name", [&] { return kb->ImportPubKey("multi", pubArmor); },
       "cannot overwrite data for name multi"},
      {"ImportPubKey bad armor", [&] { return kb->ImportPubKey("new", infoArmor); },
       "unrecognized armor type \"CORVANE KEY INFO\", expected: \"CORVANE PUBLIC KEY\""},
      {"ImportPrivKey over a name", [&] { return kb->ImportPrivKey("offline", privArmor, "transit-pass"); },
       "Cannot overwrite key offline"},
      {"ImportPrivKey wrong passphrase", [&] { return kb->ImportPrivKey("new", privArmor, "wrong"); },
       "couldn't import private key: invalid account password"},
      {"Update absent", [&] { return kb->Update("nope", "p", newpass); }, "Key nope not found"},
      {"Update multi", [&] { return kb->Update("multi", "p", newpass); },
       "locally stored key required. Received: keys.multiInfo"},
      {"Update ledger", [&] { return kb->Update("ledger", "p", newpass); },
       "locally stored key required. Received: keys.ledgerInfo"},
      {"Update offline", [&] { return kb->Update("offline", "p", newpass); },
       "locally stored key required. Received: keys.offlineInfo"},
      {"Update wrong passphrase", [&] { return kb->Update("local", "bad", newpass); }, "invalid account password"},
      {"Update new passphrase refused", [&] { return kb->Update("local", "passphrase1", failing_newpass); }, "no tty"},
      {"Delete absent", [&] { return kb->Delete("nope", "p", false); }, "Key nope not found"},
      {"Delete wrong passphrase", [&] { return kb->Delete("local", "bad", false); }, "invalid account password"},
      {"CreateAccount bad mnemonic",
       [&] { return kb->CreateAccount("new", "abandon", "", "p", kPath0, "secp256k1").err; }, "Invalid mnemonic"},
      {"CreateAccount bad path",
       [&] { return kb->CreateAccount("new", kMnemonic, "", "p", "44'/-1", "secp256k1").err; },
       "invalid BIP 32 path: index negative ot too large"},
      {"CreateAccount algorithm", [&] { return kb->CreateAccount("new", kMnemonic, "", "p", kPath0, "ed25519").err; },
       "unsupported signing algo"},
      {"CreateMnemonic language", [&] { return kb->CreateMnemonic("new", Language::Italian, "p", "secp256k1").err; },
       "unsupported language: only english is supported"},
      {"CreateMnemonic algorithm", [&] { return kb->CreateMnemonic("new", Language::English, "p", "sr25519").err; },
       "unsupported signing algo"},
      {"CreateLedger", [&] { return kb->CreateLedger("new", "secp256k1", "zyx", 0, 0).err; }, no_ledger},
      {"CreateLedger algorithm", [&] { return kb->CreateLedger("new", "ed25519", "zyx", 0, 0).err; },
       "unsupported signing algo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    EXPECT_EQ(c.run().Text(), c.want);
    // Compared after each row, so a stray write is reported under the operation that made it and
    // not at the end of the table.
    EXPECT_EQ(Dump(*db), before) << "a refused operation changes nothing";
  }
  EXPECT_EQ(newpass_calls, 0) << "the new passphrase is asked only after the old one opened the key";
}

// Pins which errors record a stack: refused imports and the private key export do, while a missing
// name in Get and the wrong entry type in Update do not.
TEST_P(DBKeybaseTest, StackRecordingErrors) {
  Populate();
  const std::string armor = errors::Must(kb->Export("offline"));
  EXPECT_TRUE(kb->ExportPrivateKeyObject("offline", "").err.HasStack());
  EXPECT_TRUE(kb->Import("offline", armor).HasStack());
  EXPECT_TRUE(kb->ImportPrivKey("offline", "x", "").HasStack());
  EXPECT_TRUE(kb->ImportPrivKey("new", "x", "").HasStack());
  EXPECT_FALSE(kb->Get("nope").err.HasStack());
  // An empty callback is enough here, since a multisig entry is refused for its type before a new
  // passphrase is asked for.
  EXPECT_FALSE(kb->Update("multi", "", {}).HasStack());
}

TEST_P(DBKeybaseTest, CreateGetListAndSign) {
  auto local = kb->CreateAccount("local", kMnemonic, "", "passphrase1", kPath0, "secp256k1");
  ASSERT_FALSE(local.err) << local.err;
  EXPECT_EQ(local.value->GetAddress().String(), kBech0);
  // CreateOffline takes an algorithm name without checking it against the supported ones, unlike
  // CreateAccount, which refuses "ed25519" above.
  ASSERT_FALSE(kb->CreateOffline("b-offline", FixedKey(3)->PubKey(), "made-up").err);
  ASSERT_FALSE(kb->CreateMulti("a-multi", Multi({FixedKey(3)->PubKey()}, 1)).err);

  // The two items of a key, in their stored form.
  auto items = Dump(*db);
  // The address item holds the key of the entry's item and not the entry itself, so a lookup by
  // address takes two reads.
  EXPECT_EQ(items.at(std::string(kBech0) + ".address"), "local.info");
  const std::vector<uint8_t> stored = marshalInfo(local.value);
  EXPECT_EQ(items.at("local.info"), std::string(stored.begin(), stored.end()));
  // Three entries with two items each.
  EXPECT_EQ(items.size(), 6u);

  auto got = kb->Get("local");
  ASSERT_FALSE(got.err);
  // The entries are reached through pointers, so their stored bytes are compared, which covers all
  // the fields that are stored.
  EXPECT_EQ(marshalInfo(got.value), marshalInfo(local.value));
  auto byAddr = kb->GetByAddress(local.value->GetAddress());
  ASSERT_FALSE(byAddr.err) << byAddr.err;
  EXPECT_EQ(byAddr.value->GetName(), "local");
  EXPECT_EQ(kb->Get("b-offline").value->GetAlgo(), "made-up") << "stored unchanged";

  auto list = kb->List();
  ASSERT_FALSE(list.err);
  ASSERT_EQ(list.value.size(), 3u);
  // The entries were created as local, b-offline, a-multi; the list comes back in name order
  // instead.
  EXPECT_EQ(list.value[0]->GetName(), "a-multi");
  EXPECT_EQ(list.value[1]->GetName(), "b-offline");
  EXPECT_EQ(list.value[2]->GetName(), "local");

  SignResult sig = kb->Sign("local", "passphrase1", BytesOf("message"));
  ASSERT_FALSE(sig.err) << sig.err;
  EXPECT_TRUE(sig.pub->Equals(*local.value->GetPubKey()));
  EXPECT_TRUE(sig.pub->VerifyBytes(BytesOf("message"), sig.sig));

  auto priv = kb->ExportPrivateKeyObject("local", "passphrase1");
  ASSERT_FALSE(priv.err);
  EXPECT_TRUE(priv.value->PubKey()->Equals(*local.value->GetPubKey()));
}

TEST_P(DBKeybaseTest, OfflineSignatureIsReadFromTheTerminal) {
  ASSERT_FALSE(kb->CreateOffline("offline", FixedKey(3)->PubKey(), "secp256k1").err);
  // The first byte counts the three that follow it, the second counts the two signature bytes ab
  // cd, and the newline ends the typed line. The explicit length 5 takes in exactly these bytes.
  signature_stream.str(std::string("\x03\x02\xab\xcd\n", 5));
  ::testing::internal::CaptureStderr();
  // Sign has to run between the start and the end of the capture, because the message and the
  // prompt go to stderr. No passphrase is needed, as an offline entry has no private key to open.
  SignResult sig = kb->Sign("offline", "", BytesOf("tx bytes"));
  std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(sig.err) << sig.err;
  EXPECT_EQ(sig.sig, (std::vector<uint8_t>{0xab, 0xcd}));
  EXPECT_TRUE(sig.pub->Equals(*FixedKey(3)->PubKey()));
  EXPECT_EQ(printed, "Message to sign:\n\ntx bytes\n\nEnter Amino-encoded signature:\n");
}

TEST_P(DBKeybaseTest, ExportImportRoundTrips) {
  Populate();
  const auto before = Dump(*db);

  // Entry armor: the stored bytes come back exactly, under the new name.
  auto armor = kb->Export("local");
  ASSERT_FALSE(armor.err);
  // With skipPass set, the empty passphrase does not matter. The delete takes the address item
  // along, which is why the lookup by address further down finds nothing.
  ASSERT_FALSE(kb->Delete("local", "", true));
  ASSERT_FALSE(kb->Import("copy", armor.value));
  EXPECT_EQ(Dump(*db).at("copy.info"), before.at("local.info"));
  auto copy = kb->Get("copy");
  ASSERT_FALSE(copy.err);
  EXPECT_EQ(copy.value->GetName(), "local") << "the entry keeps the name it was exported under";
  // Ten items before stand for five entries. One was deleted and one imported, so the list is
  // again five long, although the database now holds nine items: the import added an entry without
  // an address item.
  EXPECT_EQ(kb->List().value.size(), before.size() / 2);
  EXPECT_EQ(kb->GetByAddress(copy.value->GetAddress()).err.Text(),
            "key with address " + copy.value->GetAddress().String() + " not found")
      << "an import writes no address item";

  // Private key armor under another passphrase, imported under it.
  auto priv = kb->ExportPrivKey("copy", "passphrase1", "transit-pass");
  ASSERT_FALSE(priv.err) << priv.err;
  // The armor opens only under the transit passphrase, not under the one that protects the stored
  // entry. The refusal stores nothing, so the name "moved" is still free for the next import.
  EXPECT_EQ(kb->ImportPrivKey("moved", priv.value, "passphrase1").Text(),
            "couldn't import private key: invalid account password");
  ASSERT_FALSE(kb->ImportPrivKey("moved", priv.value, "transit-pass"));
  EXPECT_FALSE(kb->Sign("moved", "transit-pass", BytesOf("m")).err);
  EXPECT_EQ(kb->Sign("moved", "passphrase1", BytesOf("m")).err.Text(), "invalid account password");
  // "copy" and "moved" now hold the same key. ImportPrivKey writes an address item and Import does
  // not, so the address leads to "moved".
  EXPECT_EQ(kb->GetByAddress(copy.value->GetAddress()).value->GetName(), "moved");

  // Public key armor: a multisig key carries type "multi" and comes back as
  // an offline entry with that algorithm.
  auto pub = kb->ExportPubKey("multi");
  ASSERT_FALSE(pub.err);
  EXPECT_NE(pub.value.find("type: multi"), std::string::npos);
  ASSERT_FALSE(kb->ImportPubKey("multi-copy", pub.value));
  auto multiCopy = kb->Get("multi-copy");
  ASSERT_FALSE(multiCopy.err);
  EXPECT_EQ(multiCopy.value->GetType(), TypeOffline);
  EXPECT_EQ(multiCopy.value->GetAlgo(), "multi");
  EXPECT_TRUE(multiCopy.value->GetPubKey()->Equals(*kb->Get("multi").value->GetPubKey()));
}

TEST_P(DBKeybaseTest, DeleteAndUpdate) {
  Populate();
  // Only a local entry is checked against its passphrase, so entries of other types go even with
  // skipPass false.
  ASSERT_FALSE(kb->Delete("offline", "", false)) << "no passphrase for an offline entry";
  ASSERT_FALSE(kb->Delete("ledger", "", false));
  EXPECT_EQ(kb->Delete("local", "wrong", false).Text(), "invalid account password");
  // Update encrypts the same key anew under "second". From here on the old passphrase no longer
  // signs, and the delete below needs the new one.
  ASSERT_FALSE(kb->Update("local", "passphrase1", [] { return errors::Result<std::string>(std::string("second")); }));
  EXPECT_EQ(kb->Sign("local", "passphrase1", BytesOf("m")).err.Text(), "invalid account password");
  EXPECT_FALSE(kb->Sign("local", "second", BytesOf("m")).err);
  ASSERT_FALSE(kb->Delete("local", "second", false));
  // This entry has no private key for a passphrase to open, so it is deleted with skipPass, and
  // the text given as passphrase plays no part.
  ASSERT_FALSE(kb->Delete("local2", "anything", true));
  ASSERT_FALSE(kb->Delete("multi", "", false));
  EXPECT_TRUE(Dump(*db).empty()) << "both items of every key are gone";
}

// A name rewritten with another key: the old key's address must not lead to
// the new key.
TEST_P(DBKeybaseTest, RewriteDropsTheOldAddress) {
  auto first = kb->CreateAccount("k", kMnemonic, "", "passphrase1", kPath0, "secp256k1");
  ASSERT_FALSE(first.err);
  // Creating an account under a taken name replaces the entry, where the imports would refuse. The
  // address moves from kBech0 to kBech1.
  auto second = kb->CreateAccount("k", kMnemonic, "", "passphrase1", kPath1, "secp256k1");
  ASSERT_FALSE(second.err);
  EXPECT_EQ(kb->Get("k").value->GetAddress().String(), kBech1);
  EXPECT_EQ(kb->GetByAddress(second.value->GetAddress()).value->GetName(), "k");
  EXPECT_EQ(
      kb->GetByAddress(first.value->GetAddress()).err.Text(), std::string("key with address ") + kBech0 + " not found");
  // The failed lookup above does not prove this, because GetByAddress also refuses an item whose
  // entry has another address. Only the dump shows that the old item is really gone, leaving
  // k.info and the item for kBech1.
  EXPECT_EQ(Dump(*db).count(std::string(kBech0) + ".address"), 0u) << "the old address item is removed";
  EXPECT_EQ(Dump(*db).size(), 2u);
}

TEST_P(DBKeybaseTest, DeleteHandsTheAddressToAnotherHolder) {
  ASSERT_FALSE(kb->CreateAccount("main", kMnemonic, "", "passphrase1", kPath0, "secp256k1").err);
  // Same mnemonic and path, so the same address under a second name. There is one address item per
  // address, and the later write points it at "copy".
  ASSERT_FALSE(kb->CreateAccount("copy", kMnemonic, "", "passphrase1", kPath0, "secp256k1").err);
  const auto addr = errors::Must(types::AccAddressFromBech32(kBech0));
  EXPECT_EQ(errors::Must(kb->GetByAddress(addr))->GetName(), "copy");
  // Simply removing the address item with "copy" would leave "main" stored but out of reach by
  // address. The delete has to point the item at the remaining holder, and only the last holder
  // takes it away.
  ASSERT_FALSE(kb->Delete("copy", "passphrase1", false));
  auto left = kb->GetByAddress(addr);
  ASSERT_FALSE(left.err) << left.err;
  EXPECT_EQ(left.value->GetName(), "main");
  ASSERT_FALSE(kb->Delete("main", "passphrase1", false));
  EXPECT_TRUE(Dump(*db).empty());
}

TEST_P(DBKeybaseTest, RewriteKeepsAnAddressThatNamesAnotherEntry) {
  ASSERT_FALSE(kb->CreateAccount("a", kMnemonic, "", "", kPath0, "secp256k1").err);
  ASSERT_FALSE(kb->CreateAccount("b", kMnemonic, "", "", kPath0, "secp256k1").err);  // same key, indexed to b
  // Entry a moves to the address of kPath1. The item for kBech0 names b by now, so the rewrite
  // must leave it, or b could no longer be found by its address.
  ASSERT_FALSE(kb->CreateAccount("a", kMnemonic, "", "", kPath1, "secp256k1").err);
  auto holder = kb->GetByAddress(errors::Must(types::AccAddressFromBech32(kBech0)));
  ASSERT_FALSE(holder.err) << holder.err;
  EXPECT_EQ(holder.value->GetName(), "b");

  // Deleting a when the address item names b leaves b's item too.
  ASSERT_FALSE(kb->CreateAccount("a", kMnemonic, "", "", kPath0, "secp256k1").err);  // index to a again
  ASSERT_FALSE(kb->CreateAccount("b", kMnemonic, "", "", kPath0, "secp256k1").err);  // and back to b
  ASSERT_FALSE(kb->Delete("a", "", false));
  EXPECT_EQ(kb->GetByAddress(errors::Must(types::AccAddressFromBech32(kBech0))).value->GetName(), "b");
}

// Keybases written before the fix hold stale address items; they are refused.
TEST_P(DBKeybaseTest, StaleAddressItemIsRefused) {
  auto now = kb->CreateAccount("k", kMnemonic, "", "", kPath1, "secp256k1");
  ASSERT_FALSE(now.err);
  // Planted by hand: the item sends kBech0 to k, whose key belongs to kBech1. Following it blindly
  // would return a different key than the one asked for, so the answer is the same as for an
  // unknown address, with no entry.
  ASSERT_FALSE(db->SetSync(std::string(kBech0) + ".address", "k.info"));
  auto stale = kb->GetByAddress(errors::Must(types::AccAddressFromBech32(kBech0)));
  EXPECT_EQ(stale.err.Text(), std::string("key with address ") + kBech0 + " not found");
  EXPECT_EQ(stale.value, nullptr);
}

TEST_P(DBKeybaseTest, DanglingAddressItemGivesTheDecoderError) {
  // The address item names an entry that does not exist. The lookup passes the missing entry on as
  // empty bytes, so the decoder's text comes back and not the "not found" one.
  ASSERT_FALSE(db->SetSync(std::string(kBech0) + ".address", "gone.info"));
  EXPECT_EQ(kb->GetByAddress(errors::Must(types::AccAddressFromBech32(kBech0))).err.Text(),
            "UnmarshalBinaryLengthPrefixed cannot decode empty bytes");
}

TEST_P(DBKeybaseTest, ListStopsAtAnUndecodableEntry) {
  ASSERT_FALSE(kb->CreateOffline("a", FixedKey(3)->PubKey(), "secp256k1").err);
  // The prefix announces two bytes but one follows, so the entry cannot be decoded.
  ASSERT_FALSE(db->SetSync("b.info", "\x02\x01"));
  ASSERT_FALSE(db->SetSync("c.other", "ignored"));
  auto list = kb->List();
  EXPECT_TRUE(list.err);
  // Entry a is intact and sorts first, yet it is not returned: a list is either complete or an
  // error.
  EXPECT_TRUE(list.value.empty());
}

// A database whose writes fail; reads go to memory.
class FailingWrites final : public cv_db::DB {
 public:
  // Set and Delete return nothing, so a batch can report a failure only when it is written.
  struct Batch final : cv_db::Batch {
    void Close() override {}
    void Delete(cv_db::ByteView) override {}
    void Set(cv_db::ByteView, cv_db::ByteView) override {}
    errors::Error Write() override { return errors::Error::New("disk full"); }
    errors::Error WriteSync() override { return errors::Error::New("disk full"); }
  };

  // Public, so that a test can dump the contents directly, whatever fail is set to.
  std::shared_ptr<cv_db::MemDB> mem = cv_db::NewMemDB();
  // Starts out false so that a test can fill the database first and then make later writes fail.
  bool fail = false;

  errors::Error Close() override { return {}; }
  errors::Error Delete(cv_db::ByteView k) override { return fail ? errors::Error::New("disk full") : mem->Delete(k); }
  errors::Error DeleteSync(cv_db::ByteView k) override { return Delete(k); }
  errors::Result<cv_db::Bytes> Get(cv_db::ByteView k) override { return mem->Get(k); }
  errors::Result<bool> Has(cv_db::ByteView k) override { return mem->Has(k); }
  errors::Result<cv_db::IteratorPtr> Iterator(cv_db::ByteView s, cv_db::ByteView e) override {
    return mem->Iterator(s, e);
  }
  // The flag is read when the batch is created, so a batch taken earlier from memory would still
  // write after fail is set.
  cv_db::BatchPtr NewBatch() override { return fail ? std::make_unique<Batch>() : mem->NewBatch(); }
  errors::Error Print() override { return {}; }
  errors::Result<cv_db::IteratorPtr> ReverseIterator(cv_db::ByteView s, cv_db::ByteView e) override {
    return mem->ReverseIterator(s, e);
  }
  errors::Error Set(cv_db::ByteView k, cv_db::ByteView v) override {
    return fail ? errors::Error::New("disk full") : mem->Set(k, v);
  }
  // Goes through Set, as DeleteSync goes through Delete, so durable and plain writes obey the same
  // flag.
  errors::Error SetSync(cv_db::ByteView k, cv_db::ByteView v) override { return Set(k, v); }
  cv_db::Stats Stats() override { return {}; }
};

TEST(DBKeybaseFailureTest, WriteAndDeleteErrorsAreReported) {
  FastBcrypt fast;
  auto db = std::make_shared<FailingWrites>();
  auto kb = newDBKeybase(db);
  ASSERT_FALSE(kb->CreateAccount("local", kMnemonic, "", "passphrase1", kPath0, "secp256k1").err);
  const std::string armor = errors::Must(kb->Export("local"));
  const std::string pub = errors::Must(kb->ExportPubKey("local"));
  const std::string priv = errors::Must(kb->ExportPrivKey("local", "passphrase1", "p2"));
  const auto before = Dump(*db->mem);

  db->fail = true;
  // The name "x" never gets stored, so it stays free for each import in turn. "local" also
  // survives its failed Update, and therefore the Delete after it still opens with the first
  // passphrase.
  const std::function<errors::Error()> ops[] = {
      [&] { return kb->CreateAccount("x", kMnemonic, "", "p", kPath1, "secp256k1").err; },
      [&] { return kb->CreateAccount("x", kMnemonic, "", "", kPath1, "secp256k1").err; },
      [&] { return kb->CreateMnemonic("x", Language::English, "p", "secp256k1").err; },
      [&] { return kb->CreateOffline("x", FixedKey(1)->PubKey(), "secp256k1").err; },
      [&] { return kb->CreateMulti("x", Multi({FixedKey(1)->PubKey()}, 1)).err; },
      [&] { return kb->Import("x", armor); },
      [&] { return kb->ImportPubKey("x", pub); },
      [&] { return kb->ImportPrivKey("x", priv, "p2"); },
      [&] { return kb->Update("local", "passphrase1", [] { return errors::Result<std::string>(std::string("n")); }); },
      [&] { return kb->Delete("local", "passphrase1", false); },
  };
  for (size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ops[i]().Text(), "disk full");
    // Guards against half-done work, such as an entry written without its address item or an old
    // item removed before the new one is in place.
    EXPECT_EQ(Dump(*db->mem), before);
  }
  auto made = kb->CreateOffline("y", FixedKey(1)->PubKey(), "secp256k1");
  EXPECT_EQ(made.value, nullptr) << "no entry is handed out for a failed write";
}

TEST(DBKeybaseFailureTest, ReadErrorsComeBackUnchanged) {
  cv_db::RegisterBackends();
  TempDir dir;
  cv_db::DBPtr db = cv_db::NewDB("keys", cv_db::kLvlDBBackend, dir.path());
  auto kb = newDBKeybase(db);
  // Closes the shared database underneath, so the calls below meet an error of the store itself.
  // It must not be turned into "Key k not found" or an empty list, which would pass a broken store
  // off as an empty one.
  kb->CloseDB();
  EXPECT_EQ(kb->Get("k").err.Text(), "leveldb: closed");
  EXPECT_EQ(kb->CreateOffline("k", FixedKey(1)->PubKey(), "secp256k1").err.Text(), "leveldb: closed");
  EXPECT_EQ(kb->Export("k").err.Text(), "leveldb: closed");
  EXPECT_EQ(kb->List().err.Text(), "leveldb: closed");
}

TEST(InMemoryTest, KeybasesDoNotShare) {
  KeybasePtr a = NewInMemory();
  // The option applies to this keybase alone: b supports just "x", while a keeps its defaults.
  KeybasePtr b = NewInMemory({WithSupportedAlgos({"x"})});
  ASSERT_FALSE(a->CreateOffline("k", FixedKey(1)->PubKey(), "secp256k1").err);
  EXPECT_TRUE(b->Get("k").err);
  EXPECT_EQ(b->SupportedAlgos(), std::vector<SigningAlgo>{"x"});
  EXPECT_EQ(a->SupportedAlgosLedger(), std::vector<SigningAlgo>{"secp256k1"});
}

}  // namespace
}  // namespace zyx::sdk::crypto::keys
