/*
 * Implements the pile of cached contexts as a vector whose back is the current layer. Snapshot
 * branches from the back, the revert calls shrink the vector, and the commit calls walk it
 * downwards, because each write-back reaches only the layer directly below.
 */
#include "chain/x/evm/keeper/context_stack.h"

#include <memory>

#include "libs/format/format.h"

namespace zyx::chain::evm::keeper {

namespace {

errors::Error OutOfBound(int target, size_t n) {
  return format::Errorf("snapshot index %d out of bound [%d..%d)", target, 0, n);
}

errors::Error NilCommit(size_t i) { return format::Errorf("commit function at index %d should not be nil", i); }

// Layers made by Snapshot and the initial context always have a manager;
// a layer placed by other means may lack one.
void MoveEvents(const cachedContext& from, const Context& to) {
  const auto& src = from.ctx.GetEventManager();
  const auto& dst = to.GetEventManager();
  if (src && dst) dst->EmitEvents(src->GetEvents());
}

}  // namespace

Context ContextStack::CurrentContext() const { return cachedContexts.empty() ? initialCtx : cachedContexts.back().ctx; }

void ContextStack::Reset(Context ctx) {
  // Layers hand their events down to the initial context's manager.
  if (!ctx.GetEventManager()) ctx = ctx.WithEventManager(std::make_shared<sdk::types::EventManager>());
  initialCtx = std::move(ctx);
  cachedContexts.clear();
}

int ContextStack::Snapshot() {
  const int n = static_cast<int>(cachedContexts.size());
  // Branching from the top layer, not from the initial context, lets the new layer see writes not
  // yet committed.
  auto [child, write] = CurrentContext().CacheContext();
  cachedContexts.push_back(cachedContext{std::move(child), std::move(write)});
  return n;
}

void ContextStack::RevertToSnapshot(int target) {
  if (target < 0 || static_cast<size_t>(target) >= cachedContexts.size()) {
    throw errors::Panic(OutOfBound(target, cachedContexts.size()));
  }
  // Dropping a layer without calling its commit is what discards its writes and events.
  cachedContexts.resize(static_cast<size_t>(target));
}

void ContextStack::RevertAll() {
  if (!cachedContexts.empty()) RevertToSnapshot(0);
}

void ContextStack::Commit() {
  // With three layers the order is 2, 1, 0; going upwards would leave layer 2's writes stranded in
  // layer 1's cache.
  for (size_t i = cachedContexts.size(); i-- > 0;) {
    // Runs before the commit check, so a layer that fails has already handed over its events.
    MoveEvents(cachedContexts[i], initialCtx);
    if (!cachedContexts[i].commit) throw errors::Panic(NilCommit(i));
    cachedContexts[i].commit();
  }
  cachedContexts.clear();
}

errors::Error ContextStack::CommitToRevision(int target) {
  if (target < 0 || static_cast<size_t>(target) >= cachedContexts.size()) {
    return OutOfBound(target, cachedContexts.size());
  }
  const size_t t = static_cast<size_t>(target);
  // The copy shares the layer's event manager, so events moved into it land in the kept layer.
  const Context into = cachedContexts[t].ctx;
  for (size_t i = cachedContexts.size() - 1; i > t; --i) {
    MoveEvents(cachedContexts[i], into);
    if (!cachedContexts[i].commit) return NilCommit(i);
    cachedContexts[i].commit();
  }
  // Reached only when every write-back succeeded; after a failure the list keeps its length.
  cachedContexts.resize(t + 1);
  return {};
}

}  // namespace zyx::chain::evm::keeper
