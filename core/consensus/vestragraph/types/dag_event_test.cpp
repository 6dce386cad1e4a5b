/*
 * Tests how a DAG event is hashed, signed, verified and encoded, and how its wrapper with
 * consensus data is stored, sent and sorted. The tests build events from seeded keys with the same
 * helper, then compare the methods' results with the canonical encoding, the amino codec or a
 * plain recomputation. Hashing and size results are kept on the event after first use, so the
 * order of field changes and hash calls matters throughout. The randomised tests use fixed seeds
 * and check fast encoders byte for byte against slower reference paths. The wire tests also feed
 * cut and altered bytes to the decoder.
 */
#include <climits>
#include <functional>
#include <utility>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/test_util.h"
#include "core/consensus/vestragraph/types/wapper_event.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/crypto/secp256k1/secp256k1.h"

namespace zyx::vestragraph::types {
namespace {

using testing::KeyFromSeed;

// A fixed event: every field set but the signature and Init.
Event Fixed(const crypto::PrivKey& key) {
  // Two calls with the same key give equal content, which lets the tests compare a signed event
  // with a freshly built one that has nothing kept from earlier calls.
  Event e;
  e.Index = 5;
  e.CreatorPubkey = HexBytes(key.PubKey()->Bytes());
  e.Parents = types::Parents{"AA", "BB"};
  e.Txs = types::Txs{Tx(std::vector<uint8_t>{1, 2, 3})};
  BlockSignature bs;
  bs.Signature.Validator = HexBytes(key.PubKey()->Bytes());
  bs.Signature.Sig = HexBytes{9, 9};
  bs.Height = 7;
  e.BlockSigs = {bs};
  e.TimeStamp = time::FromUnix(1600000000, 5);
  return e;
}

TEST(DagEvent, SignHashIgnoresSignatureAndInit) {
  auto key = KeyFromSeed(1);
  Event e = Fixed(*key);
  const auto before = e.SignHash();
  // Copied before signing, so its signature stays empty and its full hash must differ from that of
  // the signed event.
  const Event unsignedCopy = e;
  ASSERT_FALSE(e.Sign(*key));
  EXPECT_EQ(e.Signature.size(), 64u);
  EXPECT_EQ(e.SignHash(), before);
  EXPECT_NE(e.Hash(), unsignedCopy.Hash());

  // SignHash covers exactly fields 1 to 6; Hash covers the record as it stands.
  Event six = Fixed(*key);
  // This event has no signature and Init is false. Amino leaves out fields at their zero value, so
  // encoding the whole record yields just the six signed fields.
  EXPECT_EQ(before, crypto::merkle::Sha256(CdcEncode(six)));
  EXPECT_EQ(e.Hash(), HexBytes(crypto::merkle::Sha256(CdcEncode(e))));
  EXPECT_EQ(e.Hex(), e.Hash().String());
  // A SHA-256 digest has 32 bytes, written as two hex characters per byte.
  EXPECT_EQ(e.Hex().size(), 64u);
  EXPECT_EQ(e.Size(), static_cast<int64_t>(CdcEncode(e).size()));

  auto ok = e.Verify();
  EXPECT_TRUE(ok.value);
  EXPECT_FALSE(ok.err);
}

TEST(DagEvent, CachesStayOnceTaken) {
  auto key = KeyFromSeed(2);
  Event e = Fixed(*key);
  ASSERT_FALSE(e.Sign(*key));
  // Hash and Size are taken before Init changes. Both must go on returning the first result, so a
  // field changed after the first call no longer shows in them; set the fields before asking for
  // either.
  const HexBytes h = e.Hash();
  const int64_t size = e.Size();
  e.Init = true;
  EXPECT_EQ(e.Hash(), h);
  EXPECT_EQ(e.Size(), size);

  // A new event with the same content and signature but nothing kept yet. Init is set before its
  // first Hash, so here the mark does count and the hash differs.
  Event fresh = Fixed(*key);
  fresh.Signature = e.Signature;
  fresh.Init = true;
  EXPECT_NE(fresh.Hash(), h);
  EXPECT_EQ(fresh.SignHash(), e.SignHash());  // Init is not signed

  // Concurrent first use stores one value.
  Event shared = Fixed(*key);
  // The six threads race to be the first caller of Hex and CreatorAddr on one event. Each writes
  // only its own slot of the presized vector, so the slots need no lock.
  std::vector<std::thread> threads;
  std::vector<std::string> seen(6);
  for (size_t i = 0; i < seen.size(); ++i)
    threads.emplace_back([&, i] { seen[i] = shared.Hex() + *shared.CreatorAddr(); });
  // The joins must come before the comparison, as they are what makes the threads' writes visible
  // here.
  for (auto& t : threads) t.join();
  for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

TEST(DagEvent, Verify) {
  auto key = KeyFromSeed(3);
  Event e = Fixed(*key);
  ASSERT_FALSE(e.Sign(*key));
  // Sign has already computed the digest for the old time. Verify must work from the present
  // content, so this fails if it reuses the digest from signing.
  e.TimeStamp = time::FromUnix(1600000001, 5);  // signed over another time
  auto bad = e.Verify();
  EXPECT_FALSE(bad.value);
  EXPECT_EQ(bad.err.Text(), "Invalid Event signature");

  Event garbled = Fixed(*key);
  // Three bytes cannot be decoded as a key. The error must differ from the one for a wrong
  // signature, so callers can tell a malformed creator from a failed check.
  garbled.CreatorPubkey = HexBytes{1, 2, 3};
  auto undecodable = garbled.Verify();
  EXPECT_FALSE(undecodable.value);
  EXPECT_TRUE(undecodable.err);
  EXPECT_NE(undecodable.err.Text(), "Invalid Event signature");
}

// Verify reads an Ed25519 creator key's bytes without decoding a key
// object; its verdicts and errors must be those of the decoded key, over
// every form the creator key and the signature can take: the key's exact
// form, one byte more or less, its head altered, another key type, and
// signatures good, tampered, short, long and empty.
TEST(DagEvent, VerifyIsTheDecodedKeys) {
  // The straightforward check: decode the creator key, verify with it.
  const auto decoded = [](const Event& e) {
    // The decoder's error text is passed on as it is, so the comparison below also requires Verify
    // to report the same words for a malformed key.
    auto key = crypto::encoding::amino::PubKeyFromBytes(e.CreatorPubkey.Bytes());
    if (key.err) return std::pair<bool, std::string>(false, key.err.Text());
    if (!key.value->VerifyBytes(e.SignHash(), e.Signature.Bytes()))
      return std::pair<bool, std::string>(false, "Invalid Event signature");
    return std::pair<bool, std::string>(true, "");
  };
  auto key = KeyFromSeed(9);
  const Event good = [&] {
    Event e = Fixed(*key);
    EXPECT_FALSE(e.Sign(*key));
    return e;
  }();
  const auto pub = good.CreatorPubkey.Bytes();
  // The 37 bytes are 4 of type prefix, 1 of length (32) and 32 of key. The offsets used below rest
  // on this layout: 0 is in the prefix, 4 is the length, 5 to 36 are the key.
  ASSERT_EQ(pub.size(), 37u);
  const auto secp = crypto::secp256k1::GenPrivKey();
  // Signed with its own secp256k1 key, so it is a valid event that must pass although its creator
  // key is of another type.
  const Event other_type = [&] {
    Event e = Fixed(secp);
    EXPECT_FALSE(e.Sign(secp));
    return e;
  }();

  // The change is applied to a copy of the good event, and the wanted verdict is stated by hand. A
  // mistake shared by Verify and the decoding check would therefore still show.
  struct Case {
    const char* name;
    std::function<void(Event&)> change;
    bool want;
  };
  // The inner lambda captures the bytes by value, because it runs long after the parameter has
  // gone.
  const auto set_key = [](std::vector<uint8_t> bz) { return [bz](Event& e) { e.CreatorPubkey = HexBytes(bz); }; };
  auto longer = pub, shorter = pub, head = pub, length = pub, other_key = pub;
  longer.push_back(0);
  shorter.pop_back();
  head[0] ^= 1;
  // The length byte now claims 33 bytes while 32 follow.
  length[4] = 0x21;
  // Changes only the last key byte, leaving prefix, length and size intact, so the key still has
  // the exact form and the signature check has to reject it.
  other_key[36] ^= 0x40;
  const std::vector<Case> cases = {
      {"as signed", [](Event&) {}, true},
      {"key one byte longer", set_key(longer), false},
      {"key one byte shorter", set_key(shorter), false},
      {"key type prefix altered", set_key(head), false},
      {"key length byte altered", set_key(length), false},
      {"another Ed25519 key", set_key(other_key), false},
      {"small-order key", set_key([&] {
         // A key of byte 1 followed by 31 zeros encodes the identity point of the Ed25519 curve,
         // whose order is 1. The prefix and length bytes are kept, so the form alone does not give
         // it away.
         auto b = pub;
         std::fill(b.begin() + 5, b.end(), 0);
         b[5] = 1;
         return b;
       }()),
       false},
      {"signed content changed", [](Event& e) { e.Index += 1; }, false},
      {"signature bit flipped",
       [](Event& e) {
         // An Ed25519 signature is 32 bytes of R followed by 32 of S, so byte 10 alters R.
         auto b = e.Signature.Bytes();
         b[10] ^= 4;
         e.Signature = HexBytes(b);
       },
       false},
      {"signature S altered",
       [](Event& e) {
         // Byte 40 lies in the second half, so this case alters S and leaves R as signed.
         auto b = e.Signature.Bytes();
         b[40] ^= 1;
         e.Signature = HexBytes(b);
       },
       false},
      {"signature short",
       [](Event& e) {
         // 63 bytes, one fewer than a signature needs.
         auto b = e.Signature.Bytes();
         b.pop_back();
         e.Signature = HexBytes(b);
       },
       false},
      {"signature long",
       [](Event& e) {
         // 65 bytes, of which the first 64 are still the valid signature. Checking only those
         // would wrongly accept it.
         auto b = e.Signature.Bytes();
         b.push_back(0);
         e.Signature = HexBytes(b);
       },
       false},
      {"no signature", [](Event& e) { e.Signature = HexBytes(); }, false},
      {"secp256k1 creator", [&](Event& e) { e = other_type; }, true},
      {"secp256k1 creator, content changed",
       [&](Event& e) {
         // The whole event is replaced first, so key and signature match; raising the index
         // afterwards is the only thing that breaks it.
         e = other_type;
         e.Index += 1;
       },
       false},
  };
  // Verify is compared with the stated verdict, with the decoding check's verdict and with its
  // error text. No error counts as empty text.
  for (const auto& c : cases) {
    Event e = good;
    c.change(e);
    const auto got = e.Verify();
    const auto want = decoded(e);
    EXPECT_EQ(got.value, c.want) << c.name;
    EXPECT_EQ(got.value, want.first) << c.name;
    EXPECT_EQ(got.err ? got.err.Text() : std::string(), want.second) << c.name;
  }
}

TEST(DagEvent, CreatorAddr) {
  auto key = KeyFromSeed(4);
  Event e = Fixed(*key);
  auto addr = e.CreatorAddr();
  ASSERT_FALSE(addr.err);
  EXPECT_EQ(addr.value, key->PubKey()->Address().String());
  // The address is 20 bytes, written as 40 hex characters. Creator, in contrast, gives the hex of
  // the full encoded key.
  EXPECT_EQ(addr.value.size(), 40u);
  EXPECT_EQ(e.Creator(), HexBytes(key->PubKey()->Bytes()).String());

  // Covers an empty key, a short one, and one of the right 37 bytes whose prefix belongs to no key
  // type, so a length check alone is not enough.
  for (const HexBytes& bad : {HexBytes{}, HexBytes{1, 2, 3}, HexBytes(std::vector<uint8_t>(37, 0xff))}) {
    Event g = Fixed(*key);
    g.CreatorPubkey = bad;
    auto a = g.CreatorAddr();
    EXPECT_TRUE(a.err) << bad.String();
    // Searching backwards from position 0 can match only at the start, so this tests that the text
    // begins with the prefix.
    EXPECT_EQ(a.err.Text().rfind("undecodable creator key: ", 0), 0u) << a.err.Text();
  }
}

TEST(DagEvent, NewEventAndAccessors) {
  auto key = KeyFromSeed(5);
  // Read before the event is made and compared in whole seconds, so the check holds when both fall
  // in the same second.
  const time::Time before = time::Now();
  auto first = NewEvent({}, {}, "", "", key->PubKey()->Bytes(), 0);
  EXPECT_GE(first->TimeStamp.Unix(), before.Unix());
  EXPECT_TRUE(first->Signature.empty());
  EXPECT_FALSE(first->Init);
  // An event with index 0 counts as loaded without transactions. The one with index 5 below does
  // not until a transaction is added.
  EXPECT_TRUE(first->IsLoaded());
  EXPECT_EQ(first->SelfParent(), "");
  EXPECT_EQ(first->OtherParent(), "");

  // No parents: no field 3 at all in the binary form.
  Event bare;
  bare.Index = 1;
  // 0x08 is field 1 as a varint, followed by the value 1. The other fields are zero or empty and
  // leave no bytes.
  EXPECT_EQ(CdcEncode(bare), (std::vector<uint8_t>{0x08, 0x01}));
  bare.Parents.Other = "AB";
  // 0x1a is field 3 with a length, here 4 bytes. Inside it, 0x12 is field 2 with length 2 and then
  // the text; the empty self parent is left out.
  EXPECT_EQ(CdcEncode(bare), (std::vector<uint8_t>{0x08, 0x01, 0x1a, 0x04, 0x12, 0x02, 'A', 'B'}));

  auto later = NewEvent({}, {}, "AA", "BB", key->PubKey()->Bytes(), 5);
  EXPECT_FALSE(later->IsLoaded());
  later->Txs = types::Txs{Tx(std::vector<uint8_t>{1})};
  EXPECT_TRUE(later->IsLoaded());
  EXPECT_EQ(later->GetIndex(), 5);
}

TEST(DagEvent, MaxDataBytes) {
  auto key = KeyFromSeed(6);
  Event e = Fixed(*key);
  // The transactions are removed before measuring, so the size is that of everything else in the
  // event. The limit minus this size is the room for data: equal gives 0, 100 more gives 100, one
  // less is an error.
  e.Txs = {};
  const auto size = static_cast<int64_t>(CdcEncode(e).size());
  auto exact = MaxDataBytes(size, e);
  ASSERT_FALSE(exact.err);
  EXPECT_EQ(exact.value, 0);
  EXPECT_EQ(MaxDataBytes(size + 100, e).value, 100);
  auto tooSmall = MaxDataBytes(size - 1, e);
  EXPECT_EQ(tooSmall.err.Text(), "Negative MaxDataBytes. Event.MaxBytes=" + std::to_string(size - 1) +
                                     " is too small to accommodate header&lastCommit&evidence=" + std::to_string(size));
  // Subtracting a positive size from the smallest int64 would overflow. The result must be an
  // error and not a wrapped, large allowance.
  EXPECT_TRUE(MaxDataBytes(INT64_MIN, e).err);
}

TEST(DagEvent, JSONForm) {
  auto key = KeyFromSeed(7);
  Event e;
  e.Index = 2;
  e.CreatorPubkey = HexBytes{0xAB};
  e.Parents = types::Parents{"AA", ""};
  e.TimeStamp = time::FromUnix(0, 0);
  e.Signature = HexBytes{0x01, 0x02};
  auto text = amino::json::MarshalJSON(Cdc(), e);
  ASSERT_FALSE(text.err) << text.err.Text();
  // The 64-bit index is written as a quoted string, bytes as upper-case hex, and empty lists as []
  // and not null. The text is compared whole, so field names and their order are fixed too.
  EXPECT_EQ(text.value,
            "{\"index\":\"2\",\"creator_pubkey\":\"AB\",\"parents\":{\"self\":\"AA\",\"other\":\"\"},\"txs\":[],"
            "\"block_sigs\":[],\"timestamp\":\"1970-01-01T00:00:00Z\",\"singnatue\":\"0102\",\"init\":false}");
  Event back;
  ASSERT_FALSE(amino::json::UnmarshalJSON(Cdc(), text.value, &back));
  EXPECT_EQ(back.Hash(), e.Hash());

  EventHead head{"AD", "HH", 3, -1, true};
  // Unlike the amino JSON above, this form writes its numbers without quotes.
  EXPECT_EQ(head.String(), "{\"Addr\":\"AD\",\"Hash\":\"HH\",\"Round\":3,\"Index\":-1,\"Pending\":true}");
}

TEST(DagEvent, CoordinatesStorageOrder) {
  EXPECT_TRUE(NewCoordinatesMap().ToWapperCoordinates().items.empty());
  CoordinatesMap m;
  // Participant order and hash order are opposed on purpose: sorting by participant would put A
  // first, while sorting by hash puts 0A before FF.
  m["A-participant"] = EventCoordinates{"FF", 1};
  m["Z-participant"] = EventCoordinates{"0A", 2};
  auto list = m.ToWapperCoordinates();
  ASSERT_EQ(list.items.size(), 2u);
  EXPECT_EQ(list.items[0].Participant, "Z-participant");  // smaller hash text first
  EXPECT_EQ(list.items[1].Participant, "A-participant");

  WapperCoordinates dup{{WapperCoordinate{"P", {"01", 1}}, WapperCoordinate{"P", {"02", 2}}}};
  EXPECT_EQ(dup.ToCoordinatesMap().at("P"), (EventCoordinates{"02", 2}));  // later wins

  CoordinatesMap copy = m.Copy();
  // Writing to the copy must leave the original's index at 1, so the two maps may not share
  // entries that can be changed.
  copy["A-participant"].Index = 99;
  EXPECT_EQ(m["A-participant"].Index, 1);
}

WapperEvent Wrapped() {
  WapperEvent we;
  we.Round = -1;
  we.LamportTimestamp = 12;
  we.RoundReceived = 3;
  we.TopologicalIndex = 41;
  we.SetWireInfo(4, -1, "");
  // The hashes run against the participant names, so storage order by hash (P2, then P1) differs
  // from the order by name.
  we.LastAncestors["P1"] = {"BB", 4};
  we.LastAncestors["P2"] = {"AA", 7};
  we.FirstDescendants["P1"] = {"CC", 5};
  return we;
}

TEST(DagEvent, MarshalExceptEventRoundTrip) {
  auto key = KeyFromSeed(8);
  WapperEvent we = Wrapped();
  we.Event = std::make_shared<Event>(Fixed(*key));
  const auto bz = we.MarshalExceptEvent();

  WapperEvent back;
  // The target starts with an event and a junk address. The stored bytes carry neither, so
  // decoding has to reset both and not merely overwrite the fields it finds.
  back.Event = we.Event;
  back.OtherParentCreatorAddr = "junk";
  back.UnmarshalExceptEvent(bz);
  EXPECT_FALSE(back.Event);
  EXPECT_EQ(back.Round, -1);
  EXPECT_EQ(back.LamportTimestamp, 12);
  EXPECT_EQ(back.RoundReceived, 3);
  EXPECT_EQ(back.TopologicalIndex, 41);
  EXPECT_EQ(back.SelfParentIndex, 4);
  EXPECT_EQ(back.OtherParentIndex, -1);
  EXPECT_EQ(back.OtherParentCreatorAddr, "");
  EXPECT_EQ(back.LastAncestors, we.LastAncestors);
  EXPECT_EQ(back.FirstDescendants, we.FirstDescendants);

  // Equal content, equal bytes, whatever order the maps were filled in.
  WapperEvent other = Wrapped();
  // The same entries go in the opposite order, and the bytes must still be equal.
  other.LastAncestors.clear();
  other.LastAncestors["P2"] = {"AA", 7};
  other.LastAncestors["P1"] = {"BB", 4};
  EXPECT_EQ(other.MarshalExceptEvent(), bz);

  // Stored bytes are trusted: bytes that do not decode are a broken invariant.
  WapperEvent junk;
  // 0x0a opens field 1 with a length and 0x7f promises 127 bytes, but none follow.
  EXPECT_THROW(junk.UnmarshalExceptEvent(std::vector<uint8_t>{0x0a, 0x7f}), errors::Panic);
}

// The direct encoder of the DAG data against the codec's, on seeded random
// records: empty and long texts, equal hashes under different participants
// (the stable order), zero, negative and large numbers. 2,000 records, well
// under a second.
// SignHash against the hash of an unsigned copy, on seeded random events:
// with and without transactions, block signatures and parents, signatures
// of no bytes, of 64 and of lengths that take a two-byte length, the mark
// set or not.
TEST(DagEvent, SignHashIsThatOfTheUnsignedCopy) {
  // A failure names the seed and the event number, which is enough to repeat it with the same
  // standard library.
  for (const uint64_t seed : {1ULL, 7ULL, 20261221ULL}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto bytes = [&](size_t most) {
      std::vector<uint8_t> b(std::uniform_int_distribution<size_t>(0, most)(rng));
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      return b;
    };
    for (int k = 0; k < 300; ++k) {
      Event e;
      // About a third of the events get index 0, which is left out of the encoding.
      e.Index = static_cast<int64_t>(rng() % 3 == 0 ? 0 : rng() % 100000);
      e.CreatorPubkey = HexBytes(bytes(40));
      e.Parents = types::Parents{rng() % 2 ? HexBytes(bytes(32)).String() : "", HexBytes(bytes(32)).String()};
      for (size_t i = rng() % 4; i > 0; --i) e.Txs.items.emplace_back(bytes(300));
      for (size_t i = rng() % 3; i > 0; --i) {
        BlockSignature bs;
        bs.Signature.Validator = HexBytes(bytes(20));
        bs.Signature.Sig = HexBytes(bytes(64));
        bs.Height = static_cast<int64_t>(rng() % 1000);
        e.BlockSigs.push_back(bs);
      }
      e.TimeStamp = time::FromUnix(static_cast<int64_t>(rng() % 2000000000), static_cast<int64_t>(rng() % 1000000000));
      // 127 is the largest length that fits one varint byte and 128 the first that needs two.
      // Length 0 leaves the signature field out altogether.
      const size_t sigLengths[] = {0, 64, 127, 128, 300};
      e.Signature = HexBytes(std::vector<uint8_t>(sigLengths[rng() % std::size(sigLengths)], 0xAB));
      e.Init = rng() % 2 == 0;
      // The reference is built the slow way: copy the event, clear the signature and the mark,
      // then encode and hash the whole record. SignHash must agree for whatever signature and mark
      // the event carries.
      Event unsignedCopy = e;
      unsignedCopy.Signature = HexBytes();
      unsignedCopy.Init = false;
      ASSERT_EQ(e.SignHash(), crypto::merkle::Sha256(CdcEncode(unsignedCopy))) << "event " << k;
    }
  }
}

TEST(DagEvent, StorageBytesOfTheDAGDataAreTheCodecs) {
  std::mt19937_64 rng(20261219);
  auto text = [&](size_t most) {
    std::string s(std::uniform_int_distribution<size_t>(0, most)(rng), 'x');
    // Only six letters are used, so short texts often repeat and produce equal hashes.
    for (auto& c : s) c = static_cast<char>('A' + rng() % 6);
    return s;
  };
  // 127 and 128 stand on either side of the step from one varint byte to two; the rest cover zero,
  // which is left out, negative values and both ends of int64.
  const int64_t numbers[] = {0, 1, 127, 128, 1LL << 40, -1, INT64_MIN, INT64_MAX};
  auto number = [&] { return numbers[rng() % std::size(numbers)]; };
  auto coordinates = [&](CoordinatesMap& m) {
    // Each map gets at most nine entries, and none at times. The texts can pass 127 characters, so
    // participant names also reach two-byte lengths.
    const size_t n = rng() % 10;
    for (size_t i = 0; i < n; ++i)
      m[text(rng() % 5 == 0 ? 150 : 40)] = EventCoordinates{text(rng() % 3 ? 2 : 70), number()};
  };
  for (int k = 0; k < 2000; ++k) {
    WapperEvent w;
    w.OtherParentCreatorAddr = text(rng() % 2 ? 0 : 40);
    w.TopologicalIndex = number();
    w.SelfParentIndex = number();
    w.OtherParentIndex = number();
    coordinates(w.LastAncestors.Edit());
    coordinates(w.FirstDescendants.Edit());
    w.Round = number();
    w.LamportTimestamp = number();
    w.RoundReceived = number();
    ASSERT_EQ(w.MarshalExceptEvent(), w.CodecMarshalExceptEvent()) << "record " << k;
  }
}

// The same against the codec for records in the graph's compact forms, which
// the direct encoder reads in place: last ancestors set by number (gaps,
// numbers past the participants, a participant twice, where the first
// counts), first descendants partly in the map and partly added by number,
// hash texts shared so that hashes tie. The record answers as before once
// written: its numbers still count. 8 seeds of 300 records.
TEST(DagEvent, StorageBytesOfTheCompactFormsAreTheCodecs) {
  for (const uint64_t seed : {1ULL, 2ULL, 3ULL, 42ULL, 777ULL, 20261221ULL, 99991ULL, 5ULL}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    constexpr int kParticipants = 40;
    std::vector<std::shared_ptr<const std::string>> texts;
    for (int p = 0; p < kParticipants; ++p) {
      std::string t(40, '0');
      for (auto& c : t) c = "0123456789ABCDEF"[rng() % 16];
      texts.push_back(std::make_shared<const std::string>(p == 0 ? "" : t));  // an empty text too
    }
    // The numbering's texts, now and then one twice (where the first
    // counts).
    auto names = std::make_shared<ParticipantNames>();
    // About one time in twenty a place takes the text of a randomly drawn participant, which can
    // put the same name in the list twice.
    for (int p = 0; p < kParticipants; ++p) names->push_back(*texts[rng() % 20 == 0 ? rng() % kParticipants : p]);
    std::vector<SharedHash> hashes;
    // Only six hash texts exist, one of them empty, while a record can hold coordinates for dozens
    // of participants. Ties in the sort by hash are therefore frequent.
    for (int h = 0; h < 6; ++h) hashes.push_back(SharedHash::Of(h == 0 ? "" : std::string(64, "ABCDEF"[h])));
    auto hash = [&] { return hashes[rng() % hashes.size()]; };
    const int64_t numbers[] = {0, 1, 127, 128, 1LL << 40, -1};
    auto number = [&] { return numbers[rng() % std::size(numbers)]; };
    for (int k = 0; k < 300; ++k) {
      WapperEvent w;
      w.Round = number();
      w.TopologicalIndex = number();
      const uint64_t numbering = 1 + rng() % 3;
      if (rng() % 4 == 0) {
        for (int i = 0; i < static_cast<int>(rng() % 8); ++i) {
          w.LastAncestors[*texts[rng() % kParticipants]] = EventCoordinates{*hash(), number()};
        }
      } else {
        // The list can have up to 43 places against 40 names. Places past the names, and about a
        // quarter of the others, keep their default value and stand for no coordinates.
        std::vector<LastAncestorMap::Entry> entries(rng() % (kParticipants + 4));
        for (size_t at = 0; at < entries.size(); ++at) {
          if (at >= names->size() || rng() % 4 == 0) continue;  // a gap
          entries[at] = {hash(), number()};
        }
        w.LastAncestors.SetEntries(numbering, names, std::move(entries));
      }
      // Collects the numbers of participants already placed in the map. Number receives this list,
      // so Has can report them below and Add is called only for those not yet present.
      std::vector<int> inMap;
      for (int p = 0; p < kParticipants; ++p) {
        if (rng() % 5 == 0) {
          w.FirstDescendants[*texts[p]] = EventCoordinates{*hash(), number()};
          inMap.push_back(p);
        }
      }
      const bool added = rng() % 4 != 0;
      if (added) {
        w.FirstDescendants.Number(numbering, names, inMap);
        for (int p = 0; p < kParticipants; ++p) {
          if (!w.FirstDescendants.Has(p) && rng() % 2 == 0) w.FirstDescendants.Add(p, names, hash(), number());
        }
      }
      // Noted before encoding, because writing a record must not change the form it is held in.
      // Both maps are checked afterwards, and a second encoding must give the same bytes.
      const bool laNumbered = w.LastAncestors.NumberedBy(numbering);
      const auto direct = w.MarshalExceptEvent();
      ASSERT_EQ(w.LastAncestors.NumberedBy(numbering), laNumbered) << "record " << k;
      ASSERT_EQ(w.FirstDescendants.NumberedBy(numbering), added) << "record " << k;
      ASSERT_EQ(w.MarshalExceptEvent(), direct) << "record " << k;
      ASSERT_EQ(direct, w.CodecMarshalExceptEvent()) << "record " << k;
    }
  }
}

TEST(DagEvent, WireForm) {
  auto key = KeyFromSeed(9);
  auto ev = NewEvent({}, {}, "", "", key->PubKey()->Bytes(), 0);
  ASSERT_FALSE(ev->Sign(*key));
  auto we = NewWapperEvent(ev);
  // A new wrapper marks round, Lamport time and round received as undecided with -1, while its
  // topological index starts at 0.
  EXPECT_EQ(we->Round, -1);
  EXPECT_EQ(we->LamportTimestamp, -1);
  EXPECT_EQ(we->RoundReceived, -1);
  EXPECT_EQ(we->TopologicalIndex, 0);
  we->SetWireInfo(-1, -1, "");
  we->TopologicalIndex = 3;
  WireEvent wire = we->ToWire();
  // Comparing shared pointers compares addresses, so this holds only if the wire form refers to
  // the same event object.
  EXPECT_EQ(wire.Event, ev);  // shared, not copied
  EXPECT_EQ(wire.SelfParentIndex, -1);
  EXPECT_EQ(wire.OtherParentIndex, -1);
  EXPECT_EQ(wire.String(), ev->Hex());
  EXPECT_EQ((*we)->Hex(), ev->Hex());

  auto bz = Cdc().MarshalBinaryBare(wire);
  ASSERT_FALSE(bz.err);
  WireEvent got;
  ASSERT_FALSE(Cdc().UnmarshalBinaryBare(bz.value, &got));
  ASSERT_TRUE(got.Event);
  // The decoded event is a separate object, so an equal hash and a passing Verify show that
  // content and signature survived the trip.
  EXPECT_EQ(got.Event->Hash(), ev->Hash());
  EXPECT_TRUE(got.Event->Verify().value);
  EXPECT_EQ(got.TopologicalIndex, 3);
  EXPECT_EQ(got.SelfParentIndex, -1);

  // Peer bytes: truncations and garbage are errors, never a crash.
  for (size_t n = 0; n < bz.value.size(); ++n) {
    // The result is left unchecked because a cut may fall between two fields and still decode;
    // with n at 0 there are no bytes at all. The test is that decoding returns.
    WireEvent cut;
    std::vector<uint8_t> part(bz.value.begin(), bz.value.begin() + static_cast<std::ptrdiff_t>(n));
    (void)Cdc().UnmarshalBinaryBare(part, &cut);
  }
  // In turn: a length of 4294967295 with nothing after it; an inner event whose field 6 claims 127
  // missing bytes; a varint whose last byte says more follow; and a field tag with wire type 3.
  for (const std::vector<uint8_t>& bad :
       {std::vector<uint8_t>{0x0a, 0xff, 0xff, 0xff, 0xff, 0x0f}, std::vector<uint8_t>{0x0a, 0x02, 0x32, 0x7f},
        std::vector<uint8_t>{0x18, 0x80}, std::vector<uint8_t>{0x0b}}) {
    WireEvent w;
    EXPECT_TRUE(Cdc().UnmarshalBinaryBare(bad, &w));
  }
  // Mutated encodings decode or fail; a decoded event is checked without a crash.
  uint64_t x = 0x9e3779b97f4a7c15ULL;
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> m = bz.value;
    for (int k = 0; k < 3; ++k) {
      // A xorshift step from a fixed non-zero state, so each run makes the same changes. The state
      // picks the position, and its bits from 32 up give the new byte.
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      m[x % m.size()] = static_cast<uint8_t>(x >> 32);
    }
    WireEvent w;
    // A changed message can decode without an event, so the pointer is tested before the calls
    // below use it.
    if (Cdc().UnmarshalBinaryBare(m, &w) || !w.Event) continue;
    (void)w.Event->Verify();
    (void)w.Event->CreatorAddr();
    (void)w.Event->Hex();
  }
}

TEST(DagEvent, TopologicalOrder) {
  ByTopologicalOrder events;
  WireEventsByTopologicalOrder wires;
  for (int64_t t : {5, 1, 3}) {
    auto we = NewWapperEvent(std::make_shared<Event>());
    // Set before ToWire, which takes the index over into the wire form. Both lists thus start as
    // 5, 1, 3 and must end as 1, 3, 5.
    we->TopologicalIndex = t;
    events.push_back(we);
    wires.push_back(std::make_shared<WireEvent>(we->ToWire()));
  }
  SortByTopologicalOrder(events);
  SortByTopologicalOrder(wires);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(events[i]->TopologicalIndex, std::vector<int64_t>({1, 3, 5})[i]);
    EXPECT_EQ(wires[i]->TopologicalIndex, std::vector<int64_t>({1, 3, 5})[i]);
  }
}

}  // namespace
}  // namespace zyx::vestragraph::types
