/*
 * Signs a validator's own events and blocks, refusing a position that was already signed with
 * other content, and generates, loads, upgrades and saves the key and state files behind that.
 * SignEvent and SignBlock both go through guardedSign, which compares the position with the last
 * one, signs, writes the new state to disk and only then updates memory and returns the signature.
 * Events and blocks have separate states and writers but share one mutex, which guardedSign and
 * record expect their caller to hold. A validator loaded without its event state file refuses to
 * sign events until AdoptEventWatermark supplies the last index. Paths are not part of the JSON,
 * so each way of building a validator has to set them before anything is saved, locked or signed.
 */
#include "core/consensus/vestragraph/privval/file_pv.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/amino/json/json.h"
#include "libs/amino/once_codec.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/format/format.h"
#include "libs/os/os.h"
#include "libs/tempfile/tempfile.h"

namespace zyx::vestragraph::privval {

namespace {

// Owner-only, for the key file, both state files and the lock file alike.
constexpr mode_t kFilePerm = 0600;

// constinit guarantees constant initialization, so a static initializer in another source file can
// use the codec without depending on initialization order.
constinit amino::OnceCodec g_cdc([](amino::Codec& cdc) { crypto::encoding::amino::RegisterAmino(cdc); },
                                 amino::OnceCodec::kSealed);

// Shared by saveJSON and record, so a state file has the same layout whichever of the two wrote
// it.
template <class T>
errors::Result<std::string> fileText(const T& rec) {
  return amino::json::MarshalJSONIndent(Cdc(), rec, "", "  ");
}

// Encodes the whole record before the file is touched: an encoding failure leaves the existing
// file as it was.
template <class T>
errors::Error saveJSON(const T& rec, const std::string& path) {
  auto text = fileText(rec);
  if (text.err) return text.err;
  return tempfile::WriteFileAtomic(path, text.value, kFilePerm);
}

constexpr const char* kNoStatePath = "cannot save FilePVLastSignState: filePath not set";

// Derives the address from the public key set just before it, so the order matters. PrivKey must
// not be null. Stored values are overwritten without a comparison, which is why loadFilePV calls
// keyMismatch first.
void completeKey(FilePVKey& key) {
  key.PubKey = key.PrivKey->PubKey();
  key.Address = types::HexBytes(key.PubKey->Address());
}

// Why a loaded key cannot sign as itself, if it cannot: an Ed25519 private
// key carries its public half, which signing hashes in, so a half that is
// not its seed's makes every signature fail; a stored public key or address
// of another key names a validator this one is not. Either way the
// validator would run and be silently mute. Fields left out are taken from
// the private key.
errors::Error keyMismatch(const FilePVKey& stored) {
  // Only Ed25519 keys carry a public half to compare. For another key type the cast gives null and
  // just the stored public key and address are checked.
  if (const auto* ed = dynamic_cast<const crypto::ed25519::PrivKeyEd25519*>(stored.PrivKey.get())) {
    // The first 32 bytes are the seed. The key rebuilt from it is compared over its full length,
    // so a difference can only lie in the public half.
    const auto fromSeed = crypto::ed25519::NewKeyFromSeed(std::span<const uint8_t>(ed->bytes.data(), 32));
    if (!std::equal(fromSeed.begin(), fromSeed.end(), ed->bytes.begin())) {
      return errors::Error::New("priv_key's public half is not the public key of its seed");
    }
  }
  const crypto::PubKeyPtr pub = stored.PrivKey->PubKey();
  if (stored.PubKey && !stored.PubKey->Equals(*pub)) {
    return errors::Error::New("pub_key is not the public key of priv_key");
  }
  const types::HexBytes addr(pub->Address());
  if (!stored.Address.Bytes().empty() && !(stored.Address == addr)) {
    return format::Errorf("address %v is not the address of priv_key (%v)", stored.Address, addr);
  }
  return {};
}

// The unsigned event's encoding: what its signature covers (through its
// SHA-256), and enough to rebuild the event.
std::vector<uint8_t> eventSignBytes(const types::Event& ev) {
  // The signature is left out, so the bytes are the same before and after signing. A field added
  // to types::Event must be copied here too, or it is neither covered by the signature nor present
  // in the event LastSignedEvent rebuilds.
  types::Event unsigned_;
  unsigned_.Index = ev.Index;
  unsigned_.CreatorPubkey = ev.CreatorPubkey;
  unsigned_.Parents = ev.Parents;
  unsigned_.Txs = ev.Txs;
  unsigned_.BlockSigs = ev.BlockSigs;
  unsigned_.TimeStamp = ev.TimeStamp;
  return types::CdcEncode(unsigned_);
}

}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

// Only the directory of the block state file counts: "/data/state.json" gives
// "/data/priv_validator_event_state.json", and a bare "state.json" gives the bare event file name.
// Two block state files in one directory would therefore share one event state file.
std::string EventStateFilePath(const std::string& stateFilePath) {
  return (std::filesystem::path(stateFilePath).parent_path() / kEventStateFileName).string();
}

// ---- FilePVKey, FilePVLastSignState ----

void FilePVKey::Save() const {
  if (filePath.empty()) throw errors::Panic("cannot save PrivValidator key: filePath not set");
  errors::Must(saveJSON(*this, filePath));
}

// Compares height, then round, then step; a later field counts only when the earlier ones are
// equal. With height 10, round 0, step 1 on record, height 11 returns false (free to sign), height
// 9 is an error, and height 10 with the same round and step returns true. A fresh state has step
// 0, so height 0 at step 1 is still free: this is what lets event index 0 be signed.
errors::Result<bool> FilePVLastSignState::CheckHRS(int64_t height, int64_t round, int8_t step) const {
  if (height < Height) {
    return errors::Result<bool>(false, format::Errorf("height regression. Got %v, last height %v", height, Height));
  }
  if (height > Height) return false;
  if (round < Round) {
    return errors::Result<bool>(
        false, format::Errorf("round regression at height %v. Got %v, last round %v", height, round, Round));
  }
  if (round > Round) return false;
  if (step < Step) {
    return errors::Result<bool>(false, format::Errorf("step regression at height %v round %v. Got %v, last step %v",
                                                      height, round, int(step), int(Step)));
  }
  if (step > Step) return false;
  if (!SignBytes.empty()) {
    // Sign bytes without a signature cannot come from guardedSign, which sets both together, so
    // this is treated as a corrupt state and not as an ordinary refusal.
    if (Signature.empty()) throw errors::Panic("pv: Signature is nil but SignBytes is not!");
    return true;
  }
  return errors::Result<bool>(false, errors::Error::New("no SignBytes found"));
}

errors::Error FilePVLastSignState::TrySave() const {
  if (filePath.empty()) return errors::Error::New(kNoStatePath);
  return saveJSON(*this, filePath);
}

void FilePVLastSignState::Save() const { errors::Must(TrySave()); }

// ---- FilePV ----

FilePV::~FilePV() {
  if (lockFd_ >= 0) (void)::close(lockFd_);  // closing releases the lock; nothing to report at teardown
}

// Keeps one FileReplacer per state file across signatures instead of setting one up for every
// write. It is built on first use and rebuilt if the state's path has changed since.
errors::Error FilePV::record(const FilePVLastSignState& st, Recorder& recorder) {
  if (st.filePath.empty()) return errors::Error::New(kNoStatePath);
  auto text = fileText(st);
  if (text.err) return text.err;
  if (!recorder || recorder->Filename() != st.filePath) {
    recorder = std::make_unique<tempfile::FileReplacer>(st.filePath, kFilePerm);
  }
  return recorder->Write(text.value);
}

// The multiplication wraps modulo 2^32 by unsigned arithmetic. An empty address returns the
// starting value 2166136261; a single zero byte gives 84696351.
uint32_t FilePV::ID() const {
  uint32_t h = 2166136261u;
  for (uint8_t b : Key.Address.Bytes()) {
    h ^= b;
    h *= 16777619u;
  }
  return h;
}

// The one path to a signature for events and blocks. Round is always 0 and step always stepSigned,
// so the height alone orders positions; gaps are accepted, so 9 may follow 5, after which 7 is
// refused. The caller holds mtx_.
errors::Result<std::vector<uint8_t>> FilePV::guardedSign(
    FilePVLastSignState& st, Recorder& recorder, int64_t height, const std::vector<uint8_t>& signBytes,
    const std::function<errors::Result<std::vector<uint8_t>>()>& sign,
    const std::function<void(FilePVLastSignState&)>& amend) {
  auto same = st.CheckHRS(height, 0, stepSigned);
  if (same.err) return same.err;
  if (same.value) {
    // Asking again for the same content returns the recorded signature without signing, writing or
    // calling amend. This lets a caller retry after a crash that came between the record and the
    // use of the signature.
    if (st.SignBytes.Bytes() == signBytes) return st.Signature;
    return format::Errorf("conflicting data at height %v: already signed other bytes", height);
  }
  auto sig = sign();
  if (sig.err) return sig.err;
  // Works on a copy, which also carries over the path and the unseen events. If signing or
  // recording fails, the state in memory still describes the previous position.
  FilePVLastSignState next = st;
  next.Height = height;
  next.Round = 0;
  next.Step = stepSigned;
  next.Signature = sig.value;
  next.SignBytes = types::HexBytes(signBytes);
  // Runs after Signature is set, because the event's amend reads it from the record.
  if (amend) amend(next);
  // The record first: a signature that is handed out and then lost in a
  // crash would let the next start sign this position again.
  if (auto err = record(next, recorder)) return errors::WrapPrefix("cannot record the signature", err);
  st = std::move(next);
  // Runs with mtx_ held: a hook that calls a locking method of this object, such as
  // LastEventIndex, would deadlock.
  if (afterRecord_) afterRecord_();
  return sig;
}

errors::Error FilePV::SignEvent(types::Event& ev) {
  std::lock_guard<std::mutex> lock(mtx_);
  // Without the record of the last signed index, any index might be one
  // signed before.
  if (eventStateMissing_) return MissingEventStateError(LastEventSignState.filePath);
  const std::vector<uint8_t> bz = eventSignBytes(ev);
  // The event goes into the record with its signature: until a peer holds
  // it, this file is the only copy a node that loses its store can take it
  // back from.
  auto sig = guardedSign(
      LastEventSignState, eventRecorder_, ev.Index, bz, [&]() { return Key.PrivKey->Sign(crypto::merkle::Sha256(bz)); },
      [&](FilePVLastSignState& next) {
        // ev itself gets its signature only after the record is written, so the signed copy is
        // built here. On a refusal or a failed write the caller's event stays unchanged.
        types::Event signedEv = ev;
        signedEv.Signature = types::HexBytes(next.Signature);
        next.Unseen.push_back(types::HexBytes(types::CdcEncode(signedEv)));
      });
  if (sig.err) return errors::WrapPrefix(format::Sprintf("cannot sign event %d", ev.Index), sig.err);
  ev.Signature = types::HexBytes(std::move(sig.value));
  return {};
}

// The block hash is both the message signed and the sign bytes on record. A second call with the
// same block returns the same signature, while a different block at that height is refused.
errors::Result<types::BlockSignature> FilePV::SignBlock(const types::Block& block) {
  std::lock_guard<std::mutex> lock(mtx_);
  const std::vector<uint8_t> hash = block.Hash().Bytes();
  auto sig =
      guardedSign(LastSignState, blockRecorder_, block.Height(), hash, [&]() { return Key.PrivKey->Sign(hash); });
  if (sig.err) return errors::WrapPrefix(format::Sprintf("cannot sign block %d", block.Height()), sig.err);
  types::BlockSignature out;
  out.Signature.Validator = types::HexBytes(Key.PubKey->Bytes());
  out.Signature.Sig = types::HexBytes(std::move(sig.value));
  out.Height = block.Height();
  return out;
}

std::vector<types::EventPtr> FilePV::UnseenEvents() const {
  std::lock_guard<std::mutex> lock(mtx_);
  std::vector<types::EventPtr> out;
  for (const auto& bz : LastEventSignState.Unseen) {
    auto ev = std::make_shared<types::Event>();
    // A record that does not decode is skipped: the watermark still stands.
    if (types::Cdc().UnmarshalBinaryBare(bz.Bytes(), ev.get())) continue;
    out.push_back(std::move(ev));
  }
  // Parents of later events come first this way, whatever order the record holds.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a->Index < b->Index; });
  return out;
}

errors::Error FilePV::EventsSeenUpTo(int64_t index) {
  std::lock_guard<std::mutex> lock(mtx_);
  // Memory only: the next signature's record writes the shorter list. The
  // file holding a few events a peer has already costs nothing (a restart
  // passes over the ones its store holds) and leaves the watermark as it
  // is; written here, it was a second record (two device flushes) for
  // every own event, taken under the lock the next signature waits for.
  std::vector<types::HexBytes> kept;
  for (const auto& bz : LastEventSignState.Unseen) {
    types::Event ev;
    // UnmarshalBinaryBare returns an error, so the negation means it decoded. With events 3, 4 and
    // 5 kept, index 4 leaves only 5. An entry that does not decode has no known index and is kept.
    if (!types::Cdc().UnmarshalBinaryBare(bz.Bytes(), &ev) && ev.Index <= index) continue;
    kept.push_back(bz);
  }
  LastEventSignState.Unseen = std::move(kept);
  return {};
}

bool FilePV::EventStateMissing() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return eventStateMissing_;
}

// The event given must be the last one this validator signed, since every higher index becomes
// free to sign: after adopting index 41, 42 can be signed, and 41 only with the same content.
errors::Error FilePV::AdoptEventWatermark(const types::Event& lastOwn) {
  std::lock_guard<std::mutex> lock(mtx_);
  if (!eventStateMissing_) return errors::Error::New("the event state file is there: its watermark stands");
  FilePVLastSignState next = LastEventSignState;
  next.Height = lastOwn.Index;
  next.Round = 0;
  next.Step = stepSigned;
  next.Signature = lastOwn.Signature.Bytes();
  next.SignBytes = types::HexBytes(eventSignBytes(lastOwn));
  // The file is written before the flag is cleared, so after a failed write SignEvent keeps
  // refusing and the call can be repeated.
  if (auto err = record(next, eventRecorder_)) return errors::WrapPrefix("cannot write the event state file", err);
  LastEventSignState = std::move(next);
  eventStateMissing_ = false;
  return {};
}

errors::Error MissingEventStateError(const std::string& eventStateFilePath) {
  // The sample has height and round in quotes because amino JSON writes 64-bit integers as
  // strings, while the step is a plain number.
  return format::Errorf(
      "%s is missing and this node's consensus store holds no event of this validator: the index of the last event "
      "it signed is unknown, and signing again could sign an index twice. Restore the file from a backup of this "
      "validator's data directory (or from the machine it ran on) and start again; only a validator that has never "
      "created an event may start with a new one, written as {\"height\":\"0\",\"round\":\"0\",\"step\":0}",
      eventStateFilePath);
}

int64_t FilePV::LastEventIndex() const {
  std::lock_guard<std::mutex> lock(mtx_);
  // The step, not the height, tells whether anything was signed: index 0 is a valid event, so
  // height 0 with step 1 returns 0 and height 0 with step 0 returns -1.
  return LastEventSignState.Step == stepNone ? -1 : LastEventSignState.Height;
}

types::EventPtr FilePV::LastSignedEvent() const {
  std::lock_guard<std::mutex> lock(mtx_);
  if (LastEventSignState.Step == stepNone || LastEventSignState.SignBytes.empty()) return nullptr;
  auto ev = std::make_shared<types::Event>();
  if (auto err = types::Cdc().UnmarshalBinaryBare(LastEventSignState.SignBytes.Bytes(), ev.get())) {
    // The file was written by this code; bytes that do not decode are a
    // damaged file, which signing must not paper over.
    throw errors::Panic(format::Sprintf("cannot decode the last signed event: %v", err));
  }
  // The sign bytes encode the event without its signature, so it is put back from its own field.
  ev->Signature = types::HexBytes(LastEventSignState.Signature);
  return ev;
}

// Stops at the first file that fails, with a Panic, leaving the later ones unwritten.
void FilePV::Save() const {
  std::lock_guard<std::mutex> lock(mtx_);
  Key.Save();
  LastSignState.Save();
  LastEventSignState.Save();
}

void FilePV::Reset() {
  {
    // The inner scope releases mtx_ before Save takes it again; the mutex is not recursive, so
    // holding it across the call would deadlock.
    std::lock_guard<std::mutex> lock(mtx_);
    for (auto* st : {&LastSignState, &LastEventSignState}) {
      st->Height = 0;
      st->Round = 0;
      st->Step = stepNone;
      st->Signature.clear();
      st->SignBytes = types::HexBytes();
      st->Unseen.clear();
    }
  }
  Save();
}

std::string FilePV::String() const {
  std::lock_guard<std::mutex> lock(mtx_);
  return format::Sprintf("PrivValidator{%v LH:%v, LR:%v, LS:%v}", Key.Address, LastSignState.Height,
                         LastSignState.Round, int(LastSignState.Step));
}

// A repeated call on a locked object succeeds at once. The lock belongs to the open descriptor, so
// a second FilePV on the same state file is refused even within one process. The path comes from
// LastSignState, which must be set first.
errors::Error FilePV::Lock() {
  std::lock_guard<std::mutex> lock(mtx_);
  if (lockFd_ >= 0) return {};
  const std::string path = LastSignState.filePath + ".lock";
  // O_CLOEXEC keeps a program started by exec from inheriting the descriptor and holding the lock
  // after this validator is gone.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kFilePerm);
  if (fd < 0) return format::Errorf("cannot open lock file %s: %s", path, std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    (void)::close(fd);  // the lock was not taken; the open fd is all there is to release
    if (e == EWOULDBLOCK)
      return format::Errorf("private validator state %s is in use by another process", LastSignState.filePath);
    return format::Errorf("cannot lock %s: %s", path, std::strerror(e));
  }
  lockFd_ = fd;
  return {};
}

// ---- loading ----

FilePVPtr GenFilePV(const std::string& keyFilePath, const std::string& stateFilePath) {
  auto pv = std::make_shared<FilePV>();
  pv->Key.PrivKey = std::make_shared<crypto::ed25519::PrivKeyEd25519>(crypto::ed25519::GenPrivKey());
  completeKey(pv->Key);
  pv->Key.filePath = keyFilePath;
  pv->LastSignState.filePath = stateFilePath;
  pv->LastEventSignState.filePath = EventStateFilePath(stateFilePath);
  return pv;
}

namespace {
void readState(const std::string& path, FilePVLastSignState* st) {
  auto bz = os::ReadFile(path);
  if (bz.err) os::Exit(bz.err.Text());
  if (auto err = amino::json::UnmarshalJSON(Cdc(), bz.value, st)) {
    os::Exit(format::Sprintf("Error reading PrivValidator state from %v: %v\n", path, err));
  }
}
}  // namespace

FilePVPtr loadFilePV(const std::string& keyFilePath, const std::string& stateFilePath, bool loadState) {
  auto bz = os::ReadFile(keyFilePath);
  if (bz.err) os::Exit(bz.err.Text());
  auto pv = std::make_shared<FilePV>();
  if (auto err = amino::json::UnmarshalJSON(Cdc(), bz.value, &pv->Key)) {
    os::Exit(format::Sprintf("Error reading PrivValidator key from %v: %v\n", keyFilePath, err));
  }
  // Must precede keyMismatch and completeKey, which both dereference the private key.
  if (!pv->Key.PrivKey) {
    os::Exit(format::Sprintf("Error reading PrivValidator key from %v: %v\n", keyFilePath, "no priv_key"));
  }
  if (auto err = keyMismatch(pv->Key)) {
    os::Exit(format::Sprintf("Error reading PrivValidator key from %v: %v\n", keyFilePath, err));
  }
  completeKey(pv->Key);
  pv->Key.filePath = keyFilePath;
  const std::string eventPath = EventStateFilePath(stateFilePath);
  if (loadState) {
    readState(stateFilePath, &pv->LastSignState);
    if (os::FileExists(eventPath)) {
      readState(eventPath, &pv->LastEventSignState);
    } else {
      // Recorded only when the states were asked for. The event state stays at step 0, which alone
      // would look like a validator that never signed; the flag tells the two apart.
      pv->eventStateMissing_ = true;
    }
  }
  pv->LastSignState.filePath = stateFilePath;
  pv->LastEventSignState.filePath = eventPath;
  return pv;
}

FilePVPtr LoadFilePV(const std::string& keyFilePath, const std::string& stateFilePath) {
  auto pv = loadFilePV(keyFilePath, stateFilePath, true);
  if (auto err = pv->Lock()) os::Exit(err.Text());
  return pv;
}

FilePVPtr LoadOrGenFilePV(const std::string& keyFilePath, const std::string& stateFilePath) {
  if (os::FileExists(keyFilePath)) return LoadFilePV(keyFilePath, stateFilePath);
  auto pv = GenFilePV(keyFilePath, stateFilePath);
  // Locked before Save, so a process that finds the lock taken ends without writing any file.
  if (auto err = pv->Lock()) os::Exit(err.Text());
  pv->Save();
  return pv;
}

// Returns failures to the caller, where loadFilePV ends the process. The public key and address
// are derived from the private key, replacing whatever the file held.
errors::Result<OldFilePV> LoadOldFilePV(const std::string& filePath) {
  auto bz = os::ReadFile(filePath);
  if (bz.err) return bz.err;
  OldFilePV old;
  if (auto err = amino::json::UnmarshalJSON(Cdc(), bz.value, &old)) return err;
  if (!old.PrivKey) return errors::Error::New("no priv_key");
  old.PubKey = old.PrivKey->PubKey();
  old.Address = types::HexBytes(old.PubKey->Address());
  old.filePath = filePath;
  return old;
}

FilePVPtr OldFilePV::Upgrade(const std::string& keyFilePath, const std::string& stateFilePath) const {
  auto pv = std::make_shared<FilePV>();
  pv->Key.PrivKey = PrivKey;
  completeKey(pv->Key);
  pv->Key.filePath = keyFilePath;
  // The old position is carried over unchanged, and new signatures use round 0 and step 1. An old
  // state at height 10, round 0, step 3 therefore refuses block 10 as a step regression, and
  // signing resumes at height 11.
  pv->LastSignState = FilePVLastSignState{LastHeight, LastRound, LastStep, LastSignature, LastSignBytes, stateFilePath};
  pv->LastEventSignState.filePath = EventStateFilePath(stateFilePath);
  // The new files are written before the old one is moved, so a failure in between still leaves
  // the key in the old file.
  pv->Save();
  const std::string bak = filePath + ".bak";
  std::error_code ec;
  std::filesystem::rename(filePath, bak, ec);
  if (ec) throw errors::Panic(format::Sprintf("cannot rename %s to %s: %s", filePath, bak, ec.message()));
  // The old file holds the private key: owner-only, whatever it had before.
  std::filesystem::permissions(bak, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, ec);
  if (ec) throw errors::Panic(format::Sprintf("cannot restrict %s: %s", bak, ec.message()));
  return pv;
}

}  // namespace zyx::vestragraph::privval
