#include "core/consensus/vestragraph/types/event.h"

#include <algorithm>
#include <optional>

#include "core/consensus/vestragraph/types/codec.h"
#include "libs/amino/json/register.h"
#include "libs/amino/primitives.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/crypto/merkle/hash.h"
#include "libs/json/json.h"

namespace zyx::vestragraph::types {

const HexBytes& Event::Hash() const {
  if (const auto* h = hash_.Get()) return *h;
  const auto bz = CdcEncode(*this);
  // The same bytes give the length: every event is hashed, and an answer to
  // a peer weighs each event it carries by its length.
  size_.Store(static_cast<int64_t>(bz.size()));
  return *hash_.Store(HexBytes(crypto::merkle::Sha256(bz)));
}

const std::string& Event::Hex() const {
  if (const auto* h = hex_.Get()) return *h;
  return *hex_.Store(Hash().String());
}

std::vector<uint8_t> Event::SignHash() const {
  // The signature (field 7) and the mark (field 8) come last in the
  // encoding, each left out at its zero value: the event's own bytes
  // without them are those of the unsigned event, and no field is copied
  // (every inserted event is verified over them).
  auto bz = CdcEncode(*this);
  size_t tail = Init ? 2 : 0;  // key, then 1
  if (!Signature.empty()) tail += 1 + amino::UvarintSize(Signature.size()) + Signature.size();
  bz.resize(bz.size() - tail);
  return crypto::merkle::Sha256(bz);
}

errors::Error Event::Sign(const crypto::PrivKey& key) {
  auto sig = key.Sign(SignHash());
  if (sig.err) return sig.err;
  Signature = HexBytes(std::move(sig.value));
  return {};
}

namespace {

// The amino binary form of an Ed25519 key is its type prefix, the length
// 32 and the 32 bytes: these 5 head bytes and nothing else pick that type.
// Found once by encoding a key, and used only if the key decoder reads such
// bytes back as that key.
constexpr size_t kEd25519HeadSize = 5;

const std::array<uint8_t, kEd25519HeadSize>* Ed25519KeyHead() {
  static const auto head = []() -> std::optional<std::array<uint8_t, kEd25519HeadSize>> {
    crypto::ed25519::PubKeyEd25519 probe;
    for (size_t i = 0; i < probe.bytes.size(); ++i) probe.bytes[i] = static_cast<uint8_t>(i + 1);
    const auto bz = probe.Bytes();
    if (bz.size() != kEd25519HeadSize + crypto::ed25519::PubKeyEd25519Size) return std::nullopt;
    auto back = crypto::encoding::amino::PubKeyFromBytes(bz);
    if (back.err || !back.value || !back.value->Equals(probe)) return std::nullopt;
    std::array<uint8_t, kEd25519HeadSize> h{};
    std::copy_n(bz.begin(), kEd25519HeadSize, h.begin());
    return h;
  }();
  return head ? &*head : nullptr;
}

}  // namespace

errors::Result<bool> Event::Verify() const {
  // Nearly every creator key is an Ed25519 key: its bytes go straight to
  // the verification, without decoding a key object on every event.
  const auto& bz = CreatorPubkey.Bytes();
  if (const auto* head = Ed25519KeyHead();
      head != nullptr && bz.size() == kEd25519HeadSize + crypto::ed25519::PubKeyEd25519Size &&
      std::equal(head->begin(), head->end(), bz.begin())) {
    const auto sig = Signature.Bytes();
    if (sig.size() != crypto::ed25519::SignatureSize ||
        !crypto::ed25519::Verify(std::span<const uint8_t>(bz).subspan(kEd25519HeadSize), SignHash(), sig)) {
      return errors::Result<bool>(false, errors::Error::New("Invalid Event signature"));
    }
    return true;
  }
  auto key = crypto::encoding::amino::PubKeyFromBytes(CreatorPubkey.Bytes());
  if (key.err) return errors::Result<bool>(false, key.err);
  if (!key.value->VerifyBytes(SignHash(), Signature.Bytes())) {
    return errors::Result<bool>(false, errors::Error::New("Invalid Event signature"));
  }
  return true;
}

int64_t Event::Size() const {
  if (const auto* s = size_.Get()) return *s;
  return *size_.Store(static_cast<int64_t>(CdcEncode(*this).size()));
}

std::string Event::Creator() const { return CreatorPubkey.String(); }

errors::Result<std::string> Event::CreatorAddr() const {
  if (const auto* a = CreatorAddrOrNull()) return *a;
  auto key = crypto::encoding::amino::PubKeyFromBytes(CreatorPubkey.Bytes());
  return errors::WrapPrefix("undecodable creator key", key.err);
}

const std::string* Event::CreatorAddrOrNull() const {
  // The plain pointer read: no count taken on the shared value, which
  // every thread that handles the event would contend for.
  if (const auto* a = creatorAddr_.Get()) return a;
  auto key = crypto::encoding::amino::PubKeyFromBytes(CreatorPubkey.Bytes());
  if (key.err) return nullptr;
  return creatorAddr_.Store(key.value->Address().String()).get();
}

EventPtr NewEvent(types::Txs txs, std::vector<BlockSignature> blockSigs, std::string selfParent,
                  std::string otherParent, std::vector<uint8_t> creatorPubkey, int64_t index) {
  auto ev = std::make_shared<Event>();
  ev->Index = index;
  ev->CreatorPubkey = HexBytes(std::move(creatorPubkey));
  ev->Parents = types::Parents{std::move(selfParent), std::move(otherParent)};
  ev->Txs = std::move(txs);
  ev->BlockSigs = std::move(blockSigs);
  ev->TimeStamp = time::Now();
  return ev;
}

errors::Result<int64_t> MaxDataBytes(int64_t maxBytes, const Event& withoutTxs) {
  const auto size = static_cast<int64_t>(CdcEncode(withoutTxs).size());
  if (maxBytes < size) {
    return errors::Result<int64_t>(
        0, format::Errorf("Negative MaxDataBytes. Event.MaxBytes=%d is too small to accommodate "
                          "header&lastCommit&evidence=%d",
                          maxBytes, size));
  }
  return maxBytes - size;
}

std::string EventHead::String() const {
  json::Writer w;
  w.BeginObject();
  w.Key("Addr");
  w.String(Addr);
  w.Key("Hash");
  w.String(Hash);
  w.Key("Round");
  w.Int(Round);
  w.Key("Index");
  w.Int(Index);
  w.Key("Pending");
  w.Bool(Pending);
  w.EndObject();
  return w.Take();
}

}  // namespace zyx::vestragraph::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::vestragraph::types::Event)
