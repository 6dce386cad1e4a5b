/*
 * Keeps accounts, the account number counter and the auth parameters behind the caller's context,
 * and answers questions about module accounts from an in-memory map. A new account is built and
 * numbered first, and it reaches the store only when the caller passes it to SetAccount.
 * GetAccount is the base of the public key and sequence lookups, while IterateAccounts is the base
 * of GetAllAccounts. Failed encodes and decodes go through Must, whereas an unknown address comes
 * back as null or as an error value.
 */
#include "framework/chain-app/x/auth/keeper/keeper.h"

#include <iostream>

#include "framework/chain-app/store/types/validity.h"
#include "framework/chain-app/types/errors/errors.h"
#include "libs/amino/amino.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::sdk::auth::keeper {

namespace sdkerrors = sdk::types::errors;
namespace st = store::types;

// A 20-byte address gives a 21-byte key. Lookup, write, delete and the prefix scan all depend on
// this layout, so changing it would leave accounts already stored out of reach.
std::vector<uint8_t> AddressStoreKey(const AccAddress& addr) {
  std::vector<uint8_t> k;
  k.reserve(1 + addr.Bytes().size());
  k.push_back(kAddressStoreKeyPrefix);
  k.insert(k.end(), addr.Bytes().begin(), addr.Bytes().end());
  return k;
}

namespace {

std::string Bool(bool b) { return b ? "true" : "false"; }

// The EVM state database watches for accounts stored or loaded without a code
// hash while a transaction runs; this line is how it is seen.
std::string DebugLine(std::string_view what, const Context& ctx, const AccAddress& addr, size_t hash_len) {
  // The test compares this text byte for byte, double space included. Both callers print only when
  // the code hash is empty, so the trailing length is 0.
  return std::string("debug for ") + std::string(what) + " info  addr " + sdk::types::HexString(addr) + " checktx " +
         Bool(ctx.IsCheckTx()) + " simulate " + Bool(ctx.IsSimulate()) + " codehash is nil " + std::to_string(hash_len);
}

}  // namespace

// Reading has a side effect: each call uses up a number, even if the account it was meant for is
// never stored.
uint64_t AccountKeeper::GetNextAccountNumber(const Context& ctx) const {
  auto store = ctx.KVStore(key);
  const st::ByteView k{kGlobalAccountNumberKey};
  // With no counter stored yet, the first number is 0.
  uint64_t n = 0;
  auto bz = store->Get(k);
  if (bz.IsPresent()) {
    errors::Must(cdc->UnmarshalBinaryLengthPrefixed(std::span<const uint8_t>(bz.data(), bz.size()), &n));
  }
  // The store holds the next free number, not the last one used: after 0 is returned it contains
  // 1.
  store->Set(k, cdc->MustMarshalBinaryLengthPrefixed(n + 1));
  return n;
}

AccountPtr AccountKeeper::NewAccount(const Context& ctx, AccountPtr acc) const {
  errors::Must(acc->SetAccountNumber(GetNextAccountNumber(ctx)));
  // A code hash that is already set is kept, so a contract account does not lose its link to its
  // code.
  if (acc->GetCodeHash().empty()) acc->SetInitCodeHash();
  return acc;
}

AccountPtr AccountKeeper::NewAccountWithAddress(const Context& ctx, const AccAddress& addr) const {
  AccountPtr acc = proto();
  errors::Must(acc->SetAddress(addr));
  return NewAccount(ctx, std::move(acc));
}

namespace {
AccountPtr Decode(const amino::Codec& cdc, const st::Bytes& bz) {
  AccountPtr acc;
  errors::Must(cdc.UnmarshalBinaryBare(std::span<const uint8_t>(bz.data(), bz.size()), &acc));
  return acc;
}
}  // namespace

AccountPtr AccountKeeper::GetAccount(const Context& ctx, const AccAddress& addr) const {
  auto bz = ctx.KVStore(key)->Get(AddressStoreKey(addr));
  // Absence is tested before decoding, because Decode treats bytes it cannot read as fatal.
  if (!bz.IsPresent()) return nullptr;
  AccountPtr acc = Decode(*cdc, bz);
  if (acc->GetCodeHash().empty() && !ctx.TxBytes().empty()) {
    std::cout << DebugLine("GetAccount", ctx, addr, acc->GetCodeHash().size()) << "\n";
  }
  return acc;
}

// Replaces whatever is stored under the account's own address. The account must not be null, as it
// is dereferenced at once.
void AccountKeeper::SetAccount(const Context& ctx, const AccountPtr& acc) const {
  const AccAddress addr = acc->GetAddress();
  if (acc->GetCodeHash().empty() && !ctx.TxBytes().empty()) {
    std::cout << DebugLine("SetAccount", ctx, addr, acc->GetCodeHash().size()) << " txbytes is  "
              << encoding::HexEncode(ctx.TxBytes()) << "\n";
  }
  ctx.KVStore(key)->Set(AddressStoreKey(addr), cdc->MustMarshalBinaryBare(acc));
}

void AccountKeeper::RemoveAccount(const Context& ctx, const AccountPtr& acc) const {
  ctx.KVStore(key)->Delete(AddressStoreKey(acc->GetAddress()));
}

void AccountKeeper::IterateAccounts(const Context& ctx, const std::function<bool(const AccountPtr&)>& cb) const {
  auto store = ctx.KVStore(key);
  // The counter's key starts with 'g' (0x67), so a scan over 0x01 never tries to decode it as an
  // account.
  const std::vector<uint8_t> prefix = {kAddressStoreKeyPrefix};
  auto it = st::KVStorePrefixIterator(*store, prefix);
  for (; it->Valid(); it->Next()) {
    // Leaving by break rather than return lets an early stop still reach Close below.
    if (cb(Decode(*cdc, it->Value()))) break;
  }
  it->Close();
}

std::vector<AccountPtr> AccountKeeper::GetAllAccounts(const Context& ctx) const {
  std::vector<AccountPtr> out;
  IterateAccounts(ctx, [&](const AccountPtr& a) {
    out.push_back(a);
    // False means carry on, so the scan runs to the end and every account is held in memory at
    // once.
    return false;
  });
  return out;
}

log::Logger AccountKeeper::Logger(const Context& ctx) const { return ctx.Logger().With({"module", "x/auth"}); }

errors::Result<crypto::PubKeyPtr> AccountKeeper::GetPubKey(const Context& ctx, const AccAddress& addr) const {
  auto acc = GetAccount(ctx, addr);
  if (!acc) {
    return {nullptr, sdkerrors::Wrapf(sdkerrors::ErrUnknownAddress(), "account %s does not exist", addr.String())};
  }
  // Success means only that the account exists; the key itself is passed on without a null check.
  return {acc->GetPubKey(), {}};
}

errors::Result<uint64_t> AccountKeeper::GetSequence(const Context& ctx, const AccAddress& addr) const {
  auto acc = GetAccount(ctx, addr);
  if (!acc) {
    return {0, sdkerrors::Wrapf(sdkerrors::ErrUnknownAddress(), "account %s does not exist", addr.String())};
  }
  return {acc->GetSequence(), {}};
}

void AccountKeeper::SetParams(const Context& ctx, auth::types::Params params) const {
  paramSubspace.SetParamSet(ctx, params);
}

auth::types::Params AccountKeeper::GetParams(const Context& ctx) const {
  auth::types::Params p;
  paramSubspace.GetParamSet(ctx, p);
  return p;
}

errors::Error AccountKeeper::ValidatePermissions(const auth::types::ModuleAccountI& macc) const {
  auth::types::PermissionsForAddress known;
  // An unknown name leaves the default entry with no permissions, so such an account passes only
  // if it asks for none.
  if (auto it = permAddrs.find(macc.GetName()); it != permAddrs.end()) known = it->second;
  for (const auto& perm : macc.GetPermissions()) {
    if (!known.HasPermission(perm)) return format::Errorf("invalid module permission %s", perm);
  }
  return {};
}

AccAddress AccountKeeper::GetModuleAddress(std::string_view module) const {
  // The map's std::less<> comparator allows lookup by string_view without building a string.
  auto it = permAddrs.find(module);
  return it == permAddrs.end() ? AccAddress() : it->second.GetAddress();
}

std::pair<AccAddress, std::vector<std::string>> AccountKeeper::GetModuleAddressAndPermissions(
    std::string_view module) const {
  auto it = permAddrs.find(module);
  if (it == permAddrs.end()) return {};
  return {it->second.GetAddress(), it->second.GetPermissions()};
}

}  // namespace zyx::sdk::auth::keeper
