#include "framework/chain-app/types/leveldb.h"
#include "libs/testsupport/testsupport.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace zyx::sdk::types {
namespace {

namespace fs = std::filesystem;

using ::zyx::testsupport::TempDir;

TEST(NewLevelDB, OpensUnderTheNameWithDotDb) {
  TempDir dir;
  auto db = NewLevelDB("keys", dir.path());
  ASSERT_FALSE(db.err) << db.err.Text();
  ASSERT_TRUE(db.value);
  ASSERT_FALSE(db.value->Set("k", "v"));
  EXPECT_TRUE(fs::is_directory(fs::path(dir.path()) / "keys.db"));
}

// Another process holding the store's lock: an error, and this process goes
// on. The child only takes the lock file's record lock (async-signal-safe
// calls after fork), as an open store in another process would.
TEST(NewLevelDB, LockHeldByAnotherProcess) {
  TempDir dir;
  {
    auto first = NewLevelDB("held", dir.path());  // creates the store, then closes it
    ASSERT_FALSE(first.err) << first.err.Text();
  }
  const std::string lock = (fs::path(dir.path()) / "held.db" / "LOCK").string();
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(lock.c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_SETLK, &fl) != 0) ::_exit(2);
    const char b = 'r';
    (void)!::write(ready[1], &b, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char b;
  ASSERT_EQ(::read(ready[0], &b, 1), 1);
  ::close(ready[0]);

  auto second = NewLevelDB("held", dir.path());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(second.err);
  EXPECT_FALSE(second.value);
  EXPECT_EQ(second.err.Text().rfind("couldn't create db: Error initializing DB: ", 0), 0u) << second.err.Text();
}

}  // namespace
}  // namespace zyx::sdk::types
