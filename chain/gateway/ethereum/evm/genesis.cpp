/*
 * Checks and converts the EVM module's genesis records and transaction logs. The list checks walk
 * their entries and return at the first failure: a storage list calls each slot's own check, and a
 * transaction's log list runs ValidateLog on a log before comparing its hash. A genesis account's
 * JSON is written and read by hand, so that an unset balance goes out as null and comes back
 * unset. The last functions hand out shared constants.
 */
#include "chain/gateway/ethereum/evm/genesis.h"

#include <set>

#include "chain/types/storage.h"
#include "libs/amino/json/json.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::evm {

State NewState(const eth::Hash& key, const eth::Hash& value) { return State{eth::HashHex(key), eth::HashHex(value)}; }

errors::Error State::Validate() const {
  if (chain::types::IsEmptyHash(Key)) return errors::Error::New("state key hash cannot be empty");
  return {};
}

errors::Error Storage::Validate() const {
  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < size(); ++i) {
    const auto& s = (*this)[i];
    // Keys are compared as text, so two spellings of one hash that differ in letter case are not
    // duplicates. The index reported is the later entry's: keys A, B, A fail with index 2.
    if (!seen.insert(s.Key).second) return format::Errorf("duplicate state key %d: %s", i, s.Key);
    if (auto err = s.Validate()) return err;
  }
  return {};
}

std::string Storage::String() const {
  std::string out;
  for (const auto& s : *this) out += s.Key + ": " + s.Value + "\n";
  return out;
}

errors::Result<std::string> GenesisAccount::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("address");
  w.String(eth::AddressHex(Address));
  w.Key("balance");
  if (Balance.IsNil()) {
    w.Null();
  } else {
    // Written as a bare number, not a string, because UnmarshalJSON accepts only the number kind
    // for a balance.
    w.Raw(Balance.String());
  }
  w.Key("code");
  w.String(encoding::HexEncode(Code));
  w.Key("storage");
  w.BeginArray();
  for (const auto& s : Storage) {
    w.BeginObject();
    if (!s.Key.empty()) {
      w.Key("key");
      w.String(s.Key);
    }
    if (!s.Value.empty()) {
      w.Key("value");
      w.String(s.Value);
    }
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

errors::Error GenesisAccount::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  // Members are read into a fresh account that replaces *this only at the end: an error leaves the
  // old value untouched, and absent or null members end up at their defaults, not at what *this
  // held.
  GenesisAccount a;
  for (const auto& m : members.value) {
    if (json::IsNull(m.raw)) continue;
    if (m.key == "address") {
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      a.Address = eth::HexToAddress(s.value);
    } else if (m.key == "balance") {
      if (json::KindOf(m.raw) != json::Kind::kNumber) {
        return errors::Error::New("json: cannot unmarshal " + std::string(json::KindWord(json::KindOf(m.raw))) +
                                  " into Go value of type *big.Int");
      }
      // A JSON number need not be an integer, so this parse can still fail after the kind check.
      auto v = sdk::types::NewIntFromString(json::TrimSpace(m.raw));
      if (!v) return errors::Error::New("math/big: cannot unmarshal \"" + std::string(m.raw) + "\" into a *big.Int");
      a.Balance = *v;
    } else if (m.key == "code") {
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      a.Code = eth::DecodeHexUntilInvalid(s.value);
    } else if (m.key == "storage") {
      auto elems = json::ArrayElements(m.raw);
      if (elems.err) return elems.err;
      for (auto e : elems.value) {
        auto fields = json::ObjectMembers(e);
        if (fields.err) return fields.err;
        State st;
        for (const auto& f : fields.value) {
          if (json::IsNull(f.raw)) continue;
          auto s = json::ParseString(f.raw, "string");
          if (s.err) return s.err;
          if (f.key == "key") st.Key = s.value;
          if (f.key == "value") st.Value = s.value;
        }
        a.Storage.push_back(std::move(st));
      }
    }
  }
  *this = std::move(a);
  return {};
}

errors::Error ValidateGenesis(const GenesisState& /*state*/) { return {}; }

errors::Error ValidateLog(const eth::Log* log) {
  if (log == nullptr) return errors::Error::New("log cannot be nil");
  if (log->Address == eth::Address{}) {
    return format::Errorf("log address cannot be empty %s", eth::AddressHex(log->Address));
  }
  if (log->BlockHash == eth::Hash{}) {
    return format::Errorf("block hash cannot be the empty %s", eth::HashHex(log->BlockHash));
  }
  if (log->BlockNumber == 0) return errors::Error::New("block number cannot be zero");
  if (log->TxHash == eth::Hash{}) return format::Errorf("tx hash cannot be the empty %s", eth::HashHex(log->TxHash));
  return {};
}

errors::Error TransactionLogs::Validate() const {
  if (chain::types::IsEmptyHash(Hash)) return format::Errorf("hash cannot be the empty %s", Hash);
  for (size_t i = 0; i < Logs.size(); ++i) {
    // Runs before the hash comparison, so a log with a zero transaction hash is reported as an
    // invalid log, with its index from 0, and not as a mismatch.
    if (auto err = ValidateLog(&Logs[i])) return errors::WrapPrefix(format::Sprintf("invalid log %d", i), err);
    const std::string tx = eth::HashHex(Logs[i].TxHash);
    if (tx != Hash) return format::Errorf("log tx hash mismatch (%s \u2260 %s)", tx, Hash);
  }
  return {};
}

const eth::Address& Precompile3Address() {
  // A function-local static is built once, on the first call, even when several threads call, so
  // its value does not depend on the order in which globals of other files are initialised.
  static const eth::Address a = eth::HexToAddress("0x0000000000000000000000000000000000000003");
  return a;
}

const eth::Hash& EmptyCodeHash() {
  static const eth::Hash h = eth::Keccak256Hash({});
  return h;
}

const Int& ZeroBalance() {
  static const Int z = sdk::types::NewInt(0);
  return z;
}

}  // namespace zyx::chain::gateway::ethereum::evm
