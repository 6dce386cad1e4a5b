// Printable key records. A stored key entry is never printed directly: a
// builder turns it into the full record (bech32 address and public key in
// account, validator or consensus forms), and the commands print the reduced
// command record, whose address is the "0x" EIP-55 form Ethereum tools use.
//
//   auto full = keys::Bech32KeyOutput(info);        // Result<KeyOutput>
//   keys::CmdKeyOutput rec = keys::ToCmdKeyOutput(full.value);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/chain-app/crypto/keys/info.h"
#include "framework/chain-app/types/yaml.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::sdk::client::keys {

using ::zyx::sdk::crypto::keys::InfoPtr;

struct multisigPubKeyOutput {
  std::string Address;
  std::string PubKey;
  uint64_t Weight = 0;
  ZYX_RECORD(multisigPubKeyOutput, "keys.multisigPubKeyOutput", ZYX_F(Address, "address"), ZYX_F(PubKey, "pubkey"),
             ZYX_F(Weight, "weight"));
};

// The full record of an entry.
struct KeyOutput {
  std::string Name;
  std::string Type;
  std::string Address;
  std::string PubKey;
  std::string Mnemonic;
  uint64_t Threshold = 0;
  std::vector<multisigPubKeyOutput> PubKeys;
  ZYX_RECORD(KeyOutput, "keys.KeyOutput", ZYX_F(Name, "name"), ZYX_F(Type, "type"), ZYX_F(Address, "address"),
             ZYX_F(PubKey, "pubkey"), ZYX_F(Mnemonic, "mnemonic", record::kOmitEmpty),
             ZYX_F(Threshold, "threshold", record::kOmitEmpty), ZYX_F(PubKeys, "pubkeys", record::kOmitEmpty));
};

// The record the commands print: no public keys, a hexadecimal address.
// Its text form writes every field (JSON omits an empty mnemonic and a zero
// threshold) and the "0x" address as it stands, unquoted.
struct CmdKeyOutput {
  std::string Name;
  std::string Type;
  std::string Address;
  std::string Mnemonic;
  uint64_t Threshold = 0;
  static constexpr bool kYAMLEveryField = true;
  static constexpr bool YAMLOwnField(std::string_view name) { return name == "Address"; }
  sdk::types::YAMLNode YAMLField(std::string_view name, errors::Error& err) const;
  ZYX_RECORD(CmdKeyOutput, "keys.KeyOutput", ZYX_F(Name, "name"), ZYX_F(Type, "type"), ZYX_F(Address, "address"),
             ZYX_F(Mnemonic, "mnemonic", record::kOmitEmpty), ZYX_F(Threshold, "threshold", record::kOmitEmpty));
};

using KeyOutputBuilder = std::function<errors::Result<KeyOutput>(const InfoPtr&)>;

KeyOutput NewKeyOutput(std::string name, std::string type, std::string address, std::string pubkey);
// Account forms, with the members and threshold of a multi entry.
errors::Result<KeyOutput> Bech32KeyOutput(const InfoPtr& info);
// Validator operator and consensus forms (no multi details).
errors::Result<KeyOutput> Bech32ValKeyOutput(const InfoPtr& info);
errors::Result<KeyOutput> Bech32ConsKeyOutput(const InfoPtr& info);
// One record per entry, in order; the first error ends it.
errors::Result<std::vector<KeyOutput>> Bech32KeysOutput(const std::vector<InfoPtr>& infos);

// The hexadecimal form of a full record's bech32 address: the address bytes
// are read back under whichever prefix the record carries.
std::string HexAddress(const KeyOutput& full);
CmdKeyOutput ToCmdKeyOutput(const KeyOutput& full);
std::optional<std::vector<CmdKeyOutput>> adaptKeyOutput(const std::vector<KeyOutput>& list);

// The YAML form of command records: a sequence of mappings with the five
// keys, every key written.
std::string CmdKeyOutputsYAML(const std::vector<CmdKeyOutput>& list);

}  // namespace zyx::sdk::client::keys
