// Accessors, text form, descriptors, hooks, clone and unknown-field removal
// of the ABCI records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/abci/types/framing.h"
#include "core/abci/types/test_util.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

using protowire::Clone;
using protowire::CompactText;
using protowire::DiscardUnknown;
using protowire::MergeFrom;
using testutil::Hex;

// Checks record helpers against literal text, bytes and counts worked out by hand. Each test
// builds its own records, so no state passes between tests and their order is free. Text comes
// from String or CompactText, while binary input is given as hex in protobuf wire form, where a
// tag is the field number times eight plus the wire type. The later tests set merging, cloning and
// decoding side by side, since these treat the same content differently.
TEST(TextForm, ByteExact) {
  struct Case {
    std::string name, got, want;
  };
  RequestCheckTx recheck;
  recheck.Type = CheckTxType::Recheck;
  RequestCheckTx odd;
  odd.Type = static_cast<CheckTxType>(7);
  RequestEcho escapes;
  // The literal has ten characters, and the length of 11 takes in its closing NUL as well. That is
  // why the expected text ends in ~\000.
  escapes.Message = std::string("a\x01\xff'\"\\\n\r\t~", 11);
  RequestDeliverTx tx;
  tx.Tx = std::vector<uint8_t>{0x01};
  EvidenceParams ev;
  // The duration counts nanoseconds: 1500000000 prints as seconds:1 nanos:500000000.
  ev.MaxAgeDuration = time::Duration(1500000000);
  RequestBeginBlock bb;
  bb.Transactions = {{}, {0x41}};
  Validator unknown;
  unknown.Power = 3;
  // 10 is field 2 as a varint, here 5. 1A is field 3 with a length, here the two bytes "hi". Field
  // 3 is also the number of power, but bytes placed in XXX_unrecognized are printed raw after the
  // known fields, by number instead of by name.
  unknown.XXX_unrecognized = Hex("10 05 1A 02 68 69");
  Response nil_variant;
  // Selects the commit variant without giving it a record, a state distinct from an envelope with
  // no variant chosen. The text must name the variant and mark it as nil.
  nil_variant.value = Response_Commit{};
  ResponseQuery q;
  q.Proof = crypto::merkle::Proof{};
  q.Proof->Ops.push_back({.Type = "iavl:v", .Key = std::vector<uint8_t>{'k'}, .Data = {}, .XXX_unrecognized = {}});

  // Each printed field ends in a space, including the last one, so the expected strings carry a
  // trailing space. Zero scalars are left out, but records held by value are printed even when
  // empty.
  const std::vector<Case> cases = {
      {"echo", RequestEcho{.Message = "hello"}.String(), "message:\"hello\" "},
      {"empty record", RequestFlush{}.String(), ""},
      {"absent record", CompactText(static_cast<const ResponseQuery*>(nullptr)), "<nil>"},
      {"enum by name", recheck.String(), "type:Recheck "},
      {"enum zero left out", RequestCheckTx{}.String(), ""},
      {"enum without a name", odd.String(), "type:7 "},
      {"escapes", escapes.String(), "message:\"a\\001\\377'\\\"\\\\\\n\\r\\t~\\000\" "},
      {"zero time", RequestInitChain{}.String(), "time:<seconds:-62135596800 > "},
      {"envelope variant", ToRequestDeliverTx(tx).String(), "deliver_tx:<tx:\"\\001\" > "},
      {"variant holding nothing", nil_variant.String(), "commit:/* nil */ "},
      {"held records always", RequestBeginBlock{}.String(),
       "header:<version:<> time:<seconds:-62135596800 > last_block_id:<parts_header:<> > > last_commit_info:<> "},
      {"list elements, empty ones too", bb.String().substr(bb.String().find("transactions")),
       "transactions:\"\" transactions:\"A\" "},
      {"duration", ev.String(), "max_age_duration:<seconds:1 nanos:500000000 > "},
      {"empty duration", EvidenceParams{}.String(), "max_age_duration:<> "},
      {"lower camel names", Receipt{}.String(), "pubKey:<> "},
      {"unknown fields last", unknown.String(), "power:3 2:5 3:\"hi\" "},
      {"nested imported records", q.String(), "proof:<ops:<type:\"iavl:v\" key:\"k\" > > "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// The text follows field order, not the order of assignment. Height is therefore still printed
// although it is set after Time. Output ends where the time cannot be written, so last_block_id,
// which an empty header would show, is missing too.
TEST(TextForm, UnwritableTimeStopsTheText) {
  Header h;
  h.ChainID = "c";
  h.Time = time::FromUnix(253402300800, 0);  // 10000-01-01: beyond the timestamp range
  h.Height = 5;
  EXPECT_EQ(h.String(), "version:<> chain_id:\"c\" height:5 ");
}

// Values outside the enum, negative ones included, print as plain decimal numbers, so an
// unexpected number stays readable.
TEST(CheckTxTypeText, NamesAndNumbers) {
  EXPECT_EQ(String(CheckTxType::New), "New");
  EXPECT_EQ(String(CheckTxType::Recheck), "Recheck");
  EXPECT_EQ(String(static_cast<CheckTxType>(2)), "2");
  EXPECT_EQ(String(static_cast<CheckTxType>(-1)), "-1");
}

// The free getters take a pointer and accept null. A record held by value comes back as a
// reference to a zero record, an optional record as a null pointer, and absent bytes as an empty
// optional. The casts pick the overload, because a bare nullptr would not say which record is
// meant.
TEST(Getters, AbsentRecordsGiveZeroValues) {
  const RequestBeginBlock* bb = nullptr;
  const Header& h = GetHeader(bb);
  EXPECT_TRUE(h.Equal(Header{}));
  EXPECT_TRUE(h.Time.Equal(time::ZeroTime()));
  EXPECT_TRUE(GetTransactions(bb).empty());
  EXPECT_FALSE(GetHash(bb).has_value());
  EXPECT_EQ(GetConsensusParams(static_cast<const RequestInitChain*>(nullptr)), nullptr);
  EXPECT_EQ(GetChainID(static_cast<const Header*>(nullptr)), "");
  EXPECT_EQ(GetHeight(static_cast<const RequestEndBlock*>(nullptr)), 0);
  EXPECT_FALSE(GetProve(static_cast<const RequestQuery*>(nullptr)));
  EXPECT_EQ(GetType(static_cast<const RequestCheckTx*>(nullptr)), CheckTxType::New);
  EXPECT_EQ(GetMaxAgeDuration(static_cast<const EvidenceParams*>(nullptr)), time::Duration(0));
  EXPECT_EQ(GetBlock(static_cast<const Version*>(nullptr)), 0u);

  RequestInitChain init;
  init.ConsensusParams = ConsensusParams{};
  init.ChainId = "zyx";
  EXPECT_EQ(GetConsensusParams(&init), &*init.ConsensusParams);  // shared, not copied
  EXPECT_EQ(init.GetChainId(), "zyx");
}

// Asking an envelope for a variant it does not hold gives null, so a caller can probe each kind in
// turn without checking the held one first.
TEST(Getters, EnvelopeVariants) {
  ResponseDeliverTx dtx;
  dtx.Code = 3;
  const Response r = ToResponseDeliverTx(dtx);
  ASSERT_NE(r.GetDeliverTx(), nullptr);
  EXPECT_EQ(r.GetDeliverTx()->Code, 3u);
  EXPECT_EQ(r.GetCheckTx(), nullptr);
  EXPECT_EQ(r.GetException(), nullptr);

  const Response empty;
  EXPECT_FALSE(empty.GetValue().has_value());
  EXPECT_EQ(empty.GetDeliverTx(), nullptr);
  EXPECT_EQ(empty.GetException(), nullptr);
  const Response* absent = nullptr;
  EXPECT_FALSE(GetValue(absent).has_value());
  EXPECT_EQ(GetEcho(absent), nullptr);
  EXPECT_EQ(GetCommit(static_cast<const Request*>(nullptr)), nullptr);
}

// Positions follow declaration, not field numbers. Request's deliver_tx has field number 19, the
// highest, yet stands at position 8, between check_tx (9) and end_block (11). Response has one
// more entry than Request because of its leading exception.
TEST(OneofWrappers, DeclarationOrder) {
  const auto req = Request::XXX_OneofWrappers();
  ASSERT_EQ(req.size(), 11u);
  EXPECT_EQ(req[7], "Request_CheckTx");
  EXPECT_EQ(req[8], "Request_DeliverTx");
  EXPECT_EQ(req[9], "Request_EndBlock");
  const auto res = Response::XXX_OneofWrappers();
  ASSERT_EQ(res.size(), 12u);
  EXPECT_EQ(res[0], "Response_Exception");
  EXPECT_EQ(res[11], "Response_Commit");
}

// A path holds the zero-based position of the message in the schema file, so moving or inserting a
// message there shifts these numbers. Enums are counted apart from messages, hence the second 0.
TEST(Descriptors, Indexes) {
  EXPECT_EQ(Receipt::Descriptor().path, std::vector<int>{40});
  EXPECT_EQ(Request::Descriptor().path, std::vector<int>{0});
  EXPECT_EQ(Response::Descriptor().path, std::vector<int>{12});
  EXPECT_EQ(ResponseCheckTx::Descriptor().path, std::vector<int>{21});
  EXPECT_EQ(ResponseDeliverTx::Descriptor().path, std::vector<int>{22});
  EXPECT_EQ(ConsensusParams::Descriptor().path, std::vector<int>{25});
  EXPECT_EQ(EnumDescriptor(CheckTxType::New).path, std::vector<int>{0});
  const auto file = RequestEcho::Descriptor().file;
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], 0x1F);  // gzip magic
  EXPECT_EQ(file[1], 0x8B);
  // Comparing addresses, not contents, shows that the records share one descriptor buffer.
  EXPECT_EQ(file.data(), FileDescriptorGzipped().data());
}

// The lookup takes the bare message name. A name with its package, an unknown name and an empty
// one all give -1.
TEST(Descriptors, MessageIndexFindsShortNamesOnly) {
  EXPECT_EQ(MessageIndex("Request"), 0);
  EXPECT_EQ(MessageIndex("Receipt"), 40);
  EXPECT_EQ(MessageIndex("zyx.core.abci.types.Receipt"), -1);
  EXPECT_EQ(MessageIndex("NoSuchMessage"), -1);
  EXPECT_EQ(MessageIndex(""), -1);
}

TEST(Reset, ClearsUnknownFields) {
  Validator v;
  // 0A 01 AA sets address to one byte and 18 07 sets power to 7. 10 05 is field 2, which Validator
  // does not have, so it is kept as unknown.
  ASSERT_FALSE(v.Unmarshal(Hex("0A 01 AA 10 05 18 07")));
  ASSERT_FALSE(v.XXX_unrecognized.empty());
  v.Reset();
  EXPECT_TRUE(v.Equal(Validator{}));
  EXPECT_TRUE(v.XXX_unrecognized.empty());
}

// Decoding through the hook adds to what the record already holds: two votes plus one decoded make
// three. ReadMessage clears its target first, so the same two votes give way to the single one in
// the frame.
TEST(Hooks, UnmarshalMergesWhileTheFramedReadResets) {
  LastCommitInfo one;
  one.Votes.emplace_back();
  one.Votes[0].SignedLastBlock = true;
  const auto bytes = one.Marshal().value;

  LastCommitInfo two;
  two.Votes.resize(2);
  ASSERT_FALSE(two.XXX_Unmarshal(bytes));
  EXPECT_EQ(two.Votes.size(), 3u);

  LastCommitInfo framed;
  framed.Votes.resize(2);
  // Zigzag maps a length n to 2n. One byte is enough here while n stays below 64, since a single
  // varint byte holds at most 127; a larger record would need a longer prefix.
  std::vector<uint8_t> frame = {static_cast<uint8_t>(bytes.size() * 2)};  // zigzag length
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  SpanReader r(frame);
  ASSERT_FALSE(ReadMessage(r, framed));
  EXPECT_EQ(framed.Votes.size(), 1u);
}

TEST(Hooks, MarshalAndSize) {
  RequestDeliverTx tx;
  tx.Tx = std::vector<uint8_t>{0x01};
  const Request req = ToRequestDeliverTx(tx);
  // Field 19 with a length gives the tag 19 * 8 + 2 = 154, which takes two varint bytes, 9A 01.
  // Then come the length 03 and the inner record 0A 01 01, six bytes in all.
  EXPECT_EQ(req.XXX_Size(), 6);
  std::vector<uint8_t> buf;
  buf.reserve(static_cast<size_t>(req.XXX_Size()));
  auto plain = req.XXX_Marshal(std::move(buf), false);
  ASSERT_FALSE(plain.err);
  EXPECT_EQ(plain.value, Hex("9A 01 03 0A 01 01"));
  // The passed buffer is kept and the encoding goes after it, so the FF stays in front.
  auto appended = req.XXX_Marshal(Hex("FF"), true);
  ASSERT_FALSE(appended.err);
  EXPECT_EQ(appended.value, Hex("FF 9A 01 03 0A 01 01"));

  Header bad;
  // This second is the first of the year 10000, one past the last that a protobuf timestamp can
  // hold, so encoding must report an error.
  bad.Time = time::FromUnix(253402300800, 0);
  auto failed = bad.XXX_Marshal({}, false);
  EXPECT_TRUE(failed.err);
}

TEST(Clone, MergeRulesUnlikeTheDecoder) {
  RequestCheckTx with_tx;
  with_tx.Tx = std::vector<uint8_t>{0x01};
  RequestCheckTx recheck;
  recheck.Type = CheckTxType::Recheck;

  // Same variant: the two records merge.
  Request merged = ToRequestCheckTx(with_tx);
  // The bytes come from the first record and the type from the second, which shows that the merge
  // works field by field inside a shared variant.
  merged.XXX_Merge(ToRequestCheckTx(recheck));
  ASSERT_NE(merged.GetCheckTx(), nullptr);
  EXPECT_EQ(*merged.GetCheckTx()->Tx, std::vector<uint8_t>{0x01});
  EXPECT_EQ(merged.GetCheckTx()->Type, CheckTxType::Recheck);

  // The decoder takes the last variant whole.
  Request decoded = ToRequestCheckTx(with_tx);
  ASSERT_FALSE(decoded.Unmarshal(ToRequestCheckTx(recheck).Marshal().value));
  EXPECT_FALSE(decoded.GetCheckTx()->Tx.has_value());
  EXPECT_EQ(decoded.GetCheckTx()->Type, CheckTxType::Recheck);

  // Another variant replaces.
  Request replaced = ToRequestCheckTx(with_tx);
  replaced.XXX_Merge(ToRequestEcho("hi"));
  EXPECT_EQ(replaced.GetCheckTx(), nullptr);
  ASSERT_NE(replaced.GetEcho(), nullptr);
  EXPECT_EQ(replaced.GetEcho()->Message, "hi");

  // Scalars: zero does not overwrite; lists append.
  ResponseDeliverTx a;
  a.Code = 5;
  a.Events.push_back({.Type = "a", .Attributes = {}, .XXX_unrecognized = {}});
  ResponseDeliverTx b;
  b.Log = "l";
  b.Events.push_back({.Type = "b", .Attributes = {}, .XXX_unrecognized = {}});
  // b.Code is zero and so leaves the 5 in place, which also means that a merge cannot reset a
  // scalar to zero.
  MergeFrom(a, b);
  EXPECT_EQ(a.Code, 5u);
  EXPECT_EQ(a.Log, "l");
  ASSERT_EQ(a.Events.size(), 2u);
  EXPECT_EQ(a.Events[1].Type, "b");
}

TEST(Clone, DeepCopies) {
  RequestBeginBlock bb;
  bb.Hash = std::vector<uint8_t>{1, 2};
  bb.Header.ChainID = "zyx";
  bb.Header.Height = 9;
  bb.Header.Time = time::FromUnix(1600000000, 5);
  bb.Header.Version.Block = 10;
  bb.LastCommitInfo.Votes.push_back(
      {.Validator = {.Address = std::vector<uint8_t>{7}, .Power = 1, .XXX_unrecognized = {}},
       .SignedLastBlock = true,
       .XXX_unrecognized = {}});
  bb.Transactions = {{0x41}, {0x42}};
  // 38 is field 7 as a varint, one past the last field of RequestBeginBlock, so these are valid
  // unknown bytes.
  bb.XXX_unrecognized = Hex("38 01");
  const RequestBeginBlock copy = Clone(bb);
  EXPECT_TRUE(copy.Equal(bb));
  // Equal contents alone would also hold for shared storage; differing addresses show that the
  // list was copied.
  EXPECT_NE(copy.Transactions.data(), bb.Transactions.data());

  ConsensusParams cp;
  cp.Block = BlockParams{.MaxBytes = 100, .MaxGas = -1, .XXX_unrecognized = {}};
  cp.Evidence = EvidenceParams{.MaxAgeNumBlocks = 5, .MaxAgeDuration = time::Duration(7), .XXX_unrecognized = {}};
  EXPECT_TRUE(Clone(cp).Equal(cp));
}

TEST(DiscardUnknown, ReachesReferencedRecords) {
  ConsensusParams cp;
  cp.Block = BlockParams{};
  // 08 01 sets max_bytes to 1. 28 09 is field 5, unknown to BlockParams.
  ASSERT_FALSE(cp.Block->Unmarshal(Hex("08 01 28 09")));
  ASSERT_FALSE(cp.Block->XXX_unrecognized.empty());
  // Field 4, one past the last field of ConsensusParams. Unknown bytes now sit both on the outer
  // record and on the one it refers to, and a single call must clear both while MaxBytes keeps its
  // value.
  cp.XXX_unrecognized = Hex("20 01");
  cp.XXX_DiscardUnknown();
  EXPECT_TRUE(cp.XXX_unrecognized.empty());
  EXPECT_TRUE(cp.Block->XXX_unrecognized.empty());
  EXPECT_EQ(cp.Block->MaxBytes, 1);
}

}  // namespace
}  // namespace zyx::abci::types
