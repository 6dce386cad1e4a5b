// The `zyx` program's start-up steps, in their fixed order, before any
// command runs.
#pragma once

namespace zyx::vestragraph::cmd::zyx {

// The process random source, the key codecs, the database backends, the
// ABCI and broadcast schemas, then the engine's release history and codecs.
// Idempotent.
void Startup();

}  // namespace zyx::vestragraph::cmd::zyx
