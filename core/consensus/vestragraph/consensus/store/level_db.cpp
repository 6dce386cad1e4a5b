/*
 * Opens a LevelDB database through the state-db wrapper with the consensus settings, passing on
 * its error or the database as a DBPtr.
 */
#include "core/consensus/vestragraph/consensus/store/level_db.h"

#include <leveldb/options.h>

#include "libs/state-db/cv-db/lvl_db.h"

namespace zyx::vestragraph::consensus::store {

// Sets only these two fields, so the caller's other options stay; 16 << 20 is 16,777,216 bytes.
void SetConsensusLevelDBOptions(leveldb::Options& options) {
  options.create_if_missing = true;
  options.write_buffer_size = size_t{16} << 20;
}

// A failed open, such as one while another handle holds the lock, returns the error before the
// value is touched.
errors::Result<state_db::cv_db::DBPtr> OpenConsensusLevelDB(std::string_view name, std::string_view dir) {
  leveldb::Options options;
  SetConsensusLevelDBOptions(options);
  auto db = state_db::cv_db::NewLvlDBWithOpts(name, dir, &options);
  if (db.err) return db.err;
  return state_db::cv_db::DBPtr(std::move(db.value));
}

}  // namespace zyx::vestragraph::consensus::store
