/*
 * Builds, encodes, signs and verifies one legacy Ethereum transaction carried as a chain message.
 * EncodeRLP and RLPSignBytes share HeadItems for the first six items and differ in the last three:
 * V, R, S in one, the chain id and two zeros in the other. Sign hashes with RLPSignBytes and
 * writes V, R, S; VerifySig rebuilds that hash, takes the chain id out of V and has RecoverPlain
 * find the sender. The sender stays in from_, which GetSigners and From read, so VerifySig or
 * StoreFrom must run before GetSigners.
 */
#include "chain/x/evm/types/msg_ethereum_tx.h"

#include <sodium.h>

#include "chain/x/evm/types/errors.h"
#include "libs/bigint/bytes.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/crypto/secp256k1/recovery.h"
#include "libs/crypto/secp256k1/secp256k1.h"
#include "libs/ethereum/rlp.h"
#include "libs/format/format.h"
#include "libs/amino/json/register.h"

namespace zyx::chain::evm::types {
namespace {

namespace rlp = ethereum::rlp;

// The first three are returned while verifying, the last three while decoding. The tests compare
// some of these texts word for word.
ZYX_SENTINEL(ErrInvalidSig, "invalid signature")
ZYX_SENTINEL(ErrZeroChainID, "chainID cannot be zero")
ZYX_SENTINEL(ErrInvalidPubKey, "invalid public key")
ZYX_SENTINEL(ErrBigIntTooLarge, "rlp: value exceeds 256 bits")
ZYX_SENTINEL(ErrRecipientSize, "rlp: recipient must be 0 or 20 bytes")
ZYX_SENTINEL(ErrTxShape, "rlp: a transaction is a list of nine byte strings")

rlp::Bytes EncodeBig(const BigInt& v) { return rlp::EncodeBytes(bigint::ToBigEndian(v)); }

// No recipient means contract creation and is encoded as the empty string, the single byte 0x80.
// An address takes 21 bytes: 0x94 and its own 20.
rlp::Bytes EncodeRecipient(const std::optional<ethereum::Address>& to) {
  return to ? rlp::EncodeBytes(*to) : rlp::EncodeBytes({});
}

// The first six items every form shares.
std::vector<rlp::Bytes> HeadItems(const TxData& d) {
  std::vector<rlp::Bytes> items;
  // Leaves room for the three items that both callers append.
  items.reserve(9);
  items.push_back(rlp::EncodeUint(d.AccountNonce));
  items.push_back(EncodeBig(d.Price));
  items.push_back(rlp::EncodeUint(d.GasLimit));
  items.push_back(EncodeRecipient(d.Recipient));
  items.push_back(EncodeBig(d.Amount));
  items.push_back(rlp::EncodeBytes(d.Payload));
  return items;
}

errors::Result<BigInt> DecodeBig(const rlp::Value& v) {
  auto b = v.BigEndian();
  if (b.err) return b.err;
  // The limit counts bytes: 32 bytes are 256 bits, so a 33-byte value is refused before it is
  // converted.
  if (b.value.size() > 32) return ErrBigIntTooLarge();
  return bigint::FromBigEndian(b.value);
}

// Built on the first call and never freed, so no destructor runs at exit while something may still
// use it.
const BigInt& GroupOrderN() {
  static const BigInt* n = new BigInt(bigint::FromBigEndian(zyx::crypto::secp256k1::GroupOrder()));
  return *n;
}

// The order is odd, so the division rounds down; an S equal to this value still counts as low.
const BigInt& HalfOrderN() {
  static const BigInt* n = new BigInt(GroupOrderN() / BigInt(2));
  return *n;
}

// V, R, S with V already stripped of the chain id to the sender.
errors::Result<ethereum::Address> RecoverPlain(const ethereum::Hash& h, const BigInt& r, const BigInt& s,
                                               const BigInt& vb) {
  // Checked before the narrowing below, which would otherwise drop the high bits and let a large V
  // pass as a small one.
  if (vb.BitLen() > 8) return ErrInvalidSig();
  // The low byte of V's magnitude, less 27, in 8-bit arithmetic.
  const uint8_t v = static_cast<uint8_t>(static_cast<uint8_t>(vb.ToUint64()) - 27);
  // R must lie in 1 to N-1 and S in 1 to N/2. For a valid S, N-S verifies too, so taking the low
  // one alone leaves one accepted form per signature. V must now be 0 or 1: 27 gives 0 and 28
  // gives 1, while a V of 0 wraps to 229 and is refused.
  if (r.sign() < 1 || r >= GroupOrderN() || s.sign() < 1 || s > HalfOrderN() || v > 1) return ErrInvalidSig();
  zyx::crypto::secp256k1::RecoverableSignature sig{};
  bigint::ToBigEndian32(r, std::span<uint8_t, 32>(sig.data(), 32));
  bigint::ToBigEndian32(s, std::span<uint8_t, 32>(sig.data() + 32, 32));
  sig[64] = v;
  auto pub = zyx::crypto::secp256k1::RecoverPubkey(h, sig);
  if (pub.err) return pub.err;
  // 0x04 marks an uncompressed key, followed by 64 bytes of X and Y. The address is the last 20
  // bytes of the Keccak-256 of those 64 bytes, so the marker is skipped.
  if (pub.value[0] != 0x04) return ErrInvalidPubKey();
  const auto digest = zyx::crypto::keccak::Keccak256(std::span<const uint8_t>(pub.value).subspan(1));
  ethereum::Address out{};
  std::copy(digest.end() - 20, digest.end(), out.begin());
  return out;
}

}  // namespace

MsgEthereumTx newMsgEthereumTx(uint64_t nonce, const std::optional<ethereum::Address>& to,
                               const std::optional<BigInt>& amount, uint64_t gas_limit,
                               const std::optional<BigInt>& gas_price, std::span<const uint8_t> payload,
                               std::shared_ptr<iam::types::SubAccount> sub_acc) {
  MsgEthereumTx m;
  m.Data.AccountNonce = nonce;
  m.Data.Recipient = to;
  if (amount) m.Data.Amount = *amount;
  m.Data.GasLimit = gas_limit;
  if (gas_price) m.Data.Price = *gas_price;
  if (!payload.empty()) m.Data.Payload.assign(payload.begin(), payload.end());
  m.SubAcc = std::move(sub_acc);
  return m;
}

// Undoes the V that Sign writes. The division drops the recovery id: V 37 and V 38 both give chain
// id 1, as 2/2 and 3/2.
BigInt deriveChainID(const BigInt& v) {
  if (v.BitLen() > 64) return (v - BigInt(35)) / BigInt(2);
  const uint64_t u = v.ToUint64();
  if (u == 27 || u == 28) return BigInt(uint64_t{0});
  return BigInt((u - 35) / 2);
}

errors::Error MsgEthereumTx::ValidateBasic() const {
  // Zero is refused here, while an amount of zero passes below. The price is printed in
  // hexadecimal and the amount in decimal.
  if (Data.Price.sign() <= 0) {
    return NewValidationError(format::Sprintf("Price must be positive: %s", bigint::HexText(Data.Price)));
  }
  if (Data.Amount.sign() < 0) {
    return NewValidationError(format::Sprintf("amount cannot be negative %s", Data.Amount.str()));
  }
  return {};
}

std::vector<std::shared_ptr<sdk::types::Msg>> MsgEthereumTx::GetMsgs() const {
  // The message is its own single inner message. The caller gets a copy, so later changes to this
  // object do not reach it.
  return {std::make_shared<MsgEthereumTx>(*this)};
}

std::vector<uint8_t> MsgEthereumTx::GetSignBytes() const {
  throw errors::Panic("must use 'RLPSignBytes' with a chain ID to get the valid bytes to sign");
}

std::vector<sdk::types::AccAddress> MsgEthereumTx::GetSigners() const {
  const SenderCache* c = from_.Load();
  if (c == nullptr) throw errors::Panic("must use 'VerifySig' with a chain ID to get the signer");
  return {sdk::types::AccAddress(std::vector<uint8_t>(c->Sender.begin(), c->Sender.end()))};
}

// Computed in big integers because a 64-bit product could overflow: a price of 20000000000 and
// 21000 gas give 420000000000000.
BigInt MsgEthereumTx::Fee() const { return Data.Price * BigInt(Data.GasLimit); }
BigInt MsgEthereumTx::Cost() const { return Fee() + Data.Amount; }
BigInt MsgEthereumTx::ChainID() const { return deriveChainID(Data.V); }

sdk::types::AccAddress MsgEthereumTx::From() const {
  const SenderCache* c = from_.Load();
  if (c == nullptr) return {};
  return sdk::types::AccAddress(std::vector<uint8_t>(c->Sender.begin(), c->Sender.end()));
}

// The entry is taken as given, without a look at V, R, S. VerifySig for the same chain id then
// returns its sender without recovering one.
void MsgEthereumTx::StoreFrom(const SenderCache& entry) { from_.Store(entry); }

std::optional<SenderCache> MsgEthereumTx::LoadFrom() const {
  const SenderCache* c = from_.Load();
  if (c == nullptr) return std::nullopt;
  return *c;
}

std::vector<uint8_t> MsgEthereumTx::EncodeRLP() const {
  auto items = HeadItems(Data);
  items.push_back(EncodeBig(Data.V));
  items.push_back(EncodeBig(Data.R));
  items.push_back(EncodeBig(Data.S));
  return rlp::EncodeList(items);
}

ethereum::Hash MsgEthereumTx::Hash() const {
  // A filled cell answers without encoding again, so call this after the last change to Data.
  if (const ethereum::Hash* h = hash_.Load()) return *h;
  return hash_.StoreIfEmpty(zyx::crypto::keccak::Keccak256(EncodeRLP()));
}

// V, R and S are not read, so the digest is the same before and after signing. Sign and VerifySig
// depend on that.
ethereum::Hash MsgEthereumTx::RLPSignBytes(const BigInt& chain_id) const {
  auto items = HeadItems(Data);
  items.push_back(EncodeBig(chain_id));
  items.push_back(rlp::EncodeUint(0));
  items.push_back(rlp::EncodeUint(0));
  return zyx::crypto::keccak::Keccak256(rlp::EncodeList(items));
}

errors::Error MsgEthereumTx::DecodeRLP(std::span<const uint8_t> input) {
  auto v = rlp::Decode(input);
  if (v.err) return v.err;
  const auto& it = v.value.items;
  if (!v.value.is_list || it.size() != 9) return ErrTxShape();
  for (const auto& item : it) {
    if (item.is_list) return rlp::ErrExpectedString();
  }
  // Filled apart from Data and moved in at the end, so an error halfway leaves the message as it
  // was. The caches are not reset, so decode into a fresh message.
  TxData d;
  auto nonce = it[0].Uint64();
  if (nonce.err) return nonce.err;
  d.AccountNonce = nonce.value;
  auto gas = it[2].Uint64();
  if (gas.err) return gas.err;
  d.GasLimit = gas.value;
  if (it[3].bytes.size() == 20) {
    d.Recipient.emplace();
    std::copy(it[3].bytes.begin(), it[3].bytes.end(), d.Recipient->begin());
  } else if (!it[3].bytes.empty()) {
    return ErrRecipientSize();
  }
  d.Payload = it[5].bytes;
  struct Target {
    size_t index;
    BigInt* out;
  };
  for (const Target& t :
       {Target{1, &d.Price}, Target{4, &d.Amount}, Target{6, &d.V}, Target{7, &d.R}, Target{8, &d.S}}) {
    auto n = DecodeBig(it[t.index]);
    if (n.err) return n.err;
    *t.out = std::move(n.value);
  }
  Data = std::move(d);
  return {};
}

errors::Error MsgEthereumTx::Sign(const BigInt& chain_id, const crypto::ECDSAPrivateKey& key) {
  const auto h = RLPSignBytes(chain_id);
  auto sig = zyx::crypto::secp256k1::SignRecoverable(h, key.D);
  if (sig.err) return sig.err;
  // The layout used below is R in bytes 0 to 31, S in bytes 32 to 63 and the recovery id in byte
  // 64. Data is written only after both checks pass.
  if (sig.value.size() != 65) return format::Errorf("wrong size for signature: got %d, want 65", sig.value.size());
  BigInt v(uint64_t{sig.value[64]});
  if (chain_id.is_zero()) {
    v += BigInt(27);
  } else {
    // For chain id 1 and recovery id 0 this gives 0 + 35 + 2 = 37.
    v += BigInt(35) + chain_id * BigInt(2);
  }
  Data.R = bigint::FromBigEndian(std::span<const uint8_t>(sig.value).first(32));
  Data.S = bigint::FromBigEndian(std::span<const uint8_t>(sig.value).subspan(32, 32));
  Data.V = std::move(v);
  sodium_memzero(sig.value.data(), sig.value.size());
  return {};
}

errors::Result<ethereum::Address> MsgEthereumTx::VerifySig(const BigInt& chain_id) const {
  // A hit needs an equal chain id and does not look at the signature again. An entry for another
  // chain id is replaced once recovery succeeds.
  if (const SenderCache* c = from_.Load(); c != nullptr && c->ChainID == chain_id) return c->Sender;
  if (chain_id.is_zero()) return {ethereum::Address{}, ErrZeroChainID()};
  BigInt v = Data.V;
  const bool is_plain =
      v.BitLen() <= 8 && (v.ToUint64() == 0 || v.ToUint64() == 1 || v.ToUint64() == 27 || v.ToUint64() == 28);
  // Brings V back to 27 or 28: 37 for chain id 1 becomes 37 - 10 = 27. The same V checked for
  // chain id 2 becomes 25, which RecoverPlain refuses.
  if (!is_plain) v -= chain_id * BigInt(2) + BigInt(8);
  auto sender = RecoverPlain(RLPSignBytes(chain_id), Data.R, Data.S, v);
  if (sender.err) return {ethereum::Address{}, sender.err};
  from_.Store(SenderCache{chain_id, sender.value});
  return sender.value;
}

// V, R, S and the sender are not carried over. A missing recipient stays missing, which is what
// IsContractCreation tests.
Transaction MsgEthereumTx::AsTransaction() const {
  Transaction t;
  t.Nonce = Data.AccountNonce;
  t.To = Data.Recipient;
  t.Value = Data.Amount;
  t.Gas = Data.GasLimit;
  t.GasPrice = Data.Price;
  t.Data = Data.Payload;
  return t;
}

}  // namespace zyx::chain::evm::types

// Printed through the interfaces it implements.
ZYX_RECORD_DEFINE(zyx::chain::evm::types::MsgEthereumTx)

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::chain::evm::types::MsgEthereumTx)
