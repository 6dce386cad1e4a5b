// Helpers for tests only (header-only; a test program gets them with
// `TEST_LIBS libs_testsupport`): a temporary directory, the text of the
// Panic a call throws, an expect-panic check, hex literals and testdata
// files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "libs/encoding/hex.h"
#include "libs/errors/errors.h"
#include "libs/testsupport/source_dir.h"

namespace zyx::testsupport {

namespace detail {

// Whether this process is the re-run of the test program that a death test
// in the "threadsafe" style starts. Such a child ends without destructors
// (an exit the test expects, or a signal), so what it makes is left behind.
inline bool InDeathTestChild() {
  static const bool child = [] {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return args.find("--gtest_internal_run_death_test") != std::string::npos;
  }();
  return child;
}

// The name a death-test child of process `parent` gives its directories.
inline std::string DeathTestChildPrefix(long parent) { return "zyx-test-child" + std::to_string(parent) + "-"; }

// Removes what the finished death-test children of this process left. A
// death test waits for its child, so none is running while the test that
// started it tears down.
inline void RemoveDeathTestChildDirs() {
  const std::string prefix = DeathTestChildPrefix(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
    if (entry.path().filename().string().starts_with(prefix)) {
      std::error_code rm;
      std::filesystem::remove_all(entry.path(), rm);
    }
  }
}

}  // namespace detail

// A fresh directory under the system's temporary directory, removed with
// everything in it (read-only entries too) at the end of the scope. One made
// by a death test's child is removed by the parent's directories instead.
class TempDir {
 public:
  TempDir() {
    const std::string name =
        detail::InDeathTestChild() ? detail::DeathTestChildPrefix(::getppid()) + "XXXXXX" : "zyx-test-XXXXXX";
    std::string tmpl = (std::filesystem::temp_directory_path() / name).string();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
    if (!detail::InDeathTestChild()) detail::RemoveDeathTestChildDirs();
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Join(const std::string& name) const { return path_ + "/" + name; }
  std::string operator/(const std::string& name) const { return Join(name); }
  // Writes `text` to the file `rel` below the directory, making the
  // directories on the way.
  void Write(const std::string& rel, const std::string& text) const {
    const std::filesystem::path p = Join(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

 private:
  std::string path_;
};

// What PanicText gives for a call that returns normally.
inline constexpr std::string_view kNoPanic = "<no panic>";

// The message of the errors::Panic that `f()` throws, or kNoPanic.
template <class F>
std::string PanicText(F&& f) {
  try {
    f();
  } catch (const errors::Panic& p) {
    return p.Message();
  }
  return std::string(kNoPanic);
}

// Passes when `f()` throws an errors::Panic whose message contains `want`.
template <class F>
::testing::AssertionResult PanicsWith(F&& f, std::string_view want) {
  const std::string got = PanicText(std::forward<F>(f));
  if (got == kNoPanic) return ::testing::AssertionFailure() << "no panic, want one containing \"" << want << "\"";
  if (got.find(want) == std::string::npos) {
    return ::testing::AssertionFailure() << "panic \"" << got << "\" does not contain \"" << want << "\"";
  }
  return ::testing::AssertionSuccess();
}

// Bytes from hex text of either case (anything a std::string can be made
// from: a literal, a view, a JSON string); bad text fails the test.
template <class S>
std::vector<uint8_t> FromHex(const S& text) {
  auto r = encoding::HexDecode(std::string(text));
  if (r.err) ADD_FAILURE() << "bad hex in test: " << r.err.Text();
  return std::move(r.value);
}

// The file `name` of a package's testdata directory (`package` is the
// package's path, "libs/amino"); "" when it cannot be read.
inline std::string ReadTestdata(std::string_view package, std::string_view name) {
  std::ifstream in(
      std::string(SourceDir()) + "/" + std::string(package) + "/testdata/" + std::string(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lower-case hex of bytes.
inline std::string Hex(std::span<const uint8_t> bytes) { return encoding::HexEncode(bytes); }

// True when `part` occurs in `text`.
inline bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

}  // namespace zyx::testsupport
