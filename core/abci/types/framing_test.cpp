/*
 * Checks length-prefixed framing from both sides: records are written into one end of a socket
 * pair and the raw bytes or the decoded records are examined at the other. Most socket tests
 * follow one order, which is to write, close the writing side, then read, so that a read can reach
 * the end of the stream instead of waiting for more. Bytes left on the socket after a read show
 * how much the reader consumed. The buffer's whole-frame check runs on in-memory streams instead,
 * and the envelope constructors are checked without any stream.
 */
#include "core/abci/types/framing.h"

#include <sys/socket.h>

#include <thread>

#include <gtest/gtest.h>

#include "core/abci/types/test_util.h"

namespace zyx::abci::types {
namespace {

using testutil::Hex;

// Both ends of a stream socket pair.
struct Pipe {
  // The tests write into a and read from b.
  net::Conn a, b;
  Pipe() {
    int fds[2];
    // Throws because gtest's ASSERT macros return from the enclosing function and cannot be used
    // in a constructor.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) throw std::runtime_error("socketpair");
    a = net::Conn(fds[0]);
    b = net::Conn(fds[1]);
  }
};

// What is left on the reading end once the writer has closed.
std::vector<uint8_t> Rest(net::Conn& c) {
  std::vector<uint8_t> out;
  uint8_t buf[256];
  for (;;) {
    auto n = c.Read(buf);
    // Appended before the error is looked at, so bytes that arrive together with an error are
    // kept. The loop ends only on an error, so the writing side must be closed first.
    out.insert(out.end(), buf, buf + n.value);
    if (n.err) return out;
  }
}

TEST(Framing, WriteMessageFrames) {
  struct Case {
    const char* name;
    Request req;
    std::vector<uint8_t> want;
  };
  RequestDeliverTx dtx;
  dtx.Tx = std::vector<uint8_t>{1};
  // Each frame is the zigzag length, which is twice the body size, then the body. For "hi" the
  // body is 12 04 0A 02 68 69, six bytes, hence 0C. In deliver_tx the field number is 19, so the
  // tag (19 << 3) | 2 = 154 needs two bytes, 9A 01. An envelope with no variant has an empty body
  // and leaves only the length 00.
  const Case cases[] = {
      {"flush", ToRequestFlush(), Hex("04 1A 00")},
      {"commit", ToRequestCommit(), Hex("04 62 00")},
      {"echo", ToRequestEcho("hi"), Hex("0C 12 04 0A 02 68 69")},
      {"deliver_tx", ToRequestDeliverTx(dtx), Hex("0C 9A 01 03 0A 01 01")},
      {"no variant", Request{}, Hex("00")},
  };
  for (const auto& c : cases) {
    Pipe p;
    ConnWriter w(p.a);
    ASSERT_FALSE(WriteMessage(c.req, w)) << c.name;
    ASSERT_FALSE(p.a.CloseWrite());
    EXPECT_EQ(Rest(p.b), c.want) << c.name;
  }
  // An empty record is the single byte 0x00.
  Pipe p;
  ConnWriter w(p.a);
  // The bare record, not its envelope: with no fields set its body is empty, whereas the enveloped
  // commit above still carries a tag and a zero length.
  ASSERT_FALSE(WriteMessage(RequestCommit{}, w));
  ASSERT_FALSE(p.a.CloseWrite());
  EXPECT_EQ(Rest(p.b), Hex("00"));
}

TEST(Framing, LengthVarints) {
  // Zigzag doubles the length, so one prefix byte reaches only to 63 (126 = 7E), and 64 becomes
  // 128 = 80 01. For 300 the value is 600: the low seven bits 58 with the continuation bit give
  // D8, and 600 >> 7 = 4.
  const std::pair<size_t, std::vector<uint8_t>> cases[] = {
      {0, Hex("00")}, {1, Hex("02")}, {2, Hex("04")}, {63, Hex("7E")}, {64, Hex("80 01")}, {300, Hex("D8 04")}};
  for (const auto& [len, prefix] : cases) {
    Pipe p;
    ConnWriter w(p.a);
    std::vector<uint8_t> body(len, 0xAB);
    ASSERT_FALSE(encodeByteSlice(w, body));
    ASSERT_FALSE(p.a.CloseWrite());
    auto got = Rest(p.b);
    // Must stop the test on a mismatch, since the slice below would run past the end of a shorter
    // result.
    ASSERT_EQ(got.size(), prefix.size() + len) << len;
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + static_cast<long>(prefix.size())), prefix) << len;
  }
}

// Reads one frame through an unbuffered reader and reports the error text
// ("" on success) and how many bytes of the stream were left.
TEST(Framing, ReadMessageTable) {
  struct Case {
    const char* name;
    std::vector<uint8_t> input;
    std::string err;
    size_t left;  // bytes still on the stream afterwards
  };
  std::vector<uint8_t> eleven_ff(11, 0xFF);
  // Nine bytes supply 63 bits, so the tenth may add only one more. 02 is refused there as soon as
  // it is read, and the final 00 stays on the stream.
  std::vector<uint8_t> nine_ff_02(9, 0xFF);
  nine_ff_02.push_back(0x02);
  nine_ff_02.push_back(0x00);
  // The length 01 is zigzag for -1 and is refused before any body byte is read, so two bytes
  // remain. A stream that ends before the first body byte gives plain EOF; only a partly read body
  // turns it into "unexpected EOF". In "bad body" the frame itself is complete, one byte FF, and
  // the error comes from decoding it.
  const Case cases[] = {
      {"empty record", Hex("00 04 1A 00"), "", 3},
      {"flush", Hex("04 1A 00 00"), "", 1},
      {"negative length", Hex("01 00 00"), "short buffer", 2},
      {"eleven FF", eleven_ff, "binary: varint overflows a 64-bit integer", 1},
      {"nine FF then 02", nine_ff_02, "binary: varint overflows a 64-bit integer", 1},
      {"end at boundary", {}, "EOF", 0},
      {"end inside length", Hex("80"), "EOF", 0},
      {"end right after length", Hex("04"), "EOF", 0},
      {"end inside body", Hex("04 1A"), "unexpected EOF", 0},
      {"bad body", Hex("02 FF"), "unexpected EOF", 0},
  };
  for (const auto& c : cases) {
    Pipe p;
    ASSERT_FALSE(p.a.Write(c.input).err);
    ASSERT_FALSE(p.a.CloseWrite());
    // Not a BufferedReader, so the length is taken one byte at a time and the count of leftover
    // bytes below is exact.
    ConnReader r(p.b);
    Request req = ToRequestEcho("untouched");
    auto err = ReadMessage(r, req);
    EXPECT_EQ(err ? err.Text() : std::string(), c.err) << c.name;
    EXPECT_EQ(Rest(p.b).size(), c.left) << c.name;
    if (c.err.empty()) {
      // The successful inputs hold either a flush or an empty body; in both, the echo set
      // beforehand must be gone.
      EXPECT_TRUE(std::holds_alternative<Request_Flush>(req.value) || !req.value.has_value()) << c.name;
    } else if (std::string(c.name) != "bad body") {
      EXPECT_TRUE(req.Equal(ToRequestEcho("untouched"))) << c.name;  // failures before decoding keep the record
    }
  }
}

TEST(Framing, EndOfStreamErrorsAreTheSharedSentinels) {
  Pipe p;
  ASSERT_FALSE(p.a.Write(Hex("04 1A")).err);
  ASSERT_FALSE(p.a.CloseWrite());
  ConnReader r(p.b);
  Request req;
  EXPECT_TRUE(ReadMessage(r, req).Is(errors::ErrUnexpectedEOF()));
  // The first read used up the cut body, so this one meets the end before any length byte and gets
  // the plain end-of-stream error.
  EXPECT_TRUE(ReadMessage(r, req).Is(errors::ErrEOF()));
}

TEST(Framing, MaximumLengthAcceptedAndOneMoreRefused) {
  // max+1: refused after the length bytes; the next frame is still intact.
  {
    Pipe p;
    ConnWriter w(p.a);
    // Only the length is written, with no body behind it, so the flush frame starts right where
    // the refusal stops reading.
    ASSERT_FALSE(encodeVarint(w, kMaxMsgSize + 1));
    ASSERT_FALSE(WriteMessage(ToRequestFlush(), w));
    ASSERT_FALSE(p.a.CloseWrite());
    ConnReader r(p.b);
    Request req;
    EXPECT_EQ(ReadMessage(r, req).Text(), "short buffer");
    EXPECT_EQ(Rest(p.b), Hex("04 1A 00"));
  }
  // Exactly the maximum: an unknown field filling the body is read in full.
  {
    Pipe p;
    std::vector<uint8_t> body(static_cast<size_t>(kMaxMsgSize));
    // field 15, length-delimited, then the length of the rest
    const auto head = Hex("7A");
    // One byte goes to the tag and four to the length varint. The remainder, 104857595, lies
    // between 2^21 and 2^28, so it takes exactly four varint bytes: FB FF FF 31.
    const uint64_t rest = static_cast<uint64_t>(kMaxMsgSize) - 1 - 4;
    body[0] = head[0];
    uint64_t v = rest;
    for (int i = 1; i <= 4; ++i) {
      body[static_cast<size_t>(i)] = static_cast<uint8_t>(v & 0x7F) | (i < 4 ? 0x80 : 0);
      v >>= 7;
    }
    // The body is far larger than a socket buffer, so writing it on the reading thread would block
    // before the read began.
    std::thread writer([&] {
      ConnWriter w(p.a);
      EXPECT_FALSE(encodeByteSlice(w, body));
      EXPECT_FALSE(p.a.CloseWrite());
    });
    ConnReader r(p.b);
    Request req;
    auto err = ReadMessage(r, req);
    // Joined before the ASSERT, because returning from the test with a joinable std::thread ends
    // the program.
    writer.join();
    ASSERT_FALSE(err) << err.Text();
    // The unknown field is kept with its tag and length, so the kept bytes equal the whole body.
    EXPECT_EQ(req.XXX_unrecognized.size(), static_cast<size_t>(kMaxMsgSize));
    EXPECT_TRUE(Rest(p.b).empty());
  }
}

TEST(Framing, BackToBackFramesAllArrive) {
  Pipe p;
  ConnWriter w(p.a);
  ASSERT_FALSE(WriteMessage(ToRequestEcho("one"), w));
  ASSERT_FALSE(WriteMessage(ToRequestFlush(), w));
  ASSERT_FALSE(WriteMessage(ToRequestEcho("three"), w));
  ASSERT_FALSE(p.a.CloseWrite());
  ConnReader conn(p.b);
  // Unbuffered and buffered reads of one stream may be mixed freely.
  Request req;
  // The unbuffered read comes first and takes exactly one frame, so br starts on a frame boundary.
  // Once br has read, bytes it holds are gone from conn, and the later frames must be read through
  // br.
  ASSERT_FALSE(ReadMessage(conn, req));
  EXPECT_TRUE(req.Equal(ToRequestEcho("one")));
  BufferedReader br(conn, 4096);
  ASSERT_FALSE(ReadMessage(br, req));
  EXPECT_TRUE(req.Equal(ToRequestFlush()));
  ASSERT_FALSE(ReadMessage(br, req));
  EXPECT_TRUE(req.Equal(ToRequestEcho("three")));
  EXPECT_TRUE(ReadMessage(br, req).Is(errors::ErrEOF()));
}

TEST(Framing, BufferedReaderTinyBufferAcrossFrames) {
  Pipe p;
  ConnWriter w(p.a);
  std::vector<Response> sent = {ToResponseEcho(std::string(50, 'x')), ToResponseEcho(""), ToResponseCommit({})};
  for (const auto& r : sent) ASSERT_FALSE(WriteMessage(r, w));
  ASSERT_FALSE(p.a.CloseWrite());
  ConnReader conn(p.b);
  // Three bytes are fewer than the first frame needs: the body read drains what the length read
  // left in the buffer, then large remainders go straight to the source.
  BufferedReader br(conn, 3);
  for (const auto& want : sent) {
    Response got;
    ASSERT_FALSE(ReadMessage(br, got));
    EXPECT_TRUE(got.Equal(want));
  }
}

// Whether the held bytes begin with a whole frame, never reading the
// source: each stream is read into the buffer by one ReadByte (of a lead
// byte), then asked.
TEST(Framing, HoldsFrameOnlyForAWholeFrame) {
  struct Case {
    const char* name;
    std::vector<uint8_t> held;
    bool whole;
  };
  // 06 announces three body bytes and 01 announces -1. The overlong case stops after ten length
  // bytes, none of which ends the varint.
  const std::vector<Case> cases = {
      {"nothing", {}, false},
      {"empty frame", {0x00}, true},
      {"length only", {0x06}, false},
      {"body one short", {0x06, 1, 2}, false},
      {"whole body", {0x06, 1, 2, 3}, true},
      {"whole body and more", {0x06, 1, 2, 3, 0x06, 1}, true},
      {"two-byte length cut", {0x80}, false},
      {"two-byte length, body short", {0x80, 0x01, 1}, false},  // 128 / 2 = 64 bytes announced
      {"negative length", {0x01}, false},
      {"overlong varint", std::vector<uint8_t>(11, 0xFF), false},
  };
  for (const auto& c : cases) {
    // The lead byte gives ReadByte something to consume, which makes the buffer fill once. The
    // whole stream fits in 64 bytes, so that one fill also brings in all of the held bytes.
    std::vector<uint8_t> stream = {0xEE};
    stream.insert(stream.end(), c.held.begin(), c.held.end());
    SpanReader src(stream);
    BufferedReader br(src, 64);
    ASSERT_EQ(br.ReadByte().value, 0xEE) << c.name;
    ASSERT_EQ(br.Buffered(), c.held.size()) << c.name;
    EXPECT_EQ(br.HoldsFrame(), c.whole) << c.name;
    EXPECT_EQ(br.Buffered(), c.held.size()) << c.name << ": asking consumed bytes";
  }
  // A frame the buffer reports whole reads back without touching the source.
  const std::vector<uint8_t> two = {0xEE, 0x00, 0x00};  // two empty-bodied frames after the lead byte
  SpanReader src(two);
  BufferedReader br(src, 64);
  ASSERT_FALSE(br.ReadByte().err);
  ASSERT_TRUE(br.HoldsFrame());
  Request req;
  ASSERT_FALSE(ReadMessage(br, req));
  ASSERT_TRUE(br.HoldsFrame());
  ASSERT_FALSE(ReadMessage(br, req));
  EXPECT_FALSE(br.HoldsFrame());
}

TEST(Framing, ReadResetsBeforeDecoding) {
  Pipe p;
  ConnWriter w(p.a);
  RequestEcho e;
  e.Message = "new";
  ASSERT_FALSE(WriteMessage(e, w));
  ASSERT_FALSE(p.a.CloseWrite());
  ConnReader r(p.b);
  RequestEcho got;
  got.Message = "old";
  // An unknown field left from earlier use. The frame carries none, so anything still here after
  // the read would be a leftover.
  got.XXX_unrecognized = {0x18, 0x01};
  ASSERT_FALSE(ReadMessage(r, got));
  EXPECT_EQ(got.Message, "new");
  EXPECT_TRUE(got.XXX_unrecognized.empty());
}

TEST(Framing, ReadProtoMsgTakesTheCallersMaximum) {
  Pipe p;
  ConnWriter w(p.a);
  ASSERT_FALSE(WriteMessage(ToRequestEcho("abc"), w));
  ASSERT_FALSE(p.a.CloseWrite());
  ConnReader r(p.b);
  Request req;
  // The body is 12 05 0A 03 61 62 63, seven bytes, which is above the maximum of 3 though far
  // below the default.
  EXPECT_EQ(readProtoMsg(r, req, 3).Text(), "short buffer");
}

TEST(Constructors, EachSetsItsVariantWithACopy) {
  RequestQuery q;
  q.Path = "/store";
  // q is an lvalue, so this picks the copying overload rather than the moving one, and the later
  // change to q must not show in the envelope.
  Request rq = ToRequestQuery(q);
  q.Path = "changed";
  ASSERT_TRUE(std::holds_alternative<Request_Query>(rq.value));
  EXPECT_EQ(std::get<Request_Query>(rq.value).Query->Path, "/store");

  EXPECT_TRUE(std::holds_alternative<Request_Echo>(ToRequestEcho("x").value));
  EXPECT_EQ(std::get<Request_Echo>(ToRequestEcho("x").value).Echo->Message, "x");
  // The record must be present even though it has no content; holding the variant alone would not
  // show that.
  EXPECT_TRUE(std::get<Request_Flush>(ToRequestFlush().value).Flush.has_value());
  EXPECT_TRUE(std::get<Request_Commit>(ToRequestCommit().value).Commit.has_value());
  EXPECT_TRUE(std::holds_alternative<Request_Info>(ToRequestInfo({}).value));
  EXPECT_TRUE(std::holds_alternative<Request_SetOption>(ToRequestSetOption({}).value));
  EXPECT_TRUE(std::holds_alternative<Request_DeliverTx>(ToRequestDeliverTx({}).value));
  EXPECT_TRUE(std::holds_alternative<Request_CheckTx>(ToRequestCheckTx({}).value));
  EXPECT_TRUE(std::holds_alternative<Request_InitChain>(ToRequestInitChain({}).value));
  EXPECT_TRUE(std::holds_alternative<Request_BeginBlock>(ToRequestBeginBlock({}).value));
  EXPECT_TRUE(std::holds_alternative<Request_EndBlock>(ToRequestEndBlock({}).value));

  EXPECT_EQ(std::get<Response_Echo>(ToResponseEcho("y").value).Echo->Message, "y");
  // Default records are enough here, since only the chosen variant is checked.
  EXPECT_TRUE(std::holds_alternative<Response_Info>(ToResponseInfo({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_SetOption>(ToResponseSetOption({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_DeliverTx>(ToResponseDeliverTx({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_CheckTx>(ToResponseCheckTx({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_Query>(ToResponseQuery({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_Commit>(ToResponseCommit({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_InitChain>(ToResponseInitChain({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_BeginBlock>(ToResponseBeginBlock({}).value));
  EXPECT_TRUE(std::holds_alternative<Response_EndBlock>(ToResponseEndBlock({}).value));
}

}  // namespace
}  // namespace zyx::abci::types
