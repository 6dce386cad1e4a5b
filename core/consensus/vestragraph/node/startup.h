// The engine's start-up steps, in their fixed order: what the `zyx` program
// runs before any command, and what a process that builds nodes (the node
// tests) runs before the first one.
#pragma once

namespace zyx::vestragraph::node {

// The process random source, the key codecs, the database backends, the
// ABCI and broadcast schemas, then the engine's release history and codecs.
// Idempotent.
void Startup();

}  // namespace zyx::vestragraph::node
