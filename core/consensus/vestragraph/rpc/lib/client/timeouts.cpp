/*
 * Keeps the process-wide connect and call limits as two atomic millisecond counts, which clients
 * read when they need a deadline.
 */
#include <atomic>

#include "core/consensus/vestragraph/rpc/lib/client/http_client.h"

namespace zyx::vestragraph::rpc::lib::client {

namespace {

std::atomic<int64_t> g_connect_ms{CallTimeouts{}.connect.count()};
std::atomic<int64_t> g_call_ms{CallTimeouts{}.call.count()};

}  // namespace

CallTimeouts DefaultCallTimeouts() {
  return {std::chrono::milliseconds(g_connect_ms.load()), std::chrono::milliseconds(g_call_ms.load())};
}

// The limits are stored one after the other, so a concurrent reader may see one new and one old
// value.
void SetDefaultCallTimeouts(CallTimeouts timeouts) {
  g_connect_ms = timeouts.connect.count();
  g_call_ms = timeouts.call.count();
}

}  // namespace zyx::vestragraph::rpc::lib::client
