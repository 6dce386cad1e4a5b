// For the keeper's tests: a keeper over the test multistore and the real
// account keeper (main accounts), at a block context with chain id "8".
#pragma once

#include <memory>
#include <string>

#include "chain/types/main_account.h"
#include "chain/x/evm/keeper/keeper.h"
#include "framework/chain-app/store/types/gas.h"
#include "framework/chain-app/testutil/memstore/memstore.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::chain::evm::keeper::testing_support {

namespace memstore = sdk::testutil::memstore;

// All 20 bytes take the same value, so Addr(0xcc) is the byte cc repeated 20 times, and different
// arguments give different addresses.
inline eth::Address Addr(uint8_t b) {
  eth::Address a{};
  a.fill(b);
  return a;
}
// Only the last byte is set, so H(1) is the 32-byte big-endian word 1 and H(0) equals a default
// hash.
inline eth::Hash H(uint8_t b) {
  eth::Hash h{};
  h[31] = b;
  return h;
}
inline std::vector<uint8_t> B(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }
inline sdk::types::AccAddress Acc(const eth::Address& a) {
  return sdk::types::AccAddress(std::vector<uint8_t>(a.begin(), a.end()));
}

// The number of keys in a store.
inline size_t Entries(const sdk::store::types::KVStorePtr& store) {
  size_t n = 0;
  // Two empty bounds leave the range open at both ends, so the walk covers the whole store.
  for (auto it = store->Iterator(sdk::store::types::ByteView(), sdk::store::types::ByteView()); it->Valid();
       it->Next()) {
    ++n;
  }
  return n;
}

struct KeeperEnv {
  std::shared_ptr<memstore::MultiStore> ms = memstore::New();
  sdk::store::types::StoreKeyPtr evmKey = memstore::Key("evm");
  sdk::store::types::StoreKeyPtr transientKey = memstore::Key("transient_evm");
  sdk::store::types::StoreKeyPtr codeKey = memstore::Key("evmcode");
  sdk::store::types::StoreKeyPtr accKey = memstore::Key("acc");
  sdk::auth::keeper::AccountKeeper ak;
  Context ctx;
  Keeper k;

  KeeperEnv() {
    ::zyx::crypto::encoding::amino::RegisterCodec();
    // The codecs are registered before ModuleCdc() is handed to the account keeper and the
    // parameter subspace, which use it to encode what they store.
    sdk::auth::types::RegisterModuleCodec();
    chain::types::RegisterCodec();
    const auto& cdc = sdk::auth::types::ModuleCdc();
    // The account keeper's key, codec and prototype have to be filled in before NewKeeper receives
    // it below.
    ak.key = accKey;
    ak.cdc = &cdc;
    ak.proto = [] { return std::make_shared<chain::types::MainAccount>(); };
    auto space =
        sdk::params::subspace::NewSubspace(cdc, memstore::Key("params"), memstore::Key("transient_params"), "evm");
    k = NewKeeper(&cdc, evmKey, transientKey, codeKey, space, ak, nullptr, ms, {});
    // The height and chain id are fixed so results repeat, and the infinite gas meter keeps store
    // access from running out of gas.
    ctx = Context{}
              .WithMultiStore(ms)
              .WithBlockHeight(10)
              .WithChainID("8")
              .WithGasMeter(sdk::store::types::NewInfiniteGasMeter())
              .WithEventManager(std::make_shared<sdk::types::EventManager>());
  }

  sdk::store::types::KVStorePtr Store(const sdk::store::types::StoreKeyPtr& key) { return ms->GetKVStore(key); }
  // Stores a main account with this much "zyx".
  void PutAccount(const eth::Address& a, int64_t zyx) {
    // The cast relies on ak.proto building MainAccount objects; with another prototype it would
    // yield null.
    auto acc = std::dynamic_pointer_cast<chain::types::MainAccount>(ak.NewAccountWithAddress(ctx, Acc(a)));
    acc->SetBalance(sdk::types::NewInt(zyx));
    // The balance is set on an in-memory object, so the account reaches the store only with this
    // call.
    ak.SetAccount(ctx, acc);
  }
};

}  // namespace zyx::chain::evm::keeper::testing_support
