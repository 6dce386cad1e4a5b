/*
 * Stores each transaction as a prefixed pair in a database and keeps a small JSON state record
 * beside the pairs. DeliverTx writes its pair at once but raises Size in memory only; Commit
 * derives the app hash from Size and saves the record, which the constructor loads back. Query
 * finds pairs through the same prefixKey that DeliverTx writes with, so the two must stay in step.
 */
#include "core/abci/example/kvstore/kvstore.h"

#include <algorithm>
#include <cctype>

#include "core/abci/example/code/code.h"
#include "core/abci/example/kvstore/helpers.h"
#include "libs/errors/errors.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/state-db/cv-db/mem_db.h"
#include "libs/strings/ascii.h"

namespace zyx::abci::example::kvstore {

namespace {

using detail::BytesOf;
using detail::Fatal;
using detail::ToBytes;

bool KeyIs(const std::string& key, std::string_view want) {
  return strings::EqualFoldAscii(key, want);  // `want` is lower-case
}

// Unknown members are skipped, and a null or missing one leaves its field at the default. On an
// error `s` may be partly filled; loadState then throws and drops it.
errors::Error DecodeState(std::string_view text, State& s) {
  auto members = json::ObjectMembers(text, "kvstore.State");
  if (members.err) return members.err;
  for (const auto& m : members.value) {
    if (json::IsNull(m.raw)) continue;
    if (KeyIs(m.key, "size")) {
      auto v = json::ParseInt(m.raw, 64, "int64");
      if (v.err) return v.err;
      s.Size = v.value;
    } else if (KeyIs(m.key, "height")) {
      auto v = json::ParseInt(m.raw, 64, "int64");
      if (v.err) return v.err;
      s.Height = v.value;
    } else if (KeyIs(m.key, "app_hash")) {
      auto v = json::ParseBytes(m.raw);
      if (v.err) return v.err;
      s.AppHash = std::move(v.value);
    }
  }
  return {};
}

}  // namespace

std::string State::MarshalJSON() const {
  json::Writer w;
  w.BeginObject();
  w.Key("size");
  w.Int(Size);
  w.Key("height");
  w.Int(Height);
  w.Key("app_hash");
  if (AppHash) {
    w.Bytes(*AppHash);
  } else {
    w.Null();
  }
  w.EndObject();
  return w.Take();
}

State loadState(cv_db::DBPtr db) {
  auto stored = db->Get(kStateKey);
  if (stored.err) Fatal(stored.err);
  State state;
  // A database without a saved record skips decoding and starts from the zero state.
  if (!stored.value.empty()) {
    if (auto err = DecodeState(stored.value.str(), state)) Fatal(err);
  }
  // The handle is not part of the JSON, so it is attached here; saveState needs it later.
  state.db = std::move(db);
  return state;
}

void saveState(const State& state) {
  if (auto err = state.db->Set(kStateKey, state.MarshalJSON())) Fatal(err);
}

std::vector<uint8_t> prefixKey(std::span<const uint8_t> key) {
  std::vector<uint8_t> out = ToBytes(kKVPairPrefixKey);
  out.insert(out.end(), key.begin(), key.end());
  return out;
}

Application::Application(cv_db::DBPtr db) : state_(loadState(std::move(db))) {}

std::shared_ptr<Application> NewApplication() { return NewApplication(cv_db::NewMemDB()); }

std::shared_ptr<Application> NewApplication(cv_db::DBPtr db) { return std::make_shared<Application>(std::move(db)); }

types::ResponseInfo Application::Info(types::RequestInfo) {
  types::ResponseInfo res;
  res.Data = format::Sprintf("{\"size\":%v}", state_.Size);
  res.Version = std::string(kProtocolVersion);
  res.AppVersion = kAppVersion;
  res.LastBlockHeight = state_.Height;
  res.LastBlockAppHash = state_.AppHash;
  return res;
}

types::ResponseDeliverTx Application::DeliverTx(types::RequestDeliverTx req) {
  const auto& tx = BytesOf(req.Tx);
  std::vector<uint8_t> key = tx;
  std::vector<uint8_t> value = tx;
  // "a=b" stores b under a. "abc" and "a=b=c" hold no or two signs, so each is stored whole under
  // itself. "=b" gives an empty key, which leaves just the prefix.
  if (std::count(tx.begin(), tx.end(), '=') == 1) {
    const auto eq = std::find(tx.begin(), tx.end(), '=');
    key.assign(tx.begin(), eq);
    value.assign(eq + 1, tx.end());
  }
  // The prefix keeps pairs apart from the state record: a transaction "stateKey" is written under
  // "kvPairKey:stateKey" and cannot overwrite it.
  if (auto err = state_.db->Set(prefixKey(key), value)) Fatal(err);
  // Counts deliveries, not distinct keys: writing the same key twice adds 2.
  state_.Size++;

  types::Event event;
  event.Type = "app";
  kv::Pair creator;
  creator.Key = ToBytes("creator");
  creator.Value = ToBytes(kCreator);
  kv::Pair k;
  k.Key = ToBytes("key");
  k.Value = key;
  event.Attributes = {creator, k};

  types::ResponseDeliverTx res;
  res.Code = code::kCodeTypeOK;
  res.Events.push_back(std::move(event));
  return res;
}

types::ResponseCheckTx Application::CheckTx(types::RequestCheckTx) {
  types::ResponseCheckTx res;
  res.Code = code::kCodeTypeOK;
  res.GasWanted = 1;
  return res;
}

types::ResponseCommit Application::Commit() {
  // Size as a zigzag varint from the first byte of 8, the rest zero.
  std::vector<uint8_t> hash(8, 0);
  // Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so a Size that is not negative is simply doubled.
  uint64_t zz = (static_cast<uint64_t>(state_.Size) << 1) ^ static_cast<uint64_t>(state_.Size >> 63);
  size_t i = 0;
  while (zz >= 0x80) {
    // The last of the 8 bytes is kept for the final group, so the doubled size must stay below
    // 2^56. The throw comes before the state is touched.
    if (i >= 7) throw errors::Panic("kvstore: size does not fit the 8-byte app hash");
    // Low seven bits first, with the high bit marking that more follow. Size 100 becomes 200,
    // written as C8 01.
    hash[i++] = static_cast<uint8_t>(zz | 0x80);
    zz >>= 7;
  }
  hash[i] = static_cast<uint8_t>(zz);

  // Hash and height are set before saving so that the record describes this commit. The hash is
  // copied because the response takes the original below.
  state_.AppHash = hash;
  state_.Height++;
  saveState(state_);

  types::ResponseCommit res;
  res.Data = std::move(hash);
  return res;
}

types::ResponseQuery Application::Query(types::RequestQuery req) {
  const auto& data = BytesOf(req.Data);
  auto stored = state_.db->Get(prefixKey(data));
  if (stored.err) Fatal(stored.err);

  types::ResponseQuery res;
  res.Code = code::kCodeTypeOK;
  // Presence is read here, before the value is moved out below.
  res.Log = stored.value.IsPresent() ? "exists" : "does not exist";
  res.Key = req.Data;
  if (stored.value.IsPresent()) res.Value = std::move(stored.value).Take();
  res.Index = req.Prove ? -1 : 0;
  // This is the last committed height, although the value may come from a delivery made after that
  // commit.
  res.Height = state_.Height;
  return res;
}

}  // namespace zyx::abci::example::kvstore
