// The engine's registration steps, one list for every program that runs
// them: the node's start-up (`node::Startup`, the `zyx` program and the node
// tests) runs both in turn; the client's (`zyxcli::Startup`) runs its own
// steps between them. Without the node package, so a client links only
// what it registers.
#pragma once

namespace zyx::vestragraph::codecs {

// The process random source, then the key packages' codecs. Idempotent.
void RegisterKeys();

// The database backends, the ABCI and broadcast schemas, then the engine's
// release history and codecs. Idempotent.
void RegisterEngine();

}  // namespace zyx::vestragraph::codecs
