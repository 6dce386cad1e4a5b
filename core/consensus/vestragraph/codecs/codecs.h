// The engine's registration steps, one list for every program that runs
// them: the node's start-up (`node::Startup`, the `zyx` program and the node
// tests) runs both in turn; the client's (`zyxcli::Startup`) runs its own
// steps between them. Without the node package, so a client links only
// what it registers.
#pragma once

namespace zyx::vestragraph::codecs {

// What a step does with the sealed package codecs that no other package
// adds to (each key package's, the engine's, the peer links', the stores'):
// build them now, or leave each to be built by its first use. Their
// contents are the same either way; a registration one of them refuses
// ends the process in both (at start-up, or at that first use). The node
// builds them all; the client, which needs few of them in most runs,
// leaves them.
enum class PackageCodecs : bool { kBuildNow, kOnFirstUse };

// The process random source, then the key packages' codecs. Idempotent.
void RegisterKeys(PackageCodecs codecs = PackageCodecs::kBuildNow);

// The database backends, the ABCI and broadcast schemas, then the engine's
// release history and codecs. Idempotent.
void RegisterEngine(PackageCodecs codecs = PackageCodecs::kBuildNow);

}  // namespace zyx::vestragraph::codecs
