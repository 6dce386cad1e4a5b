/*
 * Implements BaseAccount: its setters, the check that key and address belong together, and its
 * JSON, YAML and binary forms. JSON and YAML take the key and the code hash from the same helpers,
 * so both show an empty CodeHash as the hash of empty input. Reading JSON gathers the members in
 * locals and assigns the fields at the end. The binary form copies the fields as they are in both
 * directions, with no default and no check.
 */
#include "framework/chain-app/x/auth/types/account.h"

#include "framework/chain-app/types/keccak.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/json/json.h"
#include "libs/amino/json/register.h"
#include "libs/encoding/hex.h"
#include "libs/json/json.h"

namespace zyx::sdk::auth::types {

// Computed on the first call and kept for the rest of the program, so the reference stays valid.
// The language makes this first initialization safe across threads.
const std::vector<uint8_t>& EmptyCodeHash() {
  static const std::vector<uint8_t> h = [] {
    auto d = sdk::types::Keccak256(std::string_view());
    return std::vector<uint8_t>(d.begin(), d.end());
  }();
  return h;
}

BaseAccount::BaseAccount(AccAddress addr, sdk::types::Coins coins, crypto::PubKeyPtr key, uint64_t number, uint64_t seq)
    : Address(std::move(addr)), Coins(std::move(coins)), PubKey(std::move(key)), AccountNumber(number), Sequence(seq) {}

errors::Error BaseAccount::SetAccountNumber(uint64_t n) {
  AccountNumber = n;
  return {};
}

// Works once per account: setting the same address a second time fails too. The two decoders
// assign the field directly and so are not bound by this.
errors::Error BaseAccount::SetAddress(AccAddress addr) {
  if (!Address.Empty()) return errors::Error::New("cannot override BaseAccount address");
  Address = std::move(addr);
  return {};
}

errors::Error BaseAccount::SetCoins(sdk::types::Coins coins) {
  Coins = std::move(coins);
  return {};
}

// Makes the default explicit. GetCodeHash and the binary form return an empty CodeHash as empty,
// while JSON and YAML fill it in.
void BaseAccount::SetInitCodeHash() { CodeHash = EmptyCodeHash(); }

errors::Error BaseAccount::SetPubKey(crypto::PubKeyPtr key) {
  PubKey = std::move(key);
  return {};
}

errors::Error BaseAccount::SetSequence(uint64_t seq) {
  Sequence = seq;
  return {};
}

sdk::types::Coins BaseAccount::SpendableCoins(const time::Time&) const { return Coins; }

errors::Error BaseAccount::Validate() const {
  // With either side missing there is nothing to compare, so an account with just a key or just an
  // address passes.
  if (PubKey && !Address.Empty() && PubKey->Address().Bytes() != Address.Bytes()) {
    return errors::Error::New("pubkey and address pair is invalid");
  }
  return {};
}

errors::Result<std::string> AccPubKeyText(const crypto::PubKeyPtr& key) {
  if (!key) return std::string();
  return sdk::types::Bech32ifyPubKey(sdk::types::kBech32PubKeyTypeAccPub, *key);
}

namespace {

struct Fields {
  std::string address, pub_key, code_hash;
};

std::string CodeHashText(const BaseAccount& a) {
  return encoding::HexEncode(a.CodeHash.empty() ? EmptyCodeHash() : a.CodeHash);
}

// The key is the one field whose text can fail. It is converted before the writer starts, so
// MarshalJSON yields a whole object or an error.
errors::Result<Fields> TextFields(const BaseAccount& a) {
  auto pub = AccPubKeyText(a.PubKey);
  if (pub.err) return {Fields{}, pub.err};
  return {Fields{a.Address.String(), pub.value, CodeHashText(a)}, {}};
}

}  // namespace

errors::Result<std::string> BaseAccount::MarshalJSON() const {
  auto f = TextFields(*this);
  if (f.err) return {std::string(), f.err};
  json::Writer w;
  w.BeginObject();
  w.Key("address");
  w.String(f.value.address);
  w.Key("coins");
  // Coins produces finished JSON, which goes in unquoted as an array.
  w.Raw(Coins.MarshalJSON());
  w.Key("public_key");
  w.String(f.value.pub_key);
  w.Key("account_number");
  w.Uint(AccountNumber);
  w.Key("sequence");
  w.Uint(Sequence);
  w.Key("code_hash");
  w.String(f.value.code_hash);
  w.EndObject();
  return {w.Take(), {}};
}

// Keys must match exactly and unknown ones are ignored. Apart from "coins", whose null is left to
// the codec, a null member is skipped like a missing one. A missing member resets its field to the
// default instead of keeping what the account held.
errors::Error BaseAccount::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  AccAddress addr;
  sdk::types::Coins coins;
  crypto::PubKeyPtr key;
  uint64_t number = 0, seq = 0;
  std::string code_hash;
  for (const auto& m : members.value) {
    if (m.key == "address") {
      if (json::IsNull(m.raw)) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      auto a = sdk::types::AccAddressFromBech32(s.value);
      if (a.err) return a.err;
      addr = a.value;
    } else if (m.key == "coins") {
      if (auto err = amino::json::UnmarshalJSON(ModuleCdc(), m.raw, &coins)) return err;
    } else if (m.key == "public_key") {
      if (json::IsNull(m.raw)) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      // Empty text stands for no key, the counterpart of what AccPubKeyText writes for a null
      // pointer.
      if (!s.value.empty()) {
        auto k = sdk::types::GetPubKeyFromBech32("accpub", s.value);
        if (k.err) return k.err;
        key = k.value;
      }
    } else if (m.key == "account_number" || m.key == "sequence") {
      if (json::IsNull(m.raw)) continue;
      // Both counters are parsed here with a 64-bit limit, and the key then picks which local
      // receives the number.
      auto n = json::ParseUint(m.raw, 64, "uint64");
      if (n.err) return n.err;
      (m.key == "sequence" ? seq : number) = n.value;
    } else if (m.key == "code_hash") {
      if (json::IsNull(m.raw)) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      code_hash = s.value;
    }
  }
  // Missing, null and empty "code_hash" members all end up with this value.
  std::vector<uint8_t> hash = EmptyCodeHash();
  if (!code_hash.empty()) {
    // A hash that does not decode as a whole is refused rather than cut short.
    auto h = encoding::HexDecode(code_hash);
    if (h.err) return errors::WrapPrefix("invalid code_hash", h.err);
    hash = h.value;
  }
  // The first change to the account. Each error return above leaves it as it was.
  Address = std::move(addr);
  Coins = std::move(coins);
  PubKey = std::move(key);
  AccountNumber = number;
  Sequence = seq;
  CodeHash = std::move(hash);
  return {};
}

// The name is that of the C++ field, not the YAML key. Whatever is not "CodeHash" is answered with
// the public key text, so a further custom field needs its own branch before that. An error
// already in err is kept, so the first failure is the one reported.
sdk::types::YAMLNode BaseAccount::YAMLField(std::string_view name, errors::Error& err) const {
  using sdk::types::YAMLNode;
  if (name == "CodeHash") return YAMLNode::Text(CodeHashText(*this));
  auto pub = AccPubKeyText(PubKey);
  if (pub.err && !err) err = pub.err;
  return YAMLNode::Text(pub.value);
}

errors::Result<std::string> BaseAccount::MarshalYAML() const { return sdk::types::RecordYAML(*this); }

// An empty CodeHash stays empty here, so an account may differ in this field after a trip through
// JSON but not after one through Amino.
errors::Result<BaseAccount::Amino> BaseAccount::MarshalAmino() const {
  return {Amino{Address.Bytes(), Coins, PubKey, AccountNumber, Sequence, CodeHash}, {}};
}

errors::Error BaseAccount::UnmarshalAmino(Amino a) {
  Address = AccAddress(std::move(a.Address));
  Coins = std::move(a.Coins);
  PubKey = std::move(a.PubKey);
  AccountNumber = a.AccountNumber;
  Sequence = a.Sequence;
  CodeHash = std::move(a.CodeHash);
  return {};
}

// The error is dropped because the signature has no place for it. Callers that must notice a key
// that cannot be written use MarshalYAML.
std::string BaseAccount::String() const { return MarshalYAML().value; }

}  // namespace zyx::sdk::auth::types

// Printed through the interfaces they implement.
ZYX_RECORD_DEFINE(zyx::sdk::auth::types::BaseAccount)

// The codec of the record that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::auth::types::BaseAccount)
