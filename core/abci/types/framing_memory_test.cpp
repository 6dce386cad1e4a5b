// What reading a frame allocates, counted by a replacement of the global
// allocation functions for this test program. Counting is per thread and only
// while a Counting scope is alive, so other tests are not affected.
#include <cstdlib>
#include <new>
#include <thread>

#include <sys/socket.h>

#include <gtest/gtest.h>

#include "core/abci/types/framing.h"
#include "core/abci/types/test_util.h"

namespace {

thread_local bool t_counting = false;
thread_local size_t t_allocated = 0;

void* Allocate(size_t n) {
  if (t_counting) t_allocated += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace zyx::abci::types {
namespace {

using testutil::Hex;

// Bytes allocated on this thread while it lives.
struct Counting {
  Counting() {
    t_allocated = 0;
    t_counting = true;
  }
  ~Counting() { t_counting = false; }
  size_t Allocated() const { return t_allocated; }
};

TEST(FramingMemory, AnnouncedLengthIsNotAllocatedBeforeTheBytesArrive) {
  // The length says 100 MiB; two body bytes follow, then the stream ends.
  const auto input = Hex("80 80 80 64 0a 00");
  for (bool buffered : {false, true}) {
    SpanReader src(input);
    BufferedReader br(src);
    Reader& r = buffered ? static_cast<Reader&>(br) : src;
    Request req;
    errors::Error err;
    size_t allocated = 0;
    {
      Counting c;
      err = ReadMessage(r, req);
      allocated = c.Allocated();
    }
    EXPECT_EQ(err.Text(), "unexpected EOF") << buffered;
    EXPECT_LT(allocated, size_t{1} << 20) << buffered;
  }
}

TEST(FramingMemory, ARealLargeFrameCostsAboutItsSize) {
  // 100 MiB arriving over a socket in the writer's own pieces.
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  net::Conn a(fds[0]), b(fds[1]);
  std::vector<uint8_t> body(static_cast<size_t>(kMaxMsgSize), 0x5A);
  std::thread writer([&] {
    ConnWriter w(a);
    EXPECT_FALSE(encodeByteSlice(w, body));
    EXPECT_FALSE(a.CloseWrite());
  });
  ConnReader conn(b);
  BufferedReader br(conn);
  errors::Result<std::vector<uint8_t>> got;
  size_t allocated = 0;
  {
    Counting c;
    got = detail::ReadFrame(br, kMaxMsgSize);
    allocated = c.Allocated();
  }
  writer.join();
  ASSERT_FALSE(got.err) << got.err.Text();
  EXPECT_EQ(got.value, body);
  // Growing the buffer costs at most about twice the body over all steps.
  EXPECT_LT(allocated, 4 * body.size());
}

}  // namespace
}  // namespace zyx::abci::types
