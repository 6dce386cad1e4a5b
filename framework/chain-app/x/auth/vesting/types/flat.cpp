// The flat JSON and YAML forms shared by the four vesting account types.
#include <optional>

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/auth/vesting/types/account.h"
#include "framework/chain-app/x/auth/vesting/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/json/json.h"

namespace zyx::sdk::auth::vesting::types {

namespace {

// The keys a kind adds to the base record.
struct Extras {
  // Stays false for the base and delayed kinds, so neither form can carry a start time for them
  // whatever start_time holds.
  bool has_start = false;  // continuous and periodic
  int64_t start_time = 0;
  // Borrowed from the account being written and read only during that call; null means the kind
  // has no schedule at all.
  const Periods* periods = nullptr;  // periodic
};

// Writes the keys by hand in one fixed order, which callers see byte for byte. The key text is the
// one step that can fail, so it comes first and an error leaves no half-written record behind.
errors::Result<std::string> WriteJSON(const BaseVestingAccount& bva, const Extras& x) {
  auto pub = authtypes::AccPubKeyText(bva.Base.PubKey);
  if (pub.err) return pub.err;
  json::Writer w;
  w.BeginObject();
  w.Key("address");
  w.String(bva.Base.Address.String());
  w.Key("coins");
  // MarshalJSON already yields a JSON array, so it goes in raw; String would quote it and turn the
  // list into text.
  w.Raw(bva.Base.Coins.MarshalJSON());
  w.Key("public_key");
  w.String(pub.value);
  w.Key("account_number");
  // Numbers are written bare, as in "account_number":3. ReadFlat parses them the same way and
  // refuses "3" in quotes, so both sides must change together.
  w.Uint(bva.Base.AccountNumber);
  w.Key("sequence");
  w.Uint(bva.Base.Sequence);
  w.Key("original_vesting");
  w.Raw(bva.OriginalVesting.MarshalJSON());
  w.Key("delegated_free");
  w.Raw(bva.DelegatedFree.MarshalJSON());
  w.Key("delegated_vesting");
  w.Raw(bva.DelegatedVesting.MarshalJSON());
  w.Key("end_time");
  w.Int(bva.EndTime);
  // Leaving out 0 loses nothing, because ReadFlat starts from 0 when the key is absent. A
  // continuous account with start time 0 therefore reads back unchanged.
  if (x.has_start && x.start_time != 0) {
    w.Key("start_time");
    w.Int(x.start_time);
  }
  // An empty schedule writes no key rather than an empty array; ReadFlat gives an empty list for
  // either.
  if (x.periods != nullptr && !x.periods->empty()) {
    w.Key("vesting_periods");
    w.BeginArray();
    // Array order is schedule order: each length counts from the end of the period before it, so
    // reordering entries would move the unlock times.
    for (const Period& p : *x.periods) {
      w.BeginObject();
      w.Key("length");
      w.Int(p.Length);
      w.Key("amount");
      w.Raw(p.Amount.MarshalJSON());
      w.EndObject();
    }
    w.EndArray();
  }
  w.EndObject();
  return w.Take();
}

// The flat record's YAML fields in their order; a start time of 0 and an
// empty schedule are left out, as in JSON.
struct FlatYAML {
  // WriteYAML fills these fields by position, so their order here must match its initializer list.
  // Swapping two neighbours of one type, such as DelegatedFree and DelegatedVesting, would still
  // compile and exchange their values.
  AccAddress Address;
  sdk::types::Coins Coins;
  std::string PublicKey;
  uint64_t AccountNumber = 0;
  uint64_t Sequence = 0;
  sdk::types::Coins OriginalVesting;
  sdk::types::Coins DelegatedFree;
  sdk::types::Coins DelegatedVesting;
  int64_t EndTime = 0;
  int64_t StartTime = 0;
  Periods VestingPeriods;
  ZYX_RECORD(FlatYAML, "types.VestingAccount", ZYX_F(Address, "address"), ZYX_F(Coins, "coins"),
             ZYX_F(PublicKey, "public_key"), ZYX_F(AccountNumber, "account_number"), ZYX_F(Sequence, "sequence"),
             ZYX_F(OriginalVesting, "original_vesting"), ZYX_F(DelegatedFree, "delegated_free"),
             ZYX_F(DelegatedVesting, "delegated_vesting"), ZYX_F(EndTime, "end_time"),
             ZYX_F(StartTime, "start_time", kOmitEmpty), ZYX_F(VestingPeriods, "vesting_periods", kOmitEmpty))
};

// Copies the account into a FlatYAML and lets the record marshaller print it. A kind without a
// start time or schedule passes 0 and an empty list, which kOmitEmpty then drops, so the four
// kinds share one record.
errors::Result<std::string> WriteYAML(const BaseVestingAccount& bva, const Extras& x) {
  auto pub = authtypes::AccPubKeyText(bva.Base.PubKey);
  if (pub.err) return pub.err;
  const authtypes::BaseAccount& b = bva.Base;
  return sdk::types::MarshalRecordYAML(FlatYAML{
      b.Address, b.Coins, pub.value, b.AccountNumber, b.Sequence, bva.OriginalVesting, bva.DelegatedFree,
      bva.DelegatedVesting, bva.EndTime, x.has_start ? x.start_time : 0,
      x.periods != nullptr ? *x.periods : Periods{}});
}

// Serves the String methods, which have no way to return an error: a public key that cannot be
// turned into text becomes a thrown Panic here, while MarshalYAML hands the same error back.
std::string MustYAML(const BaseVestingAccount& bva, const Extras& x) {
  auto r = WriteYAML(bva, x);
  if (r.err) throw errors::Panic(r.err);
  return r.value;
}

// The decoded flat record.
struct Flat {
  // Holds the fields of the widest kind. Each UnmarshalJSON takes the parts its own type has and
  // drops the rest.
  BaseVestingAccount base;
  int64_t start_time = 0;
  Periods periods;
};

// A JSON null means no coins. Other input goes through the amino JSON decoder with the vesting
// codec, which VestingCdc sets up on first use.
errors::Error ReadCoins(std::string_view raw, Coins* out) {
  if (json::IsNull(raw)) {
    *out = Coins{};
    return {};
  }
  return amino::json::UnmarshalJSON(VestingCdc(), raw, out);
}

// Clears the output first, so it ends up with this array's entries alone. On an error it may be
// left partly filled, which does no harm while callers discard the whole Flat.
errors::Error ReadPeriods(std::string_view raw, Periods* out) {
  out->clear();
  if (json::IsNull(raw)) return {};
  auto elems = json::ArrayElements(raw, "[]types.Period");
  if (elems.err) return elems.err;
  for (std::string_view e : elems.value) {
    Period p;
    // A null element still counts as a period, with length 0 and no amount, so the entries keep
    // their number and order. Unknown members of a period are skipped.
    if (!json::IsNull(e)) {
      auto members = json::ObjectMembers(e, "types.Period");
      if (members.err) return members.err;
      for (const auto& m : members.value) {
        if (m.key == "length") {
          if (json::IsNull(m.raw)) continue;
          // Negative lengths parse as well; this step checks only that the text is an integer
          // fitting 64 bits.
          auto n = json::ParseInt(m.raw, 64, "int64");
          if (n.err) return n.err;
          p.Length = n.value;
        } else if (m.key == "amount") {
          if (auto err = ReadCoins(m.raw, &p.Amount)) return err;
        }
      }
    }
    out->push_back(std::move(p));
  }
  return {};
}

// Walks the members in the order given and picks them by key, so key order does not matter.
// Missing keys keep zero values and unknown ones, code_hash among them, are skipped unparsed. The
// account is put together only after every member has been read.
errors::Result<Flat> ReadFlat(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  Flat f;
  AccAddress addr;
  Coins coins;
  std::string pub;
  uint64_t number = 0, seq = 0;
  for (const auto& m : members.value) {
    const std::string_view k = m.key;
    const bool null = json::IsNull(m.raw);
    if (k == "address") {
      if (auto err = addr.UnmarshalJSON(m.raw)) return err;
    } else if (k == "coins") {
      if (auto err = ReadCoins(m.raw, &coins)) return err;
    } else if (k == "public_key") {
      // Null leaves the key text empty, which below means an account without a public key.
      if (null) continue;
      auto s = json::ParseString(m.raw, "string");
      if (s.err) return s.err;
      pub = s.value;
    } else if (k == "account_number" || k == "sequence") {
      if (null) continue;
      auto n = json::ParseUint(m.raw, 64, "uint64");
      if (n.err) return n.err;
      (k == "sequence" ? seq : number) = n.value;
    } else if (k == "original_vesting") {
      if (auto err = ReadCoins(m.raw, &f.base.OriginalVesting)) return err;
    } else if (k == "delegated_free") {
      if (auto err = ReadCoins(m.raw, &f.base.DelegatedFree)) return err;
    } else if (k == "delegated_vesting") {
      if (auto err = ReadCoins(m.raw, &f.base.DelegatedVesting)) return err;
    } else if (k == "end_time" || k == "start_time") {
      // Null is skipped, so the time keeps its starting value of 0.
      if (null) continue;
      auto n = json::ParseInt(m.raw, 64, "int64");
      if (n.err) return n.err;
      (k == "end_time" ? f.base.EndTime : f.start_time) = n.value;
    } else if (k == "vesting_periods") {
      if (auto err = ReadPeriods(m.raw, &f.periods)) return err;
    }
  }
  crypto::PubKeyPtr key;
  // The empty text is how WriteJSON shows an account with no key, so it gives a null key pointer;
  // other text must decode as a bech32 account public key.
  if (!pub.empty()) {
    auto k = sdk::types::GetPubKeyFromBech32(sdk::types::kBech32PubKeyTypeAccPub, pub);
    if (k.err) return k.err;
    key = k.value;
  }
  // A fresh account: whatever code hash the text carried, a vesting account
  // holds no code.
  f.base.Base = authtypes::BaseAccount(std::move(addr), std::move(coins), std::move(key), number, seq);
  f.base.Base.SetInitCodeHash();
  return f;
}

}  // namespace

// ---- base ----

errors::Result<std::string> BaseVestingAccount::MarshalJSON() const { return WriteJSON(*this, {}); }
errors::Result<std::string> BaseVestingAccount::MarshalYAML() const { return WriteYAML(*this, {}); }
std::string BaseVestingAccount::String() const { return MustYAML(*this, {}); }
// Decodes into a separate Flat and moves it in only on success, so a refused text leaves the
// account as it was. The other kinds follow the same pattern.
errors::Error BaseVestingAccount::UnmarshalJSON(std::string_view text) {
  auto f = ReadFlat(text);
  if (f.err) return f.err;
  *this = std::move(f.value.base);
  return {};
}

// ---- continuous ----

errors::Result<std::string> ContinuousVestingAccount::MarshalJSON() const {
  return WriteJSON(BaseVesting, {true, StartTime, nullptr});
}
errors::Result<std::string> ContinuousVestingAccount::MarshalYAML() const {
  return WriteYAML(BaseVesting, {true, StartTime, nullptr});
}
std::string ContinuousVestingAccount::String() const { return MustYAML(BaseVesting, {true, StartTime, nullptr}); }
errors::Error ContinuousVestingAccount::UnmarshalJSON(std::string_view text) {
  auto f = ReadFlat(text);
  if (f.err) return f.err;
  BaseVesting = std::move(f.value.base);
  // Assigned even when the text had no start_time, so an old value is reset to 0 instead of
  // surviving the decode.
  StartTime = f.value.start_time;
  return {};
}

// ---- delayed ----

errors::Result<std::string> DelayedVestingAccount::MarshalJSON() const { return WriteJSON(BaseVesting, {}); }
errors::Result<std::string> DelayedVestingAccount::MarshalYAML() const { return WriteYAML(BaseVesting, {}); }
std::string DelayedVestingAccount::String() const { return MustYAML(BaseVesting, {}); }
// A start_time or vesting_periods key is still parsed before being dropped, so a malformed one
// fails the decode even though this kind has no use for it.
errors::Error DelayedVestingAccount::UnmarshalJSON(std::string_view text) {
  auto f = ReadFlat(text);
  if (f.err) return f.err;
  BaseVesting = std::move(f.value.base);
  return {};
}

// ---- periodic ----

errors::Result<std::string> PeriodicVestingAccount::MarshalJSON() const {
  // The pointer refers to this account's own schedule, which outlives the call, so no copy is
  // made.
  return WriteJSON(BaseVesting, {true, StartTime, &VestingPeriods});
}
errors::Result<std::string> PeriodicVestingAccount::MarshalYAML() const {
  return WriteYAML(BaseVesting, {true, StartTime, &VestingPeriods});
}
std::string PeriodicVestingAccount::String() const { return MustYAML(BaseVesting, {true, StartTime, &VestingPeriods}); }
errors::Error PeriodicVestingAccount::UnmarshalJSON(std::string_view text) {
  auto f = ReadFlat(text);
  if (f.err) return f.err;
  BaseVesting = std::move(f.value.base);
  StartTime = f.value.start_time;
  VestingPeriods = std::move(f.value.periods);
  return {};
}

}  // namespace zyx::sdk::auth::vesting::types
