/*
 * Keeps the chain state, validator sets, consensus parameters and block responses in a key-value
 * database, one record per height. SaveState builds its records through the save helpers and
 * writes them as one batch; the loaders fetch a record and, when it holds only a change height,
 * follow that to the record with the full value. This relies on states being saved height by
 * height, since a pointer is useful only if its target was written before. Missing records come
 * back as errors, broken ones end the process or throw.
 */
#include "core/consensus/vestragraph/state/store.h"

#include <string>

#include "core/consensus/vestragraph/types/results.h"
#include "core/consensus/vestragraph/types/stdout_line.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"
#include "libs/os/os.h"

namespace zyx::vestragraph::state {

namespace {

template <class T>
std::vector<uint8_t> Encode(const T& v) {
  // Must turns an encoding failure into a thrown Panic, so callers get bytes or no return at all.
  return errors::Must(Cdc().MarshalBinaryBare(v));
}

// The database's value; an empty value counts as nothing stored. A failure
// of the database is fatal.
cv_db::Bytes MustGet(cv_db::DB& db, const std::string& key) {
  auto v = errors::Must(db.Get(key));
  // The default-built value reads as absent, so callers need just the IsAbsent test.
  // LoadABCIResponses does not use this helper, because there an empty value is a valid record.
  if (v.empty()) return cv_db::Bytes();
  return v;
}

// Ends the process naming the loader whose record does not decode.
[[noreturn]] void ExitCorrupted(std::string_view loader, const errors::Error& err) {
  // The text ends in a backslash and the letter n, not in a line break; the store tests match
  // exactly these characters.
  os::Exit(std::string(loader) + ": Data has been corrupted or its spec has changed:\n                " + err.Text() +
           "\\n");
}

template <class T>
T DecodeOrExit(const cv_db::Bytes& bz, std::string_view loader) {
  T out;
  if (auto err = Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(bz.data(), bz.size()), &out)) {
    ExitCorrupted(loader, err);
  }
  return out;
}

std::optional<ValidatorsInfo> loadValidatorsInfo(cv_db::DB& db, int64_t height) {
  auto bz = MustGet(db, CalcValidatorsKey(height));
  if (bz.IsAbsent()) return std::nullopt;
  return DecodeOrExit<ValidatorsInfo>(bz, "LoadValidators");
}

std::optional<ConsensusParamsInfo> loadConsensusParamsInfo(cv_db::DB& db, int64_t height) {
  auto bz = MustGet(db, CalcConsensusParamsKey(height));
  if (bz.IsAbsent()) return std::nullopt;
  return DecodeOrExit<ConsensusParamsInfo>(bz, "LoadConsensusParams");
}

void saveValidatorsInfo(cv_db::Batch& batch, int64_t height, int64_t lastHeightChanged,
                        const types::ValidatorSetPtr& set) {
  // A pointer may lead only to the same or a lower height. SaveState writes its batch last, so
  // throwing here leaves the database as it was.
  if (lastHeightChanged > height) {
    throw errors::Panic(format::Sprintf(
        "LastHeightChanged %v cannot be greater than ValidatorsInfo height %v", lastHeightChanged, height));
  }
  ValidatorsInfo info{lastHeightChanged, nullptr};
  // With a change at height 1, record 100000 still gets the full set as a checkpoint, while 100001
  // keeps only the number 1. LoadValidators computes the same checkpoint, so both must use the
  // same interval.
  if (height == lastHeightChanged || height % kValSetCheckpointInterval == 0) info.ValidatorSet = set;
  batch.Set(CalcValidatorsKey(height), info.Bytes());
}

void saveConsensusParamsInfo(cv_db::Batch& batch, int64_t height, int64_t lastHeightChanged,
                             const types::ConsensusParams& params) {
  ConsensusParamsInfo info{{}, lastHeightChanged};
  // Parameters have no checkpoints. In a record that is only a pointer they stay default-built,
  // which is what IsEmptyParams recognises on loading.
  if (height == lastHeightChanged) info.ConsensusParams = params;
  batch.Set(CalcConsensusParamsKey(height), info.Bytes());
}

// Marks a pointer record: all four values must be unset. A full record that happens to be empty
// still loads correctly, since its change height is its own height and the second read returns the
// same values.
bool IsEmptyParams(const types::ConsensusParams& p) {
  return p.Event.MaxGas == 0 && p.Event.MaxBytes == 0 && p.Event.TimeIotaMs == 0 && p.Validator.PubKeyTypes.empty();
}

void PrintSaveStateLine(const State& state) {
  types::PrintStdoutLine({"debug apphash save state to db apphash", encoding::HexEncode(state.AppHash.Bytes())});
}

}  // namespace

std::vector<uint8_t> ABCIResponses::Bytes() const { return Encode(*this); }
std::vector<uint8_t> ValidatorsInfo::Bytes() const { return Encode(*this); }
std::vector<uint8_t> ConsensusParamsInfo::Bytes() const { return Encode(*this); }

std::vector<uint8_t> ABCIResponses::ResultsHash() const { return types::NewResults(DeliverTxs).Hash(); }

ABCIResponses NewABCIResponses(size_t numTxs) {
  ABCIResponses r;
  r.DeliverTxs.resize(numTxs);
  return r;
}

std::string StateKey() { return "stateKey"; }
// The height is not padded, so in key order "validatorsKey:10" comes before "validatorsKey:2". The
// loaders look up exact keys and do not depend on that order.
std::string CalcValidatorsKey(int64_t height) { return "validatorsKey:" + std::to_string(height); }
std::string CalcConsensusParamsKey(int64_t height) { return "consensusParamsKey:" + std::to_string(height); }
std::string CalcABCIResponsesKey(int64_t height) { return "abciResponsesKey:" + std::to_string(height); }

// Every record of one save lands in one synced batch: a crash leaves either
// all of them or none, so a later load never meets a state whose validator
// or parameter records are missing.
void SaveState(cv_db::DB& db, const State& state) {
  const int64_t h = state.LastBlockHeight;
  auto batch = db.NewBatch();
  // Height h writes the validators of h + 3, so the first save reaches only height 3. Heights 1
  // and 2 are filled in here: 1 with the full set, 2 as a pointer to 1.
  if (h == 0) {
    saveValidatorsInfo(*batch, 1, 1, state.Validators);
    saveValidatorsInfo(*batch, 2, 1, state.Validators);
  }
  // The last queued set is the one for h + 3, for example height 100000 when h is 99997. The
  // parameters are only one height ahead.
  saveValidatorsInfo(*batch, h + 3, state.LastHeightValidatorsChanged, state.NValidators.Back());
  saveConsensusParamsInfo(*batch, h + 1, state.LastHeightConsensusParamsChanged, state.ConsensusParams);
  const auto bz = state.Bytes();
  PrintSaveStateLine(state);
  batch->Set(StateKey(), bz);
  PrintSaveStateLine(state);
  batch->Set(StateKey() + std::to_string(h), bz);
  auto err = batch->WriteSync();
  // Close comes before the error is raised, so a refused write does not leave the batch open.
  batch->Close();
  errors::Must(err);
}

State LoadState(cv_db::DB& db) {
  auto bz = MustGet(db, StateKey());
  if (bz.IsAbsent()) return State{};
  auto st = State::FromBytes(std::span<const uint8_t>(bz.data(), bz.size()));
  if (st.err) ExitCorrupted("LoadState", st.err);
  return std::move(st.value);
}

errors::Result<State> LoadStateFromDBOrGenesisDoc(cv_db::DB& db, const types::GenesisDoc& genDoc) {
  State st = LoadState(db);
  // A stored state wins over the genesis document, even if the document has changed since.
  if (!st.IsEmpty()) return st;
  auto gen = MakeGenesisState(genDoc);
  // Returning before SaveState keeps a refused genesis document from leaving anything in the
  // database.
  if (gen.err) return gen;
  SaveState(db, gen.value);
  return gen;
}

errors::Result<types::ValidatorSetPtr> LoadValidators(cv_db::DB& db, int64_t height) {
  auto info = loadValidatorsInfo(db, height);
  if (!info) return errors::Result<types::ValidatorSetPtr>(nullptr, ErrNoValSetForHeight(height));
  if (!info->ValidatorSet) {
    const int64_t checkpoint = height - height % kValSetCheckpointInterval;
    // The nearest full record is the later of the change and the checkpoint. Height 100001 with a
    // change at 1 reads 100000; height 100005 with a change at 100002 reads 100002. Below 100000
    // the checkpoint is 0, so the change height wins.
    const int64_t last = std::max(info->LastHeightChanged, checkpoint);
    auto changed = loadValidatorsInfo(db, last);
    // The target must exist and carry a set itself. Only one step is followed, so a pointer to
    // another pointer also throws.
    if (!changed || !changed->ValidatorSet) {
      throw errors::Panic(
          format::Sprintf("Couldn't find validators at height %d (height %d was originally requested)", last, height));
    }
    return changed->ValidatorSet;
  }
  return info->ValidatorSet;
}

errors::Result<types::ConsensusParams> LoadConsensusParams(cv_db::DB& db, int64_t height) {
  auto info = loadConsensusParamsInfo(db, height);
  if (!info) return errors::Result<types::ConsensusParams>({}, ErrNoConsensusParamsForHeight(height));
  if (IsEmptyParams(info->ConsensusParams)) {
    auto changed = loadConsensusParamsInfo(db, info->LastHeightChanged);
    if (!changed) {
      throw errors::Panic(format::Sprintf("Couldn't find consensus params at height %d as last changed from height %d",
                                          info->LastHeightChanged, height));
    }
    return changed->ConsensusParams;
  }
  return info->ConsensusParams;
}

void SaveABCIResponses(cv_db::DB& db, int64_t height, const ABCIResponses& responses) {
  errors::Must(db.SetSync(CalcABCIResponsesKey(height), responses.Bytes()));
}

errors::Result<ABCIResponses> LoadABCIResponses(cv_db::DB& db, int64_t height) {
  // Read without Must, so a database failure is returned to the caller here instead of being
  // thrown as in the other loaders.
  auto got = db.Get(CalcABCIResponsesKey(height));
  if (got.err) return errors::Result<ABCIResponses>({}, got.err);
  // The responses to a block without transactions, events or updates encode
  // to no bytes: a key stored with an empty value holds them, only an
  // absent key means nothing is stored.
  if (got.value.IsAbsent()) return errors::Result<ABCIResponses>({}, ErrNoABCIResponsesForHeight(height));
  ABCIResponses out;
  const auto& bz = got.value;
  if (auto err = Cdc().UnmarshalBinaryBare(std::span<const uint8_t>(bz.data(), bz.size()), &out)) {
    os::Exit("LoadABCIResponses: Data has been corrupted or its spec has changed: " + err.Text() + "\\n");
  }
  return out;
}

}  // namespace zyx::vestragraph::state
