#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pty.h>
#include <unistd.h>

#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"
#include "libs/log/debug_enabled.h"
#include "libs/log/filter.h"
#include "libs/log/logger.h"
#include "libs/log/logfmt.h"

namespace zyx::log {
namespace {

using testing_support::BufWriter;

LocalTime FixedTime() { return LocalTime{2026, 12, 14, 18, 40, 5, 123}; }

struct Stringy {
  std::string String() const { return "strung"; }
};
struct Exploding {
  std::string String() const { throw errors::Panic("boom"); }
};
struct Marshals {
  bool ok = true;
  errors::Result<std::string> MarshalText() const {
    if (!ok) return errors::Error::New("no text");
    return std::string("as text");
  }
};

TEST(CVLogger, WorkedExampleLine) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewCVLogger(w, FixedTime).With({"module", "json-rpc"});
  l.Info("Served request",
         {"method", "eth_blockNumber", "height", 42, "note", "two words", "ids", std::vector<int>{1, 2}});
  EXPECT_EQ(w->out,
            "I[2026-12-14|18:40:05.123] Served request                               module=json-rpc "
            "method=eth_blockNumber height=42 note=\"two words\" ids=\"[1 2]\"\n");
  EXPECT_EQ(w->writes, 1);
}

// The time stamp, written digit by digit, reads as printf's
// "[%04d-%02d-%02d|%02d:%02d:%02d.%03d] " would write it: padded small
// fields, the edges of each field, and times outside the fixed layout.
TEST(CVLogger, TimeStampsReadAsPrintfWritesThem) {
  const LocalTime times[] = {
      {2026, 12, 14, 18, 40, 5, 123}, {2026, 12, 14, 18, 40, 5, 9}, {2026, 12, 14, 18, 40, 6, 9},
      {2026, 12, 15, 18, 40, 6, 9},   {1, 1, 1, 0, 0, 0, 0},        {9999, 99, 99, 99, 99, 99, 999},
      {0, 0, 0, 0, 0, 0, 7},          {10000, 1, 2, 3, 4, 5, 6},    {-5, -1, 100, 24, 60, 61, 1000},
  };
  for (const LocalTime& t : times) {
    auto w = std::make_shared<BufWriter>();
    Logger l = NewCVLogger(w, [t] { return t; });
    l.Info("m", {});
    char want[96];
    std::snprintf(want, sizeof want, "I[%04d-%02d-%02d|%02d:%02d:%02d.%03d] m", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.millisecond);
    EXPECT_EQ(w->out.substr(0, std::strlen(want)), want);
  }
}

// One case per line-format rule: the items after the message and the exact
// tail of the line after the 72-character header.
TEST(CVLogger, LineFormatRules) {
  const std::string header = "I[2026-12-14|18:40:05.123] msg" + std::string(41, ' ') + " ";
  struct Case {
    const char* name;
    std::vector<Value> items;
    std::string tail;
  };
  std::vector<Case> cases = {
      {"no pairs", {}, ""},
      {"odd count", {"a", 1, "b"}, "a=1 b=(MISSING)"},
      {"null text quoted", {"v", "null"}, "v=\"null\""},
      {"absent value", {"v", nullptr}, "v=null"},
      {"empty error is absent", {"v", errors::Error()}, "v=null"},
      {"empty text", {"v", ""}, "v="},
      {"quote escapes", {"v", "a\"b\\c\td\n\r\x01"}, "v=\"a\\\"b\\\\c\\td\\n\\r\\u0001\""},
      {"backslash alone unquoted", {"v", "a\\b"}, "v=a\\b"},
      {"equals quoted", {"v", "a=b"}, "v=\"a=b\""},
      {"non-ASCII kept", {"v", "h\xC3\xA9llo"}, "v=h\xC3\xA9llo"},
      {"replacement char", {"v", "x\xEF\xBF\xBDy"}, "v=\"x\\ufffdy\""},
      {"invalid utf8", {"v", "x\xFFy\xC0\x80"}, "v=\"x\\ufffdy\\ufffd\\ufffd\""},
      {"key stripped", {"a b=\"c\xFF", 1}, "abc=1"},
      {"bool and negative and unsigned",
       {"t", true, "n", -7, "u", uint64_t{18446744073709551615u}},
       "t=true n=-7 u=18446744073709551615"},
      {"error value", {"err", errors::Error::New("bad thing")}, "err=\"bad thing\""},
      {"stringer", {"s", Stringy{}}, "s=strung"},
      {"stringer that fails", {"s", Exploding{}}, "s=PANIC:boom"},
      {"text marshaller", {"m", Marshals{}}, "m=\"as text\""},
      {"bytes", {"b", std::vector<uint8_t>{'n', 'u', 'l', 'l'}}, "b=null"},
      {"byte span quoted when needed",
       {"b", std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("a b"), 3)},
       "b=\"a b\""},
      {"pointer followed", {"p", static_cast<const int*>(nullptr)}, "p=null"},
      {"level pair as value", {"lv", Level::kDebug}, "lv=debug"},
      {"floats in their default form", {"f", 1.5, "g", 1e8}, "f=1.5 g=1e+08"},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<BufWriter>();
    NewCVLogger(w, FixedTime).Info("msg", c.items);
    EXPECT_EQ(w->out, header + c.tail + "\n") << c.name;
  }
}

TEST(CVLogger, HeaderFields) {
  auto w = std::make_shared<BufWriter>();
  Logger base = NewCVLogger(w, FixedTime);
  base.Info("", {});  // an empty message is still a message
  base.With({"module", "a"}).With({"module", "b"}).Debug("m", {"k", 1});
  base.With({"module", "unknown"}).Error("m", {});
  base.Info("m", {"level", "warn"});
  base.Info("\xC3\xA9t\xC3\xA9", {});  // padded by code points
  base.Info(std::string(50, 'x'), {"k", 1});
  std::vector<std::string> lines;
  size_t p = 0;
  for (size_t q; (q = w->out.find('\n', p)) != std::string::npos; p = q + 1) lines.push_back(w->out.substr(p, q - p));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "I[2026-12-14|18:40:05.123] " + std::string(44, ' ') + " ");
  EXPECT_EQ(lines[1], "D[2026-12-14|18:40:05.123] m" + std::string(43, ' ') + " module=b k=1");
  EXPECT_EQ(lines[2], "E[2026-12-14|18:40:05.123] m" + std::string(43, ' ') + " ");
  EXPECT_EQ(lines[3][0], 'W');
  EXPECT_EQ(lines[4], "I[2026-12-14|18:40:05.123] \xC3\xA9t\xC3\xA9" + std::string(41, ' ') + " ");
  EXPECT_EQ(lines[5], "I[2026-12-14|18:40:05.123] " + std::string(50, 'x') + " k=1");
}

TEST(CVLogger, RecordWithoutMessageOrLevel) {
  auto w = std::make_shared<BufWriter>();
  RecordLoggerPtr r = NewCVFmtLogger(w, FixedTime);
  ASSERT_FALSE(r->Log(std::vector<Value>{"x", 1}));
  EXPECT_EQ(w->out, "N[2026-12-14|18:40:05.123] unknown" + std::string(37, ' ') + " x=1\n");
}

TEST(CVLogger, EncodingFailureWritesErrorRecord) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewCVLogger(w, FixedTime).With({"module", "m", "ctx", 1});
  l.Info("Served", {"", 5});
  EXPECT_EQ(
      w->out, "E[2026-12-14|18:40:05.123] Served" + std::string(38, ' ') + " module=m ctx=1 err=\"invalid key\"\n");
  w->out.clear();
  l.Info("Served", {nullptr, 5});
  EXPECT_NE(w->out.find("err=\"nil key\""), std::string::npos);
  w->out.clear();
  l.Info("Served", {std::vector<int>{1}, 5});
  EXPECT_NE(w->out.find("err=\"unsupported key type\""), std::string::npos);
  w->out.clear();
  l.Info("Served", {"m", Marshals{false}});
  EXPECT_NE(w->out.find("err=\"error marshaling value of type"), std::string::npos) << w->out;
  EXPECT_NE(w->out.find(": no text\""), std::string::npos) << w->out;
}

TEST(CVLogger, WriteFailureIsSwallowed) {
  auto w = std::make_shared<BufWriter>();
  w->fail = true;
  Logger l = NewCVLogger(w, FixedTime);
  l.Info("m", {"k", 1});  // both the record and its error record fail: nothing escapes
  l.Error("m", {});
  EXPECT_EQ(w->out, "");
}

TEST(CVLogger, BadLevelValueIsFatal) {
  auto w = std::make_shared<BufWriter>();
  RecordLoggerPtr r = NewCVFmtLogger(w, FixedTime);
  try {
    (void)r->Log(std::vector<Value>{"level", 3});
    FAIL() << "no panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "level value of unknown type int64");
  }
}

// What a record logger makes of a record, compared whole: the bytes written,
// the error returned, the fatal failure thrown.
struct Outcome {
  std::string out, err, panic;
};
template <class F>
Outcome OutcomeOf(const F& log) {
  auto w = std::make_shared<BufWriter>();
  Outcome o;
  try {
    o.err = log(NewCVFmtLogger(w, FixedTime)).Text();
  } catch (const errors::Panic& p) {
    o.panic = p.Message();
  }
  o.out = w->out;
  return o;
}

// The line logger writes a record from its parts (context, message, the
// call's items) without joining them; the joined record through Log is the
// plain form it must match byte for byte, on seeded records whose keys
// repeat or override the header fields, fail to encode, or lack a value.
TEST(CVLogger, RecordPartsWriteTheJoinedRecordsLine) {
  const uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::vector<Value> keys = {"level", "_msg", "module", "a", "k v", "", nullptr, 5, std::vector<int>{1}};
  const std::vector<Value> values = {
      "debug",
      "x y",
      "null",
      "",
      7,
      Level::kError,
      errors::Error::New("bad"),
      Stringy{},
      nullptr,
      std::vector<int>{1, 2},
      Marshals{false}};
  const std::vector<std::string> msgs = {"", "m", "\xC3\xA9t\xC3\xA9", std::string(50, 'x')};
  auto pick = [&](const std::vector<Value>& from) { return from[rng() % from.size()]; };
  for (int round = 0; round < 2000; ++round) {
    std::vector<Value> context, items;
    for (int n = static_cast<int>(rng() % 3); n > 0; --n) {
      context.push_back(pick(keys));
      context.push_back(pick(values));
    }
    for (int n = static_cast<int>(rng() % 6); n > 0; --n) items.push_back(rng() % 2 ? pick(keys) : pick(values));
    const Level level = static_cast<Level>(rng() % 3);
    const std::string& msg = msgs[rng() % msgs.size()];

    std::vector<Value> joined = {"level", level};
    joined.insert(joined.end(), context.begin(), context.end());
    joined.insert(joined.end(), {"_msg", msg});
    joined.insert(joined.end(), items.begin(), items.end());
    if (joined.size() % 2 != 0) joined.emplace_back(logfmt::ErrMissingValue());

    const Outcome want = OutcomeOf([&](const RecordLoggerPtr& r) { return r->Log(joined); });
    // Written afresh, and with the context worked out beforehand when it
    // can be.
    for (const bool prepare : {false, true}) {
      const Outcome got = OutcomeOf([&](const RecordLoggerPtr& r) {
        const auto prepared = prepare ? r->Prepare(context) : nullptr;
        return r->LogRecord(level, context, prepared.get(), msg, items);
      });
      ASSERT_EQ(got.out, want.out) << "round " << round << " prepared " << prepare;
      ASSERT_EQ(got.err, want.err) << "round " << round << " prepared " << prepare;
      ASSERT_EQ(got.panic, want.panic) << "round " << round << " prepared " << prepare;
    }
  }
}

std::string ReadAll(int fd) {
  std::string s;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    s.append(buf, static_cast<size_t>(n));
    if (s.find("\x1b[39;49;22m") != std::string::npos || s.find("\n") != std::string::npos) {
      // Keep reading what is already there, without blocking on an open pty.
      int fl = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    }
  }
  return s;
}

TEST(CVLogger, ColourOnTerminalOnly) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  struct termios t;
  tcgetattr(slave, &t);
  cfmakeraw(&t);  // no line-feed translation by the terminal
  tcsetattr(slave, TCSANOW, &t);
  {
    // Through the synchronised writer, which still reports the descriptor.
    Logger l = NewCVLogger(NewSyncWriter(NewFdWriter(slave)), FixedTime);
    l.Debug("d", {});
    l.Error("e", {});
    l.Info("i", {});
  }
  ::close(slave);
  std::string got = ReadAll(master);
  ::close(master);
  const std::string pad(43, ' ');
  EXPECT_EQ(got, "\x1b[30;1mD[2026-12-14|18:40:05.123] d" + pad + " \n\x1b[39;49;22m" +
                     "\x1b[31;1mE[2026-12-14|18:40:05.123] e" + pad + " \n\x1b[39;49;22m" +
                     "I[2026-12-14|18:40:05.123] i" + pad + " \n");

  int p[2];
  ASSERT_EQ(pipe(p), 0);
  {
    Logger l = NewCVLogger(NewSyncWriter(NewFdWriter(p[1])), FixedTime);
    l.Debug("d", {});
  }
  ::close(p[1]);
  std::string plain = ReadAll(p[0]);
  ::close(p[0]);
  EXPECT_EQ(plain, "D[2026-12-14|18:40:05.123] d" + pad + " \n");
}

TEST(CVLogger, ConcurrentRecordsDoNotInterleave) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewCVLogger(NewSyncWriter(w), FixedTime);
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) l.Info("m", {"t", t, "i", i});
    });
  for (auto& t : ts) t.join();
  FlushWriters();  // the synchronised writer hands records on in batches
  size_t p = 0, lines = 0;
  for (size_t q; (q = w->out.find('\n', p)) != std::string::npos; p = q + 1, ++lines)
    ASSERT_EQ(w->out.compare(p, 2, "I["), 0);
  EXPECT_EQ(lines, 800u);
}

TEST(TracingLogger, ErrorsWithStackPrintTheStack) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewTracingLogger(NewCVLogger(w, FixedTime));
  errors::Error plain = errors::Error::New("plain");
  errors::Error traced = errors::Error::NewWithStack("traced");
  l.Error("m", {"a", plain, "b", traced});
  EXPECT_NE(w->out.find("a=plain b=\"traced"), std::string::npos) << w->out;
  // The stack is on the same line, escaped.
  EXPECT_EQ(w->out.find('\n'), w->out.size() - 1);
  if (traced.Verbose() != "traced") {
    EXPECT_NE(w->out.find("\\n"), std::string::npos);
  }
}

TEST(Filter, LevelsAndWithTable) {
  struct Case {
    const char* name;
    std::vector<Option> options;
    std::vector<Value> with;  // empty: the filter itself
    std::string want;         // letters of the levels that pass, of D I E
  };
  std::vector<Case> cases = {
      {"no options drops all", {}, {}, ""},
      {"allow info", {AllowInfo()}, {}, "IE"},
      {"allow debug", {AllowDebug()}, {}, "DIE"},
      {"allow error", {AllowError()}, {}, "E"},
      {"allow none", {AllowNone()}, {}, ""},
      {"configured module", {AllowError(), AllowDebugWith("module", "consensus")}, {"module", "consensus"}, "DIE"},
      {"other module falls back to default",
       {AllowError(), AllowDebugWith("module", "consensus")},
       {"module", "p2p"},
       "E"},
      {"unconfigured key keeps parent", {AllowInfo(), AllowDebugWith("module", "consensus")}, {"height", 5}, "IE"},
      {"last matching pair wins",
       {AllowInfo(), AllowDebugWith("module", "a"), AllowNoneWith("module", "b")},
       {"module", "a", "module", "b"},
       ""},
      {"type matters", {AllowInfo(), AllowDebugWith("module", 1)}, {"module", "1"}, "IE"},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<BufWriter>();
    Logger l = NewFilter(NewCVLogger(w, FixedTime), c.options);
    if (!c.with.empty()) l = l.With(c.with);
    l.Debug("m", {});
    l.Info("m", {});
    l.Error("m", {});
    std::string got;
    size_t p = 0;
    for (size_t q; (q = w->out.find('\n', p)) != std::string::npos; p = q + 1) got += w->out[p];
    EXPECT_EQ(got, c.want) << c.name;
  }
}

struct CountingStringer {
  int* calls;
  std::string String() const {
    ++*calls;
    return "x";
  }
};

TEST(Filter, DroppedRecordIsNotFormatted) {
  auto w = std::make_shared<BufWriter>();
  int calls = 0;
  Logger l = NewFilter(NewCVLogger(w, FixedTime), {AllowInfo()});
  l.Debug("m", {"v", CountingStringer{&calls}});
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(w->writes, 0);
  l.Info("m", {"v", CountingStringer{&calls}});
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(w->writes, 1);
}

TEST(Filter, FallbackIsToInitialLevelNotParent) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewFilter(NewCVLogger(w, FixedTime), {AllowError(), AllowDebugWith("module", "consensus")});
  // consensus passes debug; a further module pair of an unconfigured value
  // goes back to the default (error), not the parent's debug.
  Logger c = l.With({"module", "consensus"});
  c.Debug("one", {});
  c.With({"module", "other"}).Debug("two", {});
  c.With({"height", 1}).Debug("three", {});
  EXPECT_NE(w->out.find("one"), std::string::npos);
  EXPECT_EQ(w->out.find("two"), std::string::npos);
  EXPECT_NE(w->out.find("three"), std::string::npos);
}

TEST(Filter, DebugEnabledFollowsTheLevels) {
  auto w = std::make_shared<BufWriter>();
  Logger line = NewCVLogger(w, FixedTime);
  Logger l = NewFilter(line, {AllowInfo(), AllowDebugWith("module", "rpc")});
  EXPECT_TRUE(DebugEnabled(line));
  EXPECT_FALSE(DebugEnabled(l));
  EXPECT_TRUE(DebugEnabled(l.With({"module", "rpc"})));
  EXPECT_FALSE(DebugEnabled(l.With({"module", "p2p"})));
  // A filter that passes debug on to one that drops it.
  EXPECT_FALSE(DebugEnabled(NewFilter(l, {AllowDebug()})));
  EXPECT_FALSE(DebugEnabled(NewNopLogger()));
  EXPECT_TRUE(DebugEnabled(NewTracingLogger(NewNopLogger())));  // of unknown kind: counts as writing
}

TEST(Filter, InfoEnabledFollowsTheLevels) {
  auto w = std::make_shared<BufWriter>();
  Logger line = NewCVLogger(w, FixedTime);
  Logger l = NewFilter(line, {AllowError(), AllowInfoWith("module", "rpc")});
  EXPECT_TRUE(InfoEnabled(line));
  EXPECT_FALSE(InfoEnabled(l));
  EXPECT_TRUE(InfoEnabled(l.With({"module", "rpc"})));
  EXPECT_FALSE(InfoEnabled(l.With({"module", "p2p"})));
  EXPECT_TRUE(InfoEnabled(NewFilter(line, {AllowDebug()})));
  EXPECT_FALSE(InfoEnabled(NewFilter(l, {AllowInfo()})));  // passed on to one that drops it
  EXPECT_FALSE(InfoEnabled(NewNopLogger()));
  EXPECT_TRUE(InfoEnabled(NewTracingLogger(NewNopLogger())));
}

TEST(Filter, AllowLevel) {
  EXPECT_FALSE(AllowLevel("debug").err);
  EXPECT_FALSE(AllowLevel("none").err);
  auto r = AllowLevel("Info");
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "expected either \"info\", \"debug\", \"error\" or \"none\" level, given Info");
}

// The rune-by-rune form of a key's text and of a value's need for quotes
// (the oracle of the byte-table scan in front of it).
bool OracleSpecial(char32_t r) { return r <= U' ' || r == U'=' || r == U'"' || r == 0xFFFD; }
std::string OracleKey(std::string_view key) {
  std::string k;
  for (size_t i = 0; i < key.size();) {
    const utf8::Decoded d = utf8::DecodeRune(key.substr(i));
    if (!OracleSpecial(d.rune)) k.append(key.substr(i, d.size));
    i += d.size;
  }
  return k;
}
bool OracleNeedsQuotes(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
    if (OracleSpecial(d.rune)) return true;
    i += d.size;
  }
  return false;
}

// A quoted value byte by byte (the oracle of the run-at-once writer):
// backslash and double quote escaped, line feed, return and tab by their
// letters, other controls as \u00XX, U+FFFD and broken sequences as
// \ufffd, everything else as it is.
std::string OracleQuoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const utf8::Decoded d = utf8::DecodeRune(s.substr(i));
      out += d.rune == utf8::kRuneError ? std::string("\\ufffd") : std::string(s.substr(i, d.size));
      i += d.size;
      continue;
    }
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20) {
      out += "\\u00";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    } else {
      out += static_cast<char>(b);
    }
    ++i;
  }
  return out + "\"";
}

// Keys and text values of seeded pieces (plain ASCII, blanks, controls,
// "=", quotes, DEL, multi-byte runes, U+FFFD, broken sequences) encode as
// the rune-by-rune form says: the key's specials removed (an empty key
// refused), a value quoted exactly when it holds one, and quoted as the
// byte-by-byte form writes it. Plain runs of any length between the
// pieces put them at every offset of the eight-byte words the scan for
// quotes reads. 3,000 pairs, a few milliseconds.
TEST(Logfmt, PairsReadAsTheRuneByRuneForm) {
  // ZYX_TEST_SEED replays a failure's seed.
  const char* given = std::getenv("ZYX_TEST_SEED");
  const uint32_t seed = given != nullptr ? static_cast<uint32_t>(std::stoul(given)) : std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937 rng(seed);
  const std::vector<std::string> pieces = {
      "a",    "module", "Z9_-.", " ",    "\t",       "\n",           "\r",           "=",
      "\"",   "\\",     "\x7f",  "\x01", "\xC3\xA9", "\xE2\x82\xAC", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80",
      "\xC3", "\xFF",   "\x80",  "null", "x=y"};
  auto text = [&] {
    std::string t;
    // Now and then a long text, whose quoted form fills the quoting writer's
    // buffer more than once.
    const int n = static_cast<int>(rng() % 8 == 0 ? rng() % 120 : rng() % 6);
    for (int i = 0; i < n; ++i) {
      const size_t run = rng() % 4 == 0 ? rng() % 24 : 0;
      for (size_t j = 0; j < run; ++j) t += static_cast<char>('!' + rng() % 94);
      t += pieces[rng() % pieces.size()];
    }
    return t;
  };
  for (int i = 0; i < 3000; ++i) {
    const std::string key = text();
    const std::string value = text();
    std::string out = "prefix ";
    const errors::Error err = logfmt::EncodePair(out, Value(key), Value(value));
    const std::string want_key = OracleKey(key);
    if (want_key.empty()) {
      EXPECT_TRUE(err.Is(logfmt::ErrInvalidKey())) << key;
      EXPECT_EQ(out, "prefix ");
      continue;
    }
    ASSERT_FALSE(err) << err.Text();
    ASSERT_TRUE(out.starts_with("prefix " + want_key + "=")) << out;
    const std::string written = out.substr(7 + want_key.size() + 1);
    if (value == "null" || OracleNeedsQuotes(value)) {
      EXPECT_EQ(written, OracleQuoted(value));
    } else {
      EXPECT_EQ(written, value);
    }
  }
}

// Each byte or sequence that ends a plain run, at each offset of a long
// plain text (the first word, words in the middle, the tail after the last
// whole word), in the key and in the value.
TEST(Logfmt, EveryStopAtEveryOffset) {
  const std::string plain(40, 'a');
  const std::vector<std::string> stops = {
      " ", "=", "\"", "\\", "\n", "\x1f", "\x7f", "\xC3\xA9", "\xEF\xBF\xBD", "\xFF", std::string(1, '\0')};
  for (const std::string& stop : stops) {
    for (size_t at = 0; at <= plain.size(); ++at) {
      const std::string text = plain.substr(0, at) + stop + plain.substr(at);
      std::string out;
      ASSERT_FALSE(logfmt::EncodePair(out, Value(text), Value(text))) << at;
      const std::string value = OracleNeedsQuotes(text) ? OracleQuoted(text) : text;
      EXPECT_EQ(out, OracleKey(text) + "=" + value) << testing::PrintToString(stop) << " at " << at;
    }
  }
}

TEST(NopLogger, DoesNothing) {
  Logger nop = NewNopLogger();
  nop.Info("m", {"k", 1});
  EXPECT_TRUE(nop.With({"a", 1}).SameAs(nop));
  EXPECT_TRUE(Logger().SameAs(nop));
}

}  // namespace
}  // namespace zyx::log
