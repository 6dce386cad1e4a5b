// The process-wide address configuration: the six bech32 prefixes, the coin
// type and HD path of new keys, the transaction encoder and an optional
// address-length verifier. Created with the defaults on the first
// GetConfig(), filled by the entry point at start-up and then sealed; any
// setter after Seal() throws errors::Panic("Config is sealed").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::sdk::types {

inline constexpr const char* kBech32MainPrefix = "zyx";
inline constexpr uint32_t kCoinType = 118;
inline constexpr const char* kFullFundraiserPath = "44'/118'/0'/0/0";

class Tx;
// Turns a transaction into bytes.
using TxEncoder = std::function<zyx::errors::Result<std::vector<uint8_t>>(const Tx&)>;
// Judges the bytes of a decoded address; an empty error accepts them.
using AddressVerifier = std::function<zyx::errors::Error(std::span<const uint8_t>)>;

class Config {
 public:
  void SetBech32PrefixForAccount(std::string addr_prefix, std::string pub_prefix);
  void SetBech32PrefixForValidator(std::string addr_prefix, std::string pub_prefix);
  void SetBech32PrefixForConsensusNode(std::string addr_prefix, std::string pub_prefix);
  void SetTxEncoder(TxEncoder encoder);
  void SetAddressVerifier(AddressVerifier verifier);
  void SetCoinType(uint32_t coin_type);
  void SetFullFundraiserPath(std::string path);
  // Marks the configuration sealed; calling it again changes nothing.
  Config& Seal();

  const std::string& GetBech32AccountAddrPrefix() const;
  const std::string& GetBech32ValidatorAddrPrefix() const;
  const std::string& GetBech32ConsensusAddrPrefix() const;
  const std::string& GetBech32AccountPubPrefix() const;
  const std::string& GetBech32ValidatorPubPrefix() const;
  const std::string& GetBech32ConsensusPubPrefix() const;
  const TxEncoder& GetTxEncoder() const { return tx_encoder_; }
  const AddressVerifier& GetAddressVerifier() const { return address_verifier_; }
  uint32_t GetCoinType() const { return coin_type_; }
  const std::string& GetFullFundraiserPath() const { return full_fundraiser_path_; }

 private:
  friend Config& GetConfig();
  Config();
  void AssertNotSealed();
  const std::string& Prefix(const char* key) const;

  std::string full_fundraiser_path_;
  std::map<std::string, std::string> bech32_address_prefix_;
  TxEncoder tx_encoder_;
  AddressVerifier address_verifier_;
  std::mutex mtx_;
  uint32_t coin_type_;
  bool sealed_ = false;
};

// The single process-wide configuration, made with the defaults on first use.
Config& GetConfig();

// Start-up: fills the three prefix pairs with the defaults and seals the
// configuration. Idempotent; the entry point calls it before any command.
void RegisterAddressConfig();

}  // namespace zyx::sdk::types
