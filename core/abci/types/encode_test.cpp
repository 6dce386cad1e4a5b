// Encoded size and bytes of the ABCI records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/abci/types/test_util.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

using testutil::Bs;
using testutil::Hex;
using testutil::ToHex;

// Records wrapped in an envelope through the generic entry points, so one
// table holds envelopes and bare records alike.
template <class T>
std::string EncodeHex(const T& v) {
  // Each vector also checks that Size() predicts the exact number of bytes Marshal() produces, so
  // a change to one without the other fails here even where the hex still matches.
  auto r = v.Marshal();
  // A non-fatal check is needed because the function returns a string, and gtest's ASSERT macros
  // compile only in functions returning void.
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(static_cast<int64_t>(r.value.size()), v.Size());
  return ToHex(r.value);
}

// Pins exact wire bytes. A case that changes here means peers would read or hash different bytes,
// so an expected string should move only with a deliberate format change.
TEST(EncodeTest, Vectors) {
  struct Case {
    std::string name;
    // A plain function pointer, so the lambdas in the table cannot capture anything. Encoding runs
    // in the loop at the end rather than while the table is being built.
    std::string (*enc)();
    std::string want;
  };
  // The 19 bytes of a default header: an empty version (0A 00), an 11-byte time (22 0B ...) and a
  // last_block_id holding one empty nested record (2A 02 12 00). The time is not empty because a
  // default time is the start of year 1, -62135596800 seconds, and a negative varint takes ten
  // bytes.
  const auto zero_header_hex = std::string("0A 00 22 0B 08 80 92 B8 C3 98 FE FF FF FF 01 2A 02 12 00");
  // The tag is field number * 8 + wire type, itself a varint: deliver_tx is 19 * 8 + 2 = 154,
  // hence the two bytes 9A 01. Zero scalars and empty strings are left out, while a plain nested
  // record is written even when empty (BlockID gives 12 00). Optional records and oneof wrappers
  // with no record write nothing, so Request{Request_Echo{}} encodes like Request{}, whereas a
  // present empty flush gives 1A 00. 1.5s splits into 1 second and 500000000 nanos.
  const std::vector<Case> cases = {
      {"empty Header", [] { return EncodeHex(Header{}); }, zero_header_hex},
      {"Request deliver_tx 01 02", [] { return EncodeHex(Request{Request_DeliverTx{RequestDeliverTx{Bs({1, 2})}}}); },
       "9A 01 04 0A 02 01 02"},
      {"Request deliver_tx 01", [] { return EncodeHex(Request{Request_DeliverTx{RequestDeliverTx{Bs({1})}}}); },
       "9A 01 03 0A 01 01"},
      {"Request deliver_tx empty", [] { return EncodeHex(Request{Request_DeliverTx{RequestDeliverTx{}}}); },
       "9A 01 00"},
      {"Response deliver_tx 01", [] { return EncodeHex(Response{Response_DeliverTx{ResponseDeliverTx{.Code = 1}}}); },
       "52 02 08 01"},
      {"EvidenceParams 1.5s", [] { return EncodeHex(EvidenceParams{.MaxAgeDuration = time::Duration(1500000000)}); },
       "12 08 08 01 10 80 CA B5 EE 01"},
      {"EvidenceParams zero", [] { return EncodeHex(EvidenceParams{}); }, "12 00"},
      {"Request flush", [] { return EncodeHex(Request{Request_Flush{RequestFlush{}}}); }, "1A 00"},
      {"Request echo abc", [] { return EncodeHex(Request{Request_Echo{RequestEcho{"abc"}}}); }, "12 05 0A 03 61 62 63"},
      {"Request without variant", [] { return EncodeHex(Request{}); }, ""},
      {"Request variant with absent record", [] { return EncodeHex(Request{Request_Echo{}}); }, ""},
      {"Response exception x", [] { return EncodeHex(Response{Response_Exception{ResponseException{"x"}}}); },
       "0A 03 0A 01 78"},
      {"RequestQuery prove", [] { return EncodeHex(RequestQuery{.Prove = true}); }, "20 01"},
      {"RequestQuery height -1", [] { return EncodeHex(RequestQuery{.Height = -1}); },
       "18 FF FF FF FF FF FF FF FF FF 01"},
      {"LastCommitInfo round -1", [] { return EncodeHex(LastCommitInfo{.Round = -1}); },
       "08 FF FF FF FF FF FF FF FF FF 01"},
      {"VoteInfo signed", [] { return EncodeHex(VoteInfo{.SignedLastBlock = true}); }, "0A 00 10 01"},
      {"BlockID empty", [] { return EncodeHex(BlockID{}); }, "12 00"},
      {"RequestBeginBlock empty", [] { return EncodeHex(RequestBeginBlock{}); }, "12 13 " + zero_header_hex + " 1A 00"},
      {"RequestInitChain at 1970", [] { return EncodeHex(RequestInitChain{.Time = time::FromUnix(0)}); }, "0A 00"},
      {"ValidatorParams empty and ed25519", [] { return EncodeHex(ValidatorParams{{"", "ed25519"}}); },
       "0A 00 0A 07 65 64 32 35 35 31 39"},
      {"RequestBeginBlock transactions",
       [] {
         RequestBeginBlock b;
         // The first transaction has no bytes but must still appear as 32 00. Dropping it as a
         // zero value would change the list's length and shift the later entries.
         b.Transactions = {{}, {0x61, 0x62}};
         auto all = EncodeHex(b);
         // Only the tail is compared, since the header and commit info come first. Six bytes print
         // as 17 characters, which is what the substring keeps.
         return all.substr(all.size() - std::string("32 00 32 02 61 62").size());
       },
       "32 00 32 02 61 62"},
      {"ConsensusParams all absent", [] { return EncodeHex(ConsensusParams{}); }, ""},
      {"ConsensusParams empty block", [] { return EncodeHex(ConsensusParams{.Block = BlockParams{}}); }, "0A 00"},
      {"RequestCheckTx type 5", [] { return EncodeHex(RequestCheckTx{.Type = static_cast<CheckTxType>(5)}); }, "10 05"},
      {"RequestCheckTx type -1", [] { return EncodeHex(RequestCheckTx{.Type = static_cast<CheckTxType>(-1)}); },
       "10 FF FF FF FF FF FF FF FF FF 01"},
      {"ResponseCheckTx code max", [] { return EncodeHex(ResponseCheckTx{.Code = 4294967295u}); }, "08 FF FF FF FF 0F"},
      {"Validator with power", [] { return EncodeHex(Validator{Bs({0xAA}), 2}); }, "0A 01 AA 18 02"},
      {"ResponseCommit data", [] { return EncodeHex(ResponseCommit{Bs({7})}); }, "12 01 07"},
      {"ResponseSetOption", [] { return EncodeHex(ResponseSetOption{1, "l", "i"}); }, "08 01 1A 01 6C 22 01 69"},
      {"ResponseQuery proof of two empty ops",
       [] {
         ResponseQuery q;
         // Two default ops inside a present proof: each is written as 0A 00, giving a 4-byte body
         // under tag 42.
         q.Proof = crypto::merkle::Proof{{{}, {}}};
         return EncodeHex(q);
       },
       "42 04 0A 00 0A 00"},
      {"Event attribute", [] { return EncodeHex(Event{"t", {kv::Pair{Bs({'k'}), Bs({'v'})}}}); },
       "0A 01 74 12 06 0A 01 6B 12 01 76"},
      {"Receipt", [] { return EncodeHex(Receipt{.EventCnt = 1, .TxCnt = 2}); }, "0A 00 10 01 18 02"},
      {"Header time with nanos",
       [] {
         Header h;
         h.Time = time::FromUnix(1, 5);
         auto all = EncodeHex(h);
         // Skips the six characters of "0A 00 ", the empty version that precedes the time, then
         // keeps the time field: second 1 and nano 5 in a 4-byte body.
         return all.substr(std::string("0A 00 ").size(), std::string("22 04 08 01 10 05").size());
       },
       "22 04 08 01 10 05"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.enc(), c.want) << c.name;
}

// Checks Size() without encoding, so it can also cover null pointers, and times that Marshal()
// refuses.
TEST(EncodeTest, Sizes) {
  struct Case {
    std::string name;
    int64_t got;
    int64_t want;
  };
  // 200 bytes is past 127, so the length prefix needs two bytes: 1 tag + 2 length + 200 = 203. In
  // the envelope the tag also takes two bytes: 2 + 2 + 203 = 207.
  std::vector<uint8_t> tx200(200, 0x5A);
  // Most expected sizes are sums of tag, length and payload. The end block height steps from 1 + 1
  // = 2 at 127 to 1 + 2 = 3 at 128, and to 1 + 10 = 11 at -1. A default RequestBeginBlock is 2 +
  // 19 for its header plus 2 for empty commit info, 23. 48h is 172800 seconds, a 3-byte varint: 2
  // + 1 + 3 = 6. For -1.5s both seconds and nanos are negative, so 2 + 11 + 11 = 24. Empty
  // consensus params add 2 bytes to RequestInitChain where absent ones add none.
  const std::vector<Case> cases = {
      {"absent record", protowire::Size(static_cast<const RequestEcho*>(nullptr)), 0},
      {"absent wrapper record", Request_Echo{}.Size(), 0},
      {"Request with absent variant record", Request{Request_Echo{}}.Size(), 0},
      {"RequestFlush", RequestFlush{}.Size(), 0},
      {"RequestCommit", RequestCommit{}.Size(), 0},
      {"Request flush", Request{Request_Flush{RequestFlush{}}}.Size(), 2},
      {"Request empty deliver_tx", Request{Request_DeliverTx{RequestDeliverTx{}}}.Size(), 3},
      {"RequestDeliverTx 200", RequestDeliverTx{tx200}.Size(), 203},
      {"Request deliver_tx 200", Request{Request_DeliverTx{RequestDeliverTx{tx200}}}.Size(), 207},
      {"RequestEcho abc", RequestEcho{"abc"}.Size(), 5},
      {"Request echo abc", Request{Request_Echo{RequestEcho{"abc"}}}.Size(), 7},
      {"RequestEndBlock 127", RequestEndBlock{127}.Size(), 2},
      {"RequestEndBlock 128", RequestEndBlock{128}.Size(), 3},
      {"RequestEndBlock -1", RequestEndBlock{-1}.Size(), 11},
      {"LastCommitInfo round -1", LastCommitInfo{.Round = -1}.Size(), 11},
      {"ResponseCheckTx code 1", ResponseCheckTx{.Code = 1}.Size(), 2},
      {"ResponseCheckTx code max", ResponseCheckTx{.Code = 4294967295u}.Size(), 6},
      {"Header", Header{}.Size(), 19},
      {"RequestBeginBlock", RequestBeginBlock{}.Size(), 23},
      {"Request begin_block", Request{Request_BeginBlock{RequestBeginBlock{}}}.Size(), 25},
      {"Header at 1970", Header{.Time = time::FromUnix(0)}.Size(), 8},
      {"Header in year 10000", Header{.Time = time::FromCivil(10000, 1, 1)}.Size(), 8},
      {"Evidence", Evidence{}.Size(), 15},
      {"ValidatorUpdate", ValidatorUpdate{}.Size(), 2},
      {"VoteInfo", VoteInfo{}.Size(), 2},
      {"Receipt", Receipt{}.Size(), 2},
      {"EvidenceParams", EvidenceParams{}.Size(), 2},
      {"EvidenceParams 48h", EvidenceParams{.MaxAgeDuration = 48 * time::kHour}.Size(), 6},
      {"EvidenceParams -1.5s", EvidenceParams{.MaxAgeDuration = time::Duration(-1500000000)}.Size(), 24},
      {"ValidatorParams one empty", ValidatorParams{{""}}.Size(), 2},
      {"ValidatorParams ed25519", ValidatorParams{{"ed25519"}}.Size(), 9},
      {"ValidatorParams none", ValidatorParams{}.Size(), 0},
      {"RequestInitChain empty params", RequestInitChain{.ConsensusParams = ConsensusParams{}}.Size(), 15},
      {"RequestInitChain no params", RequestInitChain{}.Size(), 13},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(EncodeTest, UnknownBytesAddTheirLength) {
  // Whole fields of numbers the schema does not assign, appended at the end.
  auto known = Header{.ChainID = "c"}.Marshal().value;
  // F8 01 is 248, field 31 as a varint, with value 5. 82 02 is 258, field 32 as length-delimited,
  // holding the two bytes AB CD. Both wire types have to be kept, each including its tag.
  const auto extra = Hex("F8 01 05 82 02 02 AB CD");
  known.insert(known.end(), extra.begin(), extra.end());
  Header h;
  // Fatal, because the size and byte checks below mean nothing if decoding stopped early.
  ASSERT_FALSE(h.Unmarshal(known));
  EXPECT_EQ(h.Size(), static_cast<int64_t>(known.size()));
  // Exact equality holds because unknown fields are written back after the known ones, which is
  // where they were appended.
  EXPECT_EQ(h.Marshal().value, known);
}

// A time in the year 10000 fails every enclosing encoding; Size still counts
// its field as 2 bytes.
TEST(EncodeTest, TimeOutOfRangeFailsThroughEveryEncloser) {
  const protowire::Time late = time::FromCivil(10000, 1, 1);
  Header h;
  h.Time = late;
  Evidence ev;
  ev.Time = late;
  RequestBeginBlock bb;
  bb.Header = h;
  RequestBeginBlock bb_list;
  // The first entry is encodable and the second is not, so the error has to come out of the list
  // whichever element raises it.
  bb_list.ByzantineValidators = {Evidence{}, ev};
  struct Case {
    std::string name;
    errors::Result<std::vector<uint8_t>> r;
  };
  // The order matters: entries 0 and 7 are looked up by index below for their error texts.
  const std::vector<Case> cases = {
      {"Header", h.Marshal()},
      {"Evidence", ev.Marshal()},
      {"RequestInitChain", RequestInitChain{.Time = late}.Marshal()},
      {"RequestBeginBlock header", bb.Marshal()},
      {"RequestBeginBlock evidence list", bb_list.Marshal()},
      {"Request variant", Request{Request_BeginBlock{bb_list}}.Marshal()},
      {"Request init_chain", Request{Request_InitChain{RequestInitChain{.Time = late}}}.Marshal()},
      {"year 0", Header{.Time = time::FromCivil(0, 12, 31, 23, 59, 59)}.Marshal()},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(c.r.err) << c.name;
    // A failed Marshal() hands back no partial bytes along with its error.
    EXPECT_TRUE(c.r.value.empty()) << c.name;
  }
  EXPECT_EQ(
      cases[0].r.err.Text(), "timestamp: google.protobuf.Timestamp{Seconds:253402300800, Nanos:0} after 10000-01-01");
  // One second before the earliest accepted instant, -62135596800, so this pins the lower bound
  // exactly; the entry at index 0 does the same for the upper bound.
  EXPECT_EQ(
      cases[7].r.err.Text(), "timestamp: google.protobuf.Timestamp{Seconds:-62135596801, Nanos:0} before 0001-01-01");
  EXPECT_EQ(h.Size(), 8);  // version 2, time 2, last_block_id 4
  // The buffer is exactly as large as Size() asks for, so the failure below comes from the time
  // and not from lack of room.
  std::vector<uint8_t> buf(static_cast<size_t>(h.Size()));
  const auto n = h.MarshalToSizedBuffer(buf);
  EXPECT_TRUE(n.err);
  EXPECT_EQ(n.value, 0u);
  // The last encodable instant still encodes.
  EXPECT_FALSE(Header{.Time = time::FromUnix(253402300799, 999999999)}.Marshal().err);
}

// The two writers place their output at opposite ends of a larger buffer, and callers depend on
// which end it is.
TEST(EncodeTest, BufferContracts) {
  const RequestEcho echo{"abc"};
  std::vector<uint8_t> big(10, 0xEE);
  // MarshalTo() fills from the front and returns the count; the five bytes past the record must
  // keep their EE filler.
  const auto n = echo.MarshalTo(big);
  ASSERT_FALSE(n.err);
  EXPECT_EQ(n.value, 5u);
  EXPECT_EQ(ToHex(big), "0A 03 61 62 63 EE EE EE EE EE");
  std::vector<uint8_t> tail(8, 0xEE);
  // MarshalToSizedBuffer() aligns the record with the end of the buffer, so in 8 bytes the 5-byte
  // record starts at offset 3 and the first three stay untouched.
  const auto m = echo.MarshalToSizedBuffer(tail);
  EXPECT_EQ(m.value, 5u);
  EXPECT_EQ(ToHex(tail), "EE EE EE 0A 03 61 62 63");
  // One byte less than the record needs. A short buffer throws errors::Panic, unlike an
  // unencodable time, which comes back as an error in the result.
  std::vector<uint8_t> small(4);
  EXPECT_THROW((void)echo.MarshalTo(small), errors::Panic);
  EXPECT_THROW((void)echo.MarshalToSizedBuffer(small), errors::Panic);
}

}  // namespace
}  // namespace zyx::abci::types
