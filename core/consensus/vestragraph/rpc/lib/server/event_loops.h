// Plain connections served on a few event loops (internal to the HTTP
// server). Each loop has its own edge-triggered epoll set and a thread that
// serves every ready connection of a wake-up, the handler inline: no
// hand-off and no wake-up per request, and an idle kept-alive connection
// holds no thread.
//
// A handler may wait (a broadcast for its commit, a REST route for the
// node, a websocket session for as long as it lives). A monitor that sees a
// loop's thread in one connection for a millisecond gives the loop to
// another thread (a spare, or a new one), the way a runtime hands a
// blocked processor on: the waiting thread keeps only its connection, serves
// it until it has no more to read, gives it back and waits as a spare (up
// to one per core of the machine, at most eight, each ending after a few
// idle seconds), so hand-offs reuse threads rather than start them. A
// connection is served by one thread at a time: a thread that finds it
// busy marks it pending and its server reads on before giving it back.
// While handlers keep starting, the monitor looks every millisecond at
// first, then further apart up to every 4 ms while no look finds a handler
// past the millisecond (back to one after a hand-off): a handler is handed
// on after 1 ms and by 5 ms; once no handler runs, it sleeps until one
// starts (the start wakes it). It also ends connections past their read
// deadline, looking when the earliest deadline it saw comes (no sooner
// than a tenth of the read time-out) and not at all while there is none.
//
// A later answer (ResponseWriter::Later) leaves its connection busy and
// served by nobody: the thread that finishes it sends it without waiting
// (a rest the socket does not take is written by the connection's next
// serving thread) and gives the connection back to its loop, waking the
// loop's thread only when the connection has more to do at once.
//
// TLS connections are served the same way: the handshake and every read
// move on as far as the socket's bytes allow and wait in the epoll set for
// more, so a slow handshake holds no thread and meets the read deadline.
#pragma once

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

struct ssl_ctx_st;

namespace zyx::vestragraph::rpc::lib::server::detail {

// Accepts from the listener and serves until it fails or is closed; returns
// that error once every connection has ended. With `tls` every connection
// speaks TLS with a session of that context. `loops` 0: one per core the
// process may run on, at most eight.
errors::Error ServeOnLoops(Listener& listener, const Handler& chain, const Config& config, ssl_ctx_st* tls = nullptr,
                           int loops = 0);

}  // namespace zyx::vestragraph::rpc::lib::server::detail
