// The `personal` namespace: the server's own keys (created, imported,
// listed), unlocking them into the `eth` service's unlocked-key map,
// signing and recovering personal messages, and sending as `eth` does.
//
//   auto personal = PersonalEthAPI::NewAPI(eth_api);     // after the eth service
//   (void)server.RegisterName("personal", personal->Methods());
//
// The key list is the keybase's list taken once at construction plus the
// keys this service creates or imports; it is never refreshed.
//
// Passwords. The keyring keybase keeps its keys in the store's own
// encryption and no key has a password of its own: the passwords given to
// `personal_newAccount` and `personal_importRawKey` protect nothing.
// `personal_unlockAccount` therefore checks the password against the store
// itself: on the "file" backend it must be the store's passphrase (its
// bcrypt "keyhash"), else "incorrect passphrase" and nothing is unlocked;
// the other backends have nothing to check it against and refuse ("...
// use --unlock-key"). No password, key or mnemonic is ever logged.
//
// Locks: the service's own lock over the key list, held across a name
// check and the key's creation; inside it the `eth` service's keybase lock
// (one for every keyring call of both services); the `eth` key-map lock
// for each single change of the map. Passwords are compared holding none.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "framework/chain-app/crypto/keys/info.h"
#include "libs/ethereum/common.h"
#include "libs/log/logger.h"
#include "libs/time/time.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal {

namespace ethlib = ::zyx::ethereum;

// The key algorithm of every key this namespace writes.
inline constexpr const char* kEthSecp256k1 = "eth_secp256k1";

// The unlock refusal of the backends that keep no passphrase to check.
errors::Error ErrUnlockUnsupported(std::string_view backend);

// The Ethereum library's private-key parser: 64 hexadecimal digits (no
// "0x") of a scalar in [1, N-1]. Errors: the hex decoder's, "invalid
// length, need 256 bits", "invalid private key, >=N", "invalid private
// key, zero or negative".
errors::Result<::zyx::chain::crypto::PrivKeySecp256k1> HexToECDSA(std::string_view hex);

class PersonalEthAPI {
 public:
  // Opens the eth service's keybase when it has none; a keybase that does
  // not open (or does not list) leaves the key list empty.
  static std::shared_ptr<PersonalEthAPI> NewAPI(std::shared_ptr<eth::PublicEthAPI> eth);

  // The JSON-RPC method table; the service must outlive the server.
  Service Methods();

  // Results as JSON texts.
  errors::Result<std::string> ImportRawKey(std::string_view privkey, std::string_view password);
  std::string ListAccounts() const;
  std::string LockAccount(const ethlib::Address& addr);
  errors::Result<std::string> NewAccount(std::string_view password);
  errors::Result<std::string> UnlockAccount(const ethlib::Address& addr, std::string_view password);
  errors::Result<std::string> SendTransaction(const eth::SendTxArgs& args) const;
  errors::Result<std::string> Sign(std::span<const uint8_t> data, const ethlib::Address& addr) const;
  errors::Result<std::string> EcRecover(std::span<const uint8_t> data, std::span<const uint8_t> sig) const;

  // Test seam: the clock new account names are made from.
  void SetClockForTesting(std::function<time::Time()> now) { now_ = std::move(now); }

 private:
  explicit PersonalEthAPI(std::shared_ptr<eth::PublicEthAPI> eth);
  // The name of the first listed key of that address.
  std::optional<std::string> nameOf(const ethlib::Address& addr) const;

  std::shared_ptr<eth::PublicEthAPI> eth_;
  log::Logger logger_;
  std::function<time::Time()> now_;
  mutable std::mutex mu_;  // over keyInfos_, and a name check with its creation
  std::vector<sdk::crypto::keys::InfoPtr> keyInfos_;
};

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal
