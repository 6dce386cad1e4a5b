// The block-level records: the header, the block with its transactions,
// receipts and signatures, the block identifier, the block meta of the block
// store, and the commit and signed header of the node's answers. Every hash
// is SHA-256 over the canonical encoding (codec.h).
//
// A block is not signed by the votes of a commit round: validators sign the
// block hash and their signatures travel in the block itself; a Commit is only
// the reference {height, round, block hash}.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/abci/types/header.h"
#include "core/consensus/vestragraph/types/hex_bytes.h"
#include "core/consensus/vestragraph/types/tx.h"
#include "core/consensus/vestragraph/version/version.h"
#include "libs/crypto/crypto.h"
#include "libs/errors/errors.h"
#include "libs/record/record.h"
#include "libs/sync/once_value.h"
#include "libs/time/time.h"
#include "libs/amino/out_of_line.h"

namespace zyx::vestragraph::types {

inline constexpr size_t kMaxChainIDLen = 50;
inline constexpr size_t kHashSize = 32;

// The identifier of a block: the hash of its header (empty or 32 bytes).
struct BlockID {
  HexBytes Hash{};

  bool Equals(const BlockID& other) const { return Hash == other.Hash; }
  // The hash bytes as a text of the same bytes (a lookup key).
  std::string Key() const { return std::string(Hash.begin(), Hash.end()); }
  // "wrong Hash" unless empty or 32 bytes.
  errors::Error ValidateBasic() const;
  bool IsZero() const { return Hash.empty(); }
  bool IsComplete() const { return Hash.size() == kHashSize; }
  std::string String() const { return Hash.String(); }
  // The ABCI identifier: this hash and an empty parts header.
  abci::types::BlockID ToProto() const;

  ZYX_RECORD(BlockID, "types.BlockID", ZYX_F(Hash, "hash"))
  ZYX_AMINO_OUT_OF_LINE(BlockID);
};

// The ABCI identifier of a possibly absent block identifier (empty record
// when absent).
abci::types::BlockID BlockIDToProto(const BlockID* id);

struct Header {
  version::Consensus Version{};
  std::string ChainID{};
  int64_t Height = 0;
  int64_t RoundReceived = 0;
  BlockID LastBlockID{};
  time::Time TimeStamp{};
  HexBytes ValidatorsHash{};
  HexBytes NextValidatorsHash{};
  HexBytes ConsensusHash{};
  HexBytes LastResultsHash{};
  HexBytes FrameHash{};
  HexBytes TxsHash{};
  HexBytes AppHash{};
  HexBytes ReceiptsHash{};

  // SHA-256 of the canonical encoding of the header; empty for a header that
  // cannot be encoded (a time outside years 1 to 9999, read from JSON).
  HexBytes Hash() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;

  ZYX_RECORD(Header, "types.Header", ZYX_F(Version, "version"), ZYX_F(ChainID, "chain_id"), ZYX_F(Height, "height"),
             ZYX_F(RoundReceived, "round_received"), ZYX_F(LastBlockID, "last_block_id"), ZYX_F(TimeStamp, "timestamp"),
             ZYX_F(ValidatorsHash, "validators_hash"), ZYX_F(NextValidatorsHash, "next_validators_hash"),
             ZYX_F(ConsensusHash, "consensus_hash"), ZYX_F(LastResultsHash, "last_results_hash"),
             ZYX_F(FrameHash, "frame_hash"), ZYX_F(TxsHash, "txs_hash"), ZYX_F(AppHash, "app_hash"),
             ZYX_F(ReceiptsHash, "receipts_hash"))
  ZYX_AMINO_OUT_OF_LINE(Header);
};

// The fourteen header fields in table order.
Header NewHeader(version::Consensus version, std::string chain_id, int64_t height, int64_t round, BlockID last_block_id,
                 time::Time time, HexBytes validators, HexBytes next_validators, HexBytes consensus, HexBytes results,
                 HexBytes frame, HexBytes txs, HexBytes app, HexBytes receipts);

// Hash of a possibly absent header: an absent one hashes the empty input.
HexBytes HeaderHash(const Header* h);
// "nil-Header" for an absent header.
std::string HeaderStringIndented(const Header* h, const std::string& indent);

// One validator's counts in a block.
struct Receipt {
  HexBytes Validator{};  // the validator's public key, amino binary form
  int64_t EventCnt = 0;
  int64_t TxCnt = 0;

  ZYX_RECORD(Receipt, "types.Receipt", ZYX_F(Validator, "validator"), ZYX_F(EventCnt, "event_cnt"),
             ZYX_F(TxCnt, "tx_cnt"))
};

using Receipts = std::vector<std::shared_ptr<Receipt>>;

// Orders receipts by the upper-case hexadecimal text of Validator (absent
// receipts first).
void ReceiptsSortByValidator(Receipts& receipts);

// A validator's signature over a block hash, as a block stores it.
struct Signature {
  HexBytes Validator{};  // the signer's public key, amino binary form
  HexBytes Sig{};

  // Validator decoded with the key codec; the decoder's error for bytes that
  // come from a peer and do not decode.
  errors::Result<crypto::PubKeyPtr> Pubkey() const;

  friend bool operator==(const Signature&, const Signature&) = default;
  ZYX_RECORD(Signature, "types.Signature", ZYX_F(Validator, "validator"), ZYX_F(Sig, "sig"))
};

// A signature with the height of the signed block: the form in DAG events and
// in the signature pool.
struct BlockSignature {
  types::Signature Signature{};
  int64_t Height = 0;

  errors::Result<crypto::PubKeyPtr> Pubkey() const { return Signature.Pubkey(); }
  // "%d-%X": height and validator key, the signature pool's key.
  std::string Key() const;

  friend bool operator==(const BlockSignature&, const BlockSignature&) = default;
  ZYX_RECORD(BlockSignature, "types.BlockSignature", ZYX_F(Signature), ZYX_F(Height))
};

namespace detail {
// Engine records cache their hash, text and size once (libs/sync).
template <class T>
using OnceCache = sync::OnceValue<T>;
}  // namespace detail

class Block {
 public:
  std::shared_ptr<types::Header> Header{};
  Txs Body{};
  types::Receipts Receipts{};
  std::vector<types::Signature> Signatures{};

  int64_t Height() const { return Header ? Header->Height : 0; }
  int64_t RoundReceived() const { return Header ? Header->RoundReceived : 0; }
  const Txs& Transactions() const { return Body; }

  // The header's hash, cached at the first call (empty without a header).
  HexBytes Hash() const;
  // Upper-case hexadecimal of Hash, cached.
  std::string Hex() const;
  // Length of the canonical encoding of the whole block, cached.
  int64_t Size() const;

  // Signs the block hash: {the key's Bytes, the signature, the height}, or an
  // empty signature and the signer's error.
  errors::Result<BlockSignature> Sign(const crypto::PrivKey& key) const;
  // Appends the signature unless one from the same key is held.
  void SetSignature(const BlockSignature& sig);
  // The key's verdict on sig over the block hash.
  bool Verify(const crypto::PubKey& key, std::span<const uint8_t> sig) const;

  errors::Error ValidateBasic() const;

  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;
  std::string StringShort() const;

  ZYX_RECORD(Block, "types.Block", ZYX_F(Header, "header"), ZYX_F(Body, "txs"), ZYX_F(Receipts, "receipts"),
             ZYX_F(Signatures, "signatures"))
  ZYX_AMINO_OUT_OF_LINE(Block);

 private:
  detail::OnceCache<HexBytes> hash_;
  detail::OnceCache<std::string> hex_;
  detail::OnceCache<int64_t> size_;
};

using BlockPtr = std::shared_ptr<Block>;

// The block built from a decided frame: TxsHash from the transactions,
// ReceiptsHash as SHA-256 of the encoded receipts (given in order, not copied).
BlockPtr NewBlock(version::Consensus version, std::string chain_id, int64_t height, int64_t round,
                  BlockID last_block_id, time::Time time, HexBytes validators, HexBytes next_validators,
                  HexBytes consensus, HexBytes results, HexBytes frame, HexBytes app, Txs txs,
                  types::Receipts receipts);

// Checks of a possibly absent block ("nil block" when absent).
errors::Error ValidateBlock(const Block* b);
// "nil-Block" for an absent block.
std::string BlockStringIndented(const Block* b, const std::string& indent);
std::string BlockStringShort(const Block* b);

// What the block store keeps beside a block.
struct BlockMeta {
  types::BlockID BlockID{};
  int64_t BlockSize = 0;
  std::shared_ptr<types::Header> Header{};
  int64_t NumTxs = 0;

  errors::Result<std::vector<uint8_t>> Marshal() const;
  errors::Error Unmarshal(std::span<const uint8_t> bz);
  int64_t Size() const;
  // Copies min(encoded length, buffer length) bytes; -1 and the codec's error
  // when encoding fails.
  errors::Result<int64_t> MarshalTo(std::span<uint8_t> buf) const;
  errors::Error ValidateBasic() const;

  ZYX_RECORD(BlockMeta, "types.BlockMeta", ZYX_F(BlockID, "block_id"), ZYX_F(BlockSize, "block_size"),
             ZYX_F(Header, "header"), ZYX_F(NumTxs, "num_txs"))
  ZYX_AMINO_OUT_OF_LINE(BlockMeta);
};

BlockMeta NewBlockMeta(const Block& block);

// A reference to a block: no signatures.
struct Commit {
  int64_t Height = 0;
  int64_t Round = 0;
  HexBytes BlockHash{};

  errors::Error ValidateBasic() const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;

  ZYX_RECORD(Commit, "types.Commit", ZYX_F(Height, "height"), ZYX_F(Round, "round"), ZYX_F(BlockHash, "hash"))
  ZYX_AMINO_OUT_OF_LINE(Commit);
};

// "nil-Commit" for an absent commit.
std::string CommitStringIndented(const Commit* c, const std::string& indent);

struct SignedHeader {
  std::shared_ptr<types::Header> Header{};
  std::shared_ptr<types::Commit> Commit{};

  // The header's hash.
  HexBytes Hash() const { return HeaderHash(Header.get()); }
  // Header and commit agree; no signature is looked at.
  errors::Error ValidateBasic(const std::string& chain_id) const;
  std::string String() const { return StringIndented(""); }
  std::string StringIndented(const std::string& indent) const;

  ZYX_RECORD(SignedHeader, "types.SignedHeader", ZYX_F(Header, "header"), ZYX_F(Commit, "commit"))
  ZYX_AMINO_OUT_OF_LINE(SignedHeader);
};

}  // namespace zyx::vestragraph::types
