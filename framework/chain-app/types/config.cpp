/*
 * Holds one process-wide configuration that starts with working defaults, can be changed for a
 * while and is then frozen. GetConfig creates the object on first use; setters first ask
 * AssertNotSealed and then overwrite a field, and Seal ends that phase for good. The getters work
 * before and after sealing. RegisterAddressConfig runs the usual start-up sequence once: prefixes,
 * then Seal.
 */
#include "framework/chain-app/types/config.h"

namespace zyx::sdk::types {

namespace {
// Keys of the prefix map. The constructor, the setters and the getters share these constants, so a
// key cannot differ between writing and reading.
constexpr const char* kAccountAddr = "account_addr";
constexpr const char* kValidatorAddr = "validator_addr";
constexpr const char* kConsensusAddr = "consensus_addr";
constexpr const char* kAccountPub = "account_pub";
constexpr const char* kValidatorPub = "validator_pub";
constexpr const char* kConsensusPub = "consensus_pub";
}  // namespace

// Fills in the six keys that Prefix later looks up. The encoder and the verifier start as empty
// functions; calling an empty std::function throws, so test them before use.
Config::Config()
    : full_fundraiser_path_(kFullFundraiserPath),
      bech32_address_prefix_{
          {kAccountAddr, "zyx"},   {kValidatorAddr, "zyxvaloper"},   {kConsensusAddr, "zyxvalcons"},
          {kAccountPub, "zyxpub"}, {kValidatorPub, "zyxvaloperpub"}, {kConsensusPub, "zyxvalconspub"},
      },
      coin_type_(kCoinType) {}

Config& GetConfig() {
  // The language runs this initialisation once even when threads race for the first call. As the
  // object is never freed, references stay usable during static destruction.
  static Config* config = new Config();  // never replaced, never destroyed
  return *config;
}

// Throws before the calling setter has written anything, so a refused call leaves the
// configuration as it was.
void Config::AssertNotSealed() {
  std::lock_guard<std::mutex> lock(mtx_);
  if (sealed_) throw errors::Panic("Config is sealed");
}

Config& Config::Seal() {
  std::lock_guard<std::mutex> lock(mtx_);
  sealed_ = true;
  return *this;
}

void Config::SetBech32PrefixForAccount(std::string addr_prefix, std::string pub_prefix) {
  AssertNotSealed();
  bech32_address_prefix_[kAccountAddr] = std::move(addr_prefix);
  bech32_address_prefix_[kAccountPub] = std::move(pub_prefix);
}

void Config::SetBech32PrefixForValidator(std::string addr_prefix, std::string pub_prefix) {
  AssertNotSealed();
  bech32_address_prefix_[kValidatorAddr] = std::move(addr_prefix);
  bech32_address_prefix_[kValidatorPub] = std::move(pub_prefix);
}

void Config::SetBech32PrefixForConsensusNode(std::string addr_prefix, std::string pub_prefix) {
  AssertNotSealed();
  bech32_address_prefix_[kConsensusAddr] = std::move(addr_prefix);
  bech32_address_prefix_[kConsensusPub] = std::move(pub_prefix);
}

void Config::SetTxEncoder(TxEncoder encoder) {
  AssertNotSealed();
  tx_encoder_ = std::move(encoder);
}

void Config::SetAddressVerifier(AddressVerifier verifier) {
  AssertNotSealed();
  address_verifier_ = std::move(verifier);
}

void Config::SetCoinType(uint32_t coin_type) {
  AssertNotSealed();
  coin_type_ = coin_type;
}

void Config::SetFullFundraiserPath(std::string path) {
  AssertNotSealed();
  full_fundraiser_path_ = std::move(path);
}

// at() throws std::out_of_range for an unknown key instead of inserting an empty prefix, which
// operator[] would do and which a const map does not allow.
const std::string& Config::Prefix(const char* key) const { return bech32_address_prefix_.at(key); }
const std::string& Config::GetBech32AccountAddrPrefix() const { return Prefix(kAccountAddr); }
const std::string& Config::GetBech32ValidatorAddrPrefix() const { return Prefix(kValidatorAddr); }
const std::string& Config::GetBech32ConsensusAddrPrefix() const { return Prefix(kConsensusAddr); }
const std::string& Config::GetBech32AccountPubPrefix() const { return Prefix(kAccountPub); }
const std::string& Config::GetBech32ValidatorPubPrefix() const { return Prefix(kValidatorPub); }
const std::string& Config::GetBech32ConsensusPubPrefix() const { return Prefix(kConsensusPub); }

void RegisterAddressConfig() {
  static std::once_flag once;
  // Without the once flag, a second call would throw, because the first one has sealed the
  // configuration. If the configuration was already sealed elsewhere, the first setter throws, the
  // flag stays unset and a later call tries again.
  std::call_once(once, [] {
    Config& c = GetConfig();
    // These calls replace prefixes set earlier. The coin type, path, encoder and verifier are left
    // alone, so changes to them must come before this function seals.
    c.SetBech32PrefixForAccount("zyx", "zyxpub");
    c.SetBech32PrefixForValidator("zyxvaloper", "zyxvaloperpub");
    c.SetBech32PrefixForConsensusNode("zyxvalcons", "zyxvalconspub");
    c.Seal();
  });
}

}  // namespace zyx::sdk::types
