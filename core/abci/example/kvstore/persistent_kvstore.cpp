/*
 * Adds validator handling to the plain key-value application and keeps both kinds of data in that
 * application's database. A transaction with the validator prefix is parsed here and ends in
 * updateValidator; others pass through to the wrapped application unchanged. Accepted changes are
 * stored at once and also gathered in valUpdates_, which BeginBlock empties and EndBlock reports.
 * Bad input yields a response with a code, whereas a database error goes to Fatal.
 */
#include <algorithm>
#include <charconv>
#include <limits>

#include "core/abci/example/code/code.h"
#include "core/abci/example/kvstore/helpers.h"
#include "core/abci/example/kvstore/kvstore.h"
#include "core/abci/types/framing.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/encoding/base64.h"
#include "libs/format/format.h"
#include "libs/state-db/cv-db/lvl_db.h"
#include "libs/state-db/cv-db/util.h"

namespace zyx::abci::example::kvstore {

namespace {

using detail::BytesOf;
using detail::Fatal;
using detail::ToBytes;

// The prefix keeps validators apart from pairs and the state record in the shared database, and
// Validators relies on it to find them.
std::vector<uint8_t> ValidatorKey(const std::vector<uint8_t>& pub_key) {
  std::vector<uint8_t> key = ToBytes(kValidatorSetChangePrefix);
  key.insert(key.end(), pub_key.begin(), pub_key.end());
  return key;
}

// Gives one part more than there are separators and keeps empty parts: "a!b!c" gives three, and
// empty input gives a single empty part. Callers can therefore count parts to check the format.
std::vector<std::vector<uint8_t>> Split(std::span<const uint8_t> s, uint8_t sep) {
  std::vector<std::vector<uint8_t>> parts;
  auto start = s.begin();
  for (auto it = s.begin(); it != s.end(); ++it) {
    if (*it == sep) {
      parts.emplace_back(start, it);
      start = it + 1;
    }
  }
  parts.emplace_back(start, s.end());
  return parts;
}

// A signed 64-bit decimal with an optional sign, as a strict integer parser
// reads it.
bool ParseInt64(std::string_view s, int64_t& out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // A sign with no digits after it is refused.
  if (s.empty()) return false;
  uint64_t v = 0;
  // The negative range reaches one further: 9223372036854775808 is allowed after '-', but only
  // 9223372036854775807 otherwise.
  const uint64_t limit = neg ? static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1
                             : static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying, so v never wraps. For a positive number with v =
    // 922337203685477580, a final 7 gives the bound 922337203685477580 and passes, while an 8
    // lowers it to 922337203685477579 and is refused.
    if (v > (limit - d) / 10) return false;
    v = v * 10 + d;
  }
  // Negates while still unsigned, because the magnitude of the smallest int64_t has no positive
  // signed form.
  out = neg ? static_cast<int64_t>(~v + 1) : static_cast<int64_t>(v);
  return true;
}

types::ResponseDeliverTx Refuse(uint32_t code, std::string log) {
  types::ResponseDeliverTx res;
  res.Code = code;
  res.Log = std::move(log);
  return res;
}

}  // namespace

std::vector<uint8_t> ValidatorAddress(std::span<const uint8_t> pub_key) {
  std::vector<uint8_t> key32(32, 0);
  // Copies at most 32 bytes: a shorter key keeps its trailing zeros and a longer one cannot
  // overrun the buffer.
  std::copy_n(pub_key.begin(), std::min<size_t>(32, pub_key.size()), key32.begin());
  auto digest = crypto::merkle::Sha256(key32);
  digest.resize(20);
  return digest;
}

// Writes the text that execValidatorTx reads back: key bytes {1, 2} with power -3 give
// "val:AQI=!-3". Base64 has no '!', so the split finds exactly two pieces. The key type is not
// carried, and the reader sets "ed25519".
std::vector<uint8_t> MakeValSetChangeTx(const types::PubKey& pub_key, int64_t power) {
  const std::string text = std::string(kValidatorSetChangePrefix) +
                           encoding::Base64::Std().Encode(BytesOf(pub_key.Data)) + "!" + std::to_string(power);
  return ToBytes(text);
}

PersistentKVStoreApplication::PersistentKVStoreApplication(cv_db::DBPtr db) : app_(std::move(db)) {}

std::shared_ptr<PersistentKVStoreApplication> NewPersistentKVStoreApplication(const std::string& dbDir) {
  auto db = cv_db::NewLvlDBWithOpts("kvstore", dbDir, nullptr);
  if (db.err) Fatal(db.err);
  return std::make_shared<PersistentKVStoreApplication>(db.value);
}

types::ResponseInfo PersistentKVStoreApplication::Info(types::RequestInfo req) { return app_.Info(std::move(req)); }

types::ResponseSetOption PersistentKVStoreApplication::SetOption(types::RequestSetOption) { return {}; }

types::ResponseDeliverTx PersistentKVStoreApplication::DeliverTx(types::RequestDeliverTx req) {
  const auto& tx = BytesOf(req.Tx);
  const auto prefix = kValidatorSetChangePrefix;
  // The length is compared first, because std::equal reads as many bytes from tx as the prefix
  // has. Anything with this prefix is taken as a validator change, so a pair whose key starts that
  // way cannot be stored here.
  if (tx.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), tx.begin())) {
    return execValidatorTx(tx);
  }
  return app_.DeliverTx(std::move(req));
}

types::ResponseCheckTx PersistentKVStoreApplication::CheckTx(types::RequestCheckTx req) {
  return app_.CheckTx(std::move(req));
}

types::ResponseCommit PersistentKVStoreApplication::Commit() { return app_.Commit(); }

types::ResponseQuery PersistentKVStoreApplication::Query(types::RequestQuery req) {
  if (req.Path != "/val") return app_.Query(std::move(req));
  auto stored = app_.state().db->Get(ValidatorKey(BytesOf(req.Data)));
  if (stored.err) Fatal(stored.err);
  types::ResponseQuery res;
  res.Key = req.Data;
  // An unknown validator is not an error; Value just stays absent.
  if (stored.value.IsPresent()) res.Value = std::move(stored.value).Take();
  return res;
}

types::ResponseInitChain PersistentKVStoreApplication::InitChain(types::RequestInitChain req) {
  for (const auto& v : req.Validators) {
    auto r = updateValidator(v);
    // A refused validator is logged and the loop goes on, so the remaining ones are still stored.
    // A database error does not come back here, since updateValidator passes it to Fatal.
    if (r.IsErr()) logger_.Error("Error updating validators", {"r", r});
  }
  return {};
}

types::ResponseBeginBlock PersistentKVStoreApplication::BeginBlock(types::RequestBeginBlock) {
  valUpdates_.clear();
  return {};
}

types::ResponseEndBlock PersistentKVStoreApplication::EndBlock(types::RequestEndBlock) {
  types::ResponseEndBlock res;
  // Copies the list without clearing it, so a second EndBlock before the next BeginBlock reports
  // the same updates again.
  res.ValidatorUpdates = valUpdates_;
  return res;
}

std::vector<types::ValidatorUpdate> PersistentKVStoreApplication::Validators() {
  auto it = app_.state().db->Iterator(cv_db::ByteView(), cv_db::ByteView());
  if (it.err) Fatal(it.err);
  std::vector<types::ValidatorUpdate> out;
  const auto prefix = kValidatorSetChangePrefix;
  for (; it.value->Valid(); it.value->Next()) {
    const auto key = it.value->Key();
    // The scan also meets pairs and the state record, which must be skipped before their values
    // are decoded as validators.
    if (key.size() < prefix.size() || key.str().substr(0, prefix.size()) != prefix) continue;
    const auto value = it.value->Value();
    types::SpanReader reader(value.vec());
    types::ValidatorUpdate v;
    if (auto err = types::readProtoMsg(reader, v, types::kMaxMsgSize)) Fatal(err);
    out.push_back(std::move(v));
  }
  // The loop also ends when the iterator fails; without this check a partial list would pass for
  // the full set.
  if (auto err = it.value->Error()) Fatal(err);
  return out;
}

types::ResponseDeliverTx PersistentKVStoreApplication::execValidatorTx(const std::vector<uint8_t>& tx) {
  // Requires that the caller has already matched the prefix, as DeliverTx does; a shorter tx would
  // make subspan undefined.
  const auto body = std::span<const uint8_t>(tx).subspan(kValidatorSetChangePrefix.size());
  const auto pieces = Split(body, '!');
  if (pieces.size() != 2) {
    std::string list = "[";
    for (size_t i = 0; i < pieces.size(); ++i) {
      if (i > 0) list += ' ';
      list.append(pieces[i].begin(), pieces[i].end());
    }
    list += ']';
    return Refuse(code::kCodeTypeEncodingError, format::Sprintf("Expected 'pubkey!power'. Got %v", list));
  }
  const std::string key_text(pieces[0].begin(), pieces[0].end());
  const std::string power_text(pieces[1].begin(), pieces[1].end());

  auto pub_key = encoding::Base64::Std().Decode(key_text);
  if (pub_key.err)
    return Refuse(code::kCodeTypeEncodingError, format::Sprintf("Pubkey (%s) is invalid base64", key_text));
  int64_t power = 0;
  if (!ParseInt64(power_text, power)) {
    return Refuse(code::kCodeTypeEncodingError, format::Sprintf("Power (%s) is not an int", power_text));
  }

  types::ValidatorUpdate v;
  v.PubKey.Type = "ed25519";
  v.PubKey.Data = std::move(pub_key.value);
  v.Power = power;
  return updateValidator(v);
}

// Changes the database first and the in-memory map and list afterwards, so a refusal or a failed
// write leaves both as they were.
types::ResponseDeliverTx PersistentKVStoreApplication::updateValidator(const types::ValidatorUpdate& v) {
  const auto& pub_key = BytesOf(v.PubKey.Data);
  const auto key = ValidatorKey(pub_key);
  const auto addr_bytes = ValidatorAddress(pub_key);
  const std::string addr(addr_bytes.begin(), addr_bytes.end());
  const auto& db = app_.state().db;

  if (v.Power == 0) {
    // Removing an unknown validator is refused up front, so EndBlock does not report a removal
    // that had nothing to remove.
    auto has = db->Has(key);
    if (has.err) Fatal(has.err);
    if (!has.value) {
      return Refuse(
          code::kCodeTypeUnauthorized,
          format::Sprintf("Cannot remove non-existent validator %s", encoding::Base64::Std().Encode(pub_key)));
    }
    if (auto err = db->Delete(key)) Fatal(err);
    valAddrToPubKeyMap_.erase(addr);
  } else {
    types::VectorWriter frame;
    // Encoded in full before Set, so an encoding error writes nothing.
    if (auto err = types::WriteMessage(v, frame)) {
      return Refuse(code::kCodeTypeEncodingError, format::Sprintf("Error encoding validator: %v", err));
    }
    if (auto err = db->Set(key, frame.bytes)) Fatal(err);
    valAddrToPubKeyMap_[addr] = v.PubKey;
  }

  valUpdates_.push_back(v);
  return {};
}

}  // namespace zyx::abci::example::kvstore
