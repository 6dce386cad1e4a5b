// For the package's tests and benchmarks: a state database over the test
// multistore and the real account keeper (main accounts), with helpers to
// store accounts and read the stores back.
#pragma once

#include <memory>
#include <string>

#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/types/main_account.h"
#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::chain::gateway::ethereum::evm::testing_support {

namespace memstore = sdk::testutil::memstore;

inline eth::Address Addr(uint8_t b) {
  eth::Address a{};
  a.fill(b);
  return a;
}
inline eth::Hash H(uint8_t b) {
  eth::Hash h{};
  h[31] = b;
  return h;
}
// A log as the EVM hands it over: the address and the block number.
inline eth::Log LogFrom(const eth::Address& a, uint64_t block = 0) {
  eth::Log l;
  l.Address = a;
  l.BlockNumber = block;
  return l;
}
inline Uint256 U(uint64_t v) { return Uint256(v); }
inline sdk::types::AccAddress Acc(const eth::Address& a) {
  return sdk::types::AccAddress(std::vector<uint8_t>(a.begin(), a.end()));
}

struct StateEnv {
  std::shared_ptr<memstore::MultiStore> ms = memstore::New();
  sdk::store::types::StoreKeyPtr accKey = memstore::Key("acc");
  sdk::store::types::StoreKeyPtr storageKey = memstore::Key("evm");
  sdk::store::types::StoreKeyPtr transientKey = memstore::Key("transient_evm");
  sdk::store::types::StoreKeyPtr codeKey = memstore::Key("evmcode");
  Context ctx;
  sdk::auth::keeper::AccountKeeper ak;
  std::shared_ptr<CommitStateDB> db;

  explicit StateEnv(CommitStateDB::ExtraConfig extra = {}) {
    crypto::encoding::amino::RegisterCodec();
    sdk::auth::types::RegisterModuleCodec();
    chain::types::RegisterCodec();
    ctx = Context{}.WithMultiStore(ms).WithBlockHeight(7);
    ak.key = accKey;
    ak.cdc = &sdk::auth::types::ModuleCdc();
    ak.proto = [] { return std::make_shared<chain::types::MainAccount>(); };
    db = std::make_shared<CommitStateDB>(
        ctx, &sdk::auth::types::ModuleCdc(), ak, storageKey, transientKey, codeKey, extra);
  }

  // Stores a numbered main account with this much "zyx" and nonce.
  std::shared_ptr<chain::types::MainAccount> PutAccount(const eth::Address& a, const sdk::types::Int& zyx,
                                                        uint64_t nonce = 0) {
    auto acc = std::dynamic_pointer_cast<chain::types::MainAccount>(ak.NewAccountWithAddress(ctx, Acc(a)));
    acc->SetBalance(zyx);
    (void)acc->SetSequence(nonce);
    ak.SetAccount(ctx, acc);
    return acc;
  }
  std::shared_ptr<chain::types::MainAccount> PutAccount(const eth::Address& a, int64_t zyx = 0, uint64_t nonce = 0) {
    return PutAccount(a, sdk::types::NewInt(zyx), nonce);
  }
  // The stored record, or null.
  std::shared_ptr<chain::types::MainAccount> Stored(const eth::Address& a) {
    return std::dynamic_pointer_cast<chain::types::MainAccount>(ak.GetAccount(ctx, Acc(a)));
  }
  sdk::store::types::KVStorePtr Store(const sdk::store::types::StoreKeyPtr& key) { return ms->GetKVStore(key); }
};

}  // namespace zyx::chain::gateway::ethereum::evm::testing_support
