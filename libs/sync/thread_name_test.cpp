#include "libs/sync/thread_name.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <string_view>
#include <thread>

namespace zyx::sync {
namespace {

std::string NameOf(pthread_t t) {
  char buf[64] = {};
  if (::pthread_getname_np(t, buf, sizeof buf) != 0) return "<unreadable>";
  return buf;
}

struct NameCase {
  const char* what;
  std::string_view given;
  std::string_view shown;
};

// Each name is set on a thread of its own, as a long-lived thread sets it
// first thing: what the kernel then shows, and the thread that named none
// keeps its own.
TEST(NameThread, NamesTheCallingThreadCutToWhatTheKernelKeeps) {
  using namespace std::string_view_literals;
  const NameCase cases[] = {
      {"short", "zyx-gossip", "zyx-gossip"},
      {"fifteen bytes, kept whole", "zyx-http-worker", "zyx-http-worker"},
      {"long, cut (the kernel alone refuses it)", "zyx-consensus-receive", "zyx-consensus-r"},
      {"cut inside a character: the whole character goes", "zyx-deliver-ab\xC3\xA9", "zyx-deliver-ab"},
      {"a character that ends at the cut stays", "zyx-deliver-a\xC3\xA9x", "zyx-deliver-a\xC3\xA9"},
      {"a zero byte ends it", "zyx-log\0hidden"sv, "zyx-log"},
  };
  const std::string mine = NameOf(::pthread_self());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string shown;
    std::thread t([&] {
      NameThread(c.given);
      shown = NameOf(::pthread_self());
    });
    t.join();
    EXPECT_EQ(shown, c.shown);
  }
  EXPECT_EQ(NameOf(::pthread_self()), mine) << "naming another thread renamed this one";
}

}  // namespace
}  // namespace zyx::sync
