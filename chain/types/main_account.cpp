#include "chain/types/main_account.h"

#include <mutex>

#include "framework/chain-app/types/yaml.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/encoding/hex.h"
#include "libs/json/json.h"

namespace zyx::chain::types {
namespace {

ZYX_SENTINEL(ErrNegativeCoinAmount, "negative coin amount")

std::string SubAddrKey(const ethereum::Address& sub) { return crypto::keccak::ChecksumHex(sub); }

std::string Bech32(const sdk::types::AccAddress& a) { return a.Empty() ? std::string() : a.String(); }

}  // namespace

errors::Result<std::vector<MapItem>> SubAddrs::MarshalAmino() const {
  std::vector<MapItem> out;
  if (Items) {
    out.reserve(Items->size());
    for (const auto& [addr, perms] : *Items) out.push_back(MapItem{addr, perms});
  }
  return out;
}

errors::Error SubAddrs::UnmarshalAmino(std::vector<MapItem> items) {
  auto table = std::make_shared<SubAddrItems>();
  for (auto& it : items) (*table)[std::move(it.Addr)] = std::move(it.Perms);
  Items = std::move(table);
  return {};
}

ethereum::Address MainAccount::EthAddress() const { return ethereum::BytesToAddress(Base->Address.Bytes()); }

void MainAccount::SetSubAddr(const ethereum::Address& sub, PermValues perms) {
  if (!SubAddrs.Items) SubAddrs.Items = std::make_shared<SubAddrItems>();
  (*SubAddrs.Items)[SubAddrKey(sub)] = std::move(perms);
}

void MainAccount::DelSubAddr(const ethereum::Address& sub) {
  if (SubAddrs.Items) SubAddrs.Items->erase(SubAddrKey(sub));
}

Int MainAccount::Balance() const { return Base->Coins.AmountOf(kMainDenom); }

Int MainAccount::CoinBalance(std::string_view denom) const {
  if (denom.empty()) return sdk::types::NewInt(0);
  return Base->Coins.AmountOf(denom);
}

void MainAccount::SetBalance(const Int& amount) { SetCoinBalance(kMainDenom, amount); }

void MainAccount::SetCoinBalance(std::string_view denom, const Int& amount) {
  const Int current = Base->Coins.AmountOf(denom);
  const Int diff = amount.Sub(current);
  if (diff.IsZero()) return;
  Coins coins;
  if (diff.IsPositive()) {
    coins = Base->Coins.Add(Coins{sdk::types::NewCoin(std::string(denom), diff)});
  } else {
    auto [rest, negative] = Base->Coins.SafeSub(Coins{sdk::types::NewCoin(std::string(denom), diff.Neg())});
    if (negative) throw errors::Panic(ErrNegativeCoinAmount());
    coins = std::move(rest);
  }
  errors::Must(Base->SetCoins(std::move(coins)));
}

errors::Result<std::string> MainAccount::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("name");
  w.String(Name);
  w.Key("address");
  w.String(Bech32(Base->Address));
  w.Key("sub_addresses");
  if (!SubAddrs.Items) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [addr, perms] : *SubAddrs.Items) {
      w.Key(addr);
      w.Raw(perms.MarshalJSON());
    }
    w.EndObject();
  }
  w.Key("coins");
  w.Raw(Base->Coins.MarshalJSON());
  w.Key("public_key");
  if (Base->PubKey) {
    w.Bytes(Base->PubKey->Bytes());
  } else {
    w.Null();
  }
  w.Key("account_number");
  w.Uint(Base->AccountNumber);
  w.Key("sequence");
  w.Uint(Base->Sequence);
  w.Key("code_hash");
  w.String(encoding::HexEncode(Base->CodeHash));
  w.Key("ethAddress");
  w.String("0x" + encoding::HexEncode(EthAddress()));
  w.EndObject();
  return w.Take();
}

errors::Error MainAccount::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  auto base = std::make_shared<BaseAccount>();
  std::string name;
  std::shared_ptr<SubAddrItems> items;
  for (const auto& m : members.value) {
    if (m.key == "name") {
      if (json::IsNull(m.raw)) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      name = s.value;
    } else if (m.key == "address") {
      if (json::IsNull(m.raw)) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      if (s.value.empty()) continue;
      auto a = sdk::types::AccAddressFromBech32(s.value);
      if (a.err) return a.err;
      base->Address = a.value;
    } else if (m.key == "sub_addresses") {
      if (json::IsNull(m.raw)) continue;
      auto entries = json::ObjectMembers(m.raw);
      if (entries.err) return entries.err;
      items = std::make_shared<SubAddrItems>();
      for (const auto& e : entries.value) {
        PermValues perms;
        if (auto err = perms.UnmarshalJSON(e.raw)) return err;
        (*items)[e.key] = std::move(perms);
      }
    } else if (m.key == "coins") {
      if (auto err = amino::json::UnmarshalJSON(sdk::auth::types::ModuleCdc(), m.raw, &base->Coins)) return err;
    } else if (m.key == "public_key") {
      if (json::IsNull(m.raw)) continue;
      auto b = json::ParseBytes(m.raw);
      if (b.err) return b.err;
      auto key = crypto::encoding::amino::PubKeyFromBytes(b.value);
      if (key.err) return key.err;
      base->PubKey = key.value;
    } else if (m.key == "account_number" || m.key == "sequence") {
      if (json::IsNull(m.raw)) continue;
      auto n = json::ParseUint(m.raw, 64, "uint64");
      if (n.err) return n.err;
      (m.key == "sequence" ? base->Sequence : base->AccountNumber) = n.value;
    } else if (m.key == "code_hash") {
      if (json::IsNull(m.raw)) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      // A hash that does not decode as a whole is refused rather than cut
      // short at the first bad digit.
      auto h = encoding::HexDecode(s.value);
      if (h.err) return errors::WrapPrefix("invalid code_hash", h.err);
      base->CodeHash = h.value;
    }
  }
  Base = std::move(base);
  SubAddrs.Items = std::move(items);
  Name = std::move(name);
  return {};
}

errors::Result<std::string> MainAccount::MarshalYAML() const {
  using sdk::types::YAMLScalar;
  std::string doc = "name: " + YAMLScalar(Name) + "\n";
  doc += "address: " + YAMLScalar(Bech32(Base->Address)) + "\n";
  if (!SubAddrs.Items || SubAddrs.Items->empty()) {
    doc += "sub_addresses: {}\n";
  } else {
    doc += "sub_addresses:\n";
    for (const auto& [addr, perms] : *SubAddrs.Items) {
      doc += "  " + YAMLScalar(addr) + ":";
      if (perms.values.empty()) {
        doc += " []\n";
        continue;
      }
      doc += "\n";
      for (int32_t p : perms.values) doc += "  - " + std::to_string(p) + "\n";
    }
  }
  sdk::types::AppendCoinsYAML(doc, "", "coins", Base->Coins);
  const std::vector<uint8_t> key = Base->PubKey ? Base->PubKey->Bytes() : std::vector<uint8_t>();
  if (key.empty()) {
    doc += "public_key: []\n";
  } else {
    doc += "public_key:\n";
    for (uint8_t b : key) doc += "- " + std::to_string(b) + "\n";
  }
  doc += "account_number: " + std::to_string(Base->AccountNumber) + "\n";
  doc += "sequence: " + std::to_string(Base->Sequence) + "\n";
  doc += "code_hash: " + YAMLScalar(encoding::HexEncode(Base->CodeHash)) + "\n";
  doc += "ethAddress: " + YAMLScalar("0x" + encoding::HexEncode(EthAddress())) + "\n";

  // The document as one text value: a literal block, each line indented.
  std::string out = "|\n";
  size_t start = 0;
  while (start < doc.size()) {
    const size_t nl = doc.find('\n', start);
    out += "  " + doc.substr(start, nl - start) + "\n";
    start = nl + 1;
  }
  return out;
}

void RegisterCodec() {
  static std::once_flag once;
  std::call_once(once, [] { sdk::auth::types::RegisterAccountTypeCodec(MainAccount{}, kMainAccountName); });
}

}  // namespace zyx::chain::types

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::chain::types::MainAccount)
