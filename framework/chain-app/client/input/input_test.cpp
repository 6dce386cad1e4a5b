/*
 * Runs the prompt functions against real descriptors: Stdio swaps descriptors 0 to 2 for pipes or
 * a pseudo-terminal, the call under test runs, and Finish puts them back and gathers the output.
 * The order matters. A Stdio has to exist before an FdReader, which duplicates descriptor 0 at
 * that moment, and Finish has to run before Out, Err or Echoed hold the complete text. Piped tests
 * feed the Reader from the pipe; in terminal tests a scripted thread types the hidden entries,
 * while other answers come from a string stream.
 */
#include "framework/chain-app/client/input/input.h"

#include <gtest/gtest.h>

#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

namespace zyx::sdk::client::input {
namespace {

// Everything a descriptor still holds, without waiting for more.
std::string DrainNow(int fd) {
  std::string out;
  char buf[4096];
  while (true) {
    // A zero timeout makes poll report at once; a plain read on an open but silent terminal would
    // block.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// Reads a pipe to its end.
std::string DrainToEnd(int fd) {
  // The loop ends when read returns 0, which for a pipe needs every write end closed. Finish
  // closes them before it calls this.
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Replaces the process's standard descriptors for one test: standard input
// by a pipe holding given bytes or by the far side of a pseudo-terminal,
// standard output and error by pipes whose text the test reads afterwards.
// On a terminal a "user" thread answers prompts: it waits for each prompt
// on standard error, then types its answer.
class Stdio {
 public:
  // One prompt and its answer. Steps are played in order, and each prompt is searched for only
  // after the end of the previous match.
  struct Step {
    std::string wait_for;  // on standard error
    std::string type;      // into the terminal
  };

  struct PipeInput {
    std::string bytes;
  };
  struct TerminalInput {};

  explicit Stdio(const PipeInput& input) {
    int p[2];
    EXPECT_EQ(::pipe(p), 0);
    // Nothing reads the pipe yet, so the bytes have to fit its buffer or this write would block.
    EXPECT_EQ(::write(p[1], input.bytes.data(), input.bytes.size()), static_cast<ssize_t>(input.bytes.size()));
    ::close(p[1]);
    // The write end is closed by now, so the code under test meets the end of input after these
    // bytes instead of waiting for more.
    Redirect(p[0]);
    ::close(p[0]);
  }

  explicit Stdio(TerminalInput) {
    int slave = -1;
    // The far side becomes descriptor 0, which makes StdinIsTerminal true. master_ stays open for
    // the script thread and for reading the echo.
    EXPECT_EQ(::openpty(&master_, &slave, nullptr, nullptr, nullptr), 0);
    Redirect(slave);
    ::close(slave);
  }

  // The descriptors may be restored and closed only once, and the script thread holds a pointer to
  // this object, so it must not be copied.
  Stdio(const Stdio&) = delete;
  Stdio& operator=(const Stdio&) = delete;
  ~Stdio() {
    // Also joins the script thread; destroying a std::thread that is still joinable would
    // terminate the process.
    Finish();
    if (master_ >= 0) ::close(master_);
  }

  // Plays the steps on a thread of its own.
  void Script(std::vector<Step> steps) {
    user_ = std::thread([this, steps = std::move(steps)] {
      // Offset just past the last match. With "Enter:\nRepeat:" the match of "Enter:" at 0 moves
      // it to 6, and "Repeat:" is then found at 7.
      size_t from = 0;
      // One deadline covers the whole script, not each step; once it has passed the thread gives
      // up.
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      for (const auto& step : steps) {
        while (true) {
          {
            // The text is searched before polling, because an earlier read may have brought in
            // this prompt already. The inner scope releases the mutex before the wait.
            std::lock_guard<std::mutex> l(mu_);
            size_t at = err_text_.find(step.wait_for, from);
            if (at != std::string::npos) {
              from = at + step.wait_for.size();
              break;
            }
          }
          int left = static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                  .count());
          if (left <= 0) return;
          pollfd p{err_[0], POLLIN, 0};
          if (::poll(&p, 1, left) <= 0) return;
          char buf[256];
          ssize_t n = ::read(err_[0], buf, sizeof buf);
          // read gives 0 once Finish has closed the last write end, which lets the join there
          // return.
          if (n <= 0) return;
          std::lock_guard<std::mutex> l(mu_);
          err_text_.append(buf, static_cast<size_t>(n));
        }
        // Bytes written to the master side pass through the terminal as if typed, so "\x04" acts
        // as ^D, and with echo on they would come back out of master_.
        ssize_t w = ::write(master_, step.type.data(), step.type.size());
        (void)w;
      }
    });
  }

  // Puts the descriptors back and collects what was written. Idempotent.
  void Finish() {
    // saved_[0] doubles as the mark that the redirection is in force.
    if (saved_[0] < 0) return;
    // Text still buffered in the streams belongs to the test's pipes, so it has to leave before
    // descriptors 1 and 2 are put back.
    std::cout.flush();
    std::cerr.flush();
    for (int fd = 0; fd < 3; ++fd) {
      ::dup2(saved_[fd], fd);
      ::close(saved_[fd]);
      saved_[fd] = -1;
    }
    ::close(out_[1]);
    ::close(err_[1]);
    // The join comes after the write ends are closed, so a script still waiting for a prompt sees
    // the end of the pipe. After it, err_text_ can be used without the mutex.
    if (user_.joinable()) user_.join();
    out_text_ = DrainToEnd(out_[0]);
    // Appended, not assigned: the script thread has already taken part of the text out of the
    // pipe.
    err_text_ += DrainToEnd(err_[0]);
    ::close(out_[0]);
    ::close(err_[0]);
    if (master_ >= 0) echoed_ = DrainNow(master_);
  }

  const std::string& Out() const { return out_text_; }
  const std::string& Err() const { return err_text_; }
  // What the terminal showed of the typed input.
  const std::string& Echoed() const { return echoed_; }

 private:
  void Redirect(int in) {
    // Text buffered before the test belongs to the real output; flushed later, it would land in
    // the pipes and spoil the comparisons.
    std::cout.flush();
    std::cerr.flush();
    EXPECT_EQ(::pipe(out_), 0);
    EXPECT_EQ(::pipe(err_), 0);
    // The originals have to be duplicated before dup2 replaces them, or Finish would have nothing
    // to restore.
    for (int fd = 0; fd < 3; ++fd) saved_[fd] = ::dup(fd);
    ::dup2(in, 0);
    ::dup2(out_[1], 1);
    ::dup2(err_[1], 2);
  }

  int saved_[3] = {-1, -1, -1};
  int out_[2] = {-1, -1};
  int err_[2] = {-1, -1};
  int master_ = -1;
  std::thread user_;
  // Guards err_text_ while the script thread runs.
  std::mutex mu_;
  std::string out_text_, err_text_, echoed_;
};

// A reader over the process's (redirected) standard input descriptor.
class FdReader {
 public:
  // Works on a duplicate because the file buffer closes its descriptor when it is destroyed, and
  // descriptor 0 itself has to stay open.
  FdReader() : buf_(::dup(0), std::ios::in), stream_(&buf_), reader_(stream_) {}
  Reader& Get() { return reader_; }

 private:
  // The declaration order is also the construction order: the stream points at the buffer, and the
  // reader at the stream.
  __gnu_cxx::stdio_filebuf<char> buf_;
  std::istream stream_;
  Reader reader_;
};

// Written out with its number, so a change of kMinPassLength makes the tests that compare against
// it fail.
const char kTooShort[] = "password must be at least 8 characters";

TEST(ReaderTest, LinesAndMissingLineFeed) {
  std::istringstream in("first line\n  second  \nno line feed");
  Reader r(in);
  EXPECT_EQ(r.ReadLine().value, "first line");
  // A second reader over the same stream continues where the first stopped.
  Reader again(in);
  EXPECT_EQ(again.ReadLine().value, "  second  ");
  auto last = r.ReadLine();
  EXPECT_TRUE(last.err.Is(errors::ErrEOF()));
  EXPECT_EQ(last.value, "");
  // The stream is already at its end, so this time getline itself fails; the error is the same as
  // for the dropped partial line.
  EXPECT_TRUE(r.ReadLine().err.Is(errors::ErrEOF()));
}

TEST(TrimSpaceTest, AsciiAndUnicodeBlanks) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\v\f ", ""},
      {"  a b  ", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x83x\xE2\x80\xA8", "x"},  // em space, line separator
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},    // euro sign stays
      {" \xC3\xA9 ", "\xC3\xA9"},          // e acute stays
      {"x\xC2", "x\xC2"},                  // a cut sequence is no blank
  };
  for (const auto& c : cases) EXPECT_EQ(TrimSpace(c.in), c.want) << c.in;
}

TEST(PipedInputTest, PasswordsFromAPipe) {
  struct Case {
    std::string input;
    std::string want;
    std::string err;
  } cases[] = {
      {"12345678\n", "12345678", ""},
      {"1234567\n", "1234567", kTooShort},
      {"   padded pass   \n", "padded pass", ""},
      // Blanks do not count towards the length.
      {"  1234567  \n", "1234567", kTooShort},
      {"no line feed at all", "", "EOF"},
      {"", "", "EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    errors::Result<std::string> got;
    // Declared outside the block below, so the reader and its duplicate of descriptor 0 are gone
    // before Finish runs.
    Stdio io(Stdio::PipeInput{c.input});
    {
      FdReader r;
      got = GetPassword("Enter passphrase:", r.Get());
    }
    io.Finish();
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.err.Text(), c.err);
    EXPECT_EQ(io.Out(), "");
    EXPECT_EQ(io.Err(), "");
  }
}

TEST(PipedInputTest, CheckPasswordReadsOneLine) {
  errors::Result<std::string> first, second;
  Stdio io(Stdio::PipeInput{"password-one\npassword-two\n"});
  {
    // Both prompts share one reader: its buffer may take in both lines at the first read, and a
    // new reader would then miss the second.
    FdReader r;
    first = GetCheckPassword("Enter:", "Repeat:", r.Get());
    // The second line is still there for the next prompt.
    second = GetCheckPassword("Enter:", "Repeat:", r.Get());
  }
  io.Finish();
  EXPECT_FALSE(first.err);
  EXPECT_EQ(first.value, "password-one");
  EXPECT_FALSE(second.err);
  EXPECT_EQ(second.value, "password-two");
  EXPECT_EQ(io.Out() + io.Err(), "");
}

TEST(PipedInputTest, Confirmations) {
  // In the failing rows want is false as well, since a failed read gives false along with its
  // error. An unterminated "y" is such a failure, not a yes.
  struct Case {
    std::string input;
    bool want;
    bool fails;
  } cases[] = {
      {"y\n", true, false},    {"Y\n", true, false},  {"  yes  \n", true, false}, {"yep\n", true, false},
      {"\n", false, false},    {"n\n", false, false}, {"no\n", false, false},     {"x\n", false, false},
      {"   \n", false, false}, {"y", false, true},    {"", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    errors::Result<bool> got;
    Stdio io(Stdio::PipeInput{c.input});
    {
      FdReader r;
      got = GetConfirmation("confirm transaction before signing and broadcasting", r.Get());
    }
    io.Finish();
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(static_cast<bool>(got.err), c.fails);
    if (c.fails) {
      EXPECT_TRUE(got.err.Is(errors::ErrEOF()));
      EXPECT_EQ(got.err.Text(),
                "confirm transaction before signing and broadcasting: a confirmation is needed, but the input ended");
    }
    // Not a terminal: the question is still shown, on standard error, so a
    // piped answer never confirms a question nobody saw.
    EXPECT_EQ(io.Out(), "");
    // rfind from position 0 tests for a prefix. An exact match would not do for all rows, because
    // the end of input adds a line break after the question.
    EXPECT_EQ(io.Err().rfind("confirm transaction before signing and broadcasting [y/N]: ", 0), 0u) << io.Err();
  }
}

TEST(PipedInputTest, StringsAndPrefixedNotice) {
  errors::Result<std::string> a, b, c;
  // Three reads, three outcomes: "alice" after trimming, an empty line that is a valid empty
  // answer, and "rest", which has no line feed and so gives the end-of-input error.
  Stdio io(Stdio::PipeInput{"  alice \n\nrest"});
  {
    FdReader r;
    a = GetString("Name:", r.Get());
    b = GetString("Name:", r.Get());
    c = GetString("Name:", r.Get());
  }
  PrintPrefixed("notice text");
  io.Finish();
  EXPECT_EQ(a.value, "alice");
  EXPECT_FALSE(b.err);
  EXPECT_EQ(b.value, "");
  EXPECT_TRUE(c.err.Is(errors::ErrEOF()));
  EXPECT_EQ(c.value, "");
  EXPECT_EQ(io.Out(), "");
  EXPECT_EQ(io.Err(), "> notice text\n");
}

// ------------------------------------------------------------ terminal

bool EchoIsOn() {
  // Asks about descriptor 0, so the answer concerns the test's terminal only until Finish runs. A
  // failed query counts as echo off.
  termios t{};
  if (::tcgetattr(0, &t) != 0) return false;
  return (t.c_lflag & ECHO) != 0;
}

TEST(TerminalInputTest, HiddenPasswordKeepsBlanksAndIsNotEchoed) {
  errors::Result<std::string> got;
  bool echo_after = false;
  Stdio io{Stdio::TerminalInput{}};
  io.Script({{"Enter passphrase:", "  my secret 1  \n"}});
  {
    // An empty stream shows that the entry did not come through the Reader: reading from it would
    // give the end-of-input error.
    std::istringstream unused;
    Reader r(unused);
    got = GetPassword("Enter passphrase:", r);
    // Taken before Finish, while descriptor 0 is still the pseudo-terminal.
    echo_after = EchoIsOn();
  }
  io.Finish();
  EXPECT_FALSE(got.err) << got.err;
  EXPECT_EQ(got.value, "  my secret 1  ");
  // The line break is the one GetPassword writes; an echoed one would turn up in Echoed, not on
  // standard error.
  EXPECT_EQ(io.Err(), "Enter passphrase:\n");
  EXPECT_EQ(io.Out(), "");
  EXPECT_EQ(io.Echoed().find("secret"), std::string::npos) << io.Echoed();
  EXPECT_TRUE(echo_after);
}

TEST(TerminalInputTest, HiddenStringHasNoLengthRule) {
  errors::Result<std::string> phrase, empty;
  Stdio io{Stdio::TerminalInput{}};
  io.Script({{"Passphrase:", "abc\n"}, {"Again:", "\n"}});
  {
    std::istringstream unused;
    Reader r(unused);
    phrase = GetHiddenString("Passphrase:", r);
    empty = GetHiddenString("Again:", r);
  }
  io.Finish();
  EXPECT_FALSE(phrase.err) << phrase.err;
  EXPECT_EQ(phrase.value, "abc");
  EXPECT_FALSE(empty.err) << empty.err;
  EXPECT_EQ(empty.value, "");
  EXPECT_EQ(io.Err(), "Passphrase:\nAgain:\n");
  EXPECT_EQ(io.Echoed().find("abc"), std::string::npos) << io.Echoed();
}

TEST(TerminalInputTest, EndOfInputIsAnError) {
  errors::Result<std::string> got;
  Stdio io{Stdio::TerminalInput{}};
  io.Script({{"Enter:", "\x04"}});  // ^D at the start of a line
  {
    std::istringstream unused;
    Reader r(unused);
    got = GetPassword("Enter:", r);
  }
  io.Finish();
  EXPECT_TRUE(got.err.Is(errors::ErrEOF()));
  EXPECT_EQ(got.value, "");
}

TEST(TerminalInputTest, CheckPassword) {
  struct Case {
    std::string name;
    std::vector<Stdio::Step> steps;
    std::string want, err, stderr_text;
  } cases[] = {
      {"match", {{"Enter:", "password1\n"}, {"Repeat:", "password1\n"}}, "password1", "", "Enter:\nRepeat:\n"},
      {"mismatch",
       {{"Enter:", "password1\n"}, {"Repeat:", "password2\n"}},
       "",
       "passphrases don't match",
       "Enter:\nRepeat:\n"},
      // A too-short first entry stops before the repeat prompt.
      {"short", {{"Enter:", "1234567\n"}}, "", kTooShort, "Enter:\n"},
      {"short repeat", {{"Enter:", "password1\n"}, {"Repeat:", "pass\n"}}, "", kTooShort, "Enter:\nRepeat:\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    errors::Result<std::string> got;
    Stdio io{Stdio::TerminalInput{}};
    io.Script(c.steps);
    {
      std::istringstream unused;
      Reader r(unused);
      got = GetCheckPassword("Enter:", "Repeat:", r);
    }
    io.Finish();
    EXPECT_EQ(got.value, c.want);
    EXPECT_EQ(got.err.Text(), c.err);
    // The exact text also tells whether the repeat prompt was shown.
    EXPECT_EQ(io.Err(), c.stderr_text);
    EXPECT_EQ(io.Echoed().find("pass"), std::string::npos) << io.Echoed();
  }
}

TEST(TerminalInputTest, ConfirmationAsksOnStandardError) {
  struct Case {
    std::string answer;
    bool want;
  } cases[] = {{"yes\n", true}, {"n\n", false}, {"\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    errors::Result<bool> got;
    Stdio io{Stdio::TerminalInput{}};
    {
      // The answer comes through the reader, terminal or not.
      std::istringstream in(c.answer);
      Reader r(in);
      got = GetConfirmation("Proceed?", r);
    }
    io.Finish();
    EXPECT_FALSE(got.err);
    EXPECT_EQ(got.value, c.want);
    // No line break follows the question here; GetConfirmation adds one only when the input has
    // ended.
    EXPECT_EQ(io.Err(), "Proceed? [y/N]: ");
    EXPECT_EQ(io.Out(), "");
  }
}

TEST(TerminalInputTest, StringPromptOnlyWhenGiven) {
  errors::Result<std::string> named, quiet;
  Stdio io{Stdio::TerminalInput{}};
  {
    // GetString reads through the Reader on a terminal too, so the answers come from this stream
    // and no script is needed.
    std::istringstream in(" bob \ncarol\n");
    Reader r(in);
    named = GetString("Name:", r);
    quiet = GetString("", r);
  }
  io.Finish();
  EXPECT_EQ(named.value, "bob");
  EXPECT_EQ(quiet.value, "carol");
  // One notice for two calls: the empty prompt wrote nothing.
  EXPECT_EQ(io.Err(), "> Name:\n");
  EXPECT_EQ(io.Out(), "");
}

}  // namespace
}  // namespace zyx::sdk::client::input
