#include "libs/errors/errors.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zyx::errors {
namespace {

ZYX_SENTINEL(ErrTestSentinel, "test sentinel")
ZYX_SENTINEL(ErrExitSentinel, "exit sentinel")

TEST(Error, EmptyIsNoError) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_FALSE(e.Cause());
  EXPECT_TRUE(e.Is(Error()));
}

TEST(Error, IdentitySurvivesCopiesAndWrapping) {
  Error a = Error::New("boom");
  Error b = Error::New("boom");
  Error copy = a;
  EXPECT_TRUE(copy.Is(a));
  EXPECT_FALSE(b.Is(a)) << "same text is not the same error";

  Error w1 = WrapSuffix(a, "while reading");
  Error w2 = WrapPrefix("decoding", w1);
  Error w3 = Wrap(w2, "custom text");
  EXPECT_EQ(w1.Text(), "boom: while reading");
  EXPECT_EQ(w2.Text(), "decoding: boom: while reading");
  EXPECT_EQ(w3.Text(), "custom text");
  EXPECT_TRUE(w3.Is(a));
  EXPECT_TRUE(w3.Root().SameAs(a));
  EXPECT_TRUE(w3.Cause().SameAs(w2));
  EXPECT_FALSE(a.Is(w3));

  EXPECT_TRUE(WrapSuffix(ErrTestSentinel(), "x").Is(ErrTestSentinel()));
}

TEST(Error, ExitCodeBelongsToTheErrorItself) {
  Error inner = Error::New("inner").WithExitCode(3);
  EXPECT_EQ(inner.ExitCode(), 3);
  EXPECT_EQ(WrapSuffix(inner, "outer").ExitCode(), std::nullopt);
  // WithExitCode keeps the text and the cause.
  Error w = WrapSuffix(inner, "outer").WithExitCode(4);
  EXPECT_EQ(w.ExitCode(), 4);
  EXPECT_TRUE(w.Is(inner));
}

TEST(Error, CodespaceAndCode) {
  Error e = Error::New("bad").WithCode("sdk", 4);
  EXPECT_EQ(e.Codespace(), "sdk");
  EXPECT_EQ(e.Code(), 4u);
  EXPECT_EQ(Error::New("x").Code(), 0u);
}

TEST(Error, VerbosePrintsTheRecordedStack) {
  Error plain = Error::New("plain");
  EXPECT_EQ(plain.Verbose(), "plain");
  Error s = Error::NewWithStack("stacked");
  EXPECT_TRUE(s.HasStack());
  std::string v = WrapSuffix(s, "more").Verbose();
  EXPECT_EQ(v.rfind("stacked: more\n", 0), 0u) << v;
  EXPECT_GT(v.size(), std::string("stacked: more\n").size());
}

TEST(Error, WrapWithStackKeepsTheCause) {
  Error inner = Error::New("inner");
  Error w = WrapWithStack(inner, "outer: inner");
  EXPECT_TRUE(w.Is(inner));
  EXPECT_TRUE(w.HasStack());
  EXPECT_EQ(w.Verbose().rfind("outer: inner\n", 0), 0u);
}

TEST(Error, StackFramesComeFromTheInnermostRecordedStack) {
  EXPECT_TRUE(Error::New("plain").StackFrames().empty());
  Error s = Error::NewWithStack("deep");
  auto frames = WrapSuffix(s, "outer").StackFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.size(), s.StackFrames().size());
}

TEST(Error, ThrowableAndMust) {
  Error e = Error::New("thrown");
  try {
    throw e;
  } catch (const std::exception& ex) {
    EXPECT_STREQ(ex.what(), "thrown");
  }
  EXPECT_NO_THROW(Must(Error()));
  try {
    Must(e);
    FAIL();
  } catch (const Panic& p) {
    EXPECT_EQ(p.Message(), "thrown");
    EXPECT_TRUE(p.Err().Is(e));
  }
  Result<int> ok(5);
  EXPECT_EQ(Must(ok), 5);
  Result<int> bad(e);
  EXPECT_THROW(Must(bad), Panic);
  Result<int> both(7, e);
  EXPECT_EQ(both.value, 7);
  EXPECT_FALSE(both.ok());
}

// A detached routine can still return a sentinel while the process runs its
// exit-time destructors. Here an object destroyed after the sentinel would
// be (it is made first) uses it from its destructor: a sentinel that was
// destroyed at exit is freed memory by then (AddressSanitizer aborts; the
// plain build may read a wrong text).
TEST(Sentinel, UsableDuringExitTimeDestruction) {
  EXPECT_EXIT(
      {
        static struct Late {
          ~Late() {
            const Error copy = ErrExitSentinel();
            if (copy.Text() != "exit sentinel") std::_Exit(3);
          }
        } late;
        static_cast<void>(ErrExitSentinel().Text());  // made after `late`
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zyx::errors
