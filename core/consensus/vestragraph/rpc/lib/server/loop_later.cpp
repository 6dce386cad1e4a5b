// A later answer (ResponseWriter::Later) sent once its writer and the
// connection's serving thread have both arrived, and the connection given
// back to its loop.
#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"
#include "core/consensus/vestragraph/rpc/lib/server/loop_server.h"

namespace zyx::vestragraph::rpc::lib::server::detail::evloops {

void Arrive(const std::shared_ptr<PendingAnswer>& p) {
  if (p->arrivals.fetch_add(1, std::memory_order_acq_rel) != 1) return;  // the other sends it
  std::lock_guard lock(p->life->mu);
  if (p->life->server != nullptr) p->life->server->SendLater(*p);
}

// The bytes of an answer Beast writes (a head AppendPlainAnswerHead leaves
// to it), as WriteAnswer would send them.
std::string BeastAnswer(int status, std::vector<std::pair<std::string, std::string>>& headers, bool json_type,
                        std::string body, bool keep) {
  http::response<http::string_body> res{static_cast<http::status>(status), 11};
  for (auto& [k, v] : headers) res.insert(k, v);
  if (json_type) res.insert("Content-Type", "application/json");
  if (res.find(http::field::date) == res.end()) res.set(http::field::date, DateText());
  res.body() = std::move(body);
  res.keep_alive(keep);
  res.prepare_payload();
  std::ostringstream out;
  out << res;
  return std::move(out).str();
}

void LoopServer::SendLater(PendingAnswer& p) {
  Conn* c = p.conn;
  Loop* loop = p.loop;
  if (p.dropped || stopping_) {
    Close(loop, c);
    return;
  }
  // Sent at once when the socket takes it (it does unless the peer stopped
  // reading); the rest is written by the connection's serving thread,
  // which may wait for it.
  const int status = p.status == -1 ? 200 : p.status;
  thread_local std::string head;
  head.clear();
  std::string beast_bytes;
  std::string_view parts[2];
  if (AppendPlainAnswerHead(head, status, 11, p.headers, p.keep, p.body.size(), p.json_type)) {
    parts[0] = head;
    parts[1] = p.body;
  } else {
    beast_bytes = BeastAnswer(status, p.headers, p.json_type, std::move(p.body), p.keep);
    parts[0] = beast_bytes;
  }
  size_t sent = 0;
  const size_t total = parts[0].size() + parts[1].size();
  while (sent < total) {
    iovec iov[2];
    int n_iov = 0;
    size_t skip = sent;
    for (const auto part : parts) {
      if (skip >= part.size()) {
        skip -= part.size();
        continue;
      }
      iov[n_iov].iov_base = const_cast<char*>(part.data() + skip);
      iov[n_iov].iov_len = part.size() - skip;
      ++n_iov;
      skip = 0;
    }
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = static_cast<size_t>(n_iov);
    const ssize_t n = ::sendmsg(c->fd, &mh, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    Close(loop, c);  // the peer is gone
    return;
  }
  if (sent < total) {
    for (const auto part : parts) {
      if (sent >= part.size()) {
        sent -= part.size();
        continue;
      }
      c->unsent.append(part.substr(sent));
      sent = 0;
    }
    c->close_after_unsent = !p.keep;
  } else if (!p.keep) {
    Close(loop, c);
    return;
  }
  // Sent or copied aside: its room serves the next answer made on this
  // thread (the one a later answer's outcome comes to); the header list's
  // goes back with the connection to the thread that made it.
  KeepAnswerRoom(std::move(p.body));
  p.headers.clear();
  c->header_room = std::move(p.headers);
  c->deadline.store(NextDeadline(), std::memory_order_relaxed);
  // Back to the loop: idle, unless it has more to do now (bytes read past
  // the request, an answer's rest, a report that came while it waited),
  // which the loop's thread is woken for.
  const uint64_t key = c->key;
  if (c->unsent.empty() && c->buffer.size() == 0) {
    uint32_t busy = kBusy;
    if (c->state.compare_exchange_strong(busy, 0, std::memory_order_acq_rel)) return;
  }
  c->state.store(0, std::memory_order_release);
  // From here the connection may be served, even ended: only its key is used.
  {
    std::lock_guard lock(loop->mu);
    loop->ready.push_back(key);
  }
  loop->Wake();
}

}  // namespace zyx::vestragraph::rpc::lib::server::detail::evloops
