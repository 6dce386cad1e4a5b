/*
 * Runs ParseLogLevel over two tables of cases. One gives bad lists and compares the error text in
 * full; the other wraps a logger that writes to memory, logs one message at each of three levels
 * and checks which of them come out.
 */
#include "libs/cli/flags/log_level.h"

#include <gtest/gtest.h>

#include "libs/log/cv_logger.h"

namespace zyx::cli::flags {
namespace {

// Keeps everything written in memory; the test holds its own pointer and reads out after logging.
class BufWriter final : public log::Writer {
 public:
  errors::Error Write(std::string_view b) override {
    out.append(b);
    return {};
  }
  std::string out;
};

TEST(ParseLogLevel, Errors) {
  struct Case {
    std::string lvl, def, want;
  };
  // The texts quote the list in two forms: as entries in brackets, or, for a bad * level, as the
  // string after the rewrite, so warn shows up as *:warn. A bad default level comes back without a
  // prefix.
  std::vector<Case> cases = {
      {"", "info", "empty log level"},
      {"info,consensus:debug", "info",
       "expected list in a form of \"module:level\" pairs, given pair info, list [info consensus:debug]"},
      {"a:b:c", "info", "expected list in a form of \"module:level\" pairs, given pair a:b:c, list [a:b:c]"},
      {"*:warn", "info",
       "Failed to parse default log level (pair *:warn, list *:warn): expected either \"info\", \"debug\", \"error\" "
       "or \"none\" level, given warn"},
      {"warn", "info",
       "Failed to parse default log level (pair *:warn, list *:warn): expected either \"info\", \"debug\", \"error\" "
       "or \"none\" level, given warn"},
      {"p2p:trace", "info",
       "expected either \"info\", \"debug\", \"error\" or \"none\" log level, given trace (pair p2p:trace, list "
       "[p2p:trace])"},
      {"p2p:info", "bogus", "expected either \"info\", \"debug\", \"error\" or \"none\" level, given bogus"},
  };
  for (const auto& c : cases) {
    auto r = ParseLogLevel(c.lvl, log::NewNopLogger(), c.def);
    ASSERT_TRUE(r.err) << c.lvl;
    EXPECT_EQ(r.err.Text(), c.want) << c.lvl;
  }
}

TEST(ParseLogLevel, ModulesAndDefault) {
  struct Case {
    std::string lvl, def;
    std::vector<log::Value> with;
    std::string want;
  };
  // want lists the level letters of the messages that pass, in the order they are logged.
  std::vector<Case> cases = {
      {"consensus:debug,*:error", "info", {"module", "consensus"}, "DIE"},
      {"consensus:debug,*:error", "info", {"module", "p2p"}, "E"},
      {"consensus:debug,*:error", "info", {"height", 5}, "E"},
      {"consensus:debug", "info", {}, "IE"},  // default level when no "*"
      {"consensus:debug", "info", {"module", "consensus"}, "DIE"},
      {"debug", "error", {}, "DIE"},                    // a bare level is the default
      {"*:info,*:none", "info", {}, ""},                // later "*" wins
      {"a:debug,a:none", "info", {"module", "a"}, ""},  // a module named twice keeps its last level
      {"a:none,*:debug", "info", {"module", "a"}, ""},
  };
  for (const auto& c : cases) {
    auto w = std::make_shared<BufWriter>();
    auto r = ParseLogLevel(c.lvl, log::NewCVLogger(w), c.def);
    ASSERT_FALSE(r.err) << c.lvl << ": " << r.err.Text();
    log::Logger l = c.with.empty() ? r.value : r.value.With(c.with);
    l.Debug("m");
    l.Info("m");
    l.Error("m");
    std::string got;
    size_t p = 0;
    for (size_t q; (q = w->out.find('\n', p)) != std::string::npos; p = q + 1) got += w->out[p];
    EXPECT_EQ(got, c.want) << c.lvl;
  }
}

}  // namespace
}  // namespace zyx::cli::flags
