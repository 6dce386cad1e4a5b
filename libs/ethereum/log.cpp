/*
 * Converts a Log to and from its JSON-RPC object, leaving the text form of each value to hexutil.
 * MarshalJSON writes the members in a fixed order; UnmarshalJSON takes them in whatever order they
 * come, builds a separate Log and replaces the target only when all went well.
 */
#include "libs/ethereum/log.h"

#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::ethereum {

// Built by plain concatenation without escaping, because the values can only be hexadecimal text
// or a boolean.
std::string Log::MarshalJSON() const {
  std::string out = "{\"address\":" + hexutil::AddressJSON(Address) + ",\"topics\":[";
  for (size_t i = 0; i < Topics.size(); ++i) {
    if (i > 0) out += ',';
    out += hexutil::HashJSON(Topics[i]);
  }
  out += "],\"data\":" + hexutil::BytesJSON(Data);
  out += ",\"blockNumber\":" + hexutil::Uint64JSON(BlockNumber);
  out += ",\"transactionHash\":" + hexutil::HashJSON(TxHash);
  out += ",\"transactionIndex\":" + hexutil::Uint64JSON(TxIndex);
  out += ",\"blockHash\":" + hexutil::HashJSON(BlockHash);
  out += ",\"logIndex\":" + hexutil::Uint64JSON(Index);
  out += std::string(",\"removed\":") + (Removed ? "true" : "false") + "}";
  return out;
}

errors::Error Log::UnmarshalJSON(std::string_view text) {
  auto members = json::ObjectMembers(text);
  if (members.err) return members.err;
  Log l;
  // One flag for each name in kRequired, at the same index; the numbers in the branches below must
  // follow that list, or the wrong field is reported missing.
  bool seen[8] = {};
  static constexpr const char* kRequired[8] = {
      "address", "topics", "data", "blockNumber", "transactionHash", "transactionIndex", "blockHash", "logIndex"};
  // Keys that match no branch are skipped without an error.
  for (const auto& m : members.value) {
    errors::Error err;
    if (m.key == "address") {
      auto v = hexutil::ParseAddressJSON(m.raw);
      err = v.err, l.Address = v.value, seen[0] = true;
    } else if (m.key == "topics") {
      auto elems = json::ArrayElements(m.raw);
      err = elems.err, seen[1] = true;
      for (auto e : elems.value) {
        auto h = hexutil::ParseHashJSON(e);
        if (h.err) return h.err;
        l.Topics.push_back(h.value);
      }
    } else if (m.key == "data") {
      auto v = hexutil::ParseBytesJSON(m.raw);
      err = v.err, l.Data = v.value, seen[2] = true;
    } else if (m.key == "blockNumber") {
      auto v = hexutil::ParseUint64JSON(m.raw);
      err = v.err, l.BlockNumber = v.value, seen[3] = true;
    } else if (m.key == "transactionHash") {
      auto v = hexutil::ParseHashJSON(m.raw);
      err = v.err, l.TxHash = v.value, seen[4] = true;
    } else if (m.key == "transactionIndex") {
      auto v = hexutil::ParseUint64JSON(m.raw);
      err = v.err, l.TxIndex = v.value, seen[5] = true;
    } else if (m.key == "blockHash") {
      auto v = hexutil::ParseHashJSON(m.raw);
      err = v.err, l.BlockHash = v.value, seen[6] = true;
    } else if (m.key == "logIndex") {
      auto v = hexutil::ParseUint64JSON(m.raw);
      err = v.err, l.Index = v.value, seen[7] = true;
    } else if (m.key == "removed") {
      // Sets no flag, so an object without this key keeps the default of false.
      auto v = json::ParseBool(m.raw);
      err = v.err, l.Removed = v.value;
    }
    if (err) return err;
  }
  // Reports the first absent name in kRequired's order, whatever the order of the input. Returning
  // here leaves the target Log as it was.
  for (size_t i = 0; i < 8; ++i) {
    if (!seen[i]) return format::Errorf("missing required field '%s' for Log", kRequired[i]);
  }
  *this = std::move(l);
  return {};
}

}  // namespace zyx::ethereum
