/*
 * Builds the genesis state, copies, moves, encodes and compares states, and keeps the list of
 * event heads, one per address when filled through AddNewHeader. The head methods, Bytes and the
 * copy constructor take the state's mutex, which is not recursive, so a method holding it must not
 * call another that locks. The remaining fields have no lock here and rely on the caller.
 * Validator sets are held by shared pointer: plain copying shares them, while Copy and the queue
 * functions make new sets where a separate one is needed. Equality and storage both rest on the
 * same encoded bytes.
 */
#include "core/consensus/vestragraph/state/state.h"

#include "core/consensus/vestragraph/types/genesis.h"
#include "libs/amino/codec.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/merkle/simple_tree.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::state {

namespace {

// constinit rules out dynamic initialisation of this object, so it does not depend on the order in
// which static objects are set up. The key types are registered through the callback, reached by
// way of Get.
constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { crypto::encoding::amino::RegisterAmino(cdc); },
                                 amino::OnceCodec::kSealed);

}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

Version InitStateVersion() { return Version{{version::BlockProtocol, {0}}, version::Version()}; }

// ---- NextValidators ----

types::ValidatorSetPtr CopySet(const types::ValidatorSet& set) { return std::make_shared<types::ValidatorSet>(set); }

NextValidators NewNextValidators(const types::ValidatorSet& set) {
  return NextValidators{{CopySet(set), CopySet(set), CopySet(set)}};
}

types::HexBytes NextValidators::Hash() const {
  std::vector<crypto::merkle::Bytes> hashes;
  // A null slot still adds an empty entry, so the hash always covers three entries and the later
  // sets keep their positions.
  for (const auto& s : Sets) hashes.push_back(s ? s->Hash().Bytes() : crypto::merkle::Bytes{});
  return types::HexBytes(crypto::merkle::SimpleHashFromByteSlices(hashes));
}

// Drops the oldest set and shifts the rest: {A, B, C} with D pushed gives {B, C, copy of D}. B and
// C stay shared with the receiver, so they must not be changed in place through either queue.
NextValidators NextValidators::PushBack(const types::ValidatorSet& set) const {
  return NextValidators{{Sets[1], Sets[2], CopySet(set)}};
}

// ---- State ----

State::State(const State& o)
    : Version(o.Version),
      ChainID(o.ChainID),
      LastBlockHeight(o.LastBlockHeight),
      LastBlockID(o.LastBlockID),
      LastBlockTime(o.LastBlockTime),
      LastEventHash(o.LastEventHash),
      LastEventIndex(o.LastEventIndex),
      Heads(o.GetAllHeaders()),
      Validators(o.Validators),
      NValidators(o.NValidators),
      LastValidators(o.LastValidators),
      LastHeightValidatorsChanged(o.LastHeightValidatorsChanged),
      ConsensusParams(o.ConsensusParams),
      LastHeightConsensusParamsChanged(o.LastHeightConsensusParamsChanged),
      LastResultsHash(o.LastResultsHash),
      AppHash(o.AppHash),
      Vestragraph(o.Vestragraph) {}

State& State::operator=(const State& o) {
  if (this != &o) {
    // The copy locks only the source's mutex and releases it before the move locks this one. The
    // two are never held together, so two threads assigning a = b and b = a cannot deadlock.
    State copy(o);
    *this = std::move(copy);
  }
  return *this;
}

// A moved state takes the fields and keeps a mutex of its own; the source
// keeps its mutex, so a later head operation on it stays safe.
State::State(State&& o) noexcept
    : Version(std::move(o.Version)),
      ChainID(std::move(o.ChainID)),
      LastBlockHeight(o.LastBlockHeight),
      LastBlockID(std::move(o.LastBlockID)),
      LastBlockTime(o.LastBlockTime),
      LastEventHash(std::move(o.LastEventHash)),
      LastEventIndex(o.LastEventIndex),
      Heads(std::move(o.Heads)),
      Validators(std::move(o.Validators)),
      NValidators(std::move(o.NValidators)),
      LastValidators(std::move(o.LastValidators)),
      LastHeightValidatorsChanged(o.LastHeightValidatorsChanged),
      ConsensusParams(std::move(o.ConsensusParams)),
      LastHeightConsensusParamsChanged(o.LastHeightConsensusParamsChanged),
      LastResultsHash(std::move(o.LastResultsHash)),
      AppHash(std::move(o.AppHash)),
      Vestragraph(std::move(o.Vestragraph)),
      mtx_(std::exchange(o.mtx_, std::make_unique<std::mutex>())) {}

State& State::operator=(State&& o) noexcept {
  if (this == &o) return *this;
  Version = std::move(o.Version);
  ChainID = std::move(o.ChainID);
  LastBlockHeight = o.LastBlockHeight;
  LastBlockID = std::move(o.LastBlockID);
  LastBlockTime = o.LastBlockTime;
  LastEventHash = std::move(o.LastEventHash);
  LastEventIndex = o.LastEventIndex;
  {
    // Only this state's mutex is held, so no other thread may be using the source during the move.
    // mtx_ itself is not assigned: the target goes on with the mutex it had, and so does the
    // source.
    std::lock_guard<std::mutex> lock(*mtx_);
    Heads = std::move(o.Heads);
  }
  Validators = std::move(o.Validators);
  NValidators = std::move(o.NValidators);
  LastValidators = std::move(o.LastValidators);
  LastHeightValidatorsChanged = o.LastHeightValidatorsChanged;
  ConsensusParams = std::move(o.ConsensusParams);
  LastHeightConsensusParamsChanged = o.LastHeightConsensusParamsChanged;
  LastResultsHash = std::move(o.LastResultsHash);
  AppHash = std::move(o.AppHash);
  Vestragraph = std::move(o.Vestragraph);
  return *this;
}

State State::Copy() const {
  State s(*this);  // heads copied under this state's mutex
  // The copy constructor took over only the pointers. Without new sets here, a change made in
  // place through one state would show in the other. A null pointer stays null, so an empty state
  // copies to an empty one.
  if (Validators) s.Validators = CopySet(*Validators);
  if (LastValidators) s.LastValidators = CopySet(*LastValidators);
  s.NValidators = NValidators.Copy();
  return s;
}

std::vector<uint8_t> State::Bytes() const {
  // Encoding reads Heads directly, so the lock is held until the bytes are complete.
  std::lock_guard<std::mutex> lock(*mtx_);
  return errors::Must(Cdc().MarshalBinaryBare(*this));
}

errors::Result<State> State::FromBytes(std::span<const uint8_t> bz) {
  State s;
  // A failed decode returns a fresh empty state, not the partly filled s.
  if (auto err = Cdc().UnmarshalBinaryBare(bz, &s)) return errors::Result<State>(State{}, err);
  return s;
}

// Each Bytes call locks and unlocks before the other one runs, so comparing a state with itself
// does not deadlock. Head order counts, since the heads are encoded as a list.
bool State::Equals(const State& other) const { return Bytes() == other.Bytes(); }

// ---- Heads ----

void State::AddNewHeader(const types::EventHead& head) {
  std::lock_guard<std::mutex> lock(*mtx_);
  for (auto& h : Heads) {
    if (h.Addr != head.Addr) continue;
    // A known address keeps its slot, and only a higher index replaces the head, its Round and
    // Pending included. With index 5 stored, 4 and 5 are ignored and 6 is taken.
    if (head.Index > h.Index) h = head;
    return;
  }
  Heads.push_back(head);
}

// Matches by address alone, whatever index or hash the argument carries. The head stays in Heads
// and only drops out of GetHeaders, until AddNewHeader stores a higher one that is pending. An
// unknown address changes nothing.
void State::UpdateUsedHeader(const types::EventHead& head) {
  std::lock_guard<std::mutex> lock(*mtx_);
  for (auto& h : Heads) {
    if (h.Addr == head.Addr) {
      h.Pending = false;
      return;
    }
  }
}

void State::SetHeaderRound(const std::string& hash, int64_t round) {
  std::lock_guard<std::mutex> lock(*mtx_);
  for (auto& h : Heads) {
    // A hash that no longer names a stored head, for instance because a higher index replaced it,
    // matches nothing and is ignored.
    if (h.Hash == hash) h.Round = round;
  }
}

// Returns a copy, so the caller can walk it without the lock. The copy constructor relies on this
// to read the source's heads under the source's mutex.
std::vector<types::EventHead> State::GetAllHeaders() const {
  std::lock_guard<std::mutex> lock(*mtx_);
  return copyHeads(Heads);
}

std::vector<types::EventHead> State::GetHeaders() const {
  std::lock_guard<std::mutex> lock(*mtx_);
  std::vector<types::EventHead> out;
  for (const auto& h : Heads) {
    if (h.Pending) out.push_back(h);
  }
  return out;
}

// Takes no lock of its own because GetHeaders does; locking here as well would lock the same mutex
// twice.
int64_t State::GetHeaderNum() const { return static_cast<int64_t>(GetHeaders().size()); }

int64_t State::GetAllHeaderNum() const {
  std::lock_guard<std::mutex> lock(*mtx_);
  return static_cast<int64_t>(Heads.size());
}

int64_t State::GetNewRoundWaittingHeaderNum(int64_t round) const {
  std::lock_guard<std::mutex> lock(*mtx_);
  int64_t n = 0;
  // Counts used heads as well as pending ones. Heads at rounds 2, 3 and 5 give 2 for round 3.
  for (const auto& h : Heads) n += h.Round >= round ? 1 : 0;
  return n;
}

std::string State::HeaderString() const {
  std::lock_guard<std::mutex> lock(*mtx_);
  std::string out;
  for (size_t i = 0; i < Heads.size(); ++i) {
    if (i > 0) out += "   ";
    out += std::to_string(i) + " : " + Heads[i].String();
  }
  return out;
}

std::vector<types::EventHead> copyHeads(const std::vector<types::EventHead>& heads) {
  return std::vector<types::EventHead>(heads.begin(), heads.end());
}

// ---- Genesis ----

errors::Result<State> MakeGenesisState(types::GenesisDoc genDoc) {
  // Runs before any field is read, so everything below uses the document as this call leaves it.
  if (auto err = genDoc.ValidateAndComplete()) {
    return errors::Result<State>(State{}, format::Errorf("error in genesis file: %v", err));
  }
  std::vector<types::ValidatorPtr> vals;
  for (const auto& gv : genDoc.Validators) {
    auto v = std::make_shared<types::Validator>(gv.PubKey, gv.Power);
    v->ProposerPriority = 0;
    vals.push_back(std::move(v));
  }
  auto current = types::NewValidatorSetChecked(vals);
  if (current.err) return errors::Result<State>(State{}, format::Errorf("error in genesis file: %v", current.err));
  // NewNextValidators copies this set into each slot, so the three queued sets and Validators are
  // separate objects with the same starting validators.
  auto queued = types::NewValidatorSetChecked(vals);
  if (queued.err) return errors::Result<State>(State{}, format::Errorf("error in genesis file: %v", queued.err));

  State s;
  s.Version = InitStateVersion();
  s.ChainID = genDoc.ChainID;
  s.LastBlockHeight = 0;
  s.LastBlockTime = genDoc.GenesisTime;
  // One below the first index, so that CreateEvent, which adds one, numbers the first event 0. The
  // default of 0 would make it start at 1.
  s.LastEventIndex = -1;
  s.Validators = current.value;
  s.NValidators = NewNextValidators(*queued.value);
  s.LastValidators = types::NewValidatorSet({});
  s.LastHeightValidatorsChanged = 1;
  s.ConsensusParams = genDoc.ConsensusParams ? *genDoc.ConsensusParams : types::DefaultConsensusParams();
  s.LastHeightConsensusParamsChanged = 1;
  s.AppHash = genDoc.AppHash;
  return s;
}

// ---- Errors ----

namespace {

// The marker is recognised by identity, not by text, so there must be exactly one. It is never
// deleted, which keeps it usable while other static objects are destroyed at exit.
const errors::Error& InvalidBlockMarker() {
  static const errors::Error* e = new errors::Error(errors::Error::New("invalid block"));
  return *e;
}

const errors::Error& ProxyAppConnMarker() {
  static const errors::Error* e = new errors::Error(errors::Error::New("proxy app connection"));
  return *e;
}

}  // namespace

// The marker becomes the cause and only the text of err is kept. An ErrProxyAppConn error passed
// in here is therefore no longer recognised by IsErrProxyAppConn.
errors::Error ErrInvalidBlock(const errors::Error& err) { return errors::Wrap(InvalidBlockMarker(), err.Text()); }
errors::Error ErrProxyAppConn(const errors::Error& err) { return errors::Wrap(ProxyAppConnMarker(), err.Text()); }
// The test of err comes first, so an unset error gives false before its cause is looked at.
bool IsErrInvalidBlock(const errors::Error& err) { return err && err.Cause().SameAs(InvalidBlockMarker()); }
bool IsErrProxyAppConn(const errors::Error& err) { return err && err.Cause().SameAs(ProxyAppConnMarker()); }

errors::Error ErrAppBlockHeightTooHigh(int64_t coreHeight, int64_t appHeight) {
  // The message names the app height first, the reverse of the parameter order: (5, 7) reads "App
  // block height (7) is higher than core (5)".
  return format::Errorf("App block height (%d) is higher than core (%d)", appHeight, coreHeight);
}
errors::Error ErrNoValSetForHeight(int64_t height) {
  return format::Errorf("Could not find validator set for height #%d", height);
}
errors::Error ErrNoConsensusParamsForHeight(int64_t height) {
  return format::Errorf("Could not find consensus params for height #%d", height);
}
errors::Error ErrNoABCIResponsesForHeight(int64_t height) {
  return format::Errorf("Could not find results for height #%d", height);
}

}  // namespace zyx::vestragraph::state
