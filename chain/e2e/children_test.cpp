// The launcher's children leave nothing behind: what a child started in its
// process group ends with it, whether the child was killed or ended by
// itself. Well under a second.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "chain/e2e/testnet.h"

namespace zyx::chain::e2e::children {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Whether the process runs (a zombie waiting for its new parent to reap it
// has ended).
bool Alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  if (!(stat >> pid_field >> comm >> state)) return false;
  return state != "Z" && state != "X";
}

// Until the process has ended, at most `limit`.
bool Ends(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (Alive(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(Children, WhatAChildStartedInItsGroupEndsWithIt) {
  std::string tmpl = (fs::temp_directory_path() / "zyx-children-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  struct Case {
    const char* name;
    const char* script;  // prints the pid of a sleep it leaves in the background
    bool kill;           // killed, or left to end by itself
    int code;
  };
  for (const Case& c :
       {Case{"killed", "sleep 600 & echo $!; wait", true, 137}, Case{"ended", "sleep 600 & echo $!", false, 0}}) {
    SCOPED_TRACE(c.name);
    pid_t left = 0;
    {
      Guard guard(tmpl + "/" + c.name);
      Child& child = guard.Spawn(c.name, {"/bin/sh", "-c", c.script}, {"PATH=/usr/bin:/bin"});
      ASSERT_TRUE(child.Started());
      ASSERT_TRUE(child.WaitForText("\n", 10s)) << child.Tail();
      left = static_cast<pid_t>(std::stoi(child.Out()));
      ASSERT_GT(left, 0);
      if (c.kill) {
        EXPECT_EQ(child.Kill(), c.code);
      } else {
        EXPECT_EQ(child.Wait(10s), c.code);
      }
    }
    if (!Ends(left, 10s)) {
      ADD_FAILURE() << "the sleep the child left, pid " << left << ", still runs";
      ::kill(left, SIGKILL);
    }
  }
  std::error_code ec;
  fs::remove_all(tmpl, ec);
}

}  // namespace
}  // namespace zyx::chain::e2e::children
