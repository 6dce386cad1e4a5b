// The JSON form of an item, shared by every store.
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/keyring/keyring.h"

namespace zyx::keyring {

// The member names must match those UnmarshalItem compares with, letter for letter: it skips names
// it does not know, so a rename on one side would lose the field without an error.
std::string MarshalItem(const Item& item) {
  json::Writer w;
  w.BeginObject();
  w.Key("Key");
  w.String(item.Key);
  w.Key("Data");
  w.Bytes(item.Data);
  w.Key("Label");
  w.String(item.Label);
  w.Key("Description");
  w.String(item.Description);
  w.Key("KeychainNotTrustApplication");
  w.Bool(item.KeychainNotTrustApplication);
  w.Key("KeychainNotSynchronizable");
  w.Bool(item.KeychainNotSynchronizable);
  w.EndObject();
  return w.Take();
}

// Fields whose member is absent keep their defaults, so success does not prove that the text held
// a Key. The first member that fails to parse ends the reading, and no partly filled item is
// returned.
errors::Result<Item> UnmarshalItem(std::string_view text) {
  // The errors never quote the text: it may be someone's secret (a pass
  // store entry that is no item of ours).
  auto members = json::ObjectMembers(text, "keyring.Item");
  if (members.err) return errors::Wrap(members.err, "keyring: malformed item");
  Item item;
  for (const auto& m : *members) {
    // A null counts as an absent member and leaves the default, where the typed parsers below
    // would be asked to read it as a string, bytes or a bool.
    if (json::IsNull(m.raw)) continue;
    errors::Error err;
    if (m.key == "Key") {
      auto r = json::ParseString(m.raw);
      // The value is moved out before the error is looked at; a failed parse returns below, so
      // that value never reaches the caller.
      item.Key = std::move(r.value), err = r.err;
    } else if (m.key == "Data") {
      auto r = json::ParseBytes(m.raw);
      item.Data = std::move(r.value), err = r.err;
    } else if (m.key == "Label") {
      auto r = json::ParseString(m.raw);
      item.Label = std::move(r.value), err = r.err;
    } else if (m.key == "Description") {
      auto r = json::ParseString(m.raw);
      item.Description = std::move(r.value), err = r.err;
    } else if (m.key == "KeychainNotTrustApplication") {
      auto r = json::ParseBool(m.raw);
      item.KeychainNotTrustApplication = r.value, err = r.err;
    } else if (m.key == "KeychainNotSynchronizable") {
      auto r = json::ParseBool(m.raw);
      item.KeychainNotSynchronizable = r.value, err = r.err;
    }
    if (err) return errors::Wrap(err, format::Sprintf("keyring: malformed item field %q", m.key));
  }
  return item;
}

}  // namespace zyx::keyring
