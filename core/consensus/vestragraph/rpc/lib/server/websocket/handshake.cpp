/*
 * Carries out the client's side of the opening handshake: it sends an HTTP upgrade request with a
 * random key, reads until the blank line that ends the answer's head, then checks status and
 * headers. The answer must prove knowledge of the key through AcceptKey. Bytes after the head
 * already belong to the frame stream, so they go back to the caller, who must hand them to the
 * frame reader.
 */
#include <cctype>

#include "libs/crypto/libcrypto/libcrypto.h"
#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "libs/encoding/base64.h"
#include "libs/rand/random.h"
#include "libs/strings/ascii.h"

namespace zyx::vestragraph::rpc::lib::server::websocket {

using ::zyx::crypto::libcrypto::LibCrypto;

namespace {

constexpr std::string_view kGUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Tested before each read, so the buffer may pass it by at most one read of 4096 bytes.
constexpr size_t kMaxAnswerHead = 64 * 1024;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Compares whole list elements: "keep-alive, Upgrade" holds "upgrade", but "upgrade2" does not.
// For the last element comma is npos and substr takes all that is left.
bool HeaderHasToken(std::string_view value, std::string_view token) {
  const std::string want = strings::ToLowerAscii(token);
  while (true) {
    const size_t comma = value.find(',');
    if (strings::ToLowerAscii(Trim(value.substr(0, comma))) == want) return true;
    if (comma == std::string_view::npos) return false;
    value.remove_prefix(comma + 1);
  }
}

// Hashes the key's base64 text as sent, not the 16 bytes it encodes.
std::string AcceptKey(std::string_view key) {
  std::string in(key);
  in += kGUID;
  uint8_t digest[SHA_DIGEST_LENGTH];
  LibCrypto().SHA1(reinterpret_cast<const unsigned char*>(in.data()), in.size(), digest);
  return encoding::Base64::Std().Encode(digest);
}

errors::Result<std::string> ClientHandshake(NetConn& conn, const std::string& host, const std::string& path,
                                            Clock::time_point deadline) {
  std::vector<uint8_t> nonce(16);
  for (auto& b : nonce) b = static_cast<uint8_t>(rand::Uint32());
  const std::string key = encoding::Base64::Std().Encode(nonce);
  std::string req = "GET " + (path.empty() ? std::string("/") : path) + " HTTP/1.1\r\n";
  req += "Host: " + host + "\r\n";
  req += "Upgrade: websocket\r\nConnection: Upgrade\r\n";
  req += "Sec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (auto err = conn.WriteAll(req, deadline)) return err;

  std::string in;
  size_t end = std::string::npos;
  while (end == std::string::npos) {
    if (in.size() > kMaxAnswerHead) return ErrBadHandshake();
    char buf[4096];
    auto n = conn.ReadSome(buf, sizeof buf, deadline);
    if (n.err) return n.err.Is(errors::ErrEOF()) ? errors::ErrUnexpectedEOF() : n.err;
    in.append(buf, n.value);
    // Searches from the start each time because the four bytes may be split across two reads.
    end = in.find("\r\n\r\n");
  }
  std::string_view head(in.data(), end);
  const size_t first = head.find("\r\n");
  std::string_view status = head.substr(0, first);
  // "HTTP/1.1 101" is exactly 12 characters. Without a space, find gives npos, npos + 1 wraps to
  // 0, and "HTT" fails the comparison.
  if (status.size() < 12 || status.substr(0, 5) != "HTTP/" || status.substr(status.find(' ') + 1, 3) != "101") {
    return ErrBadHandshake();
  }
  bool upgrade = false, connection = false, accept = false;
  std::string_view rest = first == std::string_view::npos ? std::string_view() : head.substr(first + 2);
  while (!rest.empty()) {
    const size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 2);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = strings::ToLowerAscii(Trim(line.substr(0, colon)));
    std::string_view value = Trim(line.substr(colon + 1));
    if (name == "upgrade") upgrade = upgrade || HeaderHasToken(value, "websocket");
    if (name == "connection") connection = connection || HeaderHasToken(value, "upgrade");
    // Base64 is case-sensitive, so this match is exact. A repeated header overwrites the earlier
    // verdict, while the two flags above accumulate.
    if (name == "sec-websocket-accept") accept = value == AcceptKey(key);
  }
  if (!upgrade || !connection || !accept) return ErrBadHandshake();
  return in.substr(end + 4);
}

}  // namespace zyx::vestragraph::rpc::lib::server::websocket
