/*
 * Holds the shared parts of the key commands: the JSON codec, the printers, access to the two key
 * stores, and checks of settings and arguments. The printers take stored entries, run them through
 * a builder and write the result in the configured output format. The codec is the one piece of
 * mutable state here, kept behind a mutex; everything else is read from the settings registry at
 * the time of the call.
 */
#include "framework/chain-app/client/keys/utils.h"

#include <mutex>
#include <ostream>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/crypto/keys/keyring.h"
#include "framework/chain-app/crypto/keys/lazy_keybase.h"
#include "framework/chain-app/version/version.h"
#include "libs/cli/registry.h"
#include "libs/format/format.h"

namespace zyx::sdk::client::keys {

namespace ck = ::zyx::sdk::crypto::keys;

namespace {

// The mutex and the slot below are function-local statics, so they are built on first use and are
// ready even if another static initializer calls in.
std::mutex& CdcMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const amino::Codec>& CdcSlot() {
  static std::shared_ptr<const amino::Codec> cdc;
  return cdc;
}

std::string MustJSON(errors::Result<std::string> r) {
  if (r.err) throw errors::Panic(r.err);
  return std::move(r.value);
}

}  // namespace

const amino::Codec& KeysCdc() {
  // The lock covers both the test and the creation, so concurrent first calls build one codec.
  std::lock_guard<std::mutex> lock(CdcMutex());
  auto& slot = CdcSlot();
  if (!slot) {
    auto cdc = codec::New();
    codec::RegisterCrypto(*cdc);
    // Sealing comes after registration because a sealed codec accepts no further types.
    cdc->Seal();
    slot = std::move(cdc);
  }
  return *slot;
}

// The slot may hold the last reference to the old codec, so a reference obtained earlier from
// KeysCdc can dangle after this call. Setting null makes the next KeysCdc build the default again.
void SetKeysCdc(std::shared_ptr<const amino::Codec> cdc) {
  std::lock_guard<std::mutex> lock(CdcMutex());
  CdcSlot() = std::move(cdc);
}

void PrintErr(cli::Command& cmd, std::string_view text) {
  cmd.ErrOrStderr() << text;
  cmd.ErrOrStderr().flush();
}

namespace detail {

void printTextInfos(cli::Command& cmd, const std::vector<CmdKeyOutput>& list) {
  cmd.OutOrStdout() << CmdKeyOutputsYAML(list) << "\n";
}

// Text output wraps the record in a list of one, so it looks the same as a listing, while JSON
// writes a single object.
void printKeyInfo(cli::Command& cmd, const InfoPtr& info, const KeyOutputBuilder& builder) {
  auto full = builder(info);
  if (full.err) throw errors::Panic(full.err);
  CmdKeyOutput rec = ToCmdKeyOutput(full.value);
  std::string output = cli::Config().GetString("output");
  if (output == "text") {
    printTextInfos(cmd, {rec});
  } else if (output == "json") {
    cmd.OutOrStdout() << MustJSON(MarshalKeysJSON(rec)) << "\n";
  }
}

void printInfos(cli::Command& cmd, const std::vector<InfoPtr>& infos) {
  // All entries are converted before anything is written, so a failure leaves no partial listing.
  auto full = Bech32KeysOutput(infos);
  if (full.err) throw errors::Panic(full.err);
  auto list = adaptKeyOutput(full.value);
  std::string output = cli::Config().GetString("output");
  if (output == "text") {
    printTextInfos(cmd, list.value_or(std::vector<CmdKeyOutput>{}));
  } else if (output == "json") {
    cmd.OutOrStdout() << MustJSON(MarshalKeysJSON(list));
  }
  cmd.OutOrStdout().flush();
}

// The builder's bech32 address is decoded again for printing, so the prefix chosen does not show
// in the output.
void printKeyAddress(cli::Command& cmd, const InfoPtr& info, const KeyOutputBuilder& builder) {
  auto full = builder(info);
  if (full.err) throw errors::Panic(full.err);
  cmd.OutOrStdout() << HexAddress(full.value) << "\n";
}

void printPubKey(cli::Command& cmd, const InfoPtr& info, const KeyOutputBuilder& builder) {
  auto full = builder(info);
  if (full.err) throw errors::Panic(full.err);
  cmd.OutOrStdout() << full.value.PubKey << "\n";
}

}  // namespace detail

std::string KeyringServiceName() {
  std::string name = version::kName;
  return name.empty() ? "zyx" : name;
}

std::string KeyringBackend() {
  std::string b = cli::Config().GetString("keyring-backend");
  return b.empty() ? "os" : b;
}

errors::Result<KeybasePtr> OpenKeyring(input::Reader& in) {
  return ck::NewKeyring(KeyringServiceName(), KeyringBackend(), cli::Config().GetString("home"), in);
}

// With root "/home/u" the database is "keys" inside "/home/u/keys". The path is joined with a
// plain slash and is not checked here.
KeybasePtr getLazyKeyBaseFromDir(const std::string& root, const std::vector<ck::KeybaseOption>& options) {
  return ck::New("keys", root + "/keys", options);
}

namespace {

// Unset and empty differ: a missing setting falls back to def, while one present but empty is an
// error.
errors::Result<std::string> PassphraseSetting(const char* key, const char* def) {
  auto v = cli::Config().Get(key);
  if (!v) return std::string(def);
  std::string s = v->AsString();
  if (s.empty()) return errors::Error::New(format::Sprintf("the setting %q must not be empty", key));
  return s;
}

}  // namespace

errors::Result<std::string> DefaultKeyPassphrase() {
  return PassphraseSetting(kDefaultKeyPassphraseKey, kDefaultKeyPassphrase);
}

errors::Result<std::string> MigrateTransitPassphrase() {
  return PassphraseSetting(kMigrateTransitPassphraseKey, kMigrateTransitPassphrase);
}

// The sign is checked first, so k = 0 with n = 0 reports a non-positive threshold. k equal to n is
// allowed: 3 of 3 passes.
errors::Error validateMultisigThreshold(int64_t k, int64_t n) {
  if (k <= 0) return errors::Error::New("threshold must be a positive integer");
  if (n < k) return format::Errorf("threshold k of n multisignature: %d < %d", n, k);
  return {};
}

errors::Error ValidateKeyName(std::string_view name) { return ck::ValidateKeyName(name); }

}  // namespace zyx::sdk::client::keys
