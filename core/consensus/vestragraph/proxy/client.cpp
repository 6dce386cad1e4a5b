/*
 * Turns an application address into a creator that can make any number of ABCI clients.
 * DefaultClientCreator picks the kind once; each NewABCIClient call then binds a client to the
 * creator's application and mutex, or builds one from the stored address and transport. Creators
 * keep no record of the clients they made, so starting and stopping them is up to the caller.
 */
#include "core/consensus/vestragraph/proxy/client.h"

#include "core/abci/client/local_client.h"
#include "core/abci/example/counter/counter.h"
#include "core/abci/example/kvstore/kvstore.h"

namespace zyx::vestragraph::proxy {

namespace {

class localClientCreator final : public ClientCreator {
 public:
  // The mutex belongs to the creator, not to the application: two creators over the same
  // application would hold different locks, and their clients would not exclude each other.
  explicit localClientCreator(std::shared_ptr<abci::types::Application> app)
      : mtx(std::make_shared<std::mutex>()), app(std::move(app)) {}

  errors::Result<abci::client::ClientPtr> NewABCIClient() override { return abci::client::NewLocalClient(mtx, app); }

 private:
  std::shared_ptr<std::mutex> mtx;
  std::shared_ptr<abci::types::Application> app;
};

class remoteClientCreator final : public ClientCreator {
 public:
  remoteClientCreator(std::string addr, std::string transport, bool mustConnect)
      : addr(std::move(addr)), transport(std::move(transport)), mustConnect(mustConnect) {}

  errors::Result<abci::client::ClientPtr> NewABCIClient() override {
    auto made = abci::client::NewClient(addr, transport, mustConnect);
    if (made.err) return errors::WrapPrefix("Failed to connect to proxy", made.err);
    return made.value;
  }

 private:
  std::string addr;
  std::string transport;
  bool mustConnect;
};

}  // namespace

ClientCreatorPtr NewLocalClientCreator(std::shared_ptr<abci::types::Application> app) {
  return std::make_shared<localClientCreator>(std::move(app));
}

ClientCreatorPtr NewRemoteClientCreator(std::string addr, std::string transport, bool mustConnect) {
  return std::make_shared<remoteClientCreator>(std::move(addr), std::move(transport), mustConnect);
}

// The application is built here, once, so all clients of the returned creator see the same state,
// while a second call builds a separate application. Matching is case-sensitive: "kvstore" runs in
// this process, but "KVStore" falls through to the last line and is taken as a remote address.
ClientCreatorPtr DefaultClientCreator(const std::string& addr, const std::string& transport, const std::string& dbDir) {
  namespace example = abci::example;
  if (addr == "noop") return NewLocalClientCreator(std::make_shared<abci::types::BaseApplication>());
  if (addr == "counter") return NewLocalClientCreator(std::make_shared<example::counter::Application>(false));
  if (addr == "counter_serial") return NewLocalClientCreator(std::make_shared<example::counter::Application>(true));
  if (addr == "kvstore") return NewLocalClientCreator(example::kvstore::NewApplication());
  if (addr == "persistent_kvstore") {
    return NewLocalClientCreator(example::kvstore::NewPersistentKVStoreApplication(dbDir));
  }
  return NewRemoteClientCreator(addr, transport, false);
}

}  // namespace zyx::vestragraph::proxy
