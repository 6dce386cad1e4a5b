/*
 * Pins the binary form, hashes, error texts and printed forms of the block records, mostly against
 * literal values. Small builders supply a sparse header and a block with two transactions, one
 * receipt and one signature, and the tests change or re-encode fresh copies of them. Since hashes
 * are taken over encoded bytes, a changed field order or default shows up first as different bytes
 * and then as a different hash. The last test feeds damaged input to the decoders and asks mainly
 * that they return.
 */
#include "core/consensus/vestragraph/types/block.h"

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "libs/amino/json/json.h"
#include "core/consensus/vestragraph/types/genesis.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "libs/crypto/merkle/hash.h"

namespace zyx::vestragraph::types {
namespace {

using testing::Hex;
using testing::KeyFromSeed;
using testing::Unhex;

// SHA-256 of empty input, which stands for an absent header and for an empty receipt list.
const std::string kEmptySha = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";

// The default length makes a valid hash; other lengths serve the size checks.
HexBytes Fill(uint8_t b, size_t n = 32) { return HexBytes(std::vector<uint8_t>(n, b)); }

// Leaves the version, the round, the last block identifier and several hashes at their empty
// values, so that the encoding has fields to leave out.
Header FirstHeader() {
  return NewHeader({}, "test-chain", 1, 0, {}, time::FromUnix(1600000000), Fill(0x01), {}, {}, {}, {}, {},
                   HexBytes({0xAA}), HexBytes(Unhex(kEmptySha)));
}

// The first header of a chain, derived field by field from the encoding
// rules: a record that encodes to nothing (Version {0,0}, the empty
// LastBlockID) is left out, as is every zero number and empty byte string.
TEST(HeaderTest, HandDerivedFirstHeaderBytesAndHash) {
  std::string validators;
  for (int i = 0; i < 32; ++i) validators += "01";
  // A field's first byte is its number times eight plus the wire type. ChainID is field 2 with a
  // length, so 2 * 8 + 2 = 18, or 12 in hexadecimal, followed by 0A for ten characters. Height is
  // field 3 as a plain number: 3 * 8 + 0 = 24, or 18. The 20 before a hash is its length, 32.
  const std::string hand =
      "120A746573742D636861696E"  // field 2: ChainID
      "1801"                      // field 3: Height 1
      "32060880A0F8FA05"          // field 6: time {1: 1600000000}
      "3A20" +
      validators +  // field 7: ValidatorsHash
      "6A01AA"      // field 13: AppHash
      "7220" +
      kEmptySha;  // field 14: ReceiptsHash
  const Header h = FirstHeader();
  // The bytes are compared before the hash, so a failure tells whether the encoding or only the
  // hashing changed.
  EXPECT_EQ(Hex(CdcEncode(h)), hand);
  EXPECT_EQ(h.Hash().String(), Hex(crypto::merkle::Sha256(Unhex(hand))));
  // The literal guards against a change that would move the computed value on both sides of the
  // line above.
  EXPECT_EQ(h.Hash().String(), "6918E9145548DC64283ED325082E552F9429D8617E545433952898F24925577A");
  EXPECT_EQ(HeaderHash(nullptr).String(), kEmptySha);
}

TEST(HeaderTest, GoldenHeaderWithEveryField) {
  // Each hash from Fill gets its own byte, 1 to 6, so two swapped fields would change the
  // encoding. The version appears as 0A020801: only the block number 1 is written and the
  // application's 0 is left out. The 500 nanoseconds appear as F403, since 0x74 + 3 * 128 = 500.
  Header h = NewHeader({version::Protocol{1}, version::Protocol{0}}, "test-chain", 2, 3, BlockID{FirstHeader().Hash()},
                       time::FromUnix(1600000001, 500), Fill(1), Fill(2), Fill(3), Fill(4), Fill(5), Fill(6),
                       HexBytes({0xAA, 0xBB}), HexBytes(Unhex(kEmptySha)));
  EXPECT_EQ(Hex(CdcEncode(h)),
            "0A020801120A746573742D636861696E180220032A220A206918E9145548DC64283ED325082E552F9429D8617E5454339528"
            "98F24925577A32090881A0F8FA0510F4033A20010101010101010101010101010101010101010101010101010101010101010"
            "1422002020202020202020202020202020202020202020202020202020202020202024A20030303030303030303030303030303"
            "0303030303030303030303030303030303522004040404040404040404040404040404040404040404040404040404040404"
            "045A200505050505050505050505050505050505050505050505050505050505050505622006060606060606060606060606"
            "060606060606060606060606060606060606066A02AABB7220" +
                kEmptySha);
  EXPECT_EQ(h.Hash().String(), "D43F3B4E7BE2FAB79958EC939A4349E0961ED8E3F92C036F2A609D0CA2BBAAAE");

  Header back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(CdcEncode(h), &back));
  // The hash covers the whole encoded header, so one comparison stands for all its fields.
  EXPECT_EQ(back.Hash(), h.Hash());
  auto json = amino::json::MarshalJSON(Cdc(), h);
  ASSERT_FALSE(json.err);
  // JSON writes these numbers as quoted text and keeps the zero that the binary form drops.
  EXPECT_NE(json.value.find("\"version\":{\"block\":\"1\",\"app\":\"0\"}"), std::string::npos) << json.value;
  EXPECT_NE(json.value.find("\"validators_hash\":\"0101"), std::string::npos);
  // The fraction is the 500 nanoseconds with the trailing zeros cut.
  EXPECT_NE(json.value.find("\"timestamp\":\"2020-09-13T12:26:41.0000005Z\""), std::string::npos) << json.value;
  Header from_json;
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), json.value, &from_json));
  EXPECT_EQ(from_json.Hash(), h.Hash());
}

// Returns a new block with its own receipt at each call, so a test may alter it without touching
// another. Its hashes and its size are written out in several tests, and a change here means
// updating them all.
BlockPtr GoldenBlock() {
  Receipts receipts{std::make_shared<Receipt>(Receipt{HexBytes({0x01, 0x02}), 3, 2})};
  auto b =
      NewBlock({}, "test-chain", 1, 0, {}, time::FromUnix(1600000000), Fill(1), Fill(1), {}, {}, {}, HexBytes({0xAA}),
               Txs{Tx(std::vector<uint8_t>{'t', 'x', '1'}), Tx(std::vector<uint8_t>{'t', 'x', '2'})}, receipts);
  // Added directly, as these bytes are no real key or signature. It must come before the first
  // Size call to be counted there, and it does not affect the header's hash.
  b->Signatures.push_back(Signature{HexBytes({0x09, 0x08}), Fill(7, 4)});
  return b;
}

TEST(BlockTest, GoldenBlockBytesHashAndSize) {
  auto b = GoldenBlock();
  EXPECT_EQ(b->Header->TxsHash.String(), "6FF622A42A37E17481EDED619AD66D52407DCF18EB0FFF098CD79F50D0D7FBD8");
  // One receipt of 8 bytes: validator 0102 after its tag and length, then 3 events (1003) and 2
  // transactions (1802).
  EXPECT_EQ(Hex(CdcEncode(b->Receipts)), "0A080A02010210031802");
  EXPECT_EQ(b->Header->ReceiptsHash.String(), Hex(crypto::merkle::Sha256(Unhex("0A080A02010210031802"))));
  // The parts add up to the size checked below: the header takes 3 bytes of prefix and 161 of
  // content, the two transactions 5 each, the receipt 10 and the signature 12, which makes 196.
  const std::string want =
      "0AA101120A746573742D636861696E180132060880A0F8FA053A2001010101010101010101010101010101010101010101010101"
      "010101010101014220010101010101010101010101010101010101010101010101010101010101010162206FF622A42A37E17481"
      "EDED619AD66D52407DCF18EB0FFF098CD79F50D0D7FBD86A01AA7220B7C42ECFFE65B6274AADE021007D9C0650AFACE139FC3DEC"
      "A66199A645F1FD1E120374783112037478321A080A02010210031802220A0A020908120407070707";
  EXPECT_EQ(Hex(CdcEncode(*b)), want);
  EXPECT_EQ(b->Size(), 196);
  EXPECT_EQ(b->Hash().String(), "D6F8C3B872C8A39AE78AB9798B9C6960F89CA8BE2B7B25AAF8C0C39266F2BAFB");
  EXPECT_EQ(b->Hex(), b->Hash().String());
  EXPECT_FALSE(b->ValidateBasic());

  Block back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(Unhex(want), &back));
  EXPECT_EQ(back.Hash(), b->Hash());
  // The block hash covers the header alone, so the body and the signatures need comparisons of
  // their own.
  EXPECT_EQ(back.Body, b->Body);
  EXPECT_EQ(back.Signatures, b->Signatures);
}

TEST(BlockTest, EmptyBlockHashesAndCachesStayOnce) {
  auto b = NewBlock({}, "c", 1, 0, {}, {}, {}, {}, {}, {}, {}, {}, {}, {});
  // Empty lists differ: no transactions leave the hash empty, while no receipts give the hash of
  // empty input. ValidateBasic must accept both.
  EXPECT_TRUE(b->Header->TxsHash.empty());
  EXPECT_EQ(b->Header->ReceiptsHash.String(), kEmptySha);
  EXPECT_FALSE(b->ValidateBasic());

  const HexBytes hash = b->Hash();
  const std::string hex = b->Hex();
  const int64_t size = b->Size();
  // The header and the body change after all three values were read, so the checks below would
  // fail if any of them were computed again.
  b->Header->Height = 99;
  b->Body.items.push_back(Tx(std::vector<uint8_t>{1}));
  EXPECT_EQ(b->Hash(), hash);
  EXPECT_EQ(b->Hex(), hex);
  EXPECT_EQ(b->Size(), size);
  // A copy carries the caches; a freshly decoded block starts without them.
  Block copy = *b;
  EXPECT_EQ(copy.Hash(), hash);
}

TEST(BlockTest, ValidateBasicTextsInOrder) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; values such as size31
    // can be used only in the expected texts.
    void (*mutate)(Block&);
    std::string want;
  };
  const std::string size31 = "expected size to be 32 bytes, got 31 bytes";
  // Some cases break two rules at once to show which is checked first. An empty text means that
  // the block must pass.
  const Case cases[] = {
      {"valid", [](Block&) {}, ""},
      {"no header", [](Block& b) { b.Header.reset(); }, "nil Header"},
      {"chain id 50", [](Block& b) { b.Header->ChainID = std::string(50, 'c'); }, ""},
      {"chain id 51", [](Block& b) { b.Header->ChainID = std::string(51, 'c'); },
       "chainID is too long. Max is 50, got 51"},
      {"height",
       [](Block& b) {
         // Both numbers are negative, and the height must be the one reported.
         b.Header->Height = -1;
         b.Header->RoundReceived = -1;
       },
       "negative Header.Height"},
      {"round", [](Block& b) { b.Header->RoundReceived = -1; }, "negative Header.RoundReceived"},
      {"txs size",
       [](Block& b) {
         // The receipts hash is wrong as well, which shows that the transactions hash is checked
         // before it.
         b.Header->TxsHash = Fill(1, 31);
         b.Header->ReceiptsHash = Fill(1, 31);
       },
       "wrong Header.TxsHash: " + size31},
      {"txs empty with txs", [](Block& b) { b.Header->TxsHash = {}; },
       "wrong Header.TxsHash. Expected , got 6FF622A42A37E17481EDED619AD66D52407DCF18EB0FFF098CD79F50D0D7FBD8"},
      {"receipts size", [](Block& b) { b.Header->ReceiptsHash = Fill(1, 31); }, "wrong Header.ReceiptsHash: " + size31},
      {"receipts empty", [](Block& b) { b.Header->ReceiptsHash = {}; },
       "wrong Header.ReceiptsHash. Expected , got B7C42ECFFE65B6274AADE021007D9C0650AFACE139FC3DECA66199A645F1FD1E"},
      {"receipts changed", [](Block& b) { b.Receipts[0]->TxCnt = 9; },
       "wrong Header.ReceiptsHash. Expected B7C42ECFFE65B6274AADE021007D9C0650AFACE139FC3DECA66199A645F1FD1E, got "},
      {"validators",
       [](Block& b) {
         // FrameHash is also too short, but ValidatorsHash comes first in the list of length
         // checks.
         b.Header->ValidatorsHash = Fill(1, 31);
         b.Header->FrameHash = Fill(1, 1);
       },
       "wrong Header.ValidatorsHash: " + size31},
      {"next", [](Block& b) { b.Header->NextValidatorsHash = Fill(1, 31); },
       "wrong Header.NextValidatorsHash: " + size31},
      {"consensus", [](Block& b) { b.Header->ConsensusHash = Fill(1, 31); }, "wrong Header.ConsensusHash: " + size31},
      {"results", [](Block& b) { b.Header->LastResultsHash = Fill(1, 31); }, "wrong Header.LastResultsHash: " + size31},
      {"frame", [](Block& b) { b.Header->FrameHash = Fill(1, 33); },
       "wrong Header.FrameHash: expected size to be 32 bytes, got 33 bytes"},
      {"app hash any length", [](Block& b) { b.Header->AppHash = Fill(1, 7); }, ""},
  };
  for (const auto& c : cases) {
    // A fresh block for each case keeps one change from leaking into the next, including the
    // change made through a receipt pointer.
    auto b = GoldenBlock();
    c.mutate(*b);
    const auto err = b->ValidateBasic();
    if (c.want.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Text();
    } else if (std::string(c.name) == "receipts changed") {
      // The wanted text ends before the hash computed from the changed receipt, so only the
      // beginning is compared.
      EXPECT_EQ(err.Text().substr(0, c.want.size()), c.want) << c.name;
    } else {
      EXPECT_EQ(err.Text(), c.want) << c.name;
    }
  }
  EXPECT_EQ(ValidateBlock(nullptr).Text(), "nil block");
}

TEST(BlockTest, SignSetSignatureAndVerify) {
  auto b = GoldenBlock();
  // Drops the made-up signature so that the count below covers only those added through
  // SetSignature.
  b->Signatures.clear();
  auto key = KeyFromSeed(1);
  auto sig = b->Sign(*key);
  ASSERT_FALSE(sig.err);
  EXPECT_EQ(sig.value.Height, 1);
  EXPECT_EQ(sig.value.Signature.Validator.Bytes(), key->PubKey()->Bytes());
  EXPECT_TRUE(b->Verify(*key->PubKey(), sig.value.Signature.Sig.Bytes()));
  // The same signature under another key must be refused, otherwise the check above would prove
  // little.
  EXPECT_FALSE(b->Verify(*KeyFromSeed(2)->PubKey(), sig.value.Signature.Sig.Bytes()));
  EXPECT_EQ(sig.value.Key(), "1-" + HexBytes(key->PubKey()->Bytes()).String());

  b->SetSignature(sig.value);
  BlockSignature other = sig.value;
  // Same signer, other signature bytes: the second call must leave the first signature in place.
  other.Signature.Sig = Fill(9, 64);
  b->SetSignature(other);
  ASSERT_EQ(b->Signatures.size(), 1u);
  EXPECT_EQ(b->Signatures[0].Sig, sig.value.Signature.Sig);

  auto pub = sig.value.Pubkey();
  ASSERT_FALSE(pub.err);
  EXPECT_TRUE(pub.value->Equals(*key->PubKey()));
  // Key bytes from a peer that do not decode are an error, never a crash.
  Signature junk{HexBytes({0x01, 0x02, 0x03}), {}};
  EXPECT_TRUE(junk.Pubkey().err);
}

TEST(BlockIDTest, Checks) {
  BlockID empty;
  EXPECT_TRUE(empty.IsZero());
  EXPECT_FALSE(empty.IsComplete());
  EXPECT_FALSE(empty.ValidateBasic());
  // value_or lets the test accept an absent hash as well as an empty one.
  EXPECT_TRUE(BlockIDToProto(nullptr).Hash.value_or(std::vector<uint8_t>{}).empty());
  // Twenty bytes are neither empty nor complete, so this identifier must be refused.
  BlockID twenty{Fill(1, 20)};
  EXPECT_EQ(twenty.ValidateBasic().Text(), "wrong Hash");
  BlockID full{Fill(0xAB)};
  EXPECT_TRUE(full.IsComplete());
  EXPECT_TRUE(full.Equals(BlockID{Fill(0xAB)}));
  EXPECT_EQ(full.String(), Fill(0xAB).String());
  // The key is the 32 raw bytes, not the 64 characters of the hexadecimal text.
  EXPECT_EQ(full.Key(), std::string(32, '\xAB'));
  EXPECT_EQ(*full.ToProto().Hash, Fill(0xAB).Bytes());
}

TEST(BlockMetaTest, MarshalToAndValidate) {
  auto b = GoldenBlock();
  BlockMeta meta = NewBlockMeta(*b);
  EXPECT_EQ(meta.NumTxs, 2);
  EXPECT_EQ(meta.BlockSize, 196);
  // Compares pointers: the metadata shares the block's header.
  EXPECT_EQ(meta.Header, b->Header);
  EXPECT_FALSE(meta.ValidateBasic());

  auto bz = meta.Marshal();
  ASSERT_FALSE(bz.err);
  EXPECT_EQ(meta.Size(), static_cast<int64_t>(bz.value.size()));
  // A buffer shorter than the encoding: MarshalTo must fill its ten bytes with the beginning and
  // report 10.
  std::vector<uint8_t> small(10);
  auto n = meta.MarshalTo(small);
  EXPECT_EQ(n.value, 10);
  EXPECT_EQ(std::vector<uint8_t>(bz.value.begin(), bz.value.begin() + 10), small);
  BlockMeta back;
  ASSERT_FALSE(back.Unmarshal(bz.value));
  EXPECT_EQ(back.BlockID.Hash, meta.BlockID.Hash);
  EXPECT_FALSE(back.ValidateBasic());
  EXPECT_TRUE(back.Unmarshal(std::vector<uint8_t>{0xFF, 0xFF}));

  // Three bytes stop at the length check; the 32 wrong bytes set next get as far as the comparison
  // with the header's hash.
  meta.BlockID.Hash = Fill(1, 3);
  EXPECT_EQ(meta.ValidateBasic().Text(), "wrong Hash");
  meta.BlockID.Hash = Fill(1);
  EXPECT_EQ(meta.ValidateBasic().Text(),
            "expected BlockHash and Header#Hash to be the same, got " + Fill(1).String() + " != " + b->Hash().String());
}

TEST(CommitTest, GoldenBytesAndChecks) {
  Commit c{5, 2, FirstHeader().Hash()};
  EXPECT_EQ(Hex(CdcEncode(c)), "080510021A206918E9145548DC64283ED325082E552F9429D8617E545433952898F24925577A");
  SignedHeader sh{std::make_shared<Header>(FirstHeader()), std::make_shared<Commit>(c)};
  // The header takes 5D, or 93 bytes, and the commit 26, or 38 bytes: 2 for the height, 2 for the
  // round and 34 for the hash with its tag and length.
  EXPECT_EQ(Hex(CdcEncode(sh)),
            "0A5D120A746573742D636861696E180132060880A0F8FA053A20010101010101010101010101010101010101010101010101010101"
            "01010101016A01AA7220E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B8551226080510021A20691"
            "8E9145548DC64283ED325082E552F9429D8617E545433952898F24925577A");
  EXPECT_EQ(sh.Hash(), FirstHeader().Hash());
  SignedHeader back;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(CdcEncode(sh), &back));
  EXPECT_EQ(back.Hash(), sh.Hash());

  EXPECT_FALSE((Commit{0, 0, Fill(1)}).ValidateBasic());
  // This commit breaks all three rules, and the next two lines mend one at a time, so the texts
  // show the order of the checks.
  EXPECT_EQ((Commit{-1, -1, {}}).ValidateBasic().Text(), "negative Height");
  EXPECT_EQ((Commit{0, -1, {}}).ValidateBasic().Text(), "negative Round");
  EXPECT_EQ((Commit{0, 0, {}}).ValidateBasic().Text(), "commit cannot be for nil block hash");
}

TEST(SignedHeaderTest, ValidateBasicTextsInOrder) {
  const Header h = FirstHeader();
  const HexBytes hh = h.Hash();
  // Wraps the same valid header around a varying commit, so that the commit or the chain name
  // passed in decides the outcome.
  auto make = [&](Commit c) { return SignedHeader{std::make_shared<Header>(h), std::make_shared<Commit>(c)}; };
  EXPECT_FALSE(make({1, 0, hh}).ValidateBasic("test-chain"));
  // The chain name would not match either, but a missing part must be reported before the chain is
  // compared.
  EXPECT_EQ((SignedHeader{}).ValidateBasic("x").Text(), "signedHeader missing header");
  EXPECT_EQ((SignedHeader{std::make_shared<Header>(h), nullptr}).ValidateBasic("x").Text(),
            "signedHeader missing commit (precommit votes)");
  // The chain is checked before the height.
  EXPECT_EQ(
      make({2, 0, hh}).ValidateBasic("other").Text(), "signedHeader belongs to another chain 'test-chain' not 'other'");
  EXPECT_EQ(
      make({2, 0, hh}).ValidateBasic("test-chain").Text(), "signedHeader header and commit height mismatch: 1 vs 2");
  EXPECT_EQ(make({1, 0, Fill(9)}).ValidateBasic("test-chain").Text(),
            "signedHeader commit signs block " + Fill(9).String() + ", header is block " + hh.String());
  // Chain, height and hash all agree here, so the check gets to the commit itself, whose error
  // comes back behind the prefix.
  EXPECT_EQ(make({1, -1, hh}).ValidateBasic("test-chain").Text(),
            "commit.ValidateBasic failed during SignedHeader.ValidateBasic: negative Round");
}

TEST(TextFormTest, AbsentAndPresent) {
  EXPECT_EQ(BlockStringIndented(nullptr, ""), "nil-Block");
  EXPECT_EQ(BlockStringShort(nullptr), "nil-Block");
  EXPECT_EQ(HeaderStringIndented(nullptr, ""), "nil-Header");
  EXPECT_EQ(CommitStringIndented(nullptr, ""), "nil-Commit");
  const Header h = FirstHeader();
  const std::string s = h.String();
  EXPECT_EQ(s.substr(0, 40), "Header{\n  Version:        {0 0}\n  ChainI");
  EXPECT_NE(s.find("\n  TimeStamp       2020-09-13 12:26:40 +0000 UTC\n"), std::string::npos) << s;
  // The transactions hash is empty, so the line break follows the tab directly.
  EXPECT_NE(s.find("\n  TxsHash:       \t\n"), std::string::npos);
  // The last 66 characters are "}#" and the 64 digits of the hash.
  EXPECT_EQ(s.substr(s.size() - 66), "}#" + h.Hash().String());
  auto b = GoldenBlock();
  EXPECT_EQ(b->StringShort(), "Block#" + b->Hash().String());
  // The header's first line carries the caller's indent and two more spaces; the 19 characters are
  // 7 for the first line and 12 for the second.
  EXPECT_EQ(b->StringIndented("> ").substr(0, 19), "Block{\n>   Header{\n");
  Commit c{5, 2, Fill(1, 2)};
  EXPECT_EQ(c.String(), "Commit{\n  Height:     5\n  Round:      2\n  BlockHash:  0101\n}");
}

TEST(ReceiptTest, SortByValidatorHexText) {
  // The event counts 1, 2 and 3 only mark the receipts. Sorted by text the validators stand as 0A,
  // 0A01, B0, so the counts read 3, 2, 1.
  Receipts rs{std::make_shared<Receipt>(Receipt{HexBytes({0xB0}), 1, 0}),
              std::make_shared<Receipt>(Receipt{HexBytes({0x0A, 0x01}), 2, 0}),
              std::make_shared<Receipt>(Receipt{HexBytes({0x0A}), 3, 0})};
  ReceiptsSortByValidator(rs);
  EXPECT_EQ(rs[0]->EventCnt, 3);
  EXPECT_EQ(rs[1]->EventCnt, 2);
  EXPECT_EQ(rs[2]->EventCnt, 1);
}

}  // namespace
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::types {
namespace {

// Blocks, headers and sets arrive from peers and node answers: every
// truncation and every flipped byte of a valid encoding is an error or a
// value, never a crash.
TEST(OutsideInputTest, MangledBinaryAndJSONNeverCrash) {
  // The loops over this encoding hold no expectations: the results are thrown away, and the test
  // passes if the calls return.
  const auto good = CdcEncode(*GoldenBlock());
  // Cuts run from 0 bytes to one short of the full length. A block that was only partly filled is
  // validated too.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    Block b;
    (void)Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(good.data(), cut), &b);
    (void)b.ValidateBasic();
  }
  for (size_t i = 0; i < good.size(); ++i) {
    auto bad = good;
    // Inverts all eight bits of one byte, which can hit a tag, a length or plain content.
    bad[i] ^= 0xFF;
    Block b;
    // Damage inside plain content may still decode, so the methods that read the decoded fields
    // are called as well.
    if (!Cdc().UnmarshalBinaryBare(bad, &b)) {
      (void)b.ValidateBasic();
      (void)b.Hash();
      for (const auto& s : b.Signatures) (void)s.Pubkey();
    }
  }
  // Wrong in different ways: a null entry, an address that is not hexadecimal, a key of three
  // bytes, a missing key, an unclosed bracket and 500 nested lists.
  const std::vector<std::string> texts = {
      "{\"validators\":[null],\"proposer\":null}",
      "{\"validators\":[{\"address\":\"zz\"}]}",
      "{\"validators\":[{\"pub_key\":{\"type\":\"zyx/PubKeyEd25519\",\"value\":\"AAAA\"}}]}",
      "{\"validators\":[{\"voting_power\":5}]}",
      "[",
      std::string(500, '[') + std::string(500, ']'),
  };
  for (const auto& t : texts) {
    ValidatorSet set;
    if (!amino::json::UnmarshalJSON(Cdc(), t, &set)) {
      // A set read from an answer is rebuilt through the checked constructor.
      auto rebuilt = NewValidatorSetChecked(set.Validators);
      if (!rebuilt.err) (void)rebuilt.value->Hash();
    }
    (void)GenesisDocFromJSON(t);
  }
  // A time the binary form cannot hold leaves the header without a hash.
  Header h;
  // The year 0 is accepted when read from JSON, so the failure shows only when the hash is asked
  // for.
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), "{\"timestamp\":\"0000-06-01T00:00:00Z\"}", &h));
  EXPECT_TRUE(h.Hash().empty());
  // The commit's height 0 matches the header's default, so validation gets as far as the hashes,
  // where an empty one meets 32 bytes and is refused.
  SignedHeader sh{std::make_shared<Header>(h), std::make_shared<Commit>(Commit{0, 0, Fill(1)})};
  EXPECT_TRUE(sh.ValidateBasic("").Text().find("signedHeader commit signs block") == 0);
}

}  // namespace
}  // namespace zyx::vestragraph::types
