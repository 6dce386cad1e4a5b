/*
 * Maps backend names to functions that open a database, in one table for the whole process guarded
 * by a mutex. RegisterBackends fills in the built-in entries, and NewDB looks a name up, runs its
 * creator and turns a failure into a Panic. A name must be registered before NewDB can open it.
 */
#include "libs/state-db/cv-db/registry.h"

#include <map>
#include <mutex>

#include "libs/format/format.h"
#include "libs/state-db/cv-db/fs_db.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"

namespace zyx::state_db::cv_db {

namespace {

struct Registry {
  std::mutex mu;
  std::map<std::string, DBCreator, std::less<>> backends;
};

Registry& Backends() {
  // Built on first use, so registering during static initialization works whatever the order of
  // the source files.
  static Registry r;
  return r;
}

// With the name x, the directory /d or /d/ gives /d/x.db, and an empty directory gives x.db,
// relative to the working directory.
std::string JoinDBPath(const std::string& dir, const std::string& name) {
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + name + ".db";
}

}  // namespace

void RegisterDBCreator(std::string_view backend, DBCreator creator, bool force) {
  Registry& r = Backends();
  std::lock_guard<std::mutex> lk(r.mu);
  auto it = r.backends.find(backend);
  if (it != r.backends.end()) {
    if (force) it->second = std::move(creator);
    return;
  }
  r.backends.emplace(std::string(backend), std::move(creator));
}

void RegisterBackends() {
  static std::once_flag once;
  // Since force is false, a creator stored earlier under one of these names stays in place.
  std::call_once(once, [] {
    RegisterDBCreator(
        kFSDBBackend,
        [](const std::string& name, const std::string& dir) -> errors::Result<DBPtr> {
          return DBPtr(NewFSDB(JoinDBPath(dir, name)));
        },
        false);
    RegisterDBCreator(
        kLvlDBBackend,
        [](const std::string& name, const std::string& dir) -> errors::Result<DBPtr> {
          auto r = NewLvlDB(name, dir);
          if (r.err) return r.err;
          return DBPtr(std::move(r.value));
        },
        false);
    RegisterDBCreator(
        kMemDBBackend,
        [](const std::string&, const std::string&) -> errors::Result<DBPtr> { return DBPtr(NewMemDB()); }, false);
  });
}

DBPtr NewDB(std::string_view name, std::string_view backend, std::string_view dir) {
  DBCreator creator;
  std::string known;
  {
    Registry& r = Backends();
    std::lock_guard<std::mutex> lk(r.mu);
    auto it = r.backends.find(backend);
    if (it != r.backends.end()) {
      // The creator is copied so that it can run after the lock is released; opening a database
      // then does not block the registry, and a creator may itself use it.
      creator = it->second;
    } else {
      // The map is ordered, so the built-in names alone read "fsdb or goleveldb or memdb".
      for (const auto& [k, v] : r.backends) {
        if (!known.empty()) known += " or ";
        known += k;
      }
    }
  }
  if (!creator) throw errors::Panic(format::Sprintf("Unknown db_backend %s, expected either %s", backend, known));
  auto db = creator(std::string(name), std::string(dir));
  // The message holds the error's text, and wrapping keeps the error itself reachable as the
  // cause.
  if (db.err) throw errors::Panic(errors::Wrap(db.err, format::Sprintf("Error initializing DB: %v", db.err)));
  return std::move(db.value);
}

}  // namespace zyx::state_db::cv_db
