// The opener of the on-disk key-value database the legacy keybase keeps.
#pragma once

#include <string_view>

#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::sdk::types {

// The database backend chosen when the program is built; empty here, which
// always means the standard LevelDB backend.
inline constexpr std::string_view kDBBackend = "";

// Opens <dir>/<name>.db. A failure to open it (another process holding its
// lock, say) is returned as "couldn't create db: %v", never raised.
zyx::errors::Result<state_db::cv_db::DBPtr> NewLevelDB(std::string_view name, std::string_view dir);

}  // namespace zyx::sdk::types
