// The LevelDB database a consensus store writes to (a node's block store,
// the cluster benchmark's stores). The consensus writes it at every
// insertion: an event record of a few kilobytes whole, rewritten as its
// round and first descendants come in, and the keys of its first
// descendants, a few hundred writes a second at tens of validators. The
// files are LevelDB's own: a database written with LevelDB's defaults
// opens and reads with these settings, and one written with these opens
// with the defaults.
//
//   auto db = store::OpenConsensusLevelDB("blockstore", dir);
//   auto bs = std::make_shared<fakeblockstore::FakeBlockStore>(db.value);
#pragma once

#include <string_view>

#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/db.h"

namespace leveldb {
struct Options;
}  // namespace leveldb

namespace zyx::vestragraph::consensus::store {

// The settings, over LevelDB's defaults (creating a missing database): a
// 16 MiB write buffer (4 MiB by default). A record is rewritten three or
// four times within seconds of its first write, and the keys of its first
// descendants come and go as fast; the rewrites that meet in memory reach
// the tables once, so that fewer bytes are flushed and compacted again and
// again (the store's writes at 32 creators: about a quarter less CPU and a
// fifth fewer bytes written), for up to two buffers (32 MiB) of memory per
// database and a longer log to replay at an open after a crash.
// Compression stays on: without it the writes cost about the same once the
// buffer is larger, and take a third more bytes.
void SetConsensusLevelDBOptions(leveldb::Options& options);

// Opens or creates <dir>/<name>.db with those settings.
errors::Result<state_db::cv_db::DBPtr> OpenConsensusLevelDB(std::string_view name, std::string_view dir);

}  // namespace zyx::vestragraph::consensus::store
