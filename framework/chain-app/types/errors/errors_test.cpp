#include "framework/chain-app/types/errors/errors.h"
#include "framework/chain-app/types/errors/table.h"
#include "libs/testsupport/testsupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace zyx::sdk::types::errors {
namespace {

using ::zyx::testsupport::PanicText;

namespace sdkerrors = ::zyx::sdk::types::errors;

TEST(Registry, FrameworkTable) {
  RegisterErrors();
  RegisterErrors();  // idempotent
  struct Case {
    Error err;
    const char* codespace;
    uint32_t code;
    const char* text;
  } cases[] = {
      {ErrInternal(), "undefined", 1, "internal"},
      {ErrTxDecode(), "sdk", 2, "tx parse error"},
      {ErrInsufficientFunds(), "sdk", 5, "insufficient funds"},
      {ErrTooManySignatures(), "sdk", 14, "maximum number of signatures exceeded"},
      {ErrTxInMempoolCache(), "sdk", 19, "tx already in mempool"},
      {ErrMempoolIsFull(), "sdk", 20, "mempool is full"},
      {ErrTxTooLarge(), "sdk", 21, "tx too large"},
      {ErrTxGasPriceTooLow(), "sdk", 22, "gasPrice less than the minimum allowable price"},
      {ErrInvalidHeight(), "sdk", 23, "invalid height"},
      {ErrPanic(), "undefined", 111222, "panic"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.err.Text(), c.text);
    EXPECT_EQ(c.err.Codespace(), c.codespace) << c.text;
    EXPECT_EQ(c.err.Code(), c.code) << c.text;
  }
  // One identity per registration, however often it is fetched.
  EXPECT_TRUE(ErrOutOfGas().SameAs(ErrOutOfGas()));
  EXPECT_FALSE(ErrOutOfGas().Is(ErrMemoTooLarge()));
}

TEST(Registry, DuplicatesAreFatal) {
  RegisterErrors();
  EXPECT_EQ(PanicText([] { static_cast<void>(Register("sdk", 5, "again")); }),
            "error with code 5 is already registered: \"insufficient funds\"");
  EXPECT_EQ(PanicText([] { static_cast<void>(Register("undefined", 1, "x")); }),
            "error with code 1 is already registered: \"internal\"");
  // The same code in another codespace is a different error.
  Error other;
  EXPECT_EQ(PanicText([&] { other = Register("h20test", 5, "quote \" and \\ inside"); }), "<no panic>");
  EXPECT_EQ(other.Codespace(), "h20test");
  EXPECT_EQ(PanicText([] { static_cast<void>(Register("h20test", 5, "y")); }),
            "error with code 5 is already registered: \"quote \\\" and \\\\ inside\"");
  EXPECT_EQ(PanicText([] { static_cast<void>(Register("h20test", 0, "zero is allowed")); }), "<no panic>");
}

// A module's table: the texts in code order from the first code, all
// registered on the first question, the same error values every time.
constexpr const char* kTableTexts[] = {"first text", "second text"};
constinit ErrorTable g_table("h20table", kTableTexts, 7);

TEST(Registry, ErrorTable) {
  const Error& second = g_table[1];
  EXPECT_EQ(second.Text(), "second text");
  CodeInfo info = ABCIInfo(g_table[0]);
  EXPECT_EQ(info.codespace, "h20table");
  EXPECT_EQ(info.code, 7u);
  EXPECT_EQ(ABCIInfo(second).code, 8u);
  g_table.Register();  // idempotent: registering again would be fatal
  EXPECT_EQ(&g_table[1], &second);
  EXPECT_EQ(PanicText([] { static_cast<void>(Register("h20table", 8, "again")); }),
            "error with code 8 is already registered: \"second text\"");
  EXPECT_EQ(PanicText([] { static_cast<void>(g_table[2]); }), "error table: no error at 2");
}

// Tables claim their run of codes at once; the straightforward form
// registers code by code. Seeded rounds of tables and single registrations,
// overlapping at random, give the same answer each time (no panic, or the
// same panic naming the lowest taken code and its text) as that form. A
// round stops at its first panic, as start-up does. 300 rounds, about 0.1 s;
// ZYX_ERROR_RUNS_SEED replays a printed seed.
TEST(Registry, TablesRefuseTakenCodesAsCodeByCodeRegistrationDoes) {
  struct Oracle {
    std::map<std::pair<std::string, uint32_t>, std::string> codes;
    std::string Add(const std::string& cs, uint32_t first, const std::vector<std::string>& texts) {
      for (uint32_t i = 0; i < texts.size(); ++i) {
        auto [it, fresh] = codes.try_emplace({cs, first + i}, texts[i]);
        if (!fresh) return format::Sprintf("error with code %d is already registered: %q", first + i, it->second);
      }
      return std::string(testsupport::kNoPanic);
    }
  };
  // Codespaces, texts and tables live for the process, as the registry's do.
  static auto* kept = new std::deque<std::string>();
  static auto* tables = new std::deque<std::vector<const char*>>();
  static auto* owned = new std::vector<std::unique_ptr<ErrorTable>>();
  uint64_t seed = std::random_device{}();
  if (const char* given = std::getenv("ZYX_ERROR_RUNS_SEED")) seed = std::strtoull(given, nullptr, 10);
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 300; ++round) {
    Oracle oracle;
    const std::string spaces[] = {format::Sprintf("h20seed%d-a", round), format::Sprintf("h20seed%d-b", round)};
    for (int step = 0; step < 12; ++step) {
      const std::string& cs = spaces[rng() % 2];
      const uint32_t first = static_cast<uint32_t>(rng() % 40);
      const bool table = rng() % 3 != 0;
      std::vector<std::string> texts;
      const size_t n = table ? 1 + rng() % 8 : 1;
      for (size_t i = 0; i < n; ++i) texts.push_back(format::Sprintf("text %d.%d.%d", round, step, i));
      const std::string want = oracle.Add(cs, first, texts);
      std::string got;
      if (table) {
        auto& ptrs = tables->emplace_back();
        for (const auto& t : texts) ptrs.push_back(kept->emplace_back(t).c_str());
        ErrorTable* t =
            owned->emplace_back(std::make_unique<ErrorTable>(kept->emplace_back(cs).c_str(), ptrs, first)).get();
        got = PanicText([t] { t->Register(); });
        if (got == testsupport::kNoPanic) {
          for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ((*t)[i].Text(), texts[i]);
            EXPECT_EQ((*t)[i].Code(), first + i);
            EXPECT_EQ((*t)[i].Codespace(), cs);
          }
        }
      } else {
        got = PanicText([&] { static_cast<void>(Register(cs, first, texts[0])); });
      }
      ASSERT_EQ(got, want) << "seed " << seed << " round " << round << " step " << step;
      if (got != testsupport::kNoPanic) break;
    }
  }
}

TEST(Wrap, TextIdentityAndStackOnce) {
  EXPECT_FALSE(sdkerrors::Wrap(Error(), "a"));
  EXPECT_FALSE(sdkerrors::Wrapf(Error(), "a %d", 1));

  Error a = sdkerrors::Wrap(ErrInsufficientFunds(), "a");
  Error b = sdkerrors::Wrapf(a, "b%d", 2);
  EXPECT_EQ(a.Text(), "insufficient funds: a");
  EXPECT_EQ(b.Text(), "insufficient funds: a: b2");
  EXPECT_TRUE(a.Is(ErrInsufficientFunds()));
  EXPECT_TRUE(b.Is(ErrInsufficientFunds()));
  EXPECT_FALSE(b.Is(ErrOutOfGas()));
  EXPECT_FALSE(b.Is(Error()));
  EXPECT_TRUE(Error().Is(Error()));

  // The inner Wrap records the stack; the outer one adds none.
  EXPECT_TRUE(a.HasStack());
  EXPECT_FALSE(b.HasStack());
  EXPECT_TRUE(b.Cause().SameAs(a));
  Error stacked = Error::NewWithStack("already traced");
  EXPECT_FALSE(sdkerrors::Wrap(stacked, "m").HasStack());

  // The verbs: %s is the text alone.
  EXPECT_EQ(format::Sprintf("%s", b), "insufficient funds: a: b2");
  EXPECT_EQ(format::Sprintf("%q", b), "\"insufficient funds: a: b2\"");
}

// A wrap made on a line of this file, so the printed frames can be checked.
[[gnu::noinline]] Error WrapHere() { return sdkerrors::Wrap(ErrInsufficientFunds(), "a"); }

TEST(Wrap, PrintedShapes) {
  Error b = sdkerrors::Wrap(WrapHere(), "b");
  // %+v: the frames first, each "\n<function>\n\t<file>:<line>", then a
  // line break and the text; the wrapping functions themselves are trimmed.
  const std::string verbose = format::Sprintf("%+v", b);
  ASSERT_EQ(verbose[0], '\n') << verbose;
  const std::string tail = "\ninsufficient funds: a: b";
  ASSERT_GE(verbose.size(), tail.size());
  EXPECT_EQ(verbose.substr(verbose.size() - tail.size()), tail);
  EXPECT_EQ(verbose.find("zyx::sdk::types::errors::Wrap("), std::string::npos) << verbose;
  EXPECT_EQ(verbose.find("zyx::errors::WrapWithStack"), std::string::npos) << verbose;
  const auto frames = b.StackFrames();
  ASSERT_FALSE(frames.empty());
  // The first printed frame is the caller of Wrap (WrapHere), with its file.
  const size_t nl = verbose.find('\n', 1);
  EXPECT_NE(verbose.substr(1, nl - 1).find("WrapHere"), std::string::npos) << verbose;
  EXPECT_NE(verbose.find("errors_test.cpp:"), std::string::npos) << verbose;
  // The test runner's frames at the back are gone.
  EXPECT_EQ(verbose.find("testing::"), std::string::npos) << verbose;

  // %v: the text and the first frame's file (relative to the source tree)
  // and line in brackets.
  const std::string plain = format::Sprintf("%v", b);
  EXPECT_EQ(plain.rfind("insufficient funds: a: b [", 0), 0u) << plain;
  EXPECT_EQ(plain.back(), ']');
  EXPECT_NE(plain.find("framework/chain-app/types/errors/errors_test.cpp:"), std::string::npos) << plain;
  // Errors of the other family keep the plain text for %v.
  EXPECT_EQ(format::Sprintf("%v", ::zyx::errors::WrapPrefix("msg", b)), "msg: insufficient funds: a: b");
}

// The trimming on the shapes a machine's trace takes: the back may end in
// frames without a symbol (a C library or test runner without debug
// symbols), before, after or among the runner's frames.
TEST(Wrap, TrimFramesDropsRuntimeAndUnnamedFramesAtTheBack) {
  using Frame = Error::Frame;
  const Frame wrap{
      "zyx::sdk::types::errors::Wrap(zyx::errors::Error const&, std::basic_string_view<char>)", "e.cpp", 1};
  const Frame inner{"zyx::errors::WrapWithStack(zyx::errors::Error const&, std::string)", "e.cpp", 2};
  const Frame user{"zyx::x::Handle()", "x.cpp", 10};
  const Frame caller{"zyx::x::Run()", "x.cpp", 20};
  const Frame body{"zyx::x::(anonymous namespace)::T_Test::TestBody()", "t.cpp", 5};
  const Frame runner{
      "void testing::internal::HandleExceptionsInMethodIfSupported<testing::Test, void>()", "gtest.cc", 9};
  const Frame run_all{"testing::UnitTest::Run()", "gtest.cc", 8};
  const Frame main_f{"main", "gtest_main.cc", 3};
  const Frame libc{"__libc_start_main", "", 0};
  const Frame start{"_start", "", 0};
  const Frame unnamed{"", "", 0};
  const Frame unknown{"unknown", "unknown", 0};
  struct Case {
    const char* name;
    std::vector<Frame> in;
    std::vector<Frame> want;
  } cases[] = {
      {"symbols everywhere", {wrap, inner, user, body, runner, run_all, main_f, libc, start}, {user, body}},
      {"last frames without a symbol", {wrap, user, body, runner, main_f, unnamed, unnamed}, {user, body}},
      {"runner without symbols", {wrap, user, caller, unnamed, unnamed, unnamed}, {user, caller}},
      {"unnamed among the runner's", {user, body, runner, unnamed, run_all, unnamed, main_f, unnamed}, {user, body}},
      {"unnamed in between stays", {wrap, user, unnamed, caller, main_f}, {user, unknown, caller}},
      {"nothing but unnamed keeps one", {wrap, unnamed, unnamed}, {unknown}},
      {"nothing but the runner keeps one", {runner, main_f}, {runner}},
      {"no frames", {}, {}},
  };
  for (const auto& c : cases) {
    const auto got = TrimFrames(c.in);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].function, c.want[i].function) << c.name << " frame " << i;
      EXPECT_EQ(got[i].file, c.want[i].file) << c.name << " frame " << i;
      EXPECT_EQ(got[i].line, c.want[i].line) << c.name << " frame " << i;
    }
  }
}

TEST(Wrap, CodespaceAndCodeThroughWrappings) {
  struct Case {
    Error err;
    const char* codespace;
    uint32_t code;
  } cases[] = {
      {sdkerrors::Wrap(sdkerrors::Wrap(sdkerrors::Wrapf(ErrUnauthorized(), "x %s", "y"), "z"), "w"), "sdk", 4},
      // Wrappings of other kinds in between do not hide the code.
      {sdkerrors::Wrap(::zyx::errors::WrapPrefix("client", sdkerrors::Wrap(ErrInvalidHeight(), "h")), "top"), "sdk",
       23},
      {::zyx::errors::WrapSuffix(ErrMempoolIsFull(), "m"), "sdk", 20},
      // No registered error on the chain: internal.
      {sdkerrors::Wrap(Error::New("plain"), "m"), "undefined", 1},
      {Error::New("plain"), "undefined", 1},
      {Error(), "", 0},
  };
  for (const auto& c : cases) {
    CodeInfo info = ABCIInfo(c.err);
    EXPECT_EQ(info.codespace, c.codespace) << c.err.Text();
    EXPECT_EQ(info.code, c.code) << c.err.Text();
  }
  // Registry wrappers carry the code themselves too.
  Error w = sdkerrors::Wrap(sdkerrors::Wrap(ErrOutOfGas(), "a"), "b");
  EXPECT_EQ(w.Codespace(), "sdk");
  EXPECT_EQ(w.Code(), 11u);
}

}  // namespace
}  // namespace zyx::sdk::types::errors
