/*
 * Converts a sub-account to and from its display record and fetches one from the node. Writing
 * shortens both addresses to the "0x" form, and reading accepts just that form, so JSON written
 * here can be read back. The JSON and YAML forms differ in detail: permissions are names in JSON
 * and numbers in YAML, and a missing key is null in JSON and an empty list in YAML. The retriever
 * goes through the module codec, whose envelope names the type, and not straight to UnmarshalJSON.
 */
#include "chain/x/iam/types/sub_account.h"

#include "chain/types/main_account.h"
#include "chain/x/iam/types/codec.h"
#include "chain/x/iam/types/msgs.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/json/json.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/common.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::iam::types {
namespace {

// "0x" and the 40 lower-case digits of the address's last 20 bytes.
std::string DisplayAddress(const AccAddress& a) {
  return "0x" + encoding::HexEncode(ethereum::BytesToAddress(a.Bytes()));
}

// Accepts both letter cases, although DisplayAddress writes lower case only.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "0x" and exactly 40 hexadecimal digits; the account address it names.
errors::Result<AccAddress> ParseDisplayAddress(std::string_view key, std::string_view raw) {
  auto s = json::ParseString(raw, "string");
  if (s.err) return s.err;
  const std::string& t = s.value;
  // 42 is the two characters of "0x" plus 40 digits. The size is tested first, so t[0] and t[1]
  // are read only when they exist.
  bool ok = t.size() == 42 && t[0] == '0' && t[1] == 'x';
  for (size_t i = 2; ok && i < t.size(); ++i) ok = IsHexDigit(t[i]);
  if (!ok) return format::Errorf("invalid %s: %q is not \"0x\" and 40 hexadecimal digits", key, t);
  // The result has 20 bytes, so a 32-byte address that was written in display form comes back as
  // its last 20.
  return sdk::types::AccAddressFromStr(t);
}

// A text written as it stands: the display addresses print unquoted.
struct PlainText {
  std::string text;
  sdk::types::YAMLNode ToYAML() const { return sdk::types::YAMLNode::Plain(text); }
};

// The YAML form's fields in their order: the display addresses, the key as
// its bytes, the permissions as their numbers.
struct SubAccountYAML {
  PlainText Address;
  PlainText MainAddress;
  // Wider than a byte so that the key prints as a list of numbers.
  std::vector<uint32_t> PublicKey;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  std::vector<int32_t> Perms;
  ZYX_RECORD(SubAccountYAML, "types.SubAccount", ZYX_F(Address, "address"), ZYX_F(MainAddress, "main_address"),
             ZYX_F(PublicKey, "public_key"), ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"),
             ZYX_F(Perms, "perms"))
};

}  // namespace

bool SubAccount::HasPerm(PermValue p) const {
  // A linear search; an empty list holds no permission and gives false.
  for (int32_t v : Perms.values) {
    if (v == p) return true;
  }
  return false;
}

errors::Result<std::string> SubAccount::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("address");
  w.String(DisplayAddress(Base->Address));
  w.Key("main_address");
  w.String(DisplayAddress(MainAddress.addr));
  // Adds public_key, account_number and sequence, which sit between the addresses and the
  // permissions.
  chain::types::WriteKeyAndNumbers(w, *Base);
  w.Key("perms");
  w.Raw(Perms.MarshalJSON());
  w.EndObject();
  return w.Take();
}

errors::Result<std::string> SubAccount::MarshalYAML() const {
  // A missing key turns into an empty vector, which prints as "public_key: []".
  const std::vector<uint8_t> key = Base->PubKey ? Base->PubKey->Bytes() : std::vector<uint8_t>();
  const SubAccountYAML view{
      {DisplayAddress(Base->Address)},
      {DisplayAddress(MainAddress.addr)},
      {key.begin(), key.end()},
      Base->AccountNumber,
      Base->Sequence,
      Perms.values};
  return sdk::types::MarshalRecordYAMLText(view);
}

errors::Error SubAccount::UnmarshalJSON(std::string_view text) {
  // A new base account is made and the old one is not edited in place, because a copied SubAccount
  // shares Base; such a copy keeps its content.
  Base = std::make_shared<BaseAccount>();
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  // The address texts stay undecoded until the loop ends, so a bad key, number or permission is
  // reported ahead of a bad address.
  std::string_view address_raw, main_raw;
  bool have_address = false, have_main = false;
  // These values and the permissions wait in locals and reach the sub-account only once both
  // addresses have parsed.
  uint64_t account_number = 0, sequence = 0;
  PermValues perms;
  // Members with other names match no branch and are ignored, for example "coins".
  for (const auto& m : members.value) {
    if (m.key == "address") {
      address_raw = m.raw;
      have_address = true;
    } else if (m.key == "main_address") {
      main_raw = m.raw;
      have_main = true;
    } else if (m.key == "public_key") {
      // Null is what MarshalJSON writes for a missing key; skipping it leaves PubKey unset.
      if (json::IsNull(m.raw)) continue;
      auto b = json::ParseBytes(m.raw);
      if (b.err) return b.err;
      auto key = crypto::encoding::amino::PubKeyFromBytes(b.value);
      if (key.err) return key.err;
      Base->PubKey = key.value;
    } else if (m.key == "account_number" || m.key == "sequence") {
      auto n = json::ParseUint(m.raw, 64, "uint64");
      if (n.err) return n.err;
      (m.key == "sequence" ? sequence : account_number) = n.value;
    } else if (m.key == "perms") {
      // Null is read like an absent member: the list stays empty.
      if (json::IsNull(m.raw)) continue;
      if (auto err = perms.UnmarshalJSON(m.raw)) return err;
    }
  }
  // Both addresses are required in their "0x" form; an absent one is not.
  if (!have_address) return errors::Error::New("invalid address: missing");
  if (!have_main) return errors::Error::New("invalid main_address: missing");
  auto address = ParseDisplayAddress("address", address_raw);
  if (address.err) return address.err;
  auto main = ParseDisplayAddress("main_address", main_raw);
  if (main.err) return main.err;
  Base->Address = std::move(address.value);
  Base->AccountNumber = account_number;
  Base->Sequence = sequence;
  MainAddress.addr = std::move(main.value);
  Perms = std::move(perms);
  return {};
}

errors::Result<std::pair<sdk::auth::types::AccountPtr, int64_t>> SubAccountRetriever::GetAccountWithHeight(
    const AccAddress& addr) const {
  const std::string path = format::Sprintf("custom/%s/subacc/%s", kQuerierRoute, addr.String());
  auto ans = querier_->QueryWithData(path, {});
  // The account is null on failure, but the height of the answer is still handed back.
  if (ans.err) return {{nullptr, ans.value.height}, ans.err};
  const std::string text(ans.value.result.begin(), ans.value.result.end());
  SubAccount sub;
  // The text must be an envelope with the type name "iam/SubAccount"; a bare display record or
  // another account type ends here as an error.
  if (auto err = amino::json::UnmarshalJSON(ModuleCdc(), text, &sub)) return {{nullptr, ans.value.height}, err};
  return {{std::make_shared<SubAccount>(std::move(sub)), ans.value.height}, {}};
}

}  // namespace zyx::chain::iam::types

// Printed through the interface it implements.
ZYX_RECORD_DEFINE(zyx::chain::iam::types::SubAccount)
