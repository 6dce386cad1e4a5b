/*
 * Turns stored key entries into printable records. An entry's public key is encoded under the
 * requested bech32 kind and its address is derived from that same key, giving the full record. The
 * command record is then made from the full one by decoding the bech32 address back to bytes and
 * writing them as checksummed hexadecimal, so no entry is needed at that stage.
 */
#include "framework/chain-app/client/keys/output.h"

#include <algorithm>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/keccak.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/bech32/bech32.h"

namespace zyx::sdk::client::keys {

namespace ck = ::zyx::sdk::crypto::keys;

KeyOutput NewKeyOutput(std::string name, std::string type, std::string address, std::string pubkey) {
  KeyOutput out;
  out.Name = std::move(name);
  out.Type = std::move(type);
  out.Address = std::move(address);
  out.PubKey = std::move(pubkey);
  return out;
}

namespace {

// Addr fixes the form of the address and kind that of the public key. They are passed separately,
// so callers must pair them: AccAddress with the account kind, and likewise for the validator and
// consensus forms.
template <class Addr>
errors::Result<KeyOutput> BuildBasic(const InfoPtr& info, std::string_view kind) {
  auto pub = info->GetPubKey();
  auto bech = types::Bech32ifyPubKey(kind, *pub);
  if (bech.err) return bech.err;
  Addr addr(pub->Address().Bytes());
  return NewKeyOutput(info->GetName(), ck::String(info->GetType()), addr.String(), bech.value);
}

}  // namespace

errors::Result<KeyOutput> Bech32KeyOutput(const InfoPtr& info) {
  auto out = BuildBasic<types::AccAddress>(info, types::kBech32PubKeyTypeAccPub);
  if (out.err) return out.err;
  // The cast yields null for entries of other types, which leaves PubKeys empty and Threshold 0,
  // and JSON then omits both. One member that fails to encode fails the whole record.
  if (auto multi = std::dynamic_pointer_cast<const ck::multiInfo>(info)) {
    std::vector<multisigPubKeyOutput> members;
    for (const auto& m : multi->PubKeys) {
      auto bech = types::Bech32ifyPubKey(types::kBech32PubKeyTypeAccPub, *m.PubKey);
      if (bech.err) return bech.err;
      members.push_back({types::AccAddress(m.PubKey->Address().Bytes()).String(), bech.value, m.Weight});
    }
    out.value.PubKeys = std::move(members);
    out.value.Threshold = multi->Threshold;
  }
  return out;
}

errors::Result<KeyOutput> Bech32ValKeyOutput(const InfoPtr& info) {
  return BuildBasic<types::ValAddress>(info, types::kBech32PubKeyTypeValPub);
}

errors::Result<KeyOutput> Bech32ConsKeyOutput(const InfoPtr& info) {
  return BuildBasic<types::ConsAddress>(info, types::kBech32PubKeyTypeConsPub);
}

errors::Result<std::vector<KeyOutput>> Bech32KeysOutput(const std::vector<InfoPtr>& infos) {
  std::vector<KeyOutput> out;
  for (const auto& info : infos) {
    auto one = Bech32KeyOutput(info);
    if (one.err) return one.err;
    out.push_back(std::move(one.value));
  }
  return out;
}

std::string HexAddress(const KeyOutput& full) {
  // Whatever prefix the builder used, the bytes are the same 20.
  auto decoded = bech32::DecodeAndConvert(full.Address);
  std::vector<uint8_t> bz;
  // A failed decode leaves bz empty, so the padding branch below gives twenty zero bytes rather
  // than an error.
  if (!decoded.err) bz = decoded.value.data;
  std::array<uint8_t, 20> fitted{};
  if (bz.size() >= 20) {
    std::copy(bz.end() - 20, bz.end(), fitted.begin());
  } else {
    // Shorter data is right-aligned: 18 bytes are copied from index 2, leaving two leading zeros.
    // The branch above keeps the last 20 bytes of longer data.
    std::copy(bz.begin(), bz.end(), fitted.begin() + static_cast<std::ptrdiff_t>(20 - bz.size()));
  }
  return types::ChecksumHex(std::span<const uint8_t, 20>(fitted));
}

CmdKeyOutput ToCmdKeyOutput(const KeyOutput& full) {
  CmdKeyOutput out;
  out.Name = full.Name;
  out.Type = full.Type;
  out.Address = HexAddress(full);
  out.Mnemonic = full.Mnemonic;
  out.Threshold = full.Threshold;
  return out;
}

// An empty list becomes nullopt rather than an empty vector, so a caller can tell the two apart
// when encoding; the text printer turns it back into an empty list.
std::optional<std::vector<CmdKeyOutput>> adaptKeyOutput(const std::vector<KeyOutput>& list) {
  if (list.empty()) return std::nullopt;
  std::vector<CmdKeyOutput> out;
  out.reserve(list.size());
  for (const auto& k : list) out.push_back(ToCmdKeyOutput(k));
  return out;
}

// The name can be ignored because YAMLOwnField claims no field but Address.
types::YAMLNode CmdKeyOutput::YAMLField(std::string_view, errors::Error&) const {
  return types::YAMLNode::Plain(Address);
}

std::string CmdKeyOutputsYAML(const std::vector<CmdKeyOutput>& list) {
  return errors::Must(types::MarshalRecordYAML(list));
}

}  // namespace zyx::sdk::client::keys
