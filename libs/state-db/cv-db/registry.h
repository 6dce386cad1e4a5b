// The backend registry: opens a database by the name of its backend.
//
//   cv_db::RegisterBackends();   // once at start-up (idempotent)
//   DBPtr db = cv_db::NewDB("trust-base", cv_db::kLvlDBBackend, root);
//
// NewDB throws Panic on an unknown backend ("Unknown db_backend %s, expected
// either %s") and when the backend cannot open the database ("Error
// initializing DB: %v", carrying the backend's error).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::state_db::cv_db {

using BackendType = std::string;

inline constexpr std::string_view kLvlDBBackend = "goleveldb";
inline constexpr std::string_view kMemDBBackend = "memdb";
inline constexpr std::string_view kFSDBBackend = "fsdb";

using DBCreator = std::function<errors::Result<DBPtr>(const std::string& name, const std::string& dir)>;

// Registers "fsdb", "goleveldb" and "memdb" (each once, whatever the number
// of calls).
void RegisterBackends();

// Stores `creator` under `backend`; an existing entry is kept unless `force`.
void RegisterDBCreator(std::string_view backend, DBCreator creator, bool force);

DBPtr NewDB(std::string_view name, std::string_view backend, std::string_view dir);

}  // namespace zyx::state_db::cv_db
