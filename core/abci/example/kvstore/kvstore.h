// The key-value example applications.
//
// Application: a transaction "key=value" (or any other bytes, stored under
// themselves) is written at once; Commit counts a height and makes an app
// hash of the number of delivered transactions; Query reads a key back.
//
// PersistentKVStoreApplication: the same over LevelDB (kvstore.db in the
// directory given), which resumes its height and app hash after a restart
// and takes validator-set changes as transactions "val:<base64 ed25519
// public key>!<power>" (power 0 removes).
//
//   auto app = kvstore::NewPersistentKVStoreApplication(data_dir);
//   app->DeliverTx(...); app->Commit(); app->Info(...).LastBlockHeight
//
// Failures of the database are fatal (errors::Panic carrying the database's
// error): a read, a write or a delete that fails stops the hosting node
// rather than letting it answer as if nothing happened, and a stored state
// that does not decode stops it too. Malformed transactions are answered
// with the codes of core/abci/example/code and change nothing.
//
// No application locks anything: calls must come one at a time (the local
// client's lock does that).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/abci/types/application.h"
#include "libs/log/logger.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::abci::example::kvstore {

namespace cv_db = state_db::cv_db;

// The key of the saved state and the prefix of the stored pairs.
inline constexpr std::string_view kStateKey = "stateKey";
inline constexpr std::string_view kKVPairPrefixKey = "kvPairKey:";
// The prefix of validator transactions and of the stored validators.
inline constexpr std::string_view kValidatorSetChangePrefix = "val:";
// The "creator" attribute of every DeliverTx event (17 characters).
inline constexpr std::string_view kCreator = "Vestragraph Nodes";
// The application-interface version Info reports.
inline constexpr std::string_view kProtocolVersion = "0.16.1";
inline constexpr uint64_t kAppVersion = 1;

struct State {
  cv_db::DBPtr db;       // not serialised
  int64_t Size = 0;      // delivered transactions
  int64_t Height = 0;    // commits
  types::Bytes AppHash;  // the last commit's hash

  // {"size":N,"height":N,"app_hash":"<base64>"|null}
  std::string MarshalJSON() const;
};

// The state stored under kStateKey in `db`, the zero state when there is
// none (or it is empty). Read and decoding failures are fatal.
State loadState(cv_db::DBPtr db);
// Writes the state under kStateKey; a failure is fatal.
void saveState(const State& state);

// "kvPairKey:" + key.
std::vector<uint8_t> prefixKey(std::span<const uint8_t> key);

class Application : public types::BaseApplication {
 public:
  explicit Application(cv_db::DBPtr db);

  types::ResponseInfo Info(types::RequestInfo req) override;
  types::ResponseDeliverTx DeliverTx(types::RequestDeliverTx req) override;
  types::ResponseCheckTx CheckTx(types::RequestCheckTx req) override;
  types::ResponseCommit Commit() override;
  types::ResponseQuery Query(types::RequestQuery req) override;

  const State& state() const { return state_; }

 private:
  State state_;
};

// Over a new in-memory database: nothing survives the process.
std::shared_ptr<Application> NewApplication();
// Over the caller's database.
std::shared_ptr<Application> NewApplication(cv_db::DBPtr db);

class PersistentKVStoreApplication : public types::BaseApplication {
 public:
  // Over the caller's database (the state is loaded from it).
  explicit PersistentKVStoreApplication(cv_db::DBPtr db);

  void SetLogger(log::Logger logger) { logger_ = std::move(logger); }

  types::ResponseInfo Info(types::RequestInfo req) override;
  types::ResponseSetOption SetOption(types::RequestSetOption req) override;
  types::ResponseDeliverTx DeliverTx(types::RequestDeliverTx req) override;
  types::ResponseCheckTx CheckTx(types::RequestCheckTx req) override;
  types::ResponseCommit Commit() override;
  types::ResponseQuery Query(types::RequestQuery req) override;
  types::ResponseInitChain InitChain(types::RequestInitChain req) override;
  types::ResponseBeginBlock BeginBlock(types::RequestBeginBlock req) override;
  types::ResponseEndBlock EndBlock(types::RequestEndBlock req) override;

  // Every stored validator update, in key order. Fatal on a failure.
  std::vector<types::ValidatorUpdate> Validators();

  // Adds, replaces or (power 0) removes one validator.
  types::ResponseDeliverTx updateValidator(const types::ValidatorUpdate& v);

  const std::vector<types::ValidatorUpdate>& ValUpdates() const { return valUpdates_; }

 private:
  types::ResponseDeliverTx execValidatorTx(const std::vector<uint8_t>& tx);

  kvstore::Application app_;
  std::vector<types::ValidatorUpdate> valUpdates_;
  // Address (20 bytes) -> public key; only what this process applied.
  std::map<std::string, types::PubKey> valAddrToPubKeyMap_;
  log::Logger logger_;
};

// Opens (creating it when needed) the LevelDB database "kvstore" in dbDir;
// a failure to open is fatal.
std::shared_ptr<PersistentKVStoreApplication> NewPersistentKVStoreApplication(const std::string& dbDir);

// The 20-byte address of a validator key: the first 20 bytes of SHA-256 of
// the key's first 32 bytes (a shorter key padded with zero bytes).
std::vector<uint8_t> ValidatorAddress(std::span<const uint8_t> pub_key);

// A validator transaction "val:<base64 key>!<power>".
std::vector<uint8_t> MakeValSetChangeTx(const types::PubKey& pub_key, int64_t power);

}  // namespace zyx::abci::example::kvstore
