/*
 * Checks the websocket connection over a local socket pair: one end is wrapped in a server-side
 * Conn, the other stays a raw stream on which the tests write hand-built frames and read the raw
 * replies. Everything runs on one thread, so the bytes are sent before ReadMessage is called; they
 * are few enough to wait in the socket buffer.
 */
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zyx::vestragraph::rpc::lib::server::websocket {
namespace {

using namespace std::chrono_literals;

// A server-side Conn and the raw peer socket it talks to.
struct Pair {
  std::unique_ptr<Conn> conn;
  std::unique_ptr<NetConn> peer;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    conn = std::make_unique<Conn>(NewFdConn(fds[0], true), Role::kServer);
    // Makes a missing frame fail the test after ten seconds instead of hanging it.
    conn->SetReadDeadline(Clock::now() + 10s);
    peer = NewFdConn(fds[1], true);
  }
  void Send(const std::string& bytes) { ASSERT_FALSE(peer->WriteAll(bytes, kNoDeadline)); }
  // Does a single read, so it returns whatever has arrived, up to 512 bytes, and an empty string
  // on failure.
  std::string Received() {
    char buf[512];
    auto n = peer->ReadSome(buf, sizeof buf, Clock::now() + 10s);
    return n.err ? "" : std::string(buf, n.value);
  }
};

// A masked client frame (mask key 01 02 03 04).
std::string Frame(uint8_t first, const std::string& payload, bool masked = true) {
  std::string f(1, static_cast<char>(first));
  // Writes the length straight into the low seven bits, so payloads must stay at 125 bytes or
  // fewer. A masked "hb" gives 0x82.
  f += static_cast<char>((masked ? 0x80 : 0) | payload.size());
  const char key[4] = {1, 2, 3, 4};
  if (masked) f.append(key, 4);
  for (size_t i = 0; i < payload.size(); ++i) f += masked ? static_cast<char>(payload[i] ^ key[i % 4]) : payload[i];
  return f;
}

TEST(Websocket, AcceptKeyOfTheStandard) {
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(Websocket, FragmentsWithAPingBetween) {
  Pair p;
  std::string pinged;
  p.conn->SetPingHandler([&](const std::string& payload) { pinged = payload; });
  // The first byte holds the final bit and the opcode: 0x01 opens a text message, 0x89 is a
  // complete ping, 0x00 continues the text and 0x80 ends it.
  p.Send(Frame(0x01, "hel") + Frame(0x89, "hb") + Frame(0x00, "lo ") + Frame(0x80, "world"));
  ReadResult r = p.conn->ReadMessage();
  ASSERT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.type, kTextMessage);
  EXPECT_EQ(r.data, "hello world");
  EXPECT_EQ(pinged, "hb");
}

TEST(Websocket, DefaultPingHandlerAnswersAPong) {
  Pair p;
  // The text frame is needed because ReadMessage handles the ping internally and returns only with
  // a data message.
  p.Send(Frame(0x89, "x") + Frame(0x81, "m"));
  ASSERT_EQ(p.conn->ReadMessage().data, "m");
  EXPECT_EQ(p.Received(), std::string("\x8a\x01x", 3));  // unmasked from the server
}

TEST(Websocket, CloseFramesAndFailures) {
  struct Case {
    std::string bytes;
    std::string err;
    int close_code;
    std::string reply;  // the close frame sent back
  };
  // Close codes are big-endian: 0x03f3 is 1011 and 0x03e8 is 1000. The reply repeats the code but
  // not the text "bye", and a close without a code gets an empty one. In the last case 0x85
  // announces five masked bytes, but the data stops inside the mask key.
  const Case cases[] = {
      {Frame(0x88, std::string("\x03\xf3", 2) + "bye"), "websocket: close 1011 (internal server error): bye", 1011,
       std::string("\x88\x02\x03\xf3", 4)},
      {Frame(0x88, std::string("\x03\xe8", 2)), "websocket: close 1000 (normal)", 1000,
       std::string("\x88\x02\x03\xe8", 4)},
      {Frame(0x88, ""), "websocket: close 1005 (no status)", 1005, std::string("\x88\x00", 2)},
      {Frame(0x81, "hi", /*masked=*/false), "websocket: incorrect mask flag", 0, ""},
      {Frame(0x80, "x"), "websocket: continuation after final message frame", 0, ""},
      {Frame(0xc1, "x"), "websocket: unexpected reserved bits 0x4", 0, ""},
      {Frame(0x83, "x"), "websocket: unknown opcode 3", 0, ""},
      {Frame(0x09, "x"), "websocket: control frame not final", 0, ""},
      {std::string("\x81\x85\x01", 3), "websocket: close 1006 (abnormal closure): unexpected EOF", 0, ""},
  };
  for (const auto& k : cases) {
    Pair p;
    p.Send(k.bytes);
    // Only the truncated frame needs the stream to end; bytes already sent can still be read
    // before the end is seen.
    if (k.close_code == 0 && k.err.find("1006") != std::string::npos) p.peer->Shutdown();
    ReadResult r = p.conn->ReadMessage();
    ASSERT_TRUE(r.err) << k.err;
    EXPECT_EQ(r.err.Text(), k.err);
    EXPECT_EQ(r.close_code, k.close_code) << k.err;
    if (!k.reply.empty()) {
      EXPECT_EQ(p.Received(), k.reply) << k.err;
    }
    // A failed connection keeps failing the same way.
    EXPECT_EQ(p.conn->ReadMessage().err.Text(), k.err);
  }
}

TEST(Websocket, ReadLimitCountsTheWholeMessage) {
  Pair p;
  p.conn->SetReadLimit(5);
  p.Send(Frame(0x81, "12345"));
  EXPECT_EQ(p.conn->ReadMessage().data, "12345");
  // Each fragment is under the limit of 5, but together they make 6. The message before shows that
  // exactly 5 is accepted.
  p.Send(Frame(0x01, "123") + Frame(0x80, "456"));
  ReadResult r = p.conn->ReadMessage();
  EXPECT_TRUE(r.err.Is(ErrReadLimit()));
  EXPECT_EQ(p.Received(), std::string("\x88\x02\x03\xf1", 4));  // 1009
}

TEST(Websocket, WritesAfterCloseFail) {
  Pair p;
  ASSERT_FALSE(p.conn->WriteControl(kCloseMessage, FormatCloseMessage(1000, ""), kNoDeadline));
  EXPECT_TRUE(p.conn->WriteMessage(kTextMessage, "x", kNoDeadline).Is(ErrCloseSent()));
  // One byte over the limit for control frames.
  EXPECT_TRUE(p.conn->WriteControl(kPingMessage, std::string(126, 'x'), kNoDeadline));
}

TEST(Websocket, ReadDeadlinePasses) {
  Pair p;
  p.conn->SetReadDeadline(Clock::now() + 20ms);
  EXPECT_TRUE(p.conn->ReadMessage().err.Is(ErrTimeout()));
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server::websocket
