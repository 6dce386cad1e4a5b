#include "core/consensus/vestragraph/lite/db_provider.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <mutex>
#include <optional>

#include "core/consensus/vestragraph/lite/errors.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::lite {

namespace cv_db = state_db::cv_db;

namespace {

struct ParsedKey {
  std::string chain_id;
  int64_t height = 0;
  std::string part;
};

// Reads "<chainID>/<digits>/<part>": a chain ID without "/", digits that
// parse as an int64, and any part on one line. Anything else has no meaning.
std::optional<ParsedKey> ParseKey(std::string_view key) {
  const size_t slash = key.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  size_t i = slash + 1;
  size_t j = i;
  while (j < key.size() && key[j] >= '0' && key[j] <= '9') ++j;
  if (j >= key.size() || key[j] != '/' || j == i) return std::nullopt;
  int64_t height = 0;
  auto [p, ec] = std::from_chars(key.data() + i, key.data() + j, height);
  if (ec != std::errc() || p != key.data() + j) return std::nullopt;
  std::string_view part = key.substr(j + 1);
  if (part.find('\n') != std::string_view::npos) return std::nullopt;
  return ParsedKey{std::string(key.substr(0, slash)), height, std::string(part)};
}

// Every provider encodes with the same fixed list of key types, so one codec
// serves them all; building and registering one costs far more than a store.
std::shared_ptr<amino::Codec> SharedCodec() {
  static const auto cdc = [] {
    auto c = std::make_shared<amino::Codec>();
    crypto::encoding::amino::RegisterAmino(*c);
    return c;
  }();
  return cdc;
}

// Two sets that encode alike: validators with equal fields in the same
// order, and equal proposers.
bool SameValidator(const types::Validator* a, const types::Validator* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (a->VotingPower != b->VotingPower || a->ProposerPriority != b->ProposerPriority || a->Address != b->Address) {
    return false;
  }
  if (!a->PubKey || !b->PubKey) return a->PubKey == b->PubKey;
  return a->PubKey == b->PubKey || a->PubKey->Equals(*b->PubKey);
}

bool SameRecords(const types::ValidatorSet& a, const types::ValidatorSet& b) {
  if (&a == &b) return true;
  if (a.Validators.size() != b.Validators.size() || !SameValidator(a.Proposer.get(), b.Proposer.get())) return false;
  for (size_t i = 0; i < a.Validators.size(); ++i) {
    if (!SameValidator(a.Validators[i].get(), b.Validators[i].get())) return false;
  }
  return true;
}

std::string KeyFor(const std::string& chain_id, int64_t height, const char* part) {
  return format::Sprintf("%s/%010d/%s", chain_id, height, part);
}

}  // namespace

std::string SignedHeaderKey(const std::string& chain_id, int64_t height) { return KeyFor(chain_id, height, "sh"); }
std::string ValidatorSetKey(const std::string& chain_id, int64_t height) { return KeyFor(chain_id, height, "vs"); }

DBProvider::DBProvider(std::string label, cv_db::DBPtr db)
    : label_(std::move(label)), db_(std::move(db)), cdc_(SharedCodec()) {}

std::shared_ptr<DBProvider> NewDBProvider(std::string label, cv_db::DBPtr db) {
  return std::make_shared<DBProvider>(std::move(label), std::move(db));
}

std::shared_ptr<DBProvider> DBProvider::SetLimit(int limit) {
  limit_ = limit;
  return shared_from_this();
}

void DBProvider::SetLogger(log::Logger logger) { logger_ = logger.With({"label", label_}); }

errors::Error DBProvider::SaveFullCommit(const FullCommit& fc) {
  logger_.Info("DBProvider.SaveFullCommit()...", {"fc", fc});
  if (!fc.SignedHeader || !fc.SignedHeader->Header) return errors::Error::New("full commit has no header");
  if (!fc.Validators) return errors::Error::New("need FullCommit.Validators");
  if (!fc.NextValidators) return errors::Error::New("need FullCommit.NextValidators");
  const std::string chain_id = fc.ChainID();
  const int64_t h = fc.Height();
  auto batch = db_->NewBatch();
  auto vals = cdc_->MarshalBinaryLengthPrefixed(*fc.Validators);
  if (vals.err) {
    batch->Close();
    return vals.err;
  }
  batch->Set(ValidatorSetKey(chain_id, h), vals.value);
  // The next set is most often the same records: the same bytes.
  auto next =
      SameRecords(*fc.NextValidators, *fc.Validators) ? vals : cdc_->MarshalBinaryLengthPrefixed(*fc.NextValidators);
  if (next.err) {
    batch->Close();
    return next.err;
  }
  batch->Set(ValidatorSetKey(chain_id, h + 1), next.value);
  auto shdr = cdc_->MarshalBinaryLengthPrefixed(*fc.SignedHeader);
  if (shdr.err) {
    batch->Close();
    return shdr.err;
  }
  batch->Set(SignedHeaderKey(chain_id, h), shdr.value);
  if (auto err = batch->WriteSync()) {
    batch->Close();
    return err;
  }
  // Pruning is housekeeping: a failure leaves a few extra keys behind.
  if (limit_ > 0) (void)DeleteAfterN(chain_id, limit_);
  batch->Close();
  return {};
}

errors::Result<FullCommit> DBProvider::LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                                        int64_t max_height) {
  logger_.Info(
      "DBProvider.LatestFullCommit()...", {"chainID", chain_id, "minHeight", min_height, "maxHeight", max_height});
  if (min_height < 1) min_height = 1;
  if (max_height == 0) max_height = kMaxHeight;
  if (max_height < min_height) return errors::Result<FullCommit>(FullCommit{}, ErrCommitNotFound());

  auto it = db_->ReverseIterator(SignedHeaderKey(chain_id, min_height), SignedHeaderKey(chain_id, max_height) + '\0');
  if (it.err) return errors::Result<FullCommit>(FullCommit{}, it.err);
  for (; it.value->Valid(); it.value->Next()) {
    const auto key = it.value->Key();
    auto parsed = ParseKey(key.str());
    if (!parsed || parsed->part != "sh") continue;
    types::SignedHeader shdr;
    const auto value = it.value->Value();
    if (auto err = cdc_->UnmarshalBinaryLengthPrefixed(value.vec(), &shdr)) {
      it.value->Close();
      return errors::Result<FullCommit>(FullCommit{}, err);
    }
    it.value->Close();
    auto fc = FillFullCommit(std::move(shdr));
    if (fc.err) {
      logger_.Error("DBProvider.LatestFullCommit() got error", {"lfc", FullCommit{}});
      logger_.Error(fc.err.Verbose());
      return errors::Result<FullCommit>(FullCommit{}, fc.err);
    }
    logger_.Info("DBProvider.LatestFullCommit() found latest.", {"height", fc.value.Height()});
    return fc;
  }
  auto err = it.value->Error();
  it.value->Close();
  if (err) return errors::Result<FullCommit>(FullCommit{}, err);
  return errors::Result<FullCommit>(FullCommit{}, ErrCommitNotFound());
}

namespace {

// A copy of a decoded set that is what decoding again gives: records of
// its own, and the proposer a record apart (the decoder makes it one). The
// copy shares the set's hash once either computes it.
types::ValidatorSetPtr Redecoded(const types::ValidatorSet& set) {
  auto out = std::make_shared<types::ValidatorSet>(set);
  out->Proposer = set.Proposer ? set.Proposer->Copy() : nullptr;
  return out;
}

// Sets decoded from stored bytes, by those bytes, for every provider (they
// share one codec): each certification reads back the set that the one
// before saved, and the set seldom changes. The newest few are kept; a hit
// skips decoding and checking, and its hash is computed once for all.
class DecodedSets {
 public:
  types::ValidatorSetPtr Find(const std::vector<uint8_t>& bz) {
    std::lock_guard<std::mutex> lk(mu_);
    for (const auto& [bytes, set] : entries_) {
      if (bytes == bz) return Redecoded(*set);
    }
    return nullptr;
  }
  void Keep(const std::vector<uint8_t>& bz, const types::ValidatorSet& set) {
    auto kept = Redecoded(set);
    std::lock_guard<std::mutex> lk(mu_);
    entries_.emplace_front(bz, std::move(kept));
    if (entries_.size() > kEntries) entries_.pop_back();
  }

 private:
  static constexpr size_t kEntries = 4;
  std::mutex mu_;
  std::deque<std::pair<std::vector<uint8_t>, types::ValidatorSetPtr>> entries_;  // guarded by mu_, newest first
};

DecodedSets& Decoded() {
  static DecodedSets sets;
  return sets;
}

errors::Result<types::ValidatorSetPtr> DecodeSet(const amino::Codec& cdc, const std::string& chain_id, int64_t height,
                                                 const cv_db::Bytes& bz) {
  if (bz.IsAbsent() || bz.empty()) return ErrUnknownValidators(chain_id, height);
  if (auto set = Decoded().Find(bz.vec())) return set;
  auto set = std::make_shared<types::ValidatorSet>();
  if (auto err = cdc.UnmarshalBinaryLengthPrefixed(bz.vec(), set.get())) return err;
  // A stored set came from this process, but the file may have been changed
  // beneath it: refuse a set that breaks the set's own limits.
  auto checked = types::NewValidatorSetChecked(set->Validators);
  if (checked.err) return checked.err;
  set->TotalVotingPower();
  Decoded().Keep(bz.vec(), *set);
  return set;
}

}  // namespace

errors::Result<types::ValidatorSetPtr> DBProvider::ValidatorSet(const std::string& chain_id, int64_t height) {
  auto bz = db_->Get(ValidatorSetKey(chain_id, height));
  if (bz.err) return bz.err;
  return DecodeSet(*cdc_, chain_id, height, bz.value);
}

errors::Result<FullCommit> DBProvider::FillFullCommit(types::SignedHeader shdr) {
  if (!shdr.Header) return errors::Error::New("stored signed header has no header");
  const std::string chain_id = shdr.Header->ChainID;
  const int64_t h = shdr.Header->Height;
  auto vals_bz = db_->Get(ValidatorSetKey(chain_id, h));
  if (vals_bz.err) return vals_bz.err;
  auto vals = DecodeSet(*cdc_, chain_id, h, vals_bz.value);
  if (vals.err) return vals.err;
  auto next_bz = db_->Get(ValidatorSetKey(chain_id, h + 1));
  if (next_bz.err) return next_bz.err;
  // The set seldom changes from one height to the next: the same stored
  // bytes give the same set, so the second one is a copy of the first.
  if (next_bz.value.IsPresent() && next_bz.value == vals_bz.value) {
    return NewFullCommit(std::move(shdr), vals.value, std::make_shared<types::ValidatorSet>(*vals.value));
  }
  auto next = DecodeSet(*cdc_, chain_id, h + 1, next_bz.value);
  if (next.err) return next.err;
  return NewFullCommit(std::move(shdr), std::move(vals.value), std::move(next.value));
}

errors::Error DBProvider::DeleteAfterN(const std::string& chain_id, int after) {
  logger_.Info("DBProvider.deleteAfterN()...", {"chainID", chain_id, "after", after});
  auto it = db_->ReverseIterator(SignedHeaderKey(chain_id, 1), SignedHeaderKey(chain_id, kMaxHeight) + '\0');
  if (it.err) return it.err;
  int64_t kept_height = kMaxHeight;
  int64_t seen = 0;
  int64_t deleted = 0;
  std::vector<cv_db::Bytes> doomed;
  errors::Error result;
  for (; it.value->Valid(); it.value->Next()) {
    auto key = it.value->Key();
    auto parsed = ParseKey(key.str());
    if (!parsed) {
      result = format::Errorf("unexpected key %v", key.vec());
      break;
    }
    if (parsed->height < kept_height) ++seen;
    if (seen > after) {
      doomed.push_back(std::move(key));
      ++deleted;
    }
    kept_height = std::min(kept_height, parsed->height);
  }
  it.value->Close();
  // Deleted once the walk is over: no backend then has to show an iterator
  // its own deletions.
  for (const auto& key : doomed) (void)db_->Delete(key);
  if (result) return result;
  logger_.Info(format::Sprintf("DBProvider.deleteAfterN() deleted %v items", deleted));
  return {};
}

// ---------------------------------------------------------------- multi

std::shared_ptr<MultiProvider> NewMultiProvider(std::vector<PersistentProviderPtr> providers) {
  return std::make_shared<MultiProvider>(std::move(providers));
}

void MultiProvider::SetLogger(log::Logger logger) {
  logger_ = logger;
  for (auto& p : providers_) p->SetLogger(logger);
}

errors::Error MultiProvider::SaveFullCommit(const FullCommit& fc) {
  for (auto& p : providers_) {
    if (auto err = p->SaveFullCommit(fc)) return err;
  }
  return {};
}

errors::Result<FullCommit> MultiProvider::LatestFullCommit(const std::string& chain_id, int64_t min_height,
                                                           int64_t max_height) {
  std::optional<FullCommit> kept;
  for (auto& p : providers_) {
    auto fc = p->LatestFullCommit(chain_id, min_height, max_height);
    if (IsErrCommitNotFound(fc.err)) continue;
    if (fc.err) return errors::Result<FullCommit>(FullCommit{}, fc.err);
    if (!kept || fc.value.Height() > kept->Height()) kept = std::move(fc.value);
    if (kept->Height() == max_height) return *kept;
  }
  if (!kept) return errors::Result<FullCommit>(FullCommit{}, ErrCommitNotFound());
  return *kept;
}

errors::Result<types::ValidatorSetPtr> MultiProvider::ValidatorSet(const std::string& chain_id, int64_t height) {
  for (auto& p : providers_) {
    auto set = p->ValidatorSet(chain_id, height);
    if (!set.err) return set;
  }
  return ErrUnknownValidators(chain_id, height);
}

}  // namespace zyx::vestragraph::lite
