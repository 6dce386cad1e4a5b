// The DAG event: what a validator creates and gossips. It names its self
// parent and other parent by hash text, carries transactions and the block
// signatures its creator made since its previous event, and is signed by its
// creator over SignHash.
//
//   auto ev = types::NewEvent(txs, sigs, selfParentHex, otherParentHex, key->PubKey()->Bytes(), index);
//   if (auto err = ev->Sign(*key)) return err;    // sign first, then hash
//   std::string id = ev->Hex();                   // the event's identifier everywhere
//
// Hash, Hex, Size and CreatorAddr are computed once and kept (published
// atomically, so concurrent readers see nothing or the whole value); an event
// is immutable once hashed: changing a field afterwards (Sign, Init) does not
// refresh them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/block.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

// The parents' hash texts; empty when there is no such parent.
struct Parents {
  std::string Self;
  std::string Other;

  ZYX_RECORD(Parents, "types.Parents", ZYX_F(Self, "self"), ZYX_F(Other, "other"))
};

class Event {
 public:
  int64_t Index = 0;         // 0 for a creator's first event, else the self parent's + 1
  HexBytes CreatorPubkey{};  // amino binary form of the creator's key
  types::Parents Parents{};
  types::Txs Txs{};
  std::vector<BlockSignature> BlockSigs{};
  time::Time TimeStamp{};
  HexBytes Signature{};  // over SignHash
  bool Init = false;     // set only by the graph view, to mark a drawing

  // SHA-256 of the canonical encoding of all eight fields, cached (valid
  // while the event lives).
  const HexBytes& Hash() const;
  // Upper-case hexadecimal of Hash, cached: the event's identifier.
  const std::string& Hex() const;
  // SHA-256 of the encoding of fields 1 to 6 (no signature, Init false).
  std::vector<uint8_t> SignHash() const;
  // Signs SignHash; on failure the event is unchanged.
  errors::Error Sign(const crypto::PrivKey& key);
  // (true, none) for a good signature; (false, "Invalid Event signature");
  // (false, the key decoder's error) for a creator key that does not decode.
  errors::Result<bool> Verify() const;
  // Length of the canonical encoding, cached.
  int64_t Size() const;
  // Upper-case hexadecimal of CreatorPubkey.
  std::string Creator() const;
  // Upper-case hexadecimal of the creator key's address, cached; the key
  // decoder's error for a CreatorPubkey that does not decode (an event from
  // a peer can carry anything).
  errors::Result<std::string> CreatorAddr() const;
  // The same text without a copy, valid while the event lives; null for a
  // CreatorPubkey that does not decode (CreatorAddr says why). For the
  // paths that look at the creator of every event that passes.
  const std::string* CreatorAddrOrNull() const;

  int64_t GetIndex() const { return Index; }
  const std::string& SelfParent() const { return Parents.Self; }
  const std::string& OtherParent() const { return Parents.Other; }
  const types::Txs& Transactions() const { return Txs; }
  const std::vector<BlockSignature>& BlockSignatures() const { return BlockSigs; }
  // A first event, or one that carries transactions.
  bool IsLoaded() const { return Index == 0 || !Txs.empty(); }

  ZYX_RECORD(Event, "types.Event", ZYX_F(Index, "index"), ZYX_F(CreatorPubkey, "creator_pubkey"),
             ZYX_F(Parents, "parents"), ZYX_F(Txs, "txs"), ZYX_F(BlockSigs, "block_sigs"),
             ZYX_F(TimeStamp, "timestamp"), ZYX_F(Signature, "singnatue"), ZYX_F(Init, "init"))
  ZYX_AMINO_OUT_OF_LINE(Event);

 private:
  detail::OnceCache<HexBytes> hash_;
  detail::OnceCache<std::string> hex_;
  detail::OnceCache<int64_t> size_;
  detail::OnceCache<std::string> creatorAddr_;
};

using EventPtr = std::shared_ptr<Event>;

// A new unsigned event stamped with the current time (UTC).
EventPtr NewEvent(types::Txs txs, std::vector<BlockSignature> blockSigs, std::string selfParent,
                  std::string otherParent, std::vector<uint8_t> creatorPubkey, int64_t index);

// The byte budget left for transactions: maxBytes minus the encoded size of
// the event without transactions. Parameters that leave no room are an
// error ("Negative MaxDataBytes. Event.MaxBytes=%d is too small to
// accommodate header&lastCommit&evidence=%d"), never a silent zero budget.
errors::Result<int64_t> MaxDataBytes(int64_t maxBytes, const Event& withoutTxs);

// The chain state's note of the newest event seen from one creator.
struct EventHead {
  std::string Addr;
  std::string Hash;
  int64_t Round = 0;
  int64_t Index = 0;
  bool Pending = false;

  // {"Addr":..,"Hash":..,"Round":1,"Index":2,"Pending":false}.
  std::string String() const;

  friend bool operator==(const EventHead&, const EventHead&) = default;
  ZYX_RECORD(EventHead, "types.EventHead", ZYX_F(Addr), ZYX_F(Hash), ZYX_F(Round), ZYX_F(Index), ZYX_F(Pending))
};

}  // namespace zyx::vestragraph::types
