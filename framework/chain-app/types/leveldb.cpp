/*
 * Opens a named database in a directory with the configured backend, or LevelDB if none is set,
 * registering backends before the open and turning a panic into a returned error.
 */
#include "framework/chain-app/types/leveldb.h"

#include "libs/format/format.h"
#include "libs/state-db/cv-db/registry.h"

namespace zyx::sdk::types {

errors::Result<state_db::cv_db::DBPtr> NewLevelDB(std::string_view name, std::string_view dir) {
  namespace cv_db = state_db::cv_db;
  const std::string_view backend = kDBBackend.empty() ? cv_db::kLvlDBBackend : kDBBackend;
  try {
    cv_db::RegisterBackends();
    return cv_db::NewDB(name, backend, dir);
  } catch (const errors::Panic& p) {
    return format::Errorf("couldn't create db: %v", p.Message());
  }
}

}  // namespace zyx::sdk::types
