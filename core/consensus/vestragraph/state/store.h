// The state store, in the node's state database: the current state with a
// backup per height, the validator set of each height (in full only where it
// changes and at every checkpoint, else a pointer to the change), the
// consensus parameters of each height (in full only where they change) and
// the application's responses to each block.
//
//   auto st = state::LoadStateFromDBOrGenesisDoc(db, genesis);
//   auto vals = state::LoadValidators(db, 12);     // ErrNoValSetForHeight when never saved
//
// The store is never repaired: a stored record that does not decode ends the
// process naming the loader, a database failure while saving or reading the
// state is fatal (Panic). One SaveState is one synced batch.
#pragma once

#include <cstdint>
#include <vector>

#include "core/abci/types/responses.h"
#include "core/consensus/vestragraph/state/state.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::state {

namespace cv_db = state_db::cv_db;

// Validator sets are written in full at every multiple of this height.
inline constexpr int64_t kValSetCheckpointInterval = 100000;

struct ABCIResponses {
  std::vector<abci::types::ResponseDeliverTx> DeliverTxs{};  // one per transaction, none for an empty block
  abci::types::ResponseEndBlock EndBlock{};
  abci::types::ResponseBeginBlock BeginBlock{};

  std::vector<uint8_t> Bytes() const;
  // The results hash of DeliverTxs (code and data of each).
  std::vector<uint8_t> ResultsHash() const;

  ZYX_RECORD(ABCIResponses, "state.ABCIResponses", ZYX_F(DeliverTxs, "deliver_txs"), ZYX_F(EndBlock, "end_block"),
             ZYX_F(BeginBlock, "begin_block"))
};

// Responses with one slot per transaction.
ABCIResponses NewABCIResponses(size_t numTxs);

struct ValidatorsInfo {
  int64_t LastHeightChanged = 0;
  types::ValidatorSetPtr ValidatorSet{};

  std::vector<uint8_t> Bytes() const;
  ZYX_RECORD(ValidatorsInfo, "state.ValidatorsInfo", ZYX_F(LastHeightChanged), ZYX_F(ValidatorSet))
};

struct ConsensusParamsInfo {
  types::ConsensusParams ConsensusParams{};
  int64_t LastHeightChanged = 0;

  std::vector<uint8_t> Bytes() const;
  ZYX_RECORD(ConsensusParamsInfo, "state.ConsensusParamsInfo", ZYX_F(ConsensusParams), ZYX_F(LastHeightChanged))
};

// "stateKey", "validatorsKey:<h>", "consensusParamsKey:<h>", "abciResponsesKey:<h>".
std::string StateKey();
std::string CalcValidatorsKey(int64_t height);
std::string CalcConsensusParamsKey(int64_t height);
std::string CalcABCIResponsesKey(int64_t height);

// Writes, in one synced batch, the validator records of the coming heights,
// the parameters of the next height, the state and its backup under
// "stateKey<h>". A failed write is fatal.
void SaveState(cv_db::DB& db, const State& state);
// The stored state, or an empty one (IsEmpty) when none is stored.
State LoadState(cv_db::DB& db);
// LoadState, or the genesis state (saved) when none is stored.
errors::Result<State> LoadStateFromDBOrGenesisDoc(cv_db::DB& db, const types::GenesisDoc& genDoc);

errors::Result<types::ValidatorSetPtr> LoadValidators(cv_db::DB& db, int64_t height);
errors::Result<types::ConsensusParams> LoadConsensusParams(cv_db::DB& db, int64_t height);

// One synced write; a failed write is fatal.
void SaveABCIResponses(cv_db::DB& db, int64_t height, const ABCIResponses& responses);
errors::Result<ABCIResponses> LoadABCIResponses(cv_db::DB& db, int64_t height);

}  // namespace zyx::vestragraph::state
