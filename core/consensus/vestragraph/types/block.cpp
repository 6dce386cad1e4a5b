/*
 * Builds, hashes, signs, checks and prints blocks and the records around them. NewBlock hashes the
 * transactions and receipts into a header, and the hash of that header is what signatures, block
 * metadata and commits refer to. A block keeps its hash, hexadecimal text and size from the first
 * request on, so its contents must be final before then. The ValidateBasic methods recompute
 * hashes and compare them with the stored ones, but verify no signatures. Functions that take a
 * pointer accept null and give it a fixed answer.
 */
#include "core/consensus/vestragraph/types/block.h"

#include <algorithm>

#include "core/consensus/vestragraph/types/codec.h"
#include "core/consensus/vestragraph/types/stdout_line.h"
#include "libs/encoding/hex.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::vestragraph::types {

namespace {

std::string SizeMessage(size_t got) {
  return format::Sprintf("expected size to be %d bytes, got %d bytes", kHashSize, got);
}

// Empty passes, since several hashes may be absent, as in a first block; lengths such as 20, 31 or
// 33 do not.
bool BadHashSize(const HexBytes& h) { return !h.empty() && h.size() != kHashSize; }

}  // namespace

// ---- BlockID ----

errors::Error BlockID::ValidateBasic() const {
  if (BadHashSize(Hash)) return errors::Error::New("wrong Hash");
  return {};
}

abci::types::BlockID BlockID::ToProto() const {
  abci::types::BlockID pb;
  pb.Hash = Hash.Bytes();
  return pb;
}

abci::types::BlockID BlockIDToProto(const BlockID* id) {
  if (id == nullptr) return {};
  return id->ToProto();
}

// ---- Header ----

Header NewHeader(version::Consensus version, std::string chain_id, int64_t height, int64_t round, BlockID last_block_id,
                 time::Time time, HexBytes validators, HexBytes next_validators, HexBytes consensus, HexBytes results,
                 HexBytes frame, HexBytes txs, HexBytes app, HexBytes receipts) {
  Header h;
  // Eight of the parameters are neighbouring HexBytes, so the compiler cannot notice two swapped
  // arguments. Keep callers in step with the order of the signature.
  h.Version = version;
  h.ChainID = std::move(chain_id);
  h.Height = height;
  h.RoundReceived = round;
  h.LastBlockID = std::move(last_block_id);
  h.TimeStamp = time;
  h.ValidatorsHash = std::move(validators);
  h.NextValidatorsHash = std::move(next_validators);
  h.ConsensusHash = std::move(consensus);
  h.LastResultsHash = std::move(results);
  h.FrameHash = std::move(frame);
  h.TxsHash = std::move(txs);
  h.AppHash = std::move(app);
  h.ReceiptsHash = std::move(receipts);
  return h;
}

HexBytes Header::Hash() const {
  // Headers also come from node answers in JSON, whose times may lie outside
  // what the binary form can hold: such a header has no hash (it matches no
  // identifier) instead of stopping the process.
  auto bz = Cdc().MarshalBinaryBare(*this);
  if (bz.err) return {};
  return HexBytes(crypto::merkle::Sha256(bz.value));
}

HexBytes HeaderHash(const Header* h) {
  // This gives a full 32-byte value, unlike the empty hash of a header that cannot be encoded, so
  // the two cases stay distinguishable.
  if (h == nullptr) return HexBytes(crypto::merkle::Sha256({}));
  return h->Hash();
}

std::string Header::StringIndented(const std::string& i) const {
  // The arguments run in pairs of indent and value, one pair for each line after the first. A new
  // field needs both its line in the format and its pair at the same place, or the values after it
  // shift.
  return format::Sprintf(
      "Header{\n"
      "%s  Version:        %v\n"
      "%s  ChainID:        %v\n"
      "%s  Height:         %v\n"
      "%s  RoundReceived:  %v\n"
      "%s  LastBlockID:    %v\n"
      "%s  TimeStamp       %v\n"
      "%s  Validators:     %v\n"
      "%s  NextValidators: %v\n"
      "%s  Consensus:      %v\n"
      "%s  LastResults:    %v\n"
      "%s  FrameHash:      %v\n"
      "%s  TxsHash:       \t%v\n"
      "%s  App:            %v\n"
      "%s  Receipts:       %v\n"
      "%s}#%v",
      i, format::Sprintf("{%v %v}", Version.Block.value, Version.App.value), i, ChainID, i, Height, i, RoundReceived, i,
      LastBlockID.String(), i, TimeStamp, i, ValidatorsHash, i, NextValidatorsHash, i, ConsensusHash, i,
      LastResultsHash, i, FrameHash, i, TxsHash, i, AppHash, i, ReceiptsHash, i, Hash());
}

std::string HeaderStringIndented(const Header* h, const std::string& indent) {
  if (h == nullptr) return "nil-Header";
  return h->StringIndented(indent);
}

// ---- Receipts and signatures ----

void ReceiptsSortByValidator(Receipts& receipts) {
  // Receipts are hashed in the order they stand, so the order decides ReceiptsHash. The stable
  // sort keeps receipts with equal validators in their given order. As text, 0A comes before 0A01,
  // and both before B0.
  std::stable_sort(
      receipts.begin(), receipts.end(), [](const std::shared_ptr<Receipt>& a, const std::shared_ptr<Receipt>& b) {
        // Two absent receipts compare as equal here, which the strict ordering of the sort
        // requires; one absent receipt goes before a present one.
        if (!a || !b) return !a && b;
        return a->Validator.String() < b->Validator.String();
      });
}

errors::Result<crypto::PubKeyPtr> Signature::Pubkey() const {
  return crypto::encoding::amino::PubKeyFromBytes(Validator.Bytes());
}

// The signature bytes are not part of the key, so two signatures by one validator at the same
// height share it.
std::string BlockSignature::Key() const { return format::Sprintf("%d-%X", Height, Signature.Validator); }

// ---- Block ----

BlockPtr NewBlock(version::Consensus version, std::string chain_id, int64_t height, int64_t round,
                  BlockID last_block_id, time::Time time, HexBytes validators, HexBytes next_validators,
                  HexBytes consensus, HexBytes results, HexBytes frame, HexBytes app, Txs txs,
                  types::Receipts receipts) {
  // Both hashes must be taken before txs and receipts are moved into the block below. With no
  // receipts the encoding is empty and this is the hash of empty input, not an empty hash.
  HexBytes receipts_hash(crypto::merkle::Sha256(CdcEncode(receipts)));
  HexBytes txs_hash(txs.Hash());
  // Taken now because app is moved into the header further down.
  const std::string app_hex = encoding::HexEncode(app.Bytes());
  PrintStdoutLine({"debug apphash new block with state apphash", app_hex});
  PrintStdoutLine({"debug apphash new header with apphash", app_hex});
  auto b = std::make_shared<Block>();
  b->Header = std::make_shared<Header>(NewHeader(
      version, std::move(chain_id), height, round, std::move(last_block_id), time, std::move(validators),
      std::move(next_validators), std::move(consensus), std::move(results), std::move(frame), std::move(txs_hash),
      std::move(app), std::move(receipts_hash)));
  b->Body = std::move(txs);
  b->Receipts = std::move(receipts);
  return b;
}

HexBytes Block::Hash() const {
  if (auto h = hash_.Load()) return *h;
  // Nothing is stored in this case, so a header set later still gets its hash computed.
  if (!Header) return {};
  // Later changes to the header do not reach the kept value. The empty hash of a header that
  // cannot be encoded is kept in the same way.
  return *hash_.Store(Header->Hash());
}

std::string Block::Hex() const {
  if (auto h = hex_.Load()) return *h;
  if (!Header) return "";
  return *hex_.Store(Hash().String());
}

int64_t Block::Size() const {
  if (auto s = size_.Load()) return *s;
  // The encoding includes the signatures, so they should be in place before the first call;
  // SetSignature does not reset the kept size.
  return *size_.Store(static_cast<int64_t>(CdcEncode(*this).size()));
}

errors::Result<BlockSignature> Block::Sign(const crypto::PrivKey& key) const {
  // Signing asks for the block hash and thereby fixes it, so the header must be complete by now.
  // Signatures themselves lie outside the header and can be added afterwards.
  auto sig = key.Sign(Hash().Bytes());
  if (sig.err) return errors::Result<BlockSignature>(BlockSignature{}, sig.err);
  BlockSignature out;
  out.Signature.Validator = HexBytes(key.PubKey()->Bytes());
  out.Signature.Sig = HexBytes(std::move(sig.value));
  out.Height = Height();
  return out;
}

void Block::SetSignature(const BlockSignature& sig) {
  // Only the key bytes are compared: the first signature of a validator stays, even if a later one
  // differs. Neither the signature nor its height is checked here, so callers verify beforehand
  // where that matters.
  for (const auto& s : Signatures) {
    if (s.Validator == sig.Signature.Validator) return;
  }
  Signatures.push_back(sig.Signature);
}

bool Block::Verify(const crypto::PubKey& key, std::span<const uint8_t> sig) const {
  return key.VerifyBytes(Hash().Bytes(), sig);
}

// Returns the first failure, so the order of the checks decides which text a block with several
// faults gives. AppHash has no length rule, because its form belongs to the application.
errors::Error Block::ValidateBasic() const {
  if (!Header) return errors::Error::New("nil Header");
  const types::Header& h = *Header;
  if (h.ChainID.size() > kMaxChainIDLen) {
    return format::Errorf("chainID is too long. Max is %d, got %d", kMaxChainIDLen, h.ChainID.size());
  }
  if (h.Height < 0) return errors::Error::New("negative Header.Height");
  if (h.RoundReceived < 0) return errors::Error::New("negative Header.RoundReceived");
  // The length comes first so that a hash of 31 bytes gets its own message. An empty hash passes
  // this line but must still match the body in the next check.
  if (BadHashSize(h.TxsHash)) return format::Errorf("wrong Header.TxsHash: %v", SizeMessage(h.TxsHash.size()));
  if (const HexBytes want(Body.Hash()); h.TxsHash != want) {
    // The text prints the header's value first and the one computed from the body second.
    return format::Errorf("wrong Header.TxsHash. Expected %v, got %v", h.TxsHash, want);
  }
  if (BadHashSize(h.ReceiptsHash)) {
    return format::Errorf("wrong Header.ReceiptsHash: %v", SizeMessage(h.ReceiptsHash.size()));
  }
  // The receipts are encoded afresh, so a count changed after NewBlock is noticed here even though
  // the block's kept hash is unaffected.
  if (const HexBytes want(crypto::merkle::Sha256(CdcEncode(Receipts))); h.ReceiptsHash != want) {
    return format::Errorf("wrong Header.ReceiptsHash. Expected %v, got %v", h.ReceiptsHash, want);
  }
  // These hashes refer to data outside the block, so only their length can be judged here; the
  // first wrong one in this order is reported.
  const std::pair<const char*, const HexBytes*> sized[] = {
      {"ValidatorsHash", &h.ValidatorsHash}, {"NextValidatorsHash", &h.NextValidatorsHash},
      {"ConsensusHash", &h.ConsensusHash},   {"LastResultsHash", &h.LastResultsHash},
      {"FrameHash", &h.FrameHash},
  };
  for (const auto& [name, hash] : sized) {
    if (BadHashSize(*hash)) return format::Errorf("wrong Header.%s: %v", name, SizeMessage(hash->size()));
  }
  return {};
}

errors::Error ValidateBlock(const Block* b) {
  if (b == nullptr) return errors::Error::New("nil block");
  return b->ValidateBasic();
}

std::string Block::StringIndented(const std::string& indent) const {
  // Shows the header and the block hash only; transactions, receipts and signatures do not appear.
  // The header is nested two spaces deeper.
  return format::Sprintf(
      "Block{\n%s  %v\n%s}#%v", indent, HeaderStringIndented(Header.get(), indent + "  "), indent, Hash());
}

std::string Block::StringShort() const { return format::Sprintf("Block#%v", Hash()); }

std::string BlockStringIndented(const Block* b, const std::string& indent) {
  if (b == nullptr) return "nil-Block";
  return b->StringIndented(indent);
}

std::string BlockStringShort(const Block* b) {
  if (b == nullptr) return "nil-Block";
  return b->StringShort();
}

// ---- BlockMeta ----

BlockMeta NewBlockMeta(const Block& block) {
  BlockMeta m;
  // Reading the hash and the size fixes both in the block, so take the metadata once the block is
  // final, signatures included.
  m.BlockID.Hash = block.Hash();
  m.BlockSize = block.Size();
  // The header is shared with the block, not copied: a change through either one shows in both.
  m.Header = block.Header;
  m.NumTxs = static_cast<int64_t>(block.Body.size());
  return m;
}

errors::Result<std::vector<uint8_t>> BlockMeta::Marshal() const { return Cdc().MarshalBinaryBare(*this); }

errors::Error BlockMeta::Unmarshal(std::span<const uint8_t> bz) { return Cdc().UnmarshalBinaryBare(bz, this); }

// Encodes the whole record at each call, and an encoding failure shows only as 0; use Marshal to
// get the error.
int64_t BlockMeta::Size() const {
  auto bz = Marshal();
  return bz.err ? 0 : static_cast<int64_t>(bz.value.size());
}

errors::Result<int64_t> BlockMeta::MarshalTo(std::span<uint8_t> buf) const {
  auto bz = Marshal();
  if (bz.err) return errors::Result<int64_t>(-1, bz.err);
  // A short buffer receives the beginning of the encoding without an error: ten bytes of room give
  // ten bytes and the result 10. Compare the buffer with Size beforehand to avoid a cut record.
  const size_t n = std::min(bz.value.size(), buf.size());
  std::copy_n(bz.value.begin(), n, buf.begin());
  return static_cast<int64_t>(n);
}

errors::Error BlockMeta::ValidateBasic() const {
  // The length is checked before the comparison, so a 3-byte hash gives "wrong Hash" and a wrong
  // 32-byte one the mismatch text. An absent header is compared by the hash of empty input.
  if (auto err = BlockID.ValidateBasic()) return err;
  const HexBytes hh = HeaderHash(Header.get());
  if (BlockID.Hash != hh) {
    return format::Errorf("expected BlockHash and Header#Hash to be the same, got %X != %X", BlockID.Hash, hh);
  }
  return {};
}

// ---- Commit and signed header ----

errors::Error Commit::ValidateBasic() const {
  if (Height < 0) return errors::Error::New("negative Height");
  if (Round < 0) return errors::Error::New("negative Round");
  // Only presence is required here, not 32 bytes; SignedHeader catches a wrong length by comparing
  // with the header's hash.
  if (BlockHash.empty()) return errors::Error::New("commit cannot be for nil block hash");
  return {};
}

std::string Commit::StringIndented(const std::string& i) const {
  return format::Sprintf(
      "Commit{\n%s  Height:     %d\n%s  Round:      %d\n%s  BlockHash:  %v\n%s}", i, Height, i, Round, i, BlockHash, i);
}

std::string CommitStringIndented(const Commit* c, const std::string& indent) {
  if (c == nullptr) return "nil-Commit";
  return c->StringIndented(indent);
}

errors::Error SignedHeader::ValidateBasic(const std::string& chain_id) const {
  // Both pointers are checked first because the lines below read through them.
  if (!Header) return errors::Error::New("signedHeader missing header");
  if (!Commit) return errors::Error::New("signedHeader missing commit (precommit votes)");
  if (Header->ChainID != chain_id) {
    return format::Errorf("signedHeader belongs to another chain '%s' not '%s'", Header->ChainID, chain_id);
  }
  if (Header->Height != Commit->Height) {
    return format::Errorf("signedHeader header and commit height mismatch: %v vs %v", Header->Height, Commit->Height);
  }
  // A header that cannot be encoded has an empty hash, which would equal an empty BlockHash. That
  // pair gets past this line and is stopped by the commit's own check below, so that check must
  // stay.
  if (const HexBytes hh = Header->Hash(); hh != Commit->BlockHash) {
    return format::Errorf("signedHeader commit signs block %X, header is block %X", Commit->BlockHash, hh);
  }
  if (auto err = Commit->ValidateBasic()) {
    return errors::WrapPrefix("commit.ValidateBasic failed during SignedHeader.ValidateBasic", err);
  }
  return {};
}

std::string SignedHeader::StringIndented(const std::string& i) const {
  return format::Sprintf("SignedHeader{\n%s  %v\n%s  %v\n%s}", i, HeaderStringIndented(Header.get(), i + "  "), i,
                         CommitStringIndented(Commit.get(), i + "  "), i);
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::BlockID)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::Header)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::Block)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::BlockMeta)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::Commit)
ZYX_AMINO_DEFINE(zyx::vestragraph::types::SignedHeader)
