/*
 * Reads and writes websocket frames over a NetConn, in either the server or the client role.
 * ReadMessage pulls bytes through Fill into one buffer, checks each frame header, joins fragments
 * into a message and answers pings and closes as it goes. Outgoing frames, including the reader's
 * own replies, pass through WriteFrame, whose mutex keeps them whole and bars anything after a
 * close frame. The read side takes no lock, so one thread at a time may read, while other threads
 * may write. A read failure is permanent: it is stored and returned again by later reads.
 */
#include <cstring>

#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/rand/random.h"

namespace zyx::vestragraph::rpc::lib::server::websocket {

namespace {

constexpr int kContinuation = 0;
// The largest payload that fits the 7-bit length field, since 126 and 127 there announce a longer
// length.
constexpr size_t kMaxControlPayload = 125;
// A close reply or a refusal sent by the reader waits at most this long.
constexpr auto kControlWait = std::chrono::seconds(1);

// A switch, not a table built at first use: a connection thread still
// reading when the process exits may name a close code after the exit
// handlers have destroyed every function-local static.
const char* CloseName(int code) {
  switch (code) {
    case 1000: return "normal";
    case 1001: return "going away";
    case 1002: return "protocol error";
    case 1003: return "unsupported data";
    case 1005: return "no status";
    case 1006: return "abnormal closure";
    case 1007: return "invalid payload data";
    case 1008: return "policy violation";
    case 1009: return "message too big";
    case 1010: return "mandatory extension missing";
    case 1011: return "internal server error";
    case 1012: return "service restart";
    case 1013: return "try again later";
    case 1015: return "TLS handshake error";
    default: return "";
  }
}

// The key index counts from the start of the masked region, not of the string: with from = 6,
// data[6] pairs with key[0]. XOR undoes itself, so the same call masks and unmasks.
void Mask(std::string& data, const uint8_t key[4], size_t from = 0) {
  for (size_t i = from; i < data.size(); ++i) data[i] = static_cast<char>(data[i] ^ key[(i - from) & 3]);
}

bool IsData(int op) { return op == kTextMessage || op == kBinaryMessage; }
bool IsControl(int op) { return op == kCloseMessage || op == kPingMessage || op == kPongMessage; }

// Close codes a peer may send (RFC 6455 7.4).
bool ValidReceivedCode(int code) {
  // 1005, 1006 and 1015 fall outside both ranges: they describe local outcomes and must not appear
  // in a close frame, though CloseName still names them.
  if (code >= 3000 && code <= 4999) return true;
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014);
}

}  // namespace

std::string FormatCloseMessage(int code, std::string_view text) {
  // This code means that none was given, so the payload stays empty. Other codes go high byte
  // first: 1000 becomes 0x03 0xE8, then the text.
  if (code == kCloseNoStatusReceived) return "";
  std::string out;
  out += static_cast<char>((code >> 8) & 0xff);
  out += static_cast<char>(code & 0xff);
  out.append(text);
  return out;
}

errors::Error CloseError(int code, std::string_view text) {
  std::string s = "websocket: close " + std::to_string(code);
  // A code without a name drops the parentheses: 4000 with text "bye" gives "websocket: close
  // 4000: bye".
  if (const char* name = CloseName(code); *name != '\0') s += std::string(" (") + name + ")";
  if (!text.empty()) s += ": " + std::string(text);
  return errors::Error::New(s);
}

// Bytes that arrived behind the upgrade request seed the read buffer, so they are parsed before
// the network is read.
Conn::Conn(std::unique_ptr<NetConn> net, Role role, std::string buffered)
    : net_(std::move(net)), role_(role), rbuf_(std::move(buffered)) {
  // The handler captures this, so the Conn must stay at one address. A pong that cannot be sent
  // does not stop the reader.
  ping_handler_ = [this](const std::string& payload) {
    (void)WriteControl(kPongMessage, payload, Clock::now() + kControlWait);
  };
}

Conn::~Conn() = default;

void Conn::Close() { net_->Shutdown(); }

// Ensures that at least need unread bytes follow rpos_, without consuming them. It may read more
// than asked, and the surplus serves later frames. Appending can move the buffer, so pointers into
// rbuf_ must be taken after the call.
errors::Error Conn::Fill(size_t need) {
  if (rpos_ > 0 && rpos_ == rbuf_.size()) {
    rbuf_.clear();
    rpos_ = 0;
  }
  while (rbuf_.size() - rpos_ < need) {
    char buf[16 * 1024];
    auto n = net_->ReadSome(buf, sizeof buf, read_deadline_);
    if (n.err) return n.err;
    rbuf_.append(buf, n.value);
  }
  return {};
}

ReadResult Conn::Fail(errors::Error err, int close_code) {
  read_failed_ = true;
  read_failure_ = ReadResult{};
  read_failure_.err = std::move(err);
  read_failure_.close_code = close_code;
  return read_failure_;
}

// Tells the peer why before the caller records the returned error through Fail. The outcome of the
// write is dropped, as reading ends either way.
errors::Error Conn::ProtocolError(const std::string& why) {
  (void)WriteControl(kCloseMessage, FormatCloseMessage(kCloseProtocolError, why), Clock::now() + kControlWait);
  return errors::Error::New("websocket: " + why);
}

ReadResult Conn::ReadMessage() {
  if (read_failed_) return read_failure_;
  // A read that ends inside a frame is the peer vanishing without a close.
  auto cut = [&](const errors::Error& err) {
    if (err.Is(errors::ErrEOF())) return Fail(CloseError(kCloseAbnormalClosure, "unexpected EOF"));
    return Fail(err);
  };
  std::string message;
  int message_type = 0;  // set once the first data frame arrived
  int64_t message_len = 0;
  while (true) {
    // An end exactly between messages keeps the raw error. With one header byte buffered, or a
    // fragmented message begun, an EOF is reported as an abnormal closure instead.
    if (auto err = Fill(2)) return message_type == 0 && rbuf_.size() == rpos_ ? Fail(err) : cut(err);
    const uint8_t b0 = static_cast<uint8_t>(rbuf_[rpos_]);
    const uint8_t b1 = static_cast<uint8_t>(rbuf_[rpos_ + 1]);
    const bool fin = (b0 & 0x80) != 0;
    const int opcode = b0 & 0x0f;
    const bool masked = (b1 & 0x80) != 0;
    uint64_t len = b1 & 0x7f;
    size_t head = 2;
    if ((b0 & 0x70) != 0) return Fail(ProtocolError("unexpected reserved bits 0x" + std::to_string((b0 & 0x70) >> 4)));
    if (!IsData(opcode) && !IsControl(opcode) && opcode != kContinuation) {
      return Fail(ProtocolError("unknown opcode " + std::to_string(opcode)));
    }
    // The header length follows from its first two bytes: a masked frame with length mark 126
    // takes 2 + 2 + 4 = 8 bytes.
    if (len == 126) head += 2;
    if (len == 127) head += 8;
    if (masked) head += 4;
    if (auto err = Fill(head)) return cut(err);
    const auto* p = reinterpret_cast<const uint8_t*>(rbuf_.data() + rpos_);
    if (len == 126) {
      len = (uint64_t{p[2]} << 8) | p[3];
    } else if (len == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | p[2 + i];
      if (len >> 63) return Fail(ProtocolError("invalid payload length"));
    }
    uint8_t key[4] = {0, 0, 0, 0};
    if (masked) std::memcpy(key, p + head - 4, 4);
    // A server accepts masked frames alone, a client unmasked ones alone.
    if (masked != (role_ == Role::kServer)) return Fail(ProtocolError("incorrect mask flag"));
    if (IsControl(opcode)) {
      if (len > kMaxControlPayload) return Fail(ProtocolError("control frame length > 125"));
      if (!fin) return Fail(ProtocolError("control frame not final"));
    } else if (opcode == kContinuation) {
      if (message_type == 0) return Fail(ProtocolError("continuation after final message frame"));
    } else if (message_type != 0) {
      return Fail(ProtocolError("message start before final message frame"));
    }
    // The limit covers the whole message, not one frame: with a limit of 100, fragments of 60 and
    // 50 fail at the second. Control frames do not count, and a limit of zero or less turns the
    // check off.
    if (!IsControl(opcode)) {
      // Checked before the payload is read: a claimed length allocates nothing.
      if (read_limit_ > 0 &&
          (len > static_cast<uint64_t>(read_limit_) || message_len + static_cast<int64_t>(len) > read_limit_)) {
        (void)WriteControl(kCloseMessage, FormatCloseMessage(kCloseMessageTooBig, ""), Clock::now() + kControlWait);
        return Fail(ErrReadLimit());
      }
    }
    rpos_ += head;
    // The payload, gathered as it arrives (memory follows the bytes sent,
    // not the length claimed).
    std::string payload;
    while (payload.size() < len) {
      if (rpos_ == rbuf_.size()) {
        if (auto err = Fill(1)) return cut(err);
      }
      const size_t take = static_cast<size_t>(std::min<uint64_t>(len - payload.size(), rbuf_.size() - rpos_));
      payload.append(rbuf_, rpos_, take);
      rpos_ += take;
    }
    if (masked) Mask(payload, key);

    // Pings and pongs go back to the outer loop with message and message_type untouched, so they
    // may arrive between the fragments of a message.
    switch (opcode) {
      case kPingMessage:
        if (ping_handler_) ping_handler_(payload);
        continue;
      case kPongMessage:
        if (pong_handler_) pong_handler_(payload);
        continue;
      case kCloseMessage: {
        int code = kCloseNoStatusReceived;
        std::string text;
        // A close payload is either empty or starts with a two-byte code. An empty one keeps the
        // no-status code, which FormatCloseMessage turns into an empty reply.
        if (payload.size() == 1) return Fail(ProtocolError("invalid control frame"));
        if (payload.size() >= 2) {
          code = (static_cast<uint8_t>(payload[0]) << 8) | static_cast<uint8_t>(payload[1]);
          text = payload.substr(2);
          if (!ValidReceivedCode(code)) return Fail(ProtocolError("invalid close code"));
        }
        // The closing handshake: the peer's code goes back.
        (void)WriteControl(kCloseMessage, FormatCloseMessage(code, ""), Clock::now() + kControlWait);
        return Fail(CloseError(code, text), code);
      }
      default: break;
    }
    // Continuations keep the type set by the first fragment.
    if (opcode != kContinuation) message_type = opcode;
    message_len += static_cast<int64_t>(payload.size());
    message += payload;
    if (fin) {
      ReadResult r;
      r.type = message_type;
      r.data = std::move(message);
      return r;
    }
  }
}

errors::Error Conn::WriteFrame(int opcode, std::string_view payload, Clock::time_point deadline) {
  std::string frame;
  frame += static_cast<char>(0x80 | opcode);
  const uint8_t mask_bit = role_ == Role::kClient ? 0x80 : 0;
  // The shortest length form is chosen: 125 fits the second byte, 126 takes two more bytes and
  // 65536 takes eight, high byte first.
  if (payload.size() < 126) {
    frame += static_cast<char>(mask_bit | payload.size());
  } else if (payload.size() <= 0xffff) {
    frame += static_cast<char>(mask_bit | 126);
    frame += static_cast<char>((payload.size() >> 8) & 0xff);
    frame += static_cast<char>(payload.size() & 0xff);
  } else {
    frame += static_cast<char>(mask_bit | 127);
    for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<uint64_t>(payload.size()) >> (8 * i)) & 0xff);
  }
  // Where the payload starts once the key is in place: 6 for a short client frame. Masking from
  // there leaves header and key readable.
  const size_t body = frame.size() + (mask_bit ? 4 : 0);
  if (mask_bit) {
    uint8_t key[4];
    const uint32_t k = rand::Uint32();
    std::memcpy(key, &k, 4);
    frame.append(reinterpret_cast<const char*>(key), 4);
    frame.append(payload);
    Mask(frame, key, body);
  } else {
    frame.append(payload);
  }
  // One lock spans the check, the flag and the write, so frames never interleave and none follows
  // a close. The flag is set before writing, so even a failed close bars later frames.
  std::lock_guard lock(wmu_);
  if (close_sent_) return ErrCloseSent();
  if (opcode == kCloseMessage) close_sent_ = true;
  return net_->WriteAll(frame, deadline);
}

errors::Error Conn::WriteMessage(int type, std::string_view data, Clock::time_point deadline) {
  if (!IsData(type)) return errors::Error::New("websocket: bad write message type");
  return WriteFrame(type, data, deadline);
}

errors::Error Conn::WriteControl(int type, std::string_view payload, Clock::time_point deadline) {
  if (!IsControl(type)) return errors::Error::New("websocket: bad write message type");
  if (payload.size() > kMaxControlPayload) return errors::Error::New("websocket: invalid control frame");
  return WriteFrame(type, payload, deadline);
}

}  // namespace zyx::vestragraph::rpc::lib::server::websocket
