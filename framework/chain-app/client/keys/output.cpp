#include "framework/chain-app/client/keys/output.h"

#include <algorithm>
#include <regex>

#include "framework/chain-app/types/address.h"
#include "framework/chain-app/types/keccak.h"
#include "libs/bech32/bech32.h"
#include "libs/strings/ascii.h"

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
  if (!decoded.err) bz = decoded.value.data;
  std::array<uint8_t, 20> fitted{};
  if (bz.size() >= 20) {
    std::copy(bz.end() - 20, bz.end(), fitted.begin());
  } else {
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

std::optional<std::vector<CmdKeyOutput>> adaptKeyOutput(const std::vector<KeyOutput>& list) {
  if (list.empty()) return std::nullopt;
  std::vector<CmdKeyOutput> out;
  out.reserve(list.size());
  for (const auto& k : list) out.push_back(ToCmdKeyOutput(k));
  return out;
}

std::string YAMLScalar(const std::string& s) {
  bool plain = !s.empty();
  if (plain) {
    static const char* kReserved[] = {"true", "false", "yes", "no", "on", "off", "null", "~", "y", "n"};
    const std::string lower = strings::ToLowerAscii(s);
    for (const char* r : kReserved) {
      if (lower == r) plain = false;
    }
    unsigned char first = static_cast<unsigned char>(s.front());
    if (std::string_view("-?:,[]{}#&*!|>'\"%@` ").find(static_cast<char>(first)) != std::string_view::npos)
      plain = false;
    // Texts a YAML reader would take for a number.
    static const std::regex kNumber(
        R"([-+]?(\.[0-9]+|[0-9][0-9_]*(\.[0-9_]*)?)([eE][-+]?[0-9]+)?|[-+]?\.(inf|Inf|INF)|\.(nan|NaN|NAN))");
    if (std::regex_match(s, kNumber)) plain = false;
    if (s.back() == ' ') plain = false;
    if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) plain = false;
    for (unsigned char c : s) {
      if (c < 0x20 || c == 0x7f) plain = false;
    }
  }
  if (plain) return s;
  std::string out = "\"";
  static const char* kHex = "0123456789abcdef";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string CmdKeyOutputsYAML(const std::vector<CmdKeyOutput>& list) {
  if (list.empty()) return "[]\n";
  std::string out;
  for (const auto& k : list) {
    out += "- name: " + YAMLScalar(k.Name) + "\n";
    out += "  type: " + YAMLScalar(k.Type) + "\n";
    out += "  address: " + YAMLScalar(k.Address) + "\n";
    out += "  mnemonic: " + YAMLScalar(k.Mnemonic) + "\n";
    out += "  threshold: " + std::to_string(k.Threshold) + "\n";
  }
  return out;
}

}  // namespace zyx::sdk::client::keys
