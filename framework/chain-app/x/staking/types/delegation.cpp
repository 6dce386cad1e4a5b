/*
 * Builds, edits, compares, prints and encodes the staking records and the response records that
 * wrap them with balances. The New functions fill a record, AddEntry and RemoveEntry change its
 * entry list, and String lays it out as text through the helpers at the top. For the codec, a
 * record is turned into its Amino mirror by MarshalAmino and back by UnmarshalAmino. The response
 * records instead write and read flat JSON by hand, and their readers work on a copy that replaces
 * the object only once the whole text has parsed.
 */
#include "framework/chain-app/x/staking/types/delegation.h"

#include "framework/chain-app/types/yaml_record.h"
#include "framework/chain-app/x/staking/types/codec.h"
#include "framework/chain-app/x/staking/types/internal.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/strings/strings.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::staking::types {

namespace {

using sdk::types::RecordYAML;

// The overloads let the report texts below pass an Int or a Dec to %s in the same way.
std::string Text(const Int& i) { return i.String(); }
std::string Text(const Dec& d) { return d.String(); }

// Encodes both values in full with the module codec and compares the bytes, so each encoded field
// counts, and so does the order of entries: the same entries in another order are not equal. The
// Must form gives the caller no error to handle if encoding fails.
template <class T>
bool BinaryEqual(const T& a, const T& b) {
  const auto& cdc = ModuleCdc();
  return cdc.MustMarshalBinaryLengthPrefixed(a) == cdc.MustMarshalBinaryLengthPrefixed(b);
}

// Removes one element and keeps the order of the rest. Later elements move down by one: removing
// index 1 from [a, b, c] gives [a, c], with c now at index 1. A loop that removes while walking
// forward must therefore not advance after a removal.
template <class E>
void RemoveAt(std::vector<E>& entries, size_t i) {
  // Erasing at or past the end would be undefined behaviour, so the index is checked first. The
  // index is unsigned, so a negative number converted to it becomes huge and is refused here too,
  // as is any index into an empty list.
  if (i >= entries.size())
    throw errors::Panic(format::Sprintf("entry index %d out of range [0, %d)", i, entries.size()));
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
}

// Each element's text and a line feed, with the white space at both ends
// removed.
template <class L>
std::string ListText(const L& items) {
  std::string out;
  for (const auto& e : items) out += e.String() + "\n";
  // Two elements "a" and "b" are joined as "a\nb\n" and come out as "a\nb"; an empty list gives
  // empty text.
  return std::string(strings::TrimSpace(out));
}

// Strips line feeds only, and only at the end, so the indentation the reports rely on stays. A
// redelegation with no entries ends in "  Entries:\n" and comes out ending in "  Entries:".
std::string TrimTrailingLineFeeds(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The JSON decoder of the response records matches keys the way Go's plain
// decoder does: ASCII letter case ignored.
bool KeyIs(std::string_view key, std::string_view want) {
  // Equal lengths are needed before the loop, which uses one index for both views.
  if (key.size() != want.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    char a = key[i], b = want[i];
    // Only A to Z are folded: 'S' is 83, and 83 - 65 + 97 gives 115, which is 's'. Other bytes
    // must match exactly, so "Shares" matches "shares" but "share_s" does not.
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return true;
}

void WriteCoin(json::Writer& w, const Coin& c) {
  w.BeginObject();
  w.Key("denom");
  w.String(c.denom);
  w.Key("amount");
  // The amount renders itself as finished JSON, so it goes in raw; writing it as a string would
  // quote and escape it a second time.
  w.Raw(c.amount.MarshalJSON());
  w.EndObject();
}

// Merges a JSON object into the coin already in *out. A null leaves the coin alone, missing
// members keep their former values and unknown ones are ignored. The changes are made on a copy,
// so an error halfway, such as a good denom followed by a bad amount, leaves *out as it was.
errors::Error ReadCoin(std::string_view raw, Coin* out) {
  if (json::IsNull(raw)) return {};
  auto members = json::ObjectMembers(raw, "types.Coin");
  if (members.err) return members.err;
  Coin c = *out;
  for (const auto& m : members.value) {
    // A null member counts as absent and keeps the former value, rather than reaching the parsers
    // below.
    if (json::IsNull(m.raw)) continue;
    if (KeyIs(m.key, "denom")) {
      auto s = json::ParseString(m.raw);
      if (s.err) return s.err;
      c.denom = std::move(s.value);
    } else if (KeyIs(m.key, "amount")) {
      if (auto err = c.amount.UnmarshalJSON(m.raw)) return err;
    }
  }
  *out = std::move(c);
  return {};
}

// Accepts a JSON string holding an RFC 3339 time. Null succeeds without touching *out, which is
// written only after both the string and the time have parsed.
errors::Error ReadTime(std::string_view raw, time::Time* out) {
  if (json::IsNull(raw)) return {};
  auto s = json::ParseString(raw, "time.Time");
  if (s.err) return s.err;
  auto t = time::ParseRFC3339(s.value);
  if (t.err) return t.err;
  *out = t.value;
  return {};
}

}  // namespace

// ---- Delegation ----

Delegation::Delegation(AccAddress del, ValAddress val, Dec shares)
    : DelegatorAddress(std::move(del)), ValidatorAddress(std::move(val)), Shares(std::move(shares)) {}

Delegation NewDelegation(AccAddress del, ValAddress val, Dec shares) {
  return Delegation(std::move(del), std::move(val), std::move(shares));
}

// Compares the address bytes and the shares directly, without the codec round that the unbonding
// and redelegation records use.
bool Delegation::Equal(const Delegation& o) const {
  return DelegatorAddress.Bytes() == o.DelegatorAddress.Bytes() &&
         ValidatorAddress.Bytes() == o.ValidatorAddress.Bytes() && DecEqual(Shares, o.Shares);
}

std::string Delegation::String() const {
  return format::Sprintf("Delegation:\n  Delegator: %s\n  Validator: %s\n  Shares:    %s", DelegatorAddress.String(),
                         ValidatorAddress.String(), Text(Shares));
}

// The signature has no room for an error, so Must deals with a failed rendering instead of
// returning it.
std::string Delegation::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

// The mirror is filled by position, so the order here must follow the field order of Amino. The
// two addresses differ in type but are wrapped alike.
errors::Result<Delegation::Amino> Delegation::MarshalAmino() const {
  return Amino{DelegatorAddress, ValidatorAddress, Shares};
}

// Takes the mirror by value so its parts can be moved out; the addresses are unwrapped through
// addr. No check is made here, so the result is no error whatever the content.
errors::Error Delegation::UnmarshalAmino(Amino a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  Shares = std::move(a.Shares);
  return {};
}

std::string Delegations::String() const { return ListText(items); }

// ---- Unbonding delegations ----

bool UnbondingDelegationEntry::IsMature(const time::Time& current) const { return CompletionTime <= current; }

// A new entry starts with both balances equal: a balance of 100 sets InitialBalance and Balance to
// 100. The value is copied twice on purpose of need: moving it into the first field would leave
// the second to read a moved-from value.
UnbondingDelegationEntry NewUnbondingDelegationEntry(int64_t creation_height, time::Time completion_time, Int balance) {
  return UnbondingDelegationEntry{creation_height, completion_time, balance, balance};
}

// Starts the record with exactly one entry; further ones are appended with AddEntry.
UnbondingDelegation NewUnbondingDelegation(AccAddress del, ValAddress val, int64_t creation_height, time::Time min_time,
                                           Int balance) {
  UnbondingDelegation ubd;
  ubd.DelegatorAddress = std::move(del);
  ubd.ValidatorAddress = std::move(val);
  ubd.Entries.push_back(NewUnbondingDelegationEntry(creation_height, min_time, std::move(balance)));
  return ubd;
}

// Appends without merging, so two calls with the same height and time give two entries.
void UnbondingDelegation::AddEntry(int64_t creation_height, time::Time min_time, Int balance) {
  Entries.push_back(NewUnbondingDelegationEntry(creation_height, min_time, std::move(balance)));
}

void UnbondingDelegation::RemoveEntry(size_t i) { RemoveAt(Entries, i); }

bool UnbondingDelegation::Equal(const UnbondingDelegation& o) const { return BinaryEqual(*this, o); }

std::string UnbondingDelegation::String() const {
  std::string out = format::Sprintf(
      "Unbonding Delegations between:\n  Delegator:                 %s\n  Validator:                 %s\n\tEntries:",
      DelegatorAddress.String(), ValidatorAddress.String());
  for (size_t i = 0; i < Entries.size(); ++i) {
    const auto& e = Entries[i];
    out += format::Sprintf(
        "    Unbonding Delegation %d:\n      Creation Height:           %v\n      Min time to unbond (unix): %v\n"
        "      Expected balance:          %s",
        i, e.CreationHeight, e.CompletionTime, Text(e.Balance));
  }
  return out;
}

std::string UnbondingDelegation::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

errors::Result<UnbondingDelegation::Amino> UnbondingDelegation::MarshalAmino() const {
  return Amino{DelegatorAddress, ValidatorAddress, Entries};
}

errors::Error UnbondingDelegation::UnmarshalAmino(Amino a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorAddress = std::move(a.ValidatorAddress.addr);
  Entries = std::move(a.Entries);
  return {};
}

// On failure the caller gets a fresh empty record beside the error, not the one the decoder may
// have partly filled.
errors::Result<UnbondingDelegation> UnmarshalUBD(const amino::Codec& cdc, std::span<const uint8_t> value) {
  UnbondingDelegation ubd;
  if (auto err = cdc.UnmarshalBinaryLengthPrefixed(value, &ubd)) return {UnbondingDelegation(), err};
  return ubd;
}

// For bytes that are expected to decode; the error goes to Must and the caller gets the bare
// record.
UnbondingDelegation MustUnmarshalUBD(const amino::Codec& cdc, std::span<const uint8_t> value) {
  return errors::Must(UnmarshalUBD(cdc, value));
}

errors::Result<std::vector<uint8_t>> MarshalUBD(const amino::Codec& cdc, const UnbondingDelegation& ubd) {
  return cdc.MarshalBinaryLengthPrefixed(ubd);
}

std::string UnbondingDelegations::String() const { return ListText(items); }

// ---- Redelegations ----

bool RedelegationEntry::IsMature(const time::Time& current) const { return CompletionTime <= current; }

// The balance becomes InitialBalance, and the entry has no field for a current one; that is
// carried by RedelegationEntryResponse.
RedelegationEntry NewRedelegationEntry(int64_t creation_height, time::Time completion_time, Int balance,
                                       Dec shares_dst) {
  return RedelegationEntry{creation_height, completion_time, std::move(balance), std::move(shares_dst)};
}

Redelegation NewRedelegation(AccAddress del, ValAddress src, ValAddress dst, int64_t creation_height,
                             time::Time min_time, Int balance, Dec shares_dst) {
  Redelegation red;
  red.DelegatorAddress = std::move(del);
  red.ValidatorSrcAddress = std::move(src);
  red.ValidatorDstAddress = std::move(dst);
  red.AddEntry(creation_height, min_time, std::move(balance), std::move(shares_dst));
  return red;
}

void Redelegation::AddEntry(int64_t creation_height, time::Time min_time, Int balance, Dec shares_dst) {
  Entries.push_back(NewRedelegationEntry(creation_height, min_time, std::move(balance), std::move(shares_dst)));
}

void Redelegation::RemoveEntry(size_t i) { RemoveAt(Entries, i); }

bool Redelegation::Equal(const Redelegation& o) const { return BinaryEqual(*this, o); }

namespace {

// Shared by the texts of Redelegation and RedelegationResponse, so a change shows in both. It ends
// in a line feed so that the first entry starts on its own line.
std::string RedelegationHeader(const Redelegation& r) {
  return format::Sprintf(
      "Redelegations between:\n  Delegator:                 %s\n  Source Validator:          %s\n"
      "  Destination Validator:     %s\n  Entries:\n",
      r.DelegatorAddress.String(), r.ValidatorSrcAddress.String(), r.ValidatorDstAddress.String());
}

}  // namespace

// Entries are numbered from 0, the same index RemoveEntry takes. InitialBalance is not printed
// here, though the response's text shows it.
std::string Redelegation::String() const {
  std::string out = RedelegationHeader(*this);
  for (size_t i = 0; i < Entries.size(); ++i) {
    const auto& e = Entries[i];
    out += format::Sprintf(
        "    Redelegation Entry #%d:\n      Creation height:           %v\n      Min time to unbond (unix): %v\n"
        "      Dest Shares:               %s\n",
        i, e.CreationHeight, e.CompletionTime, Text(e.SharesDst));
  }
  return TrimTrailingLineFeeds(std::move(out));
}

std::string Redelegation::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

errors::Result<Redelegation::Amino> Redelegation::MarshalAmino() const {
  return Amino{DelegatorAddress, ValidatorSrcAddress, ValidatorDstAddress, Entries};
}

// Replaces the whole entry list with the decoded one; nothing of the former entries is kept.
errors::Error Redelegation::UnmarshalAmino(Amino a) {
  DelegatorAddress = std::move(a.DelegatorAddress.addr);
  ValidatorSrcAddress = std::move(a.ValidatorSrcAddress.addr);
  ValidatorDstAddress = std::move(a.ValidatorDstAddress.addr);
  Entries = std::move(a.Entries);
  return {};
}

std::string Redelegations::String() const { return ListText(items); }

// ---- Delegation responses ----

DelegationResponse::DelegationResponse(staking::types::Delegation d, Coin balance)
    : Delegation(std::move(d)), Balance(std::move(balance)) {}

DelegationResponse NewDelegationResp(AccAddress del, ValAddress val, Dec shares, Coin balance) {
  return DelegationResponse(NewDelegation(std::move(del), std::move(val), std::move(shares)), std::move(balance));
}

// The delegation's text ends without a line feed, so the format supplies one before the balance
// line. Delegation here is the member, which hides the type of the same name inside this class.
std::string DelegationResponse::String() const {
  return format::Sprintf("%s\n  Balance:   %s", Delegation.String(), Balance.String());
}

// Members appear in the order of the calls below. The addresses and shares are already JSON text
// and go in raw, while the coin is written as a nested object.
std::string DelegationResponse::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("delegator_address");
  w.Raw(Delegation.DelegatorAddress.MarshalJSON());
  w.Key("validator_address");
  w.Raw(Delegation.ValidatorAddress.MarshalJSON());
  w.Key("shares");
  w.Raw(Delegation.Shares.MarshalJSON());
  w.Key("balance");
  WriteCoin(w, Balance);
  w.EndObject();
  return w.Take();
}

// Starts from a copy of the current object, so keys missing from the text keep their present
// values, and an error returned midway leaves the object unchanged. Keys that match no branch are
// ignored.
errors::Error DelegationResponse::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "types.DelegationResponse");
  if (members.err) return members.err;
  DelegationResponse r = *this;
  for (const auto& m : members.value) {
    if (KeyIs(m.key, "delegator_address")) {
      if (auto err = r.Delegation.DelegatorAddress.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "validator_address")) {
      if (auto err = r.Delegation.ValidatorAddress.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "shares")) {
      // Null shares keep the former value. The other branches pass null on: ReadCoin handles it
      // itself, and the addresses leave it to their own decoder.
      if (json::IsNull(m.raw)) continue;
      if (auto err = r.Delegation.Shares.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "balance")) {
      if (auto err = ReadCoin(m.raw, &r.Balance)) return err;
    }
  }
  *this = std::move(r);
  return {};
}

std::string DelegationResponse::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

std::string DelegationResponses::String() const { return ListText(items); }

// ---- Redelegation responses ----

RedelegationEntryResponse NewRedelegationEntryResponse(int64_t creation_height, time::Time completion_time,
                                                       Dec shares_dst, Int initial_balance, Int balance) {
  // The parameters take shares before the initial balance, while NewRedelegationEntry takes them
  // the other way round, hence the swap. With an initial balance of 10 and a balance of 8, the
  // nested entry holds 10 and the response's own Balance holds 8.
  return RedelegationEntryResponse{
      NewRedelegationEntry(creation_height, completion_time, std::move(initial_balance), std::move(shares_dst)),
      std::move(balance)};
}

RedelegationResponse::RedelegationResponse(staking::types::Redelegation r,
                                           std::vector<RedelegationEntryResponse> entries)
    : Redelegation(std::move(r)), Entries(std::move(entries)) {}

// Only the response's own list is filled; the embedded record's Entries stays empty. RemoveEntry
// works on the embedded list, so on a response built here any index is fatal until AddEntry has
// put something there.
RedelegationResponse NewRedelegationResponse(AccAddress del, ValAddress src, ValAddress dst,
                                             std::vector<RedelegationEntryResponse> entries) {
  staking::types::Redelegation r;
  r.DelegatorAddress = std::move(del);
  r.ValidatorSrcAddress = std::move(src);
  r.ValidatorDstAddress = std::move(dst);
  return RedelegationResponse(std::move(r), std::move(entries));
}

// Walks the response's entries, not the embedded record's, so entries added through AddEntry do
// not show here.
std::string RedelegationResponse::String() const {
  std::string out = RedelegationHeader(Redelegation);
  for (size_t i = 0; i < Entries.size(); ++i) {
    const auto& e = Entries[i];
    out += format::Sprintf(
        "    Redelegation Entry #%d:\n      Creation height:           %v\n      Min time to unbond (unix): %v\n"
        "      Initial Balance:           %s\n      Shares:                    %s\n"
        "      Balance:                   %s\n",
        i, e.RedelegationEntry.CreationHeight, e.RedelegationEntry.CompletionTime,
        Text(e.RedelegationEntry.InitialBalance), Text(e.RedelegationEntry.SharesDst), Text(e.Balance));
  }
  return TrimTrailingLineFeeds(std::move(out));
}

errors::Result<std::string> RedelegationResponse::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("delegator_address");
  w.Raw(Redelegation.DelegatorAddress.MarshalJSON());
  w.Key("validator_src_address");
  w.Raw(Redelegation.ValidatorSrcAddress.MarshalJSON());
  w.Key("validator_dst_address");
  w.Raw(Redelegation.ValidatorDstAddress.MarshalJSON());
  w.Key("entries");
  w.BeginArray();
  for (const auto& e : Entries) {
    // Each entry is written flat: four members come from the nested entry and the balance from the
    // response entry around it.
    const auto& re = e.RedelegationEntry;
    w.BeginObject();
    w.Key("creation_height");
    w.Int(re.CreationHeight);
    w.Key("completion_time");
    // The one step here that can fail and the reason the method returns a Result. The partly
    // written text is dropped with the writer.
    if (auto err = w.Time(re.CompletionTime)) return {std::string(), err};
    w.Key("initial_balance");
    w.Raw(re.InitialBalance.MarshalJSON());
    w.Key("shares_dst");
    w.Raw(re.SharesDst.MarshalJSON());
    w.Key("balance");
    w.Raw(e.Balance.MarshalJSON());
    w.EndObject();
  }
  w.EndArray();
  w.EndObject();
  return w.Take();
}

namespace {

// Fills the nested entry and the outer balance from one flat object. It writes straight into *out,
// which can be left half filled on an error, so the caller passes a local entry and keeps it only
// on success.
errors::Error ReadEntryResponse(std::string_view raw, RedelegationEntryResponse* out) {
  auto members = json::ObjectMembers(raw, "types.RedelegationEntryResponse");
  if (members.err) return members.err;
  auto& re = out->RedelegationEntry;
  for (const auto& m : members.value) {
    // Null members keep what *out held, which for the caller's new entry is the default.
    if (json::IsNull(m.raw)) continue;
    if (KeyIs(m.key, "creation_height")) {
      auto n = json::ParseInt(m.raw, 64, "int64");
      if (n.err) return n.err;
      re.CreationHeight = n.value;
    } else if (KeyIs(m.key, "completion_time")) {
      if (auto err = ReadTime(m.raw, &re.CompletionTime)) return err;
    } else if (KeyIs(m.key, "initial_balance")) {
      if (auto err = re.InitialBalance.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "shares_dst")) {
      if (auto err = re.SharesDst.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "balance")) {
      if (auto err = out->Balance.UnmarshalJSON(m.raw)) return err;
    }
  }
  return {};
}

}  // namespace

// Works on a copy in the same way as the delegation response. The copy also carries over the
// embedded record's entries, which therefore survive the read unchanged.
errors::Error RedelegationResponse::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "types.RedelegationResponse");
  if (members.err) return members.err;
  RedelegationResponse r = *this;
  for (const auto& m : members.value) {
    if (KeyIs(m.key, "delegator_address")) {
      if (auto err = r.Redelegation.DelegatorAddress.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "validator_src_address")) {
      if (auto err = r.Redelegation.ValidatorSrcAddress.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "validator_dst_address")) {
      if (auto err = r.Redelegation.ValidatorDstAddress.UnmarshalJSON(m.raw)) return err;
    } else if (KeyIs(m.key, "entries")) {
      // The response's own entries take the key; the embedded record's are
      // never read.
      r.Entries.clear();
      // The list is already cleared at this point, so null gives an empty list, and a present
      // array replaces the old entries instead of adding to them: two old entries and an array of
      // one leave one. Without the key, the old entries stay.
      if (json::IsNull(m.raw)) continue;
      auto elems = json::ArrayElements(m.raw, "[]types.RedelegationEntryResponse");
      if (elems.err) return elems.err;
      for (auto raw : elems.value) {
        RedelegationEntryResponse e;
        // A null element still takes its place as a default entry, so [null, {...}] gives two
        // entries and positions match the array.
        if (json::IsNull(raw)) {
          r.Entries.push_back(std::move(e));
          continue;
        }
        if (auto err = ReadEntryResponse(raw, &e)) return err;
        r.Entries.push_back(std::move(e));
      }
    }
  }
  *this = std::move(r);
  return {};
}

std::string RedelegationResponse::MarshalYAML() const { return errors::Must(RecordYAML(*this)); }

std::string RedelegationResponses::String() const { return ListText(items); }

}  // namespace zyx::sdk::staking::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Delegation)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::UnbondingDelegation)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Redelegation)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Delegations)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::UnbondingDelegations)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Redelegations)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::DelegationResponse)
ZYX_AMINO_DEFINE(zyx::sdk::staking::types::RedelegationResponse)
