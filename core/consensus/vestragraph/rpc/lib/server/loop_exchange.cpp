// The exchange a loop's thread runs on a connection it took: the TLS
// handshake and reads, the request read (whole in the buffer, or by the
// parser), the handler run, the answer written (one the handler gives
// later is sent by loop_later.cpp).
#include <poll.h>

#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"
#include "core/consensus/vestragraph/rpc/lib/server/loop_server.h"

namespace zyx::vestragraph::rpc::lib::server::detail::evloops {

namespace {

class LaterWriter final : public LaterAnswer {
 public:
  explicit LaterWriter(std::shared_ptr<PendingAnswer> p) : p_(std::move(p)), answer_(nullptr) {}
  ~LaterWriter() override {
    if (!p_) return;
    p_->dropped = true;
    Arrive(p_);
  }
  std::vector<std::pair<std::string, std::string>>& Header() override { return answer_.headers; }
  void SetJSONContentType() override { answer_.SetJSONContentType(); }
  void WriteHeader(int status) override { answer_.WriteHeader(status); }
  errors::Error Write(std::string_view b) override { return answer_.Write(b); }
  errors::Error WriteOwned(std::string b) override { return answer_.WriteOwned(std::move(b)); }
  void Finish() override {
    if (!p_) return;
    const std::shared_ptr<PendingAnswer> p = std::move(p_);
    p->status = answer_.status;
    p->headers = std::move(answer_.headers);
    p->json_type = answer_.json_type.set;
    p->body = std::move(answer_.body);
    Arrive(p);
  }

 private:
  std::shared_ptr<PendingAnswer> p_;
  BufferedWriter answer_;
};

StreamClock::time_point DeadlineOf(const Conn* c) {
  const int64_t deadline = c->deadline.load(std::memory_order_relaxed);
  return deadline == kNoDeadline
             ? StreamClock::time_point::max()
             : StreamClock::time_point(
                   std::chrono::duration_cast<StreamClock::duration>(std::chrono::nanoseconds(deadline)));
}

// How far a TLS step got with the socket's bytes: done, waiting for the
// peer's next bytes (the socket had no more: they report the connection
// again), or failed (the peer's end included).
enum class TlsStep { kDone, kWait, kFailed };

// Whether an OpenSSL call that would block may try again: it waits to
// write (by the request's deadline, as every write of the server does), or
// to read, which a caller that must not wait gives back as kWait.
TlsStep TlsRetry(const Conn* c, int ssl_error) {
  if (ssl_error == SSL_ERROR_WANT_READ) return TlsStep::kWait;
  if (ssl_error == SSL_ERROR_WANT_WRITE) {
    beast::error_code ec;
    if (PollUntil(c->fd, POLLOUT, DeadlineOf(c), ec)) return TlsStep::kDone;
  }
  websocket::LibSsl().ERR_clear_error();
  return TlsStep::kFailed;
}

TlsStep TlsHandshake(Conn* c) {
  const auto& ssl = websocket::LibSsl();
  while (true) {
    const int r = ssl.SSL_accept(c->ssl);
    if (r == 1) {
      c->handshaken = true;
      return TlsStep::kDone;
    }
    const TlsStep step = TlsRetry(c, ssl.SSL_get_error(c->ssl, r));
    if (step != TlsStep::kDone) return step;
  }
}

// Reads a TLS connection's next bytes: kDone with `got` of them.
TlsStep TlsRead(Conn* c, void* p, size_t size, size_t& got) {
  const auto& ssl = websocket::LibSsl();
  while (true) {
    const int r = ssl.SSL_read_ex(c->ssl, p, size, &got);
    if (r == 1) return TlsStep::kDone;
    const TlsStep step = TlsRetry(c, ssl.SSL_get_error(c->ssl, r));
    if (step != TlsStep::kDone) return step;
  }
}

}  // namespace

// Reads and answers until the socket has nothing more to read.
LoopServer::Next LoopServer::Drain(Loop* loop, Conn* c) {
  beast::flat_buffer& buffer = c->buffer;
  // A read that did not fill its space emptied the socket: whatever comes
  // after it reports the connection again, so no read has to meet EAGAIN
  // to re-arm it. Not so for the peer's end read with the last bytes: once
  // the set reports it, reads go on to see it.
  bool emptied = false;
  if (!c->unsent.empty()) {
    // The rest of a later answer, ahead of anything read on.
    FdStream stream(c->fd, std::chrono::nanoseconds(0));
    stream.SetDeadline(config_.WriteTimeout.count() > 0 ? ExchangeClock::now() + config_.WriteTimeout
                                                        : ExchangeClock::time_point::max());
    beast::error_code ec;
    asio::write(stream, asio::buffer(c->unsent), ec);
    c->unsent.clear();
    if (ec || c->close_after_unsent) return Next::kClose;
  }
  if (c->ssl != nullptr && !c->handshaken) {
    const TlsStep step = TlsHandshake(c);
    if (step == TlsStep::kWait) return Next::kIdle;
    if (step == TlsStep::kFailed) return Next::kClose;
  }
  const size_t header_limit =
      static_cast<uint32_t>(config_.MaxHeaderBytes > 0 ? config_.MaxHeaderBytes : kDefaultMaxHeaderBytes);
  while (true) {
    if (buffer.size() > 0) {
      if (!c->parser) {
        // An ordinary request all here is read without a parser; any other
        // goes through Beast's from its first byte.
        PlainHead plain;
        const auto data = buffer.data();
        if (ReadPlainHead(std::string_view(static_cast<const char*>(data.data()), data.size()), header_limit, plain)) {
          const Next next = Exchange(loop, c, &plain);
          if (next != Next::kIdle) return next;
          continue;
        }
        ResetParser(c->parser, config_, c->arena.resource());
        // The body is read into the room of one served before on this thread.
        c->parser->get().body() = TakeRequestRoom();
      }
      RequestParser& parser = *c->parser;
      beast::error_code ec;
      const size_t used = parser.put(buffer.data(), ec);
      buffer.consume(used);
      if (parser.is_header_done()) {
        // A body not yet all here is read by the handler, past what the
        // last read saw.
        const bool whole = parser.is_done() || (parser.content_length() && buffer.size() >= *parser.content_length());
        const Next next = Exchange(loop, c, nullptr);
        if (next != Next::kIdle) return next;
        emptied = emptied && whole;
        continue;
      }
      if (ec && ec != http::error::need_more) {
        if (ec == http::error::header_limit) {
          SendSimpleOn(c, http::status::request_header_fields_too_large, "431 Request Header Fields Too Large");
        } else {
          SendSimpleOn(c, http::status::bad_request, "400 Bad Request");
        }
        return Next::kClose;
      }
    }
    ssize_t n = 0;
    if (emptied && c->hung_up.load(std::memory_order_relaxed)) emptied = false;
    bool idle = emptied;
    if (c->ssl != nullptr) {
      // A TLS record read whole may leave the next in the socket: reads go
      // on until the socket has nothing more.
      const auto space = buffer.prepare(kReadChunk);
      size_t got = 0;
      const TlsStep step = TlsRead(c, space.data(), space.size(), got);
      if (step == TlsStep::kDone) {
        buffer.commit(got);
        continue;
      }
      idle = step == TlsStep::kWait;  // otherwise the end, as a plain read of 0
    } else if (!emptied) {
      const auto space = buffer.prepare(kReadChunk);
      n = ::recv(c->fd, space.data(), space.size(), MSG_DONTWAIT);
      if (n > 0) {
        buffer.commit(static_cast<size_t>(n));
        emptied = static_cast<size_t>(n) < space.size();
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      idle = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    if (idle) {
      if (buffer.size() == 0 && buffer.capacity() > kKeptCapacity) buffer.shrink_to_fit();
      return Next::kIdle;
    }
    if (n == 0 && c->parser && c->parser->got_some() && buffer.size() > 0) {
      // The peer ended its side within a request.
      SendSimpleOn(c, http::status::bad_request, "400 Bad Request");
    }
    return Next::kClose;
  }
}

void LoopServer::SendSimpleOn(Conn* c, http::status status, std::string body) {
  if (c->ssl != nullptr) {
    TlsStream stream(c->fd, c->ssl);
    if (config_.WriteTimeout.count() > 0) stream.SetDeadline(StreamClock::now() + config_.WriteTimeout);
    SendSimple(stream, status, std::move(body));
    return;
  }
  FdStream stream(c->fd, std::chrono::nanoseconds(0));
  SendSimple(stream, status, std::move(body));
}

// Serves the request whose header is parsed: its body read on demand, the
// handler run here, the answer written.
LoopServer::Next LoopServer::Exchange(Loop* loop, Conn* c, const PlainHead* plain) {
  if (c->ssl != nullptr) {
    TlsStream stream(c->fd, c->ssl);
    return ExchangeOn(loop, c, stream, plain);
  }
  FdStream stream(c->fd, std::chrono::nanoseconds(0));
  return ExchangeOn(loop, c, stream, plain);
}

template <class Stream>
LoopServer::Next LoopServer::ExchangeOn(Loop* loop, Conn* c, Stream& stream, const PlainHead* plain) {
  beast::flat_buffer& buffer = c->buffer;
  stream.SetDeadline(DeadlineOf(c));
  // What the last later answer leaves to this thread: its record, and its
  // header list's room for the answer made here.
  c->later.reset();
  if (c->header_room.capacity() != 0) KeepHeaderList(std::move(c->header_room));
  types::HTTPRequest& req = c->request;
  bool body_broken = false;
  bool head_method = false;
  unsigned version = 11;
  bool keep_alive = false;
  // A plain request's body, taken out of the buffer with its head before
  // the handler runs (what the buffer holds then comes after the request).
  // It counts as read as the parser's would: a body of some bytes once the
  // handler has read it within its limit; until then the connection cannot
  // go on, as the parser would not have found its next bytes.
  struct PlainBody {
    std::string text;
    bool read = false;
  } plain_body;
  std::optional<BodyReader<Stream>> body;
  if (plain != nullptr) {
    FillRequestPlain(req, *plain, c->remote);
    head_method = plain->head_method;
    keep_alive = plain->keep_alive;
    if (!plain->body.empty()) {
      plain_body.text = TakeRequestRoom();
      plain_body.text.assign(plain->body);
    }
    plain_body.read = plain->body.empty();
    buffer.consume(plain->size);
    // One reference held, as below.
    req.BodySource = [&plain_body](int64_t limit) -> errors::Result<std::string> {
      if (limit >= 0 && plain_body.text.size() > static_cast<uint64_t>(limit)) {
        return errors::Error::New("http: request body too large");
      }
      plain_body.read = true;
      return std::move(plain_body.text);
    };
  } else {
    auto& msg = c->parser->get();
    FillRequest(req, msg, c->remote);
    head_method = msg.method() == http::verb::head;
    version = msg.version();
    keep_alive = msg.keep_alive();
    body.emplace(BodyReader<Stream>{stream, buffer, *c->parser, body_broken});
    // One reference held: the function keeps it in place, without an allocation.
    req.BodySource = [&body](int64_t limit) { return body->Read(limit); };
  }
  // Whether the request's body has been read whole (by the parser, or with
  // the head).
  const auto body_done = [&] { return plain != nullptr ? plain_body.read : c->parser->is_done(); };
  // The room of a body the handler did not read, for the thread's next request.
  const auto keep_unread_body = [&] {
    KeepRequestRoom(plain != nullptr ? std::move(plain_body.text) : std::move(c->parser->get().body()));
  };
  std::shared_ptr<PendingAnswer> later;
  // A later answer is sent without Beast's serializer and without
  // blocking: plain HTTP/1.1 only, and not to HEAD (whose answer has no
  // body to lay out).
  std::function<LaterAnswerPtr()> take_later;
  // What it takes, held here: the function holds one reference, in place.
  const auto make_later = [&later, this, loop, c]() -> LaterAnswerPtr {
    later = std::make_shared<PendingAnswer>();
    later->life = life_;
    later->loop = loop;
    later->conn = c;
    return std::make_shared<LaterWriter>(later);
  };
  if (c->ssl == nullptr && version == 11 && !head_method) {
    take_later = [&make_later] { return make_later(); };
  }
  BufferedWriter w(
      [loop, c]() -> std::optional<ResponseWriter::Hijacked> {
        // The connection leaves the loop: its new owner reads it with blocking
        // calls on this thread, the loop goes on with another.
        ::epoll_ctl(loop->epfd, EPOLL_CTL_DEL, c->fd, nullptr);
        ResponseWriter::Hijacked h;
        h.conn = c->ssl != nullptr ? websocket::NewTlsConn(c->fd, c->ssl) : websocket::NewFdConn(c->fd, false);
        const auto data = c->buffer.data();
        h.buffered.assign(static_cast<const char*>(data.data()), data.size());
        c->buffer.consume(c->buffer.size());
        return h;
      },
      std::move(take_later));
  bool failed = false;
  try {
    chain_(w, req);
  } catch (...) {
    failed = true;  // an answer that cannot be made: abandon the connection
  }
  req.BodySource = nullptr;  // it reads through this call's locals
  KeepRequestRoom(req.TakeBody());
  if (later) {
    // Its writer may be finished on another thread at any time from now:
    // the connection is left as the next request finds it, then handed to
    // whichever of the two arrives second.
    later->keep = !failed && keep_alive && !body_broken && body_done();
    keep_unread_body();
    KeepAnswerRoom(std::move(w.body));
    KeepHeaderList(std::move(w.headers));
    c->parser.reset();
    c->arena.Release();
    c->later = later;
    Arrive(later);
    return Next::kLater;
  }
  if (failed) return Next::kClose;
  if (w.hijacked) return Next::kClose;
  const bool keep = keep_alive && !body_broken && body_done();
  const bool written = WriteAnswer(stream, head_method, version, w, keep, config_);
  KeepAnswerRoom(std::move(w.body));  // for the thread's next answer
  KeepHeaderList(std::move(w.headers));
  if (!written) return Next::kClose;
  keep_unread_body();
  c->parser.reset();
  c->arena.Release();
  c->deadline.store(NextDeadline(), std::memory_order_relaxed);
  return Next::kIdle;
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail::evloops
