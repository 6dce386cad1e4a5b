/*
 * Writes and reads an Ethereum header as JSON, and fills one from an engine header. Reading goes
 * in stages: collect the raw values by key, decode those present into optionals, then check the
 * required ones and assign the members. LocalEthHeaderFromCorvane builds on EthHeaderFromCorvane
 * and adds the hash, a member that MarshalJSON writes but UnmarshalJSON does not read.
 */
#include "chain/gateway/ethereum/rpc/types/header.h"

#include <functional>
#include <map>
#include <vector>

#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::types {

namespace hexutil = eth::hexutil;

std::string EthHeader::MarshalJSON() const {
  std::string out = "{";
  auto key = [&out](std::string_view k) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += k;
    out += "\":";
  };
  key("parentHash"), out += hexutil::HashJSON(ParentHash);
  key("sha3Uncles"), out += hexutil::HashJSON(UncleHash);
  key("miner"), out += hexutil::AddressJSON(Coinbase);
  key("stateRoot"), out += hexutil::HashJSON(Root);
  key("transactionsRoot"), out += hexutil::HashJSON(TxHash);
  key("receiptsRoot"), out += hexutil::HashJSON(ReceiptHash);
  key("logsBloom"), out += hexutil::BloomJSON(Bloom);
  // An unset difficulty or number is written as null. UnmarshalJSON treats null as absent and
  // requires both keys, so such a text cannot be read back.
  key("difficulty"), out += Difficulty ? BigJSON(*Difficulty) : "null";
  key("number"), out += Number ? BigJSON(*Number) : "null";
  key("gasLimit"), out += hexutil::Uint64JSON(GasLimit);
  key("gasUsed"), out += hexutil::Uint64JSON(GasUsed);
  key("timestamp"), out += hexutil::Uint64JSON(Time);
  key("extraData"), out += hexutil::BytesJSON(Extra);
  key("mixHash"), out += hexutil::HashJSON(MixDigest);
  key("nonce"), out += hexutil::NonceJSON(Nonce);
  // The stored member is written as it stands; nothing is computed from the other fields, so
  // whoever builds the header must set it first.
  key("hash"), out += hexutil::HashJSON(Hash);
  out += '}';
  return out;
}

errors::Error EthHeader::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text, "Go value of type types.Header");
  if (members.err) return members.err;
  // The value of each key given (last one wins), null counting as absent.
  std::map<std::string, std::string_view, std::less<>> given;
  for (const auto& m : members.value) {
    if (json::IsNull(m.raw)) {
      // A later null also removes an earlier value: "number":"0x1" followed by "number":null
      // leaves number absent, while the reverse order leaves 0x1.
      given.erase(m.key);
    } else {
      given[m.key] = m.raw;
    }
  }
  auto raw = [&given](std::string_view k) -> std::optional<std::string_view> {
    // The transparent comparator std::less<> lets find take the string_view directly, without
    // building a std::string key.
    auto it = given.find(k);
    if (it == given.end()) return std::nullopt;
    return it->second;
  };

  // Decode every given value first: a malformed one fails before any check.
  struct Decoded {
    // Optionals keep a key that was not given apart from one given as zero; the required-field
    // checks below depend on that difference.
    std::optional<eth::Hash> parent, uncle, root, tx, receipt, mix;
    std::optional<eth::Address> miner;
    std::optional<eth::Bloom> bloom;
    std::optional<BigInt> difficulty, number;
    std::optional<uint64_t> gas_limit, gas_used, time;
    std::optional<eth::Bytes> extra;
    std::optional<hexutil::BlockNonce> nonce;
  } d;
  auto hash = [&raw](std::string_view k, std::optional<eth::Hash>& out) -> errors::Error {
    if (auto r = raw(k)) {
      auto v = hexutil::ParseHashJSON(*r);
      if (v.err) return v.err;
      out = v.value;
    }
    return {};
  };
  auto big = [&raw](std::string_view k, std::optional<BigInt>& out) -> errors::Error {
    if (auto r = raw(k)) {
      auto v = ParseBigJSON(*r);
      if (v.err) return v.err;
      out = v.value;
    }
    return {};
  };
  auto u64 = [&raw](std::string_view k, std::optional<uint64_t>& out) -> errors::Error {
    if (auto r = raw(k)) {
      auto v = hexutil::ParseUint64JSON(*r);
      if (v.err) return v.err;
      out = v.value;
    }
    return {};
  };
  // The braced list runs all these decoders, left to right, before the loop looks at any result.
  // The first error in list order is returned, so a bad parentHash is reported ahead of a bad
  // timestamp wherever they stand in the text.
  for (auto err : {hash("parentHash", d.parent), hash("sha3Uncles", d.uncle), hash("stateRoot", d.root),
                   hash("transactionsRoot", d.tx), hash("receiptsRoot", d.receipt), hash("mixHash", d.mix),
                   big("difficulty", d.difficulty), big("number", d.number), u64("gasLimit", d.gas_limit),
                   u64("gasUsed", d.gas_used), u64("timestamp", d.time)}) {
    if (err) return err;
  }
  if (auto r = raw("miner")) {
    auto v = hexutil::ParseAddressJSON(*r);
    if (v.err) return v.err;
    d.miner = v.value;
  }
  if (auto r = raw("logsBloom")) {
    auto v = hexutil::ParseBloomJSON(*r);
    if (v.err) return v.err;
    d.bloom = v.value;
  }
  if (auto r = raw("extraData")) {
    auto v = hexutil::ParseBytesJSON(*r);
    if (v.err) return v.err;
    d.extra = std::move(v.value);
  }
  if (auto r = raw("nonce")) {
    auto v = hexutil::ParseNonceJSON(*r);
    if (v.err) return v.err;
    d.nonce = v.value;
  }

  auto missing = [](std::string_view k) {
    return errors::Error::New("missing required field '" + std::string(k) + "' for Header");
  };
  // Checks and assignments alternate, so the order here decides which missing field is named: an
  // empty object reports parentHash. Members assigned before a failed check keep their new values,
  // whereas a decode error above returns with the object unchanged.
  if (!d.parent) return missing("parentHash");
  ParentHash = *d.parent;
  if (!d.uncle) return missing("sha3Uncles");
  UncleHash = *d.uncle;
  // The miner is optional, as are mixHash and nonce below; when absent, the member keeps whatever
  // it held before the call.
  if (d.miner) Coinbase = *d.miner;
  if (!d.root) return missing("stateRoot");
  Root = *d.root;
  if (!d.tx) return missing("transactionsRoot");
  TxHash = *d.tx;
  if (!d.receipt) return missing("receiptsRoot");
  ReceiptHash = *d.receipt;
  if (!d.bloom) return missing("logsBloom");
  Bloom = *d.bloom;
  if (!d.difficulty) return missing("difficulty");
  Difficulty = d.difficulty;
  if (!d.number) return missing("number");
  Number = d.number;
  if (!d.gas_limit) return missing("gasLimit");
  GasLimit = *d.gas_limit;
  if (!d.gas_used) return missing("gasUsed");
  GasUsed = *d.gas_used;
  if (!d.time) return missing("timestamp");
  Time = *d.time;
  if (!d.extra) return missing("extraData");
  Extra = std::move(*d.extra);
  if (d.mix) MixDigest = *d.mix;
  if (d.nonce) Nonce = *d.nonce;
  return {};
}

// Members not assigned here, such as Coinbase, Bloom, GasLimit and Hash, stay as a new EthHeader
// has them.
EthHeader EthHeaderFromCorvane(const vestragraph::types::Header& h) {
  EthHeader e;
  e.ParentHash = HashFromBytes(h.LastBlockID.Hash);
  e.UncleHash = EmptyUncleHash();
  e.Root = HashFromBytes(h.AppHash);
  e.TxHash = RootFromBytes(h.TxsHash);
  e.ReceiptHash = RootFromBytes(h.ReceiptsHash);
  // Difficulty is set to an explicit zero because an unset one would be written as null by
  // MarshalJSON.
  e.Difficulty = BigInt(0);
  e.Number = BigInt(h.Height);
  e.Time = static_cast<uint64_t>(h.TimeStamp.Unix());
  return e;
}

EthHeader LocalEthHeaderFromCorvane(const vestragraph::types::Header& h) {
  EthHeader e = EthHeaderFromCorvane(h);
  // The hash is the engine header's own, not one computed over the converted Ethereum fields, so
  // changing e does not alter it.
  e.Hash = HashFromBytes(h.Hash());
  return e;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::types
