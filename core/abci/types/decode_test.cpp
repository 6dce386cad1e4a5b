// The decoders: dispatch on field numbers, later occurrences, the error
// texts and the state a failed decode leaves behind.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/abci/types/test_util.h"
#include "core/abci/types/types.h"

namespace zyx::abci::types {
namespace {

using testutil::Bs;
using testutil::Hex;
using testutil::ToHex;

// Returns the error text, which is empty on success, so the tests compare with "". The record is
// taken by reference and not reset first: decoding works on top of what it already holds, and the
// caller can inspect what a failure left behind.
template <class T>
std::string Decode(T& rec, std::string_view hex) {
  return rec.Unmarshal(Hex(hex)).Text();
}

// Requests and responses number their variants differently, so the same bytes can be a known
// variant in one envelope and an unknown field in the other.
TEST(DecodeTest, EnvelopeDispatch) {
  // Field 19 is the request's deliver_tx; field 10 is unknown there.
  Request req;
  // The key 9A 01 is 26 + 128 = 154, that is 19 * 8 + 2: field 19 with wire type 2, followed by a
  // payload of 3 bytes.
  ASSERT_EQ(Decode(req, "9A 01 03 0A 01 01"), "");
  // This is the position among the variant's alternatives, not the field number 19.
  ASSERT_EQ(req.value.index(), 9u);
  EXPECT_TRUE(std::get<Request_DeliverTx>(req.value).DeliverTx->Tx == Bs({1}));

  Request req10;
  ASSERT_EQ(Decode(req10, "52 03 0A 01 01"), "");
  EXPECT_FALSE(req10.value.has_value());
  EXPECT_EQ(ToHex(req10.XXX_unrecognized), "52 03 0A 01 01");
  // With no variant set, the kept unknown bytes are the whole output, so an unknown request
  // survives a round trip unchanged.
  EXPECT_EQ(ToHex(req10.Marshal().value), "52 03 0A 01 01");

  Response resp;
  // Here the roles are swapped: field 10 is the deliver_tx response with Code 1, and field 19 is
  // kept as unknown.
  ASSERT_EQ(Decode(resp, "52 02 08 01 9A 01 00"), "");
  ASSERT_NE(std::get_if<Response_DeliverTx>(&resp.value), nullptr);
  EXPECT_EQ(std::get<Response_DeliverTx>(resp.value).DeliverTx->Code, 1u);
  EXPECT_EQ(ToHex(resp.XXX_unrecognized), "9A 01 00");

  // The last variant wins; a repeated variant replaces, never merges.
  Request two;
  ASSERT_EQ(Decode(two, "12 03 0A 01 61 3A 02 18 05"), "");
  ASSERT_NE(std::get_if<Request_Query>(&two.value), nullptr);
  EXPECT_EQ(std::get<Request_Query>(two.value).Query->Height, 5);
  Request echoes;
  // The first echo carries "a" and an unknown field 31 (key F8 01). Were the second merged into
  // it, those unknown bytes would still be there.
  ASSERT_EQ(Decode(echoes, "12 06 0A 01 61 F8 01 05 12 03 0A 01 62"), "");
  const auto& echo = *std::get<Request_Echo>(echoes.value).Echo;
  EXPECT_EQ(echo.Message, "b");
  EXPECT_TRUE(echo.XXX_unrecognized.empty());

  // A variant whose payload fails leaves the earlier variant in place.
  Request kept;
  // Field 3 selects the flush. The echo after it has a 2-byte payload that announces a 5-byte
  // string with nothing behind it, so it fails before it can replace the flush.
  EXPECT_EQ(Decode(kept, "1A 00 12 02 0A 05"), "unexpected EOF");
  EXPECT_NE(std::get_if<Request_Flush>(&kept.value), nullptr);
}

// Embedded records merge over repeated occurrences, unlike the envelope variants above, while
// repeated list fields append one element each.
TEST(DecodeTest, LaterOccurrencesAndPresence) {
  // Two headers merge; the second one's scalar wins.
  RequestBeginBlock bb;
  // The first header gives chain ID "a" and height 1, the second only "bb". The height stays 1
  // because the second occurrence does not start from an empty header.
  ASSERT_EQ(Decode(bb, "12 05 12 01 61 18 01   12 04 12 02 62 62"), "");
  EXPECT_EQ(bb.Header.ChainID, "bb");
  EXPECT_EQ(bb.Header.Height, 1);
  // Unknown fields inside the header stay the header's.
  RequestBeginBlock inner;
  ASSERT_EQ(Decode(inner, "12 02 78 01"), "");
  EXPECT_EQ(ToHex(inner.Header.XXX_unrecognized), "78 01");
  EXPECT_TRUE(inner.XXX_unrecognized.empty());
  // Transactions of lengths 2, 0 and 1.
  RequestBeginBlock txs;
  ASSERT_EQ(Decode(txs, "32 02 01 02 32 00 32 01 03"), "");
  ASSERT_EQ(txs.Transactions.size(), 3u);
  EXPECT_TRUE(txs.Transactions[1].empty());
  // Length-0 data is present and empty; without the field it stays absent.
  ResponseCheckTx present, absent;
  // Presence matters to callers: a field of length 0 must be told apart from a field that never
  // came.
  ASSERT_EQ(Decode(present, "12 00"), "");
  ASSERT_TRUE(present.Data.has_value());
  EXPECT_TRUE(present.Data->empty());
  ASSERT_EQ(Decode(absent, "08 01"), "");
  EXPECT_FALSE(absent.Data.has_value());
  // Two ConsensusParams blocks merge into one BlockParams.
  ConsensusParams cp;
  // The first block sets only MaxBytes and the second only MaxGas, so both values surviving shows
  // that the optional record is reused and not made anew.
  ASSERT_EQ(Decode(cp, "0A 02 08 05 0A 02 10 06"), "");
  ASSERT_TRUE(cp.Block.has_value());
  EXPECT_EQ(cp.Block->MaxBytes, 5);
  EXPECT_EQ(cp.Block->MaxGas, 6);
  EXPECT_FALSE(cp.Evidence.has_value());
}

// Varints are read as 64 bits and then narrowed to the field's type, without a range error.
TEST(DecodeTest, ScalarWidths) {
  ResponseCheckTx code;
  // The fifth byte adds 16 << 28 = 2^32 to the 1 from the first byte; the 32-bit code keeps only
  // the 1.
  ASSERT_EQ(Decode(code, "08 81 80 80 80 10"), "");  // 4294967297
  EXPECT_EQ(code.Code, 1u);
  RequestQuery prove;
  // Any non-zero varint reads as true, not just 1.
  ASSERT_EQ(Decode(prove, "20 02"), "");
  EXPECT_TRUE(prove.Prove);
  RequestCheckTx type;
  ASSERT_EQ(Decode(type, "10 07"), "");
  EXPECT_EQ(static_cast<int32_t>(type.Type), 7);
  LastCommitInfo round;
  // Nine bytes FF give 63 one bits and the final 01 gives the last, so all 64 bits are set, which
  // reads as -1.
  ASSERT_EQ(Decode(round, "08 FF FF FF FF FF FF FF FF FF 01"), "");
  EXPECT_EQ(round.Round, -1);
  // The tenth byte gives only its lowest bit.
  RequestEndBlock h;
  // The tenth byte is shifted by 63, so of 7F only bit 0 fits. The result is the sign bit alone,
  // INT64_MIN, and no overflow error.
  ASSERT_EQ(Decode(h, "08 80 80 80 80 80 80 80 80 80 7F"), "");
  EXPECT_EQ(h.Height, INT64_MIN);
  // A key beyond 32 bits of field number is truncated: 2^32 + 1 reads as 1.
  Validator v;
  // The sixth key byte, 02, is shifted by 35 and so lies wholly above the field number's low 32
  // bits. What remains is 0A: field 1, wire type 2, then length 1 and the byte AA.
  ASSERT_EQ(Decode(v, "8A 80 80 80 80 02 01 AA"), "");
  EXPECT_TRUE(v.Address == Bs({0xAA}));
  VoteInfo vi;
  ASSERT_EQ(Decode(vi, "10 02"), "");
  EXPECT_TRUE(vi.SignedLastBlock);
}

// Pins the exact error strings, so a change of wording or of the order of checks in a decoder
// shows up here.
TEST(DecodeTest, ErrorTexts) {
  struct E {
    std::string name;
    // A plain function pointer is enough because the lambdas capture nothing. Each one makes its
    // own record, which lets a single table cover many record types.
    std::string (*run)();
    std::string want;
  };
  // Static so that the captureless lambdas below can name it. All ten bytes have the continuation
  // bit set, so the key is still unfinished at the longest length a 64-bit varint may have.
  static constexpr std::string_view overflow10 = "FF FF FF FF FF FF FF FF FF FF";
  // clang-format off
  const std::vector<E> cases = {
      {"illegal tag", [] { RequestEcho r; return Decode(r, "00"); }, "proto: RequestEcho: illegal tag 0 (wire type 0)"},
      {"illegal tag Validator", [] { Validator r; return Decode(r, "00"); },
       "proto: Validator: illegal tag 0 (wire type 0)"},
      {"end group on a known field", [] { RequestEcho r; return Decode(r, "0C"); },
       "proto: RequestEcho: wiretype end group for non-group"},
      {"end group on an unknown field", [] { Event r; return Decode(r, "7C"); },
       "proto: Event: wiretype end group for non-group"},
      {"end group in a field-less record", [] { RequestFlush r; return Decode(r, "0C"); },
       "proto: RequestFlush: wiretype end group for non-group"},
      {"key overflow", [] { Request r; return Decode(r, overflow10); }, "proto: integer overflow"},
      {"key overflow at end", [] { Request r; return Decode(r, "80 80 80 80 80 80 80 80 80 80"); },
       "proto: integer overflow"},
      {"eleven-byte value", [] { RequestEndBlock r; return Decode(r, "08 80 80 80 80 80 80 80 80 80 80 01"); },
       "proto: integer overflow"},
      {"lone continuation", [] { Request r; return Decode(r, "80"); }, "unexpected EOF"},
      {"short payload", [] { RequestEcho r; return Decode(r, "0A 05 61 62 63"); }, "unexpected EOF"},
      {"negative length",
       [] { RequestEcho r; return Decode(r, "0A 80 80 80 80 80 80 80 80 80 01"); },
       "proto: negative length found during unmarshaling"},
      {"length overflows the position",
       [] { RequestEcho r; return Decode(r, "0A FF FF FF FF FF FF FF FF 7F"); },
       "proto: negative length found during unmarshaling"},
      {"wrong wire type Code", [] { ResponseQuery r; return Decode(r, "0A 00"); },
       "proto: wrong wireType = 2 for field Code"},
      {"wrong wire type MaxBytes", [] { BlockParams r; return Decode(r, "0A 00"); },
       "proto: wrong wireType = 2 for field MaxBytes"},
      {"wrong wire type variant", [] { Request r; return Decode(r, "98 01 00"); },
       "proto: wrong wireType = 0 for field DeliverTx"},
      {"wrong wire type ChainID", [] { Header r; return Decode(r, "10 00"); },
       "proto: wrong wireType = 0 for field ChainID"},
      {"wrong wire type LastBlockId", [] { Header r; return Decode(r, "2D 00 00 00 00"); },
       "proto: wrong wireType = 5 for field LastBlockId"},
      {"wrong wire type EventCnt", [] { Receipt r; return Decode(r, "12 00"); },
       "proto: wrong wireType = 2 for field EventCnt"},
      {"nested record's own text", [] { Header r; return Decode(r, "0A 02 0A 00"); },
       "proto: wrong wireType = 2 for field Block"},
      {"nested illegal tag", [] { RequestBeginBlock r; return Decode(r, "12 02 0A 01 00"); },
       "unexpected EOF"},
      {"nested Version illegal tag", [] { Header r; return Decode(r, "0A 01 00"); },
       "proto: Version: illegal tag 0 (wire type 0)"},
      {"illegal wire type 7", [] { RequestEcho r; return Decode(r, "17"); }, "proto: illegal wireType 7"},
      {"illegal wire type 6", [] { RequestFlush r; return Decode(r, "0E"); }, "proto: illegal wireType 6"},
      {"unclosed group", [] { RequestEcho r; return Decode(r, "4B 08 01"); }, "unexpected EOF"},
      {"unknown fixed32 past the end", [] { RequestEcho r; return Decode(r, "15 01 02"); }, "unexpected EOF"},
      {"unknown length past the end", [] { RequestEcho r; return Decode(r, "12 05 01"); }, "unexpected EOF"},
      {"unknown negative length",
       [] { RequestEcho r; return Decode(r, "12 80 80 80 80 80 80 80 80 80 01"); },
       "proto: negative length found during unmarshaling"},
      {"timestamp before year 1",
       [] { RequestInitChain r; return Decode(r, "0A 0B 08 FF 91 B8 C3 98 FE FF FF FF 01"); },
       "timestamp: google.protobuf.Timestamp{Seconds:-62135596801, Nanos:0} before 0001-01-01"},
      {"timestamp after 9999",
       [] { Header r; return Decode(r, "22 07 08 80 83 D1 FF AF 07"); },
       "timestamp: google.protobuf.Timestamp{Seconds:253402300800, Nanos:0} after 10000-01-01"},
      {"timestamp nanos 1e9",
       [] { RequestInitChain r; return Decode(r, "0A 06 10 80 94 EB DC 03"); },
       "timestamp: google.protobuf.Timestamp{Seconds:0, Nanos:1000000000}: nanos not in range [0, 1e9)"},
      {"timestamp negative nanos",
       [] { Evidence r; return Decode(r, "22 0B 10 FF FF FF FF FF FF FF FF FF 01"); },
       "timestamp: google.protobuf.Timestamp{Seconds:0, Nanos:-1}: nanos not in range [0, 1e9)"},
      {"timestamp record's own text", [] { Header r; return Decode(r, "22 02 0A 00"); },
       "proto: wrong wireType = 2 for field Seconds"},
      {"duration opposite signs",
       [] { EvidenceParams r; return Decode(r, "12 0D 08 01 10 FF FF FF FF FF FF FF FF FF 01"); },
       "duration: google.protobuf.Duration{Seconds:1, Nanos:-1}: seconds and nanos have different signs"},
      {"duration seconds too large",
       [] { EvidenceParams r; return Decode(r, "12 07 08 81 BC AE CE 97 09"); },
       "duration: google.protobuf.Duration{Seconds:315576000001, Nanos:0}: seconds out of range"},
      {"duration nanos too large",
       [] { EvidenceParams r; return Decode(r, "12 06 10 80 94 EB DC 03"); },
       "duration: google.protobuf.Duration{Seconds:0, Nanos:1000000000}: nanos out of range"},
      {"duration beyond 64-bit nanoseconds",
       [] { EvidenceParams r; return Decode(r, "12 07 08 80 BC AE CE 97 09"); },
       "duration: google.protobuf.Duration{Seconds:315576000000, Nanos:0} is out of range for a nanosecond count"},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.want) << c.name;
}

// The accepting side of the limits whose errors are tested above: values exactly on a bound must
// decode.
TEST(DecodeTest, AcceptedRangesAndEmptyPayloads) {
  RequestInitChain first;
  // The earliest second accepted, 0001-01-01. One second less, -62135596801, is refused in the
  // error table.
  ASSERT_EQ(Decode(first, "0A 0B 08 80 92 B8 C3 98 FE FF FF FF 01"), "");
  EXPECT_EQ(first.Time.Unix(), -62135596800);
  Header last;
  // The last nanosecond before year 10000. One more second, 253402300800, is refused in the error
  // table.
  ASSERT_EQ(Decode(last, "22 0D 08 FF 82 D1 FF AF 07 10 FF 93 EB DC 03"), "");
  EXPECT_EQ(last.Time.Unix(), 253402300799);
  EXPECT_EQ(last.Time.Nanosecond(), 999999999);
  // An empty time payload is 1970; no time field keeps the old time.
  Header h;
  ASSERT_EQ(Decode(h, "22 00"), "");
  EXPECT_EQ(h.Time.Unix(), 0);
  Header untouched;
  ASSERT_EQ(Decode(untouched, "18 01"), "");
  EXPECT_TRUE(untouched.Time.IsZero());
  // Durations: seconds 0 with nanos -1 is -1 ns; an empty payload is 0.
  EvidenceParams ep;
  // Starts at a non-zero value so that the decodes below are seen to overwrite it.
  ep.MaxAgeDuration = time::Duration(7);
  ASSERT_EQ(Decode(ep, "12 0B 10 FF FF FF FF FF FF FF FF FF 01"), "");
  EXPECT_EQ(ep.MaxAgeDuration.Nanoseconds(), -1);
  // The -1 from the previous decode does not carry over: a duration payload is read from zero each
  // time, not merged.
  ASSERT_EQ(Decode(ep, "12 00"), "");
  EXPECT_EQ(ep.MaxAgeDuration.Nanoseconds(), 0);
  // Empty input leaves the record as it was.
  RequestEcho echo{"keep"};
  ASSERT_EQ(Decode(echo, ""), "");
  EXPECT_EQ(echo.Message, "keep");
  // Groups: an unknown group with nested fields is kept whole; decoding goes
  // on after its end key (of any field number).
  RequestEcho g;
  // 4B opens group 9 and 5B opens group 11 inside it. 5C closes the inner one, and 34, an end key
  // for field 6, still closes the outer one. The string field after it is then read normally.
  ASSERT_EQ(Decode(g, "4B 08 01 5B 12 00 5C 34 0A 01 61"), "");
  EXPECT_EQ(ToHex(g.XXX_unrecognized), "4B 08 01 5B 12 00 5C 34");
  EXPECT_EQ(g.Message, "a");
  // A Validator's field 2 is unknown, kept and written after the known fields.
  Validator v;
  // The unknown field 2 comes first in the input but is written last, so decoding and encoding
  // again may reorder bytes.
  ASSERT_EQ(Decode(v, "10 07 0A 01 AA 18 02"), "");
  EXPECT_EQ(ToHex(v.Marshal().value), "0A 01 AA 18 02 10 07");
}

// A failed decode does not roll back. Callers that reuse a record after an error see a mix of old
// and new values, and these cases fix which parts change.
TEST(DecodeTest, PartialFillAfterFailure) {
  // An integer keeps the bits read so far.
  RequestEndBlock h{99};
  // The bytes 81 01 give 1 + 128 = 129, which replaces 99. The failure comes from the lone 80
  // after them, a key that never ends.
  EXPECT_EQ(Decode(h, "08 81 01 80"), "unexpected EOF");
  EXPECT_EQ(h.Height, 129);
  // A boolean keeps its old value.
  RequestQuery q;
  q.Prove = true;
  // Field 4 breaks off inside its value, so the flag is not assigned, while the data field before
  // it has already been stored.
  EXPECT_EQ(Decode(q, "0A 01 61 20 80"), "unexpected EOF");
  EXPECT_TRUE(q.Prove);
  EXPECT_TRUE(q.Data == Bs({'a'}));  // fields before the failure stay
  // A time keeps its earlier value when its payload is out of range.
  RequestInitChain ic;
  ic.ChainId = "old";
  // The chain ID is decoded first and replaces "old"; the time that follows has 1000000000 nanos,
  // one past the limit, and is not stored.
  EXPECT_NE(Decode(ic, "12 01 6E 0A 06 10 80 94 EB DC 03"), "");
  EXPECT_EQ(ic.ChainId, "n");
  EXPECT_TRUE(ic.Time.IsZero());
  // The list element of the failing occurrence stays with what it got.
  ResponseBeginBlock rb;
  // The event is appended before its payload is read: it gets its type "t", then fails on a field
  // that announces 5 missing bytes.
  EXPECT_EQ(Decode(rb, "0A 05 0A 01 74 12 05"), "unexpected EOF");
  ASSERT_EQ(rb.Events.size(), 1u);
  EXPECT_EQ(rb.Events[0].Type, "t");
  // An optional record made for the failing occurrence stays attached.
  ResponseEndBlock eb;
  // Both nested records are created on the way in, before the innermost integer breaks off, so
  // both are present although neither was completed.
  EXPECT_EQ(Decode(eb, "12 04 0A 02 08 80"), "unexpected EOF");
  EXPECT_TRUE(eb.ConsensusParamUpdates.has_value());
  EXPECT_TRUE(eb.ConsensusParamUpdates->Block.has_value());
  // Unknown bytes appended before the failure stay.
  RequestEcho e;
  EXPECT_EQ(Decode(e, "18 01 0A 09"), "unexpected EOF");
  EXPECT_EQ(ToHex(e.XXX_unrecognized), "18 01");
}

// Fills as many fields as possible before the reset, so that a field left out of Reset makes the
// comparison with a new record fail.
TEST(DecodeTest, ResetEqualsNew) {
  Request req;
  // Field 8 holds 27 bytes (1B), the same body that is decoded directly below. The F8 01 02 after
  // it belongs to the envelope's own unknown bytes, so both levels have something to clear.
  ASSERT_EQ(Decode(req,
                   "42 1B 0A 01 01 12 05 12 01 61 18 01 1A 02 08 01 22 02 18 01 2A 02 10 01 32 00 F8 01 01 "
                   "F8 01 02"),
            "");
  ASSERT_TRUE(req.value.has_value());
  req.Reset();
  EXPECT_TRUE(req.Equal(Request{}));
  RequestBeginBlock bb;
  ASSERT_EQ(Decode(bb, "0A 01 01 12 05 12 01 61 18 01 1A 02 08 01 22 02 18 01 2A 02 10 01 32 00 F8 01 01"), "");
  bb.Reset();
  EXPECT_TRUE(bb.Equal(RequestBeginBlock{}));
  // Checked directly as well, so the result does not rest only on how Equal treats the time and
  // the unknown bytes.
  EXPECT_TRUE(bb.Header.Time.IsZero());
  EXPECT_TRUE(bb.XXX_unrecognized.empty());
}

}  // namespace
}  // namespace zyx::abci::types
