// The state database's operations with an explicit request context: each
// makes ctx the database's context (which it keeps until the next one) and
// forwards.
#include "chain/x/evm/keeper/keeper.h"

namespace zyx::chain::evm::keeper {

// Const here covers the keeper object alone: the write lands in the state database behind it, so a
// const Keeper can still change state.
void Keeper::SetBalance(const Context& ctx, const eth::Address& addr, const Uint256& amount) const {
  db(ctx).SetBalance(addr, amount);
}
// Balance changes go through the database and not straight to the account keeper, so they belong
// to the same pending state that Commit, Finalise and RevertToSnapshot act on.
void Keeper::AddBalance(const Context& ctx, const eth::Address& addr, const Uint256& amount) const {
  db(ctx).AddBalance(addr, amount);
}
void Keeper::SubBalance(const Context& ctx, const eth::Address& addr, const Uint256& amount) const {
  db(ctx).SubBalance(addr, amount);
}
void Keeper::SetNonce(const Context& ctx, const eth::Address& addr, uint64_t nonce) const {
  db(ctx).SetNonce(addr, nonce);
}
// The write is to one slot of one account, and GetState with the same address and key reads it
// back. Nothing here flushes it; that is left to a later Commit or Finalise.
void Keeper::SetState(const Context& ctx, const eth::Address& addr, const eth::Hash& key,
                      const eth::Hash& value) const {
  db(ctx).SetState(addr, key, value);
}
void Keeper::SetCode(const Context& ctx, const eth::Address& addr, const eth::Bytes& code) const {
  db(ctx).SetCode(addr, code);
}
// The log comes in by value and is moved on, so a caller that passes a temporary pays for no extra
// copy of its data.
void Keeper::AddLog(const Context& ctx, eth::Log log) const { db(ctx).AddLog(std::move(log)); }
void Keeper::AddPreimage(const Context& ctx, const eth::Hash& hash, const eth::Bytes& preimage) const {
  db(ctx).AddPreimage(hash, preimage);
}
void Keeper::AddRefund(const Context& ctx, uint64_t gas) const { db(ctx).AddRefund(gas); }
void Keeper::SubRefund(const Context& ctx, uint64_t gas) const { db(ctx).SubRefund(gas); }
void Keeper::SetAccName(const Context& ctx, const eth::Address& addr, std::string name) const {
  db(ctx).SetAccName(addr, std::move(name));
}
// The permission list is taken by value and moved into the database call; a caller that still
// needs its own list should pass a copy.
void Keeper::SetSubAddr(const Context& ctx, const eth::Address& addr, const eth::Address& sub,
                        chain::types::PermValues perms) const {
  db(ctx).SetSubAddr(addr, sub, std::move(perms));
}
void Keeper::DelSubAddr(const Context& ctx, const eth::Address& addr, const eth::Address& sub) const {
  db(ctx).DelSubAddr(addr, sub);
}
void Keeper::UpdateAccounts(const Context& ctx) const { db(ctx).UpdateAccounts(); }
void Keeper::CreateAccount(const Context& ctx, const eth::Address& addr) const { db(ctx).CreateAccount(addr); }
// Sets the transaction hash, block hash and index that the database works under. BlockHash and
// TxIndex report these values until the next Prepare, so it has to run before the execution they
// describe.
void Keeper::Prepare(const Context& ctx, const eth::Hash& thash, const eth::Hash& bhash, int txi) const {
  db(ctx).Prepare(thash, bhash, txi);
}

// Reads switch the database's context just as writes do. After a call with another ctx, code that
// holds the database directly, without passing a context, works against that ctx too.
Uint256 Keeper::GetBalance(const Context& ctx, const eth::Address& addr) const { return db(ctx).GetBalance(addr); }
uint64_t Keeper::GetNonce(const Context& ctx, const eth::Address& addr) const { return db(ctx).GetNonce(addr); }
eth::Bytes Keeper::GetCode(const Context& ctx, const eth::Address& addr) const { return db(ctx).GetCode(addr); }
int Keeper::GetCodeSize(const Context& ctx, const eth::Address& addr) const {
  // The database's size is narrowed to int to fit this signature.
  return static_cast<int>(db(ctx).GetCodeSize(addr));
}
eth::Hash Keeper::GetCodeHash(const Context& ctx, const eth::Address& addr) const { return db(ctx).GetCodeHash(addr); }
eth::Hash Keeper::GetState(const Context& ctx, const eth::Address& addr, const eth::Hash& key) const {
  return db(ctx).GetState(addr, key);
}
eth::Hash Keeper::GetCommittedState(const Context& ctx, const eth::Address& addr, const eth::Hash& key) const {
  return db(ctx).GetCommittedState(addr, key);
}
std::vector<eth::Log> Keeper::GetLogs(const Context& ctx, const eth::Hash& hash) const {
  auto logs = db(ctx).GetLogs(hash);
  // A failed lookup is turned into an empty list, so a caller cannot tell an error from a
  // transaction without logs.
  if (logs.err) return {};
  // The explicit move is needed because value is a member of logs, and returning a member would
  // otherwise copy the vector.
  return std::move(logs.value);
}
std::vector<eth::Log> Keeper::Logs(const Context& ctx) const { return db(ctx).AllLogs(); }
int Keeper::TxIndex(const Context& ctx) const { return db(ctx).TxIndex(); }
eth::Hash Keeper::BlockHash(const Context& ctx) const { return db(ctx).BlockHash(); }
uint64_t Keeper::GetRefund(const Context& ctx) const { return db(ctx).GetRefund(); }
std::map<eth::Hash, eth::Bytes> Keeper::Preimages(const Context& ctx) const { return db(ctx).Preimages(); }
bool Keeper::HasSuicided(const Context& ctx, const eth::Address& addr) const { return db(ctx).HasSuicided(addr); }
bool Keeper::Empty(const Context& ctx, const eth::Address& addr) const { return db(ctx).Empty(addr); }
bool Keeper::Exist(const Context& ctx, const eth::Address& addr) const { return db(ctx).Exist(addr); }
bool Keeper::Suicide(const Context& ctx, const eth::Address& addr) const { return db(ctx).Suicide(addr); }
statedb::MainAccountPtr Keeper::GetMainAccount(const Context& ctx, const eth::Address& addr) const {
  return db(ctx).GetMainAccount(addr);
}
// Unlike the plain getters, this may add an object for an address that has none, so use Exist for
// a pure check.
statedb::StateObjectPtr Keeper::GetOrNewStateObject(const Context& ctx, const eth::Address& addr) const {
  return db(ctx).GetOrNewStateObject(addr);
}
errors::Error Keeper::ForEachStorage(const Context& ctx, const eth::Address& addr,
                                     const std::function<bool(const eth::Hash&, const eth::Hash&)>& cb) const {
  return db(ctx).ForEachStorage(addr, cb);
}
// The result carries either the root hash or the error, unchanged from the database. Commit has to
// come before the multistore saves a version if that version is to hold the changes, as the trace
// tests do.
errors::Result<eth::Hash> Keeper::Commit(const Context& ctx, bool deleteEmptyObjects) const {
  return db(ctx).Commit(deleteEmptyObjects);
}
void Keeper::Finalise(const Context& ctx, bool deleteEmptyObjects) const { db(ctx).Finalise(deleteEmptyObjects); }
// Does the same work as Finalise and returns no hash; a caller that needs a root gets it from
// Commit.
void Keeper::IntermediateRoot(const Context& ctx, bool deleteEmptyObjects) const {
  db(ctx).Finalise(deleteEmptyObjects);
}
// The returned id is the handle for RevertToSnapshot. Take it before the changes that may have to
// be undone, and pass it back unchanged.
int Keeper::Snapshot(const Context& ctx) const { return db(ctx).Snapshot(); }
void Keeper::RevertToSnapshot(const Context& ctx, int revID) const { db(ctx).RevertToSnapshot(revID); }
errors::Error Keeper::Error(const Context& ctx) const { return db(ctx).Error(); }
errors::Error Keeper::Reset(const Context& ctx, const eth::Hash& root) const { return db(ctx).Reset(root); }
// The copy is made after the switch to ctx and is returned through the EVM's StateDB interface,
// not as the concrete database type.
std::shared_ptr<::zyx::evm::StateDB> Keeper::Copy(const Context& ctx) const { return db(ctx).Copy(); }

}  // namespace zyx::chain::evm::keeper
