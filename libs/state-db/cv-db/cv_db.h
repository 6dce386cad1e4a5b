// The key-value databases: the DB, Iterator and Batch interfaces (db.h), the
// absent-or-present byte string (bytes.h), the backend registry
// (registry.h), the helpers (util.h) and the three backends: memory
// (mem_db.h), LevelDB (lvl_db.h) and one file per key (fs_db.h).
#pragma once

#include "libs/state-db/cv-db/bytes.h"
#include "libs/state-db/cv-db/db.h"
#include "libs/state-db/cv-db/fs_db.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/state-db/cv-db/mem_iterator.h"
#include "libs/state-db/cv-db/registry.h"
#include "libs/state-db/cv-db/util.h"
