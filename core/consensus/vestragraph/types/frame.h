// A frame: the events received in one decided round, in frame order, with
// the roots that lead up to them, the round's validators and every known
// validator set. A block is made from a frame and carries its hash.
//
//   auto h = frame.Copy().FrameHash(height);      // FrameHash may drop events: keep the frame, pass a copy
//   if (h.err) return h.err;                      // too few validator sets
//   if (h.value != block.Header->FrameHash) ...
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/root.h"
#include "core/consensus/vestragraph/types/validator.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

struct FrameRoot {
  std::string PubKey;  // the participant's address text (the Roots key)
  RootPtr R;

  ZYX_RECORD(FrameRoot, "types.FrameRoot", ZYX_F(PubKey), ZYX_F(R))
};

struct FrameValidatorSet {
  int64_t Round = 0;
  std::vector<ValidatorPtr> Vals;

  ZYX_RECORD(FrameValidatorSet, "types.FrameValidatorSet", ZYX_F(Round), ZYX_F(Vals))
};

using FrameRoots = std::vector<FrameRoot>;                  // by PubKey
using FrameValidatorSets = std::vector<FrameValidatorSet>;  // by Round

struct Frame;

// The codec form: what fast sync ships, and what Hash encodes (without roots).
struct CdcFrame {
  int64_t Round = 0;
  std::vector<ValidatorPtr> Peers;
  FrameRoots Roots;
  std::vector<FrameEventPtr> Events;
  FrameValidatorSets ValidatorSets;

  // The frame again; a later duplicate key wins.
  Frame ToFrame() const;

  ZYX_RECORD(CdcFrame, "types.CdcFrame", ZYX_F(Round), ZYX_F(Peers), ZYX_F(Roots), ZYX_F(Events), ZYX_F(ValidatorSets))
  ZYX_AMINO_OUT_OF_LINE(CdcFrame);
};

// The storage outline of a frame; the block store fills Hashes and keeps the
// roots, frame events and validator sets under keys of their own.
struct WapperDBFrame {
  int64_t Round = 0;
  std::vector<ValidatorPtr> Validators;
  std::vector<std::vector<uint8_t>> Hashes;
  std::vector<std::string> Roots;
  std::vector<int64_t> Rounds;

  ZYX_RECORD(WapperDBFrame, "types.WapperDBFrame", ZYX_F(Round), ZYX_F(Validators), ZYX_F(Hashes), ZYX_F(Roots),
             ZYX_F(Rounds))
  ZYX_AMINO_OUT_OF_LINE(WapperDBFrame);
};

struct Frame {
  int64_t Round = 0;
  std::vector<ValidatorPtr> Validators;
  std::map<std::string, RootPtr> Roots;                        // participant address text -> root
  std::vector<FrameEventPtr> Events;                           // in frame order
  std::map<int64_t, std::vector<ValidatorPtr>> ValidatorSets;  // from which round a set applies

  // The roots' events and then Events, by Lamport timestamp and then by the
  // hexadecimal text of the signature.
  std::vector<FrameEventPtr> SortedFrameEvents() const;
  FrameValidatorSets SortedFrameValidatorSets() const;
  // The set of the highest round / second-highest round, when there is one.
  std::optional<FrameValidatorSet> LastValidatorSets() const;
  std::optional<FrameValidatorSet> SecondValidatorSets() const;

  // Shares the validator, root and event records.
  CdcFrame ToCdcFrame() const;
  WapperDBFrame ToWapperDBFrame() const;
  // A shallow copy: replacing the copy's lists or maps leaves this frame alone.
  Frame Copy() const { return *this; }

  // SHA-256 of the codec form with the roots left out.
  HexBytes Hash() const;
  // The validators a block at the height credits: the second-highest set's
  // below the highest set's round, the highest set's then the second's at
  // it, the highest set's above it. Errors: no validator set, or no second
  // set where one is needed ("frame holds %d validator sets, %d needed").
  errors::Result<std::vector<ValidatorPtr>> CreditedValidators(int64_t height) const;
  // The five "--------->" lines on standard output for an event dropped at
  // the height: the height, the highest set's round, the creator with the
  // event's hash and index, the highest and the second-highest set's
  // validators (an empty line without a second set).
  void ReportDroppedEvent(int64_t height, const std::string& creator, const Event& event) const;
  // Hash of the frame reduced to the events of the validators selected for
  // the height. Drops the other events from this frame, printing a report of
  // each to standard output. Errors: no validator set, no second set where
  // one is needed, an event without its event record or with an undecodable
  // creator key (frames come from peers).
  errors::Result<HexBytes> FrameHash(int64_t height);
  // "negative Frame.Round", "Frame.Validators length equal 0",
  // "Frame.Roots length equal 0", "Frame.Events length equal 0",
  // "Frame.ValidatorSets length equal 0".
  errors::Error ValidateBasic() const;
};

}  // namespace zyx::vestragraph::types
