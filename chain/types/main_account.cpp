/*
 * Implements an account that wraps a shared BaseAccount and adds a name and a table of
 * sub-addresses with their permissions. Balance changes go through SetCoinBalance, which turns a
 * target amount into an addition or a subtraction on the base coins. The JSON writer and reader
 * mirror each other, the YAML form goes through a flat view struct, and the amino form of the
 * table is a list of pairs. The Ethereum address is derived from the base address wherever it is
 * needed and is not stored. Base must be set before the balance, address and writing methods are
 * called.
 */
#include "chain/types/main_account.h"

#include <mutex>

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/auth/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/encoding/hex.h"
#include "libs/json/json.h"

namespace zyx::chain::types {
namespace {

// Raised as a Panic by SetCoinBalance when the target amount would be below zero.
ZYX_SENTINEL(ErrNegativeCoinAmount, "negative coin amount")

std::string SubAddrKey(const ethereum::Address& sub) { return crypto::keccak::ChecksumHex(sub); }

// An empty address becomes an empty string, which UnmarshalJSON skips, so it comes back as empty.
std::string Bech32(const sdk::types::AccAddress& a) { return a.Empty() ? std::string() : a.String(); }

// The YAML form's fields in their order: the base account flattened, the key
// as its bytes, the hash and the Ethereum address as hexadecimal.
struct AccountYAML {
  std::string Name;
  std::string Address;
  std::shared_ptr<SubAddrItems> SubAddresses;
  sdk::types::Coins Coins;
  std::vector<uint32_t> PublicKey;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  std::string CodeHash;
  std::string EthAddress;

  // The sub-address table: each address and its permissions, {} when none.
  sdk::types::YAMLNode YAMLField(std::string_view, errors::Error&) const {
    using sdk::types::YAMLNode;
    // A missing table and an empty one look the same in YAML, unlike in JSON, where a missing one
    // is null.
    YAMLNode m = YAMLNode::Mapping();
    if (!SubAddresses) return m;
    for (const auto& [addr, perms] : *SubAddresses) {
      YAMLNode list = YAMLNode::Sequence();
      for (int32_t p : perms.values) list.Push(YAMLNode::Plain(std::to_string(p)));
      m.Add(sdk::types::YAMLScalar(addr), std::move(list));
    }
    return m;
  }

  ZYX_RECORD(AccountYAML, "types.MainAccount", ZYX_F(Name, "name"), ZYX_F(Address, "address"),
             ZYX_F(SubAddresses, "sub_addresses"), ZYX_F(Coins, "coins"), ZYX_F(PublicKey, "public_key"),
             ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"), ZYX_F(CodeHash, "code_hash"),
             ZYX_F(EthAddress, "ethAddress"))
};

}  // namespace

// A missing table and an empty one both give an empty list, so a missing table comes back from
// UnmarshalAmino as an empty one.
errors::Result<std::vector<MapItem>> SubAddrs::MarshalAmino() const {
  std::vector<MapItem> out;
  if (Items) {
    out.reserve(Items->size());
    for (const auto& [addr, perms] : *Items) out.push_back(MapItem{addr, perms});
  }
  return out;
}

// For a repeated address the last entry wins. The new table replaces the pointer, so holders of
// the old table do not see the change.
errors::Error SubAddrs::UnmarshalAmino(std::vector<MapItem> items) {
  auto table = std::make_shared<SubAddrItems>();
  for (auto& it : items) (*table)[std::move(it.Addr)] = std::move(it.Perms);
  Items = std::move(table);
  return {};
}

ethereum::Address MainAccount::EthAddress() const { return ethereum::BytesToAddress(Base->Address.Bytes()); }

// Replaces the earlier permissions of the address and does not merge them. The table is changed in
// place, so every holder of the same Items pointer sees it.
void MainAccount::SetSubAddr(const ethereum::Address& sub, PermValues perms) {
  if (!SubAddrs.Items) SubAddrs.Items = std::make_shared<SubAddrItems>();
  (*SubAddrs.Items)[SubAddrKey(sub)] = std::move(perms);
}

void MainAccount::DelSubAddr(const ethereum::Address& sub) {
  // Uses the same checksummed key as SetSubAddr, without which the entry would not be found. The
  // table stays after its last entry goes, so JSON then shows {} and not null.
  if (SubAddrs.Items) SubAddrs.Items->erase(SubAddrKey(sub));
}

Int MainAccount::Balance() const { return Base->Coins.AmountOf(kMainDenom); }

Int MainAccount::CoinBalance(std::string_view denom) const {
  if (denom.empty()) return sdk::types::NewInt(0);
  return Base->Coins.AmountOf(denom);
}

void MainAccount::SetBalance(const Int& amount) { SetCoinBalance(kMainDenom, amount); }

// Works on the difference to the current amount. From 30 to 50 it adds 20; from 30 to 10 it
// subtracts 20; a target of -5 would subtract 35, which leaves the coins negative and throws.
void MainAccount::SetCoinBalance(std::string_view denom, const Int& amount) {
  const Int current = Base->Coins.AmountOf(denom);
  const Int diff = amount.Sub(current);
  if (diff.IsZero()) return;
  Coins coins;
  if (diff.IsPositive()) {
    coins = Base->Coins.Add(Coins{sdk::types::NewCoin(std::string(denom), diff)});
  } else {
    // The coin carries the size of the decrease as a positive amount, hence the Neg.
    auto [rest, negative] = Base->Coins.SafeSub(Coins{sdk::types::NewCoin(std::string(denom), diff.Neg())});
    // Thrown before SetCoins, so the account keeps its old balance.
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
  // Null and {} are kept apart because UnmarshalJSON turns them back into no table and an empty
  // table.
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
  // Adds public_key, account_number and sequence at this point, between coins and code_hash.
  WriteKeyAndNumbers(w, *Base);
  w.Key("code_hash");
  w.String(encoding::HexEncode(Base->CodeHash));
  w.Key("ethAddress");
  w.String("0x" + encoding::HexEncode(EthAddress()));
  w.EndObject();
  return w.Take();
}

// Starts from an empty base account, so a key absent from the text resets its field and does not
// keep the old value. Keys not handled here are ignored, among them "ethAddress", which follows
// from the address.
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
      // A repeated "sub_addresses" key starts a new table, so entries of the earlier one are
      // dropped and not merged.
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
      // Expects the bytes that WriteKeyAndNumbers takes from PubKey->Bytes().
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
  // Assigned only once the whole text has parsed: an error return above leaves the account as it
  // was.
  Base = std::move(base);
  SubAddrs.Items = std::move(items);
  Name = std::move(name);
  return {};
}

errors::Result<std::string> MainAccount::MarshalYAML() const {
  const std::vector<uint8_t> key = Base->PubKey ? Base->PubKey->Bytes() : std::vector<uint8_t>();
  // The values are matched to the AccountYAML fields by position. Several neighbours are of the
  // same type, such as the last two strings, so a swapped pair would still compile and print under
  // the wrong names.
  const AccountYAML view{
      Name,
      Bech32(Base->Address),
      SubAddrs.Items,
      Base->Coins,
      {key.begin(), key.end()},
      Base->AccountNumber,
      Base->Sequence,
      encoding::HexEncode(Base->CodeHash),
      "0x" + encoding::HexEncode(EthAddress())};
  return sdk::types::MarshalRecordYAMLText(view);
}

// Writes into an object the caller has already opened and leaves it open. An account without a key
// gets null, which UnmarshalJSON skips.
void WriteKeyAndNumbers(json::Writer& w, const BaseAccount& base) {
  w.Key("public_key");
  if (base.PubKey) {
    w.Bytes(base.PubKey->Bytes());
  } else {
    w.Null();
  }
  w.Key("account_number");
  w.Uint(base.AccountNumber);
  w.Key("sequence");
  w.Uint(base.Sequence);
}

void RegisterCodec() {
  static std::once_flag once;
  // The flag makes repeated calls harmless; the empty MainAccount only stands for its type.
  std::call_once(once, [] { sdk::auth::types::RegisterAccountTypeCodec(MainAccount{}, kMainAccountName); });
}

}  // namespace zyx::chain::types

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::chain::types::MainAccount)
