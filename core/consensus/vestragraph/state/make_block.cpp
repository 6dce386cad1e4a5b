// Block making from a decided frame, and the node's own events.
#include <algorithm>
#include <map>

#include "core/consensus/vestragraph/state/execution.h"
#include "core/consensus/vestragraph/state/state.h"
#include "core/consensus/vestragraph/types/frame.h"
#include "core/consensus/vestragraph/types/stdout_line.h"
#include "libs/encoding/hex.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::state {

// The kept list replaces frame.Events only after the whole loop has passed, so a failing event
// does not leave the frame half trimmed. Heads is not read here, so the head mutex is not taken.
errors::Result<types::BlockPtr> State::MakeBlock(int64_t height, types::Frame& frame) const {
  using R = errors::Result<types::BlockPtr>;
  auto credited = frame.CreditedValidators(height);
  if (credited.err) return R(nullptr, credited.err);

  // One receipt per credited validator, by address text.
  std::map<std::string, std::shared_ptr<types::Receipt>> byAddr;
  for (const auto& v : credited.value) {
    if (!v || !v->PubKey) continue;
    // try_emplace adds nothing for an address already present, so a validator listed twice among
    // the credited ones still gets one receipt.
    auto [it, inserted] = byAddr.try_emplace(v->Address.String());
    if (inserted)
      it->second = std::make_shared<types::Receipt>(types::Receipt{types::HexBytes(v->PubKey->Bytes()), 0, 0});
  }

  std::vector<time::Time> stamps;
  std::vector<types::FrameEventPtr> kept;
  types::Txs txs;
  for (const auto& fe : frame.Events) {
    if (!fe || !fe->Core) return R(nullptr, errors::Error::New("MakeBlock: a frame event without its event"));
    const types::Event& ev = *fe->Core;
    // Taken before the credited check, so the time of a dropped event still competes for the
    // header time.
    stamps.push_back(ev.TimeStamp);
    auto creator = ev.CreatorAddr();
    if (creator.err) return R(nullptr, errors::WrapPrefix("MakeBlock: event " + ev.Hex(), creator.err));
    auto it = byAddr.find(creator.value);
    if (it == byAddr.end()) {
      frame.ReportDroppedEvent(height, creator.value, ev);
      continue;
    }
    it->second->EventCnt += 1;
    it->second->TxCnt += static_cast<int64_t>(ev.Txs.size());
    kept.push_back(fe);
    txs.items.insert(txs.items.end(), ev.Txs.items.begin(), ev.Txs.items.end());
  }
  // Must come before frame.Hash() below: the header's frame hash has to describe the trimmed
  // frame, whose events are the ones that filled the body and the receipts.
  frame.Events = std::move(kept);

  types::Receipts receipts;
  for (auto& [addr, r] : byAddr) receipts.push_back(std::move(r));
  // The map yields address order, while the block lists receipts in validator key order, hence the
  // second sort.
  types::ReceiptsSortByValidator(receipts);

  // The earliest event time after the last block. When no event is later,
  // every node takes the last block time plus one millisecond: a block is
  // still made, and it passes the check that its time is later.
  std::sort(stamps.begin(), stamps.end());
  time::Time headerTime = LastBlockTime.Add(time::kMillisecond);
  // The stamps are ascending, so the first one past LastBlockTime is the earliest. With stamps at
  // 10, 20, 30 and 40 s and the last block at 20 s, 20 is not strictly later and 30 is taken.
  for (const auto& t : stamps) {
    if (t > LastBlockTime) {
      headerTime = t;
      break;
    }
  }

  types::PrintStdoutLine({"debug apphash goto new block with state apphash", encoding::HexEncode(AppHash.Bytes())});
  const types::HexBytes frameHash = frame.Hash();
  return types::NewBlock(
      Version.Consensus, ChainID, height, frame.Round, LastBlockID, headerTime,
      Validators ? Validators->Hash() : types::HexBytes(), NValidators.Hash(), ConsensusParams.Hash(), LastResultsHash,
      frameHash, AppHash, std::move(txs), std::move(receipts));
}

types::EventPtr BlockExecutor::CreateEvent(const State& state, std::vector<types::BlockSignature> blockSigs,
                                           std::string otherParent, std::vector<uint8_t> creatorPubkey) {
  // Built without transactions first, because the room left for them depends on the rest of the
  // event, block signatures included. The index follows the state's last one: -1 after genesis
  // gives 0, and 4 gives 5. The state itself is not advanced here.
  auto ev = types::NewEvent({}, std::move(blockSigs), state.LastEventHash, std::move(otherParent),
                            std::move(creatorPubkey), state.LastEventIndex + 1);
  // Must panics when the event without transactions is already too big, as with a MaxBytes of 10.
  const auto budget = errors::Must(types::MaxDataBytes(state.ConsensusParams.Event.MaxBytes, *ev));
  ev->Txs = mempool_->ReapMaxBytesMaxGas(budget, state.ConsensusParams.Event.MaxGas);
  return ev;
}

}  // namespace zyx::vestragraph::state
