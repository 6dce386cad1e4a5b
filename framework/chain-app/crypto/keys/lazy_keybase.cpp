/*
 * Forwards each keybase operation to a database keybase that lives only for that one call. The
 * methods that touch stored keys wrap their arguments in a lambda and hand it to Run, which opens
 * the database, builds the keybase with the stored options, calls the lambda and closes the
 * database. The objects keep just a name, a directory and the options, so no handle or cached
 * entry carries over between calls. New has to make the directory first, because the database is
 * opened inside it. The two algorithm queries bypass Run.
 */
#include "framework/chain-app/crypto/keys/lazy_keybase.h"

#include <type_traits>

#include "libs/format/format.h"
#include "libs/os/os.h"
#include "framework/chain-app/types/leveldb.h"

namespace zyx::sdk::crypto::keys {

namespace cv_db = ::zyx::state_db::cv_db;

namespace {

// Turns an open error into whatever type the operation returns, so Run needs a single failure
// path. A plain errors::Error is returned as it is; any other R must be default-constructible and
// have an `err` field, as MnemonicResult and SignResult do.
template <class R>
R Failed(const errors::Error& err) {
  if constexpr (std::is_same_v<R, errors::Error>) {
    return err;
  } else {
    // Value-initialised, so the caller gets an empty value beside the error: a Result<InfoPtr>
    // comes back with a null pointer.
    R r{};
    r.err = err;
    return r;
  }
}

// Closes the database when the operation ends, however it ends.
class CloseOnExit {
 public:
  explicit CloseOnExit(cv_db::DBPtr db) : db_(std::move(db)) {}
  // A destructor has no way to return the Close error, so it is dropped and the operation's own
  // result stands.
  ~CloseOnExit() { (void)db_->Close(); }
  // A copy would close the same database a second time when it went out of scope.
  CloseOnExit(const CloseOnExit&) = delete;
  CloseOnExit& operator=(const CloseOnExit&) = delete;

 private:
  cv_db::DBPtr db_;
};

}  // namespace

KeybasePtr New(std::string name, std::string dir, std::vector<KeybaseOption> options) {
  // An error converts to true, so this branch is the failure case. It throws because New returns
  // only a pointer and has no error field to fill.
  if (auto err = os::EnsureDir(dir, 0700)) {
    throw errors::Panic(format::Sprintf("failed to create Keybase directory: %s", err.Text()));
  }
  return std::make_shared<lazyKeybase>(std::move(name), std::move(dir), std::move(options));
}

// Defined in this file and not in the header; that works because every instantiation is in the
// methods below.
template <class R, class Op>
R lazyKeybase::Run(Op&& op) {
  auto db = ::zyx::sdk::types::NewLevelDB(name_, dir_);
  // Returns before `closer` exists: with no database there is nothing to close, and `op` is not
  // called.
  if (db.err) return Failed<R>(db.err);
  // Declared before `kb`, so it is destroyed after it: the keybase is gone by the time the
  // database closes. The result of `op` is built before either destructor runs.
  CloseOnExit closer(db.value);
  auto kb = newDBKeybase(db.value, options_);
  return op(*kb);
}

errors::Result<InfoPtr> lazyKeybase::CreateAccount(std::string_view name, std::string_view mnemonic,
                                                   std::string_view bip39Passwd, std::string_view encryptPasswd,
                                                   std::string_view hdPath, const SigningAlgo& algo) {
  // Capturing by reference is enough here and in the methods below, because Run calls the lambda
  // before it returns and does not keep it.
  return Run<errors::Result<InfoPtr>>([&](dbKeybase& kb) {
    return kb.CreateAccount(name, mnemonic, bip39Passwd, encryptPasswd, hdPath, algo);
  });
}

errors::Result<InfoPtr> lazyKeybase::CreateLedger(std::string_view name, const SigningAlgo& algo, std::string_view hrp,
                                                  uint32_t account, uint32_t index) {
  return Run<errors::Result<InfoPtr>>([&](dbKeybase& kb) { return kb.CreateLedger(name, algo, hrp, account, index); });
}

MnemonicResult lazyKeybase::CreateMnemonic(std::string_view name, Language language, std::string_view passwd,
                                           const SigningAlgo& algo) {
  return Run<MnemonicResult>([&](dbKeybase& kb) { return kb.CreateMnemonic(name, language, passwd, algo); });
}

errors::Result<InfoPtr> lazyKeybase::CreateMulti(std::string_view name, PubKeyPtr pub) {
  return Run<errors::Result<InfoPtr>>([&](dbKeybase& kb) { return kb.CreateMulti(name, pub); });
}

errors::Result<InfoPtr> lazyKeybase::CreateOffline(std::string_view name, PubKeyPtr pub, const SigningAlgo& algo) {
  return Run<errors::Result<InfoPtr>>([&](dbKeybase& kb) { return kb.CreateOffline(name, pub, algo); });
}

errors::Error lazyKeybase::Delete(std::string_view name, std::string_view passphrase, bool skipPass) {
  return Run<errors::Error>([&](dbKeybase& kb) { return kb.Delete(name, passphrase, skipPass); });
}

errors::Result<std::string> lazyKeybase::Export(std::string_view name) {
  return Run<errors::Result<std::string>>([&](dbKeybase& kb) { return kb.Export(name); });
}

errors::Result<std::string> lazyKeybase::ExportPrivKey(std::string_view name, std::string_view decryptPassphrase,
                                                       std::string_view encryptPassphrase) {
  return Run<errors::Result<std::string>>([&](dbKeybase& kb) {
    return kb.ExportPrivKey(name, decryptPassphrase, encryptPassphrase);
  });
}

errors::Result<PrivKeyPtr> lazyKeybase::ExportPrivateKeyObject(std::string_view name, std::string_view passphrase) {
  return Run<errors::Result<PrivKeyPtr>>([&](dbKeybase& kb) { return kb.ExportPrivateKeyObject(name, passphrase); });
}

errors::Result<std::string> lazyKeybase::ExportPubKey(std::string_view name) {
  return Run<errors::Result<std::string>>([&](dbKeybase& kb) { return kb.ExportPubKey(name); });
}

errors::Result<InfoPtr> lazyKeybase::Get(std::string_view name) {
  return Run<errors::Result<InfoPtr>>([&](dbKeybase& kb) { return kb.Get(name); });
}

errors::Result<InfoPtr> lazyKeybase::GetByAddress(const types::AccAddress& address) {
  return Run<errors::Result<InfoPtr>>([&](dbKeybase& kb) { return kb.GetByAddress(address); });
}

errors::Error lazyKeybase::Import(std::string_view name, std::string_view armor) {
  return Run<errors::Error>([&](dbKeybase& kb) { return kb.Import(name, armor); });
}

errors::Error lazyKeybase::ImportPrivKey(std::string_view name, std::string_view armor, std::string_view passphrase) {
  return Run<errors::Error>([&](dbKeybase& kb) { return kb.ImportPrivKey(name, armor, passphrase); });
}

errors::Error lazyKeybase::ImportPubKey(std::string_view name, std::string_view armor) {
  return Run<errors::Error>([&](dbKeybase& kb) { return kb.ImportPubKey(name, armor); });
}

errors::Result<std::vector<InfoPtr>> lazyKeybase::List() {
  return Run<errors::Result<std::vector<InfoPtr>>>([&](dbKeybase& kb) { return kb.List(); });
}

SignResult lazyKeybase::Sign(std::string_view name, std::string_view passphrase, std::span<const uint8_t> msg) {
  return Run<SignResult>([&](dbKeybase& kb) { return kb.Sign(name, passphrase, msg); });
}

// Asks a temporary base keybase built from the same options, so the answer is available even while
// something else holds the database.
std::vector<SigningAlgo> lazyKeybase::SupportedAlgos() { return newBaseKeybase(options_).SupportedAlgos(); }

std::vector<SigningAlgo> lazyKeybase::SupportedAlgosLedger() { return newBaseKeybase(options_).SupportedAlgosLedger(); }

// Any call to `getNewpass` made inside kb.Update happens with the database open. A callback that
// used this keybase again would find the LevelDB lock taken and get the open error.
errors::Error lazyKeybase::Update(std::string_view name, std::string_view oldpass, const GetNewPassFunc& getNewpass) {
  return Run<errors::Error>([&](dbKeybase& kb) { return kb.Update(name, oldpass, getNewpass); });
}

}  // namespace zyx::sdk::crypto::keys
