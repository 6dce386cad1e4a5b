/*
 * Opens databases by backend name and checks where each one puts its data and which Panic a
 * failure raises. The registry is shared by the whole process, so entries made by one test remain
 * for the next; the failing creator therefore has a name of its own.
 */
#include "libs/state-db/cv-db/registry.h"

#include <cstdio>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "libs/state-db/cv-db/test_support.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::state_db::cv_db {
namespace {

using ::zyx::testsupport::PanicText;

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(RegistryTest, UnknownBackendNamesTheRegisteredOnes) {
  RegisterBackends();
  RegisterBackends();  // idempotent
  const std::string text = PanicText([] { NewDB("x", "rocksdb", "/nonexistent"); });
  EXPECT_THAT(text, StartsWith("Unknown db_backend rocksdb, expected either "));
  for (const char* name : {"fsdb", "goleveldb", "memdb"}) EXPECT_THAT(text, HasSubstr(name));
  EXPECT_THAT(text, HasSubstr(" or "));
}

TEST(RegistryTest, OpensEachBackendWhereItLives) {
  RegisterBackends();
  testing_support::TempDir dir;
  namespace fs = std::filesystem;

  // The memory creator ignores both name and directory, so nothing may appear at this path.
  DBPtr mem = NewDB("m", kMemDBBackend, dir.Join("never"));
  ASSERT_FALSE(mem->Set("k", "v"));
  EXPECT_FALSE(fs::exists(dir.Join("never")));

  DBPtr lvl = NewDB("trust-base", kLvlDBBackend, dir.path());
  ASSERT_FALSE(lvl->Set("k", "v"));
  // CURRENT is a file LevelDB keeps in its database directory, so finding it shows that the name
  // became trust-base.db.
  EXPECT_TRUE(fs::exists(dir.Join("trust-base.db/CURRENT")));

  // The directory sub does not exist yet; opening the database has to create it along with
  // files.db.
  DBPtr fsdb = NewDB("files", kFSDBBackend, dir.Join("sub"));
  ASSERT_FALSE(fsdb->Set("k", "v"));
  EXPECT_TRUE(fs::is_regular_file(dir.Join("sub/files.db/k_k")));
}

// The text carries no "Error initializing DB" prefix: the Panic leaves the creator before NewDB
// has a result to wrap.
TEST(RegistryTest, FSDBRaisesItsOwnPanic) {
  RegisterBackends();
  testing_support::TempDir dir;
  const std::string file = dir.Join("file");
  // An ordinary file stands where the parent directory should be, so creating x.db beneath it must
  // fail.
  std::FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_THAT(PanicText([&] { NewDB("x", kFSDBBackend, file); }), StartsWith("Creating FSDB dir " + file + "/x.db: "));
}

TEST(RegistryTest, CreatorErrorsAndForcedReplacement) {
  auto failing = [](std::string text) {
    // The text is captured by value because the creator is stored and runs long after this call
    // has returned.
    return [text](const std::string&, const std::string&) -> errors::Result<DBPtr> { return errors::Error::New(text); };
  };
  RegisterDBCreator("test-failing", failing("first"), false);
  RegisterDBCreator("test-failing", failing("second"), false);  // kept: first
  // Declared outside the try block so that the error can be examined after the Panic is gone.
  errors::Error carried;
  try {
    NewDB("n", "test-failing", "/d");
    ADD_FAILURE() << "no Panic";
  } catch (const errors::Panic& p) {
    EXPECT_EQ(p.Message(), "Error initializing DB: first");
    carried = p.Err();
  }
  EXPECT_EQ(carried.Cause().Text(), "first");
  // With force set the stored creator is replaced, so the next NewDB reports the third text.
  RegisterDBCreator("test-failing", failing("third"), true);
  EXPECT_EQ(PanicText([] { NewDB("n", "test-failing", "/d"); }), "Error initializing DB: third");
}

}  // namespace
}  // namespace zyx::state_db::cv_db
