// The chain state: everything needed to check, execute and make the next
// block. A State is a value: executing a block gives a new one, and whoever
// shares one guards it with a lock of its own. Only the event heads are
// guarded by the state's own mutex, made together with the state.
//
//   auto st = state::MakeGenesisState(genesis);
//   if (st.err) return st.err;
//   st.value.AddNewHeader({addr, hash, round, index, true});
//   auto copy = st.value.Copy();          // its own heads and validator sets
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/event.h"
#include "core/consensus/vestragraph/types/params.h"
#include "core/consensus/vestragraph/types/validator_set.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"

namespace zyx::amino {
class Codec;
}  // namespace zyx::amino

namespace zyx::vestragraph::types {
struct Frame;
struct GenesisDoc;
}  // namespace zyx::vestragraph::types

namespace zyx::vestragraph::state {

// The state package's codec: the key types registered, so that validator
// sets with their keys encode. Made at start-up (RegisterCodec), or on first use.
void RegisterCodec();
const amino::Codec& Cdc();

struct Version {
  version::Consensus Consensus{};
  std::string Software{};

  friend bool operator==(const Version&, const Version&) = default;
  ZYX_RECORD(Version, "state.Version", ZYX_F(Consensus, "consensus"), ZYX_F(Software, "software"))
};

// {the block protocol, app 0} and the engine's current release text.
Version InitStateVersion();

// The three coming validator sets, oldest first: slot 0 becomes Validators
// at the next block, updates go to slot 2.
struct NextValidators {
  std::array<types::ValidatorSetPtr, 3> Sets{};

  // The same three references.
  NextValidators Copy() const { return *this; }
  // The simple merkle root of the three sets' hashes in slot order.
  types::HexBytes Hash() const;
  const types::ValidatorSetPtr& Front() const { return Sets[0]; }
  const types::ValidatorSetPtr& Back() const { return Sets[2]; }
  // {slot 1, slot 2, a copy of set}; the receiver is unchanged.
  NextValidators PushBack(const types::ValidatorSet& set) const;

  ZYX_NEWTYPE(NextValidators, "state.NextValidators", &NextValidators::Sets)
};

// Three separate copies of the set.
NextValidators NewNextValidators(const types::ValidatorSet& set);

// A separate copy of a set: its own validator records, the same proposer
// reference and total.
types::ValidatorSetPtr CopySet(const types::ValidatorSet& set);

class State {
 public:
  state::Version Version{};
  std::string ChainID{};
  int64_t LastBlockHeight = 0;
  types::BlockID LastBlockID{};
  time::Time LastBlockTime{};
  std::string LastEventHash{};
  int64_t LastEventIndex = 0;
  std::vector<types::EventHead> Heads{};
  types::ValidatorSetPtr Validators{};
  NextValidators NValidators{};
  types::ValidatorSetPtr LastValidators{};
  int64_t LastHeightValidatorsChanged = 0;
  types::ConsensusParams ConsensusParams{};
  int64_t LastHeightConsensusParamsChanged = 0;
  types::HexBytes LastResultsHash{};
  types::HexBytes AppHash{};
  types::HexBytes Vestragraph{};

  // Each state value has a head mutex of its own from the start: a copied or
  // assigned state gets a fresh one, never the source's.
  State() = default;
  State(const State& o);
  State& operator=(const State& o);
  State(State&&) noexcept;
  State& operator=(State&&) noexcept;

  // Heads copied element by element, Validators and LastValidators copied,
  // NValidators sharing the same three sets.
  State Copy() const;
  // Bytes of both are equal.
  bool Equals(const State& other) const;
  // The stored form; an encoding failure is a Panic.
  std::vector<uint8_t> Bytes() const;
  // The stored form decoded; the decoder's error otherwise.
  static errors::Result<State> FromBytes(std::span<const uint8_t> bz);
  bool IsEmpty() const { return Validators == nullptr; }

  // The block of a decided frame at height h. The frame keeps only the
  // events of the credited validators. A frame without the validator sets
  // the height needs is an error.
  errors::Result<types::BlockPtr> MakeBlock(int64_t height, types::Frame& frame) const;

  // Head operations, each under the state's mutex.
  void AddNewHeader(const types::EventHead& head);
  void UpdateUsedHeader(const types::EventHead& head);
  // The round of the head that names the event (its events were divided again).
  void SetHeaderRound(const std::string& hash, int64_t round);
  std::vector<types::EventHead> GetAllHeaders() const;
  std::vector<types::EventHead> GetHeaders() const;
  int64_t GetHeaderNum() const;
  int64_t GetAllHeaderNum() const;
  int64_t GetNewRoundWaittingHeaderNum(int64_t round) const;
  // "0 : {json}   1 : {json}".
  std::string HeaderString() const;

  ZYX_RECORD(State, "state.State", ZYX_F(Version), ZYX_F(ChainID), ZYX_F(LastBlockHeight), ZYX_F(LastBlockID),
             ZYX_F(LastBlockTime), ZYX_F(LastEventHash), ZYX_F(LastEventIndex), ZYX_F(Heads), ZYX_F(Validators),
             ZYX_F(NValidators), ZYX_F(LastValidators), ZYX_F(LastHeightValidatorsChanged), ZYX_F(ConsensusParams),
             ZYX_F(LastHeightConsensusParamsChanged), ZYX_F(LastResultsHash), ZYX_F(AppHash), ZYX_F(Vestragraph))

 private:
  mutable std::unique_ptr<std::mutex> mtx_ = std::make_unique<std::mutex>();
};

// An element-by-element copy.
std::vector<types::EventHead> copyHeads(const std::vector<types::EventHead>& heads);

// The state at genesis; "error in genesis file: %v" when the document does
// not validate.
errors::Result<State> MakeGenesisState(types::GenesisDoc genDoc);

// Error kinds of the state package. ErrInvalidBlock and ErrProxyAppConn carry
// the wrapped error's text; recognise them with the Is helpers.
errors::Error ErrInvalidBlock(const errors::Error& err);
errors::Error ErrProxyAppConn(const errors::Error& err);
bool IsErrInvalidBlock(const errors::Error& err);
bool IsErrProxyAppConn(const errors::Error& err);
// "App block height (%d) is higher than core (%d)".
errors::Error ErrAppBlockHeightTooHigh(int64_t coreHeight, int64_t appHeight);
// "Could not find validator set for height #%d".
errors::Error ErrNoValSetForHeight(int64_t height);
// "Could not find consensus params for height #%d".
errors::Error ErrNoConsensusParamsForHeight(int64_t height);
// "Could not find results for height #%d".
errors::Error ErrNoABCIResponsesForHeight(int64_t height);

}  // namespace zyx::vestragraph::state
