#include "core/consensus/vestragraph/consensus/messages.h"

#include <algorithm>

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/amino/primitives.h"
#include "libs/crypto/encoding/amino/amino.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::consensus {

std::string Known::String() const { return format::Sprintf("ID:%v Last:%v", Participant, LastIndex); }

std::string KnownsString(const std::vector<Known>& knowns) {
  std::string out = "[";
  for (size_t i = 0; i < knowns.size(); ++i) {
    if (i > 0) out += ' ';
    out += knowns[i].String();
  }
  return out + "]";
}

errors::Error KnownsMessage::ValidateBasic() const {
  if (From.empty()) return errors::Error::New("Empty From");
  if (Knowns.empty()) return errors::Error::New("Empty Knowns");
  return {};
}
std::string KnownsMessage::String() const {
  return format::Sprintf("[Knowns Message] From: %v, Knowns: %v", From, KnownsString(Knowns));
}

errors::Error SyncRequestMessage::ValidateBasic() const {
  if (From.empty()) return errors::Error::New("Empty From");
  if (NeedEvents.empty()) return errors::Error::New("Empty NeedEvents");
  return {};
}
std::string SyncRequestMessage::String() const {
  return format::Sprintf("[Sync Request Message] From: %v, Events: %v", From, KnownsString(NeedEvents));
}

errors::Error SyncMessage::ValidateBasic() const {
  if (Events.empty()) return errors::Error::New("Empty Events");
  if (From.empty()) return errors::Error::New("Empty From");
  for (const auto& we : Events) {
    if (!we.Event) return errors::Error::New("Empty Event");
    if (we.OtherParentIndex < -1) return errors::Error::New("Negative OtherParentIndex");
    if (we.SelfParentIndex < -1) return errors::Error::New("Negative SelfParentIndex");
  }
  return {};
}
std::string SyncMessage::String() const {
  return format::Sprintf("[Sync Message] From: %v, Events: %v", From, Events.size());
}

void RegisterMessages(amino::Codec& cdc) {
  cdc.RegisterInterface<Message>();
  cdc.RegisterConcrete<SyncMessage>("zyx/SyncMessage");
  cdc.RegisterConcrete<SyncRequestMessage>("zyx/SyncRequestMessage");
  cdc.RegisterConcrete<ProcessSigPoolMessage>("zyx/ProcessSigPoolMessage");
  cdc.RegisterConcrete<KnownsMessage>("zyx/KnownsMessage");
}

namespace {
constinit amino::OnceCodec g_cdc(
    [](amino::Codec& cdc) {
      RegisterMessages(cdc);
      crypto::encoding::amino::RegisterAmino(cdc);
    },
    amino::OnceCodec::kSealed);
}  // namespace

void RegisterCodec() { g_cdc.Get(); }

const amino::Codec& Cdc() { return g_cdc.Get(); }

std::vector<uint8_t> encodeMsg(const Message& msg) {
  // Encoded through the interface, so the bytes start with the type prefix.
  const MessagePtr view(const_cast<Message*>(&msg), [](Message*) {});
  return errors::Must(Cdc().MarshalBinaryBare(view));
}

errors::Result<MessagePtr> decodeMsg(std::span<const uint8_t> bz) {
  if (bz.size() > maxMsgSize) return format::Errorf("msg exceeds max size (%d > %d)", bz.size(), maxMsgSize);
  MessagePtr msg;
  if (auto err = Cdc().UnmarshalBinaryBare(bz, &msg)) return errors::Result<MessagePtr>(nullptr, err);
  return msg;
}

std::vector<Known> toKnowns(const KnownMap& m) {
  std::vector<Known> out;
  out.reserve(m.size());
  for (const auto& [p, idx] : m) out.push_back(Known{p, idx});
  return out;
}

size_t wireEventSize(const types::WireEvent& w) {
  // A field at its zero value takes no bytes; the others a one-byte key
  // (field numbers below 16), then a varint, or a length and the bytes.
  const auto withLength = [](size_t len) { return 1 + amino::UvarintSize(len) + len; };
  size_t n = 0;
  // A present event goes with its body even when that is empty.
  if (w.Event) n += withLength(static_cast<size_t>(w.Event->Size()));
  if (!w.OtherParentCreatorAddr.empty()) n += withLength(w.OtherParentCreatorAddr.size());
  for (const int64_t v : {w.TopologicalIndex, w.SelfParentIndex, w.OtherParentIndex}) {
    if (v != 0) n += 1 + amino::UvarintSize(static_cast<uint64_t>(v));  // a negative one takes ten
  }
  return n;
}

namespace {

// One field's key, a length and the bytes it spans, or a shortest varint;
// `at` moves past what was read. False at anything else.
struct reader {
  std::span<const uint8_t> bz;
  size_t at = 0;

  bool uvarint(uint64_t& v) {
    const auto r = amino::ReadUvarint(bz.subspan(at));
    if (r.n <= 0) return false;
    // The codec writes the shortest form; a longer one is left to it.
    if (amino::UvarintSize(r.value) != static_cast<size_t>(r.n)) return false;
    v = r.value;
    at += static_cast<size_t>(r.n);
    return true;
  }
  // A length-delimited field's bytes. A text or a list's element of zero
  // values only: an empty text is left out, an element is written empty.
  bool bytes(std::span<const uint8_t>& out, bool emptyToo = false) {
    uint64_t len = 0;
    if (!uvarint(len) || (len == 0 && !emptyToo) || len > bz.size() - at) return false;
    out = bz.subspan(at, static_cast<size_t>(len));
    at += static_cast<size_t>(len);
    return true;
  }
  bool done() const { return at == bz.size(); }
  // The next byte, when it is the one-byte key `key`.
  bool key(uint8_t k) {
    if (at >= bz.size() || bz[at] != k) return false;
    ++at;
    return true;
  }
};

std::string_view textOf(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

// Field 1 length-delimited, field 2 a varint.
constexpr uint8_t kKey1Bytes = (1 << 3) | 2, kKey2Bytes = (2 << 3) | 2, kKey2Varint = (2 << 3) | 0;

}  // namespace

bool readKnownsInPlace(std::span<const uint8_t> bz, KnownsView& out) {
  // The type prefix is what an empty message encodes to.
  static const std::vector<uint8_t> prefix = encodeMsg(KnownsMessage{});
  if (bz.size() > maxMsgSize || prefix.size() != 4 || bz.size() < prefix.size()) return false;
  if (!std::equal(prefix.begin(), prefix.end(), bz.begin())) return false;
  reader r{bz, prefix.size()};
  std::span<const uint8_t> from;
  if (!r.key(kKey1Bytes) || !r.bytes(from)) return false;  // an empty From is refused
  out.From = textOf(from);
  out.Knowns.clear();
  while (!r.done()) {
    std::span<const uint8_t> elem;
    if (!r.key(kKey2Bytes) || !r.bytes(elem, true)) return false;
    reader e{elem};
    KnownRef k;
    std::span<const uint8_t> participant;
    if (e.key(kKey1Bytes)) {
      if (!e.bytes(participant)) return false;
      k.Participant = textOf(participant);
    }
    if (e.key(kKey2Varint)) {
      uint64_t v = 0;
      if (!e.uvarint(v) || v == 0) return false;
      k.LastIndex = static_cast<int64_t>(v);
    }
    if (!e.done()) return false;
    out.Knowns.push_back(k);
  }
  return !out.Knowns.empty();  // an empty list is refused
}

KnownMap toKnownMap(const std::vector<Known>& knowns) {
  KnownMap m;
  for (const auto& k : knowns) m[k.Participant] = k.LastIndex;
  return m;
}

}  // namespace zyx::vestragraph::consensus

ZYX_RECORD_DEFINE(zyx::vestragraph::consensus::KnownsMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::consensus::SyncRequestMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::consensus::SyncMessage)
ZYX_RECORD_DEFINE(zyx::vestragraph::consensus::ProcessSigPoolMessage)
