// A descriptor a handler leaves to its event loop (sync::FdWatcher): the
// loop reports it on its own thread when bytes come, with the peer's end
// said, and tells its owner once it stops watching, reporting nothing
// after.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/rpc/lib/server/event_loops.h"
#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/sync/fd_watch.h"

namespace zyx::vestragraph::rpc::lib::server::loop_watch_test {
namespace {

// Drives one server on two event loops with a pipe standing in for whatever a handler might wait
// on. The handler parks its answer in the shared PipeWatch and hands the pipe's reading end to its
// loop; the test then writes to the pipe, and the loop's report sends those bytes back as the HTTP
// body. The handler, the reports and the test thread meet under the watch's mutex and condition
// variable. Counters gathered there are checked once the server has stopped.
std::string ThreadName() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A pipe's reading end watched for a handler: each report reads what is
// there and finishes the answer the handler left with it.
struct PipeWatch final : sync::FdWatch {
  // Borrowed: the test sets it before the watch begins and closes it after the server's thread is
  // joined.
  int fd = -1;
  std::mutex mu;
  std::condition_variable cv;
  LaterAnswerPtr later;
  std::string read_so_far;
  int reports = 0, unwatched = 0, reports_after_unwatched = 0, off_loop = 0;
  bool saw_hang_up = false;

  void Readable(bool hung_up) override {
    std::lock_guard lock(mu);
    ++reports;
    if (unwatched > 0) ++reports_after_unwatched;
    if (ThreadName() != "zyx-http-loop") ++off_loop;
    // Latched, so a later report without a hang-up cannot hide one already seen.
    saw_hang_up = saw_hang_up || hung_up;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) read_so_far.append(buf, static_cast<size_t>(n));
    // An answer is finished once and then dropped, so the report of the pipe's end, with old text
    // still in read_so_far, writes nothing more.
    if (later && !read_so_far.empty()) {
      (void)later->Write(read_so_far);
      later->Finish();
      later.reset();
    }
    cv.notify_all();
  }
  void Unwatched() override {
    std::lock_guard lock(mu);
    ++unwatched;
    cv.notify_all();
  }
};

int Dial(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The answer's body (short and whole here), empty if none comes.
std::string ReadBody(int fd) {
  std::string got;
  while (true) {
    const size_t end = got.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t at = got.find("Content-Length: ");
      if (at != std::string::npos && at < end) {
        // 16 is the length of "Content-Length: ", so the number is parsed from just past the
        // blank.
        const size_t n = static_cast<size_t>(std::atoll(got.c_str() + at + 16));
        if (got.size() >= end + 4 + n) return got.substr(end + 4, n);
      }
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) != 1) return "";
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "";
    got.append(buf, static_cast<size_t>(n));
  }
}

TEST(LoopWatch, AHandlersDescriptorIsReportedOnTheLoopUntilItStops) {
  int pipe_fds[2];
  // Non-blocking matters: Readable reads until read() fails, and on a blocking pipe that last read
  // would hold up the loop.
  ASSERT_EQ(::pipe2(pipe_fds, O_NONBLOCK | O_CLOEXEC), 0);
  const auto watch = std::make_shared<PipeWatch>();
  watch->fd = pipe_fds[0];
  std::atomic<bool> watched{false};
  std::atomic<int> no_watcher{0};
  Handler handler = [&](ResponseWriter& w, types::HTTPRequest&) {
    sync::FdWatcher* watcher = sync::ThisThreadsWatcher();
    if (watcher == nullptr) {
      ++no_watcher;
      return;
    }
    {
      std::lock_guard lock(watch->mu);
      // Stored before the first Watch call, so the first report already finds an answer to finish.
      watch->later = w.Later();
      watch->cv.notify_all();
    }
    // Once: a second request's answer is left to the same watch.
    if (!watched.exchange(true)) {
      EXPECT_TRUE(watcher->Watch(pipe_fds[0], watch));
    }
  };
  Config cfg;
  auto ln = Listen("tcp://127.0.0.1:0", cfg);
  ASSERT_FALSE(ln.err) << ln.err.Text();
  std::unique_ptr<Listener> listener = std::move(ln.value);
  std::thread serving([&] { (void)detail::ServeOnLoops(*listener, handler, cfg, nullptr, 2); });
  const uint16_t port =
      static_cast<uint16_t>(std::atoi(listener->Addr().substr(listener->Addr().rfind(':') + 1).c_str()));
  const int conn = Dial(port);
  ASSERT_GE(conn, 0);

  for (const std::string text : {"first bytes", "second"}) {
    SCOPED_TRACE(text);
    const std::string req = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
    ASSERT_EQ(::send(conn, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    {
      // Writing to the pipe before the handler has left its answer would let a report take the
      // bytes early, and the clear below would then lose them. Without the clear, the second body
      // would be "first bytessecond".
      std::unique_lock lock(watch->mu);
      watch->cv.wait(lock, [&] { return watch->later != nullptr; });
      watch->read_so_far.clear();
    }
    ASSERT_EQ(::write(pipe_fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(ReadBody(conn), text);
  }
  ::close(pipe_fds[1]);
  {
    std::unique_lock lock(watch->mu);
    // The end must be reported before the listener closes, or stopping the loops could come first.
    watch->cv.wait(lock, [&] { return watch->saw_hang_up; });
  }
  ::close(conn);
  listener->Close();
  // After the join no handler can still use the locals it captured by reference.
  serving.join();

  std::lock_guard lock(watch->mu);
  EXPECT_EQ(no_watcher.load(), 0) << "handlers run on a loop's thread see its watcher";
  EXPECT_EQ(watch->off_loop, 0) << "reports come on a loop's thread";
  EXPECT_EQ(watch->unwatched, 1);
  EXPECT_EQ(watch->reports_after_unwatched, 0);
  ::close(pipe_fds[0]);
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server::loop_watch_test
