// FilePV: the node's validator key and the record of what it last signed.
//
// Three files: the key file, the block last-sign state (height, round 0,
// step 1 and the block hash once a block is signed) and, beside it,
// "priv_validator_event_state.json", the same record for own events (height
// = the event's creator index, the sign bytes = the unsigned event's
// encoding, so the last signed event can be rebuilt). A signature is
// returned only after its record is on disk; a lower position, or the same
// position with other content, is refused. While loaded, the validator holds
// an exclusive lock on "<state file>.lock", so two processes never sign with
// one key and state. Signing replaces the two state files through a spare
// beside each ("<file>.spare", the previous record, removed when the
// validator is let go of), which keeps a signature at two device flushes.
//
//   auto pv = privval::LoadOrGenFilePV(cfg.PrivValidatorKeyFile(), cfg.PrivValidatorStateFile());
//   if (auto err = pv->SignEvent(*ev)) ...;   // refused or not recorded: not signed
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/priv_validator.h"
#include "libs/amino/amino.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"

namespace zyx::tempfile {
class FileReplacer;
}  // namespace zyx::tempfile

namespace zyx::vestragraph::privval {

inline constexpr int8_t stepNone = 0;
// The step of every guarded signature (events and blocks have one step).
inline constexpr int8_t stepSigned = 1;
inline constexpr const char* kEventStateFileName = "priv_validator_event_state.json";

// The validator files' codec (the key types). Idempotent; a start-up step.
void RegisterCodec();
const amino::Codec& Cdc();

struct FilePVKey {
  types::HexBytes Address{};
  crypto::PubKeyPtr PubKey{};
  crypto::PrivKeyPtr PrivKey{};
  std::string filePath{};

  // Writes the key file (0600, atomically); a failure is a Panic.
  void Save() const;

  ZYX_RECORD(FilePVKey, "privval.FilePVKey", ZYX_F(Address, "address"), ZYX_F(PubKey, "pub_key"),
             ZYX_F(PrivKey, "priv_key"))
};

struct FilePVLastSignState {
  int64_t Height = 0;
  int64_t Round = 0;
  int8_t Step = stepNone;
  std::vector<uint8_t> Signature{};
  types::HexBytes SignBytes{};
  std::string filePath{};

  // Compares a new position with the last one: true when exactly this
  // position was signed and its signature is on record; an error for a
  // regression or a signed position without sign bytes.
  errors::Result<bool> CheckHRS(int64_t height, int64_t round, int8_t step) const;
  // Writes the state file (0600, atomically); a failure is a Panic.
  void Save() const;
  // The same, returning the failure (signing refuses on it).
  errors::Error TrySave() const;

  // Own events only: the signed events (their binary encoding) no peer was
  // seen to hold yet, by index; none in a block state file.
  std::vector<types::HexBytes> Unseen{};

  ZYX_RECORD(FilePVLastSignState, "privval.FilePVLastSignState", ZYX_F(Height, "height"), ZYX_F(Round, "round"),
             ZYX_F(Step, "step"), ZYX_F(Signature, "signature", kOmitEmpty), ZYX_F(SignBytes, "signbytes", kOmitEmpty),
             ZYX_F(Unseen, "unseen", kOmitEmpty))
};

class FilePV final : public types::PrivValidator {
 public:
  FilePVKey Key{};
  FilePVLastSignState LastSignState{};       // blocks
  FilePVLastSignState LastEventSignState{};  // own events

  FilePV() = default;
  FilePV(const FilePV&) = delete;
  FilePV& operator=(const FilePV&) = delete;
  ~FilePV() override;

  types::HexBytes GetAddress() const { return Key.Address; }
  crypto::PubKeyPtr GetPubKey() const override { return Key.PubKey; }
  crypto::PrivKeyPtr GetPrivateKey() const override { return Key.PrivKey; }
  // 32-bit FNV-1a of the address bytes.
  uint32_t ID() const;

  errors::Error SignEvent(types::Event& ev) override;
  errors::Result<types::BlockSignature> SignBlock(const types::Block& block) override;

  // The creator index of the last signed own event, -1 when none.
  int64_t LastEventIndex() const override;
  // The last signed own event rebuilt from its record (signed), or null.
  types::EventPtr LastSignedEvent() const override;
  // Every signed own event kept until a peer was seen to hold it (the last
  // signed one among them), decoded, by index.
  std::vector<types::EventPtr> UnseenEvents() const override;
  // Drops the kept events up to the index, in memory: the file keeps them
  // until the next signature's record.
  errors::Error EventsSeenUpTo(int64_t index) override;

  // Whether the event state file was missing when the validator was loaded
  // (nothing was made up in its place: LastEventIndex is -1 until
  // AdoptEventWatermark). Signing an event is refused until then.
  bool EventStateMissing() const;
  // The watermark taken from the last own event the node's consensus store
  // holds (signed, at its creator index): writes the event state file with
  // it. For a validator loaded without that file only.
  errors::Error AdoptEventWatermark(const types::Event& lastOwn);

  // Key file, state file, event state file.
  void Save() const;
  // Clears both last-sign states and saves every file.
  void Reset();
  // "PrivValidator{<address> LH:%v, LR:%v, LS:%v}" (the block state).
  std::string String() const;

  // Takes the exclusive lock on "<state file>.lock" for this object's life;
  // an error when another holder has it.
  errors::Error Lock();

  // Test seam: runs after a watermark reached disk, before the signature is
  // handed out.
  void SetAfterRecordHook(std::function<void()> hook) { afterRecord_ = std::move(hook); }

 private:
  using Recorder = std::unique_ptr<tempfile::FileReplacer>;
  // amend: adds to the record to be written the signature it carries.
  errors::Result<std::vector<uint8_t>> guardedSign(
      FilePVLastSignState& st, Recorder& recorder, int64_t height, const std::vector<uint8_t>& signBytes,
      const std::function<errors::Result<std::vector<uint8_t>>()>& sign,
      const std::function<void(FilePVLastSignState&)>& amend = nullptr);
  // Writes a state file the way Save does, through the writer kept for it.
  static errors::Error record(const FilePVLastSignState& st, Recorder& recorder);

  friend std::shared_ptr<FilePV> loadFilePV(const std::string&, const std::string&, bool);

  mutable std::mutex mtx_;
  bool eventStateMissing_ = false;
  int lockFd_ = -1;
  std::function<void()> afterRecord_;
  Recorder blockRecorder_;  // LastSignState's file
  Recorder eventRecorder_;  // LastEventSignState's file
};

using FilePVPtr = std::shared_ptr<FilePV>;

// The event state file that belongs beside a block state file.
std::string EventStateFilePath(const std::string& stateFilePath);
// The refusal of a node whose validator has no event state file and whose
// consensus store holds no event of its own: names the file and the recovery.
errors::Error MissingEventStateError(const std::string& eventStateFilePath);

// A new Ed25519 key; nothing written, no lock taken.
FilePVPtr GenFilePV(const std::string& keyFilePath, const std::string& stateFilePath);
// Reads the key file and, when asked, the state files; any failure ends the
// process (Exit) with its text. A missing event state file is no failure
// here: it is never made up (only a key generated in the same step gets a
// new one), and the validator says so (EventStateMissing).
FilePVPtr loadFilePV(const std::string& keyFilePath, const std::string& stateFilePath, bool loadState);
// loadFilePV with the states, then Lock (a held lock ends the process).
FilePVPtr LoadFilePV(const std::string& keyFilePath, const std::string& stateFilePath);
// LoadFilePV when the key file exists, else GenFilePV, Save and Lock.
FilePVPtr LoadOrGenFilePV(const std::string& keyFilePath, const std::string& stateFilePath);

struct OldFilePV {
  types::HexBytes Address{};
  crypto::PubKeyPtr PubKey{};
  int64_t LastHeight = 0;
  int64_t LastRound = 0;
  int8_t LastStep = 0;
  std::vector<uint8_t> LastSignature{};
  types::HexBytes LastSignBytes{};
  crypto::PrivKeyPtr PrivKey{};
  std::string filePath{};

  // Writes the two new files (and an empty event state), moves the old file
  // to "<path>.bak" (owner-only, it holds the key); not locked.
  FilePVPtr Upgrade(const std::string& keyFilePath, const std::string& stateFilePath) const;

  ZYX_RECORD(OldFilePV, "privval.OldFilePV", ZYX_F(Address, "address"), ZYX_F(PubKey, "pub_key"),
             ZYX_F(LastHeight, "last_height"), ZYX_F(LastRound, "last_round"), ZYX_F(LastStep, "last_step"),
             ZYX_F(LastSignature, "last_signature", kOmitEmpty), ZYX_F(LastSignBytes, "last_signbytes", kOmitEmpty),
             ZYX_F(PrivKey, "priv_key"))
};

errors::Result<OldFilePV> LoadOldFilePV(const std::string& filePath);

}  // namespace zyx::vestragraph::privval
