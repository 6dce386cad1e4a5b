// ContextStack: a request context and a pile of cache layers over it. Work
// done in a layer is written back into the layer below, or dropped; the
// events a layer recorded travel down with its writes.
//
//   ContextStack s;
//   s.Reset(ctx);
//   int i = s.Snapshot();          // layer i over the current context
//   DoWork(s.CurrentContext());
//   s.Commit();                    // every layer into ctx, top first
//
// A plain value owned by the EVM keeper; no lock (one thread at a time).
#pragma once

#include <functional>
#include <vector>

#include "framework/chain-app/types/context.h"
#include "libs/errors/errors.h"

namespace zyx::chain::evm::keeper {

using sdk::types::Context;

// One layer: a context over a cache of the layer below, with its own event
// manager, and the cache's write-back.
struct cachedContext {
  Context ctx;
  std::function<void()> commit;  // present for every layer Snapshot makes
};

class ContextStack {
 public:
  // The top layer's context, or the initial context.
  Context CurrentContext() const;
  // The given context becomes the initial one (given an event manager when
  // it has none); the layers are dropped without writing back.
  void Reset(Context ctx);
  bool IsEmpty() const { return cachedContexts.empty(); }
  // Pushes a layer over the current context; returns its index (0 first).
  int Snapshot();
  // Drops layer `target` and every layer above it. An index outside
  // [0, layers) aborts with "snapshot index %d out of bound [%d..%d)".
  void RevertToSnapshot(int target);
  void RevertAll();
  // Writes every layer back, top first, their events into the initial
  // context's manager, and empties the list. A layer without a write-back
  // aborts with "commit function at index %d should not be nil".
  void Commit();
  // Writes the layers above `target` back into it and keeps layers 0 to
  // target; the same failures as errors.
  errors::Error CommitToRevision(int target);

  Context initialCtx;
  std::vector<cachedContext> cachedContexts;  // bottom first
};

}  // namespace zyx::chain::evm::keeper
