/*
 * Turns a node's answers about a transaction into one TxResponse, and renders that response as
 * text or YAML. Commit and plain broadcast answers are first reduced to simple parts, and the two
 * functions that take those parts do the filling, so JSON-RPC and gRPC answers follow one path. A
 * stored transaction is filled directly from its record. On each path the log text is kept raw and
 * also run through ParseABCILogs, whose readers tolerate malformed elements. No state is kept
 * between calls.
 */
#include "framework/chain-app/types/result.h"

#include <algorithm>
#include <cctype>

#include "core/consensus/vestragraph/rpc/core/types/responses.h"
#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/yaml_record.h"
#include "libs/amino/json/json.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/strings/ascii.h"
#include "libs/strings/strings.h"
#include "libs/amino/json/register.h"

namespace zyx::sdk::types {

namespace {

// Two digits per byte, so {0x0a, 0xff} gives "0AFF" with its leading zero.
std::string UpperHex(const std::vector<uint8_t>& b) { return format::Sprintf("%X", b); }
// Absent bytes and empty bytes both give the empty string, so a reader of the response cannot tell
// them apart.
std::string UpperHex(const protowire::Bytes& b) { return b ? UpperHex(*b) : std::string(); }

bool KeyIs(std::string_view key, std::string_view want) { return strings::EqualFoldAscii(key, want); }

// A standard reader's way: keys matched without regard to case, a value of
// the wrong kind leaves its field at zero, everything else is skipped.
std::vector<Attribute> ReadAttributes(std::string_view raw) {
  std::vector<Attribute> out;
  auto items = json::ArrayElements(raw);
  // Anything but a list reads as no attributes; the event that holds it is still kept.
  if (items.err) return out;
  for (std::string_view item : items.value) {
    Attribute a;
    if (auto members = json::ObjectMembers(item); !members.err) {
      for (const auto& m : members.value) {
        if (KeyIs(m.key, "key")) {
          if (auto s = json::ParseString(m.raw); !s.err) a.Key = s.value;
        } else if (KeyIs(m.key, "value")) {
          if (auto s = json::ParseString(m.raw); !s.err) a.Value = s.value;
        }
      }
    }
    // Pushed even when the item was not an object, so the output has one entry per list element,
    // in the same order.
    out.push_back(std::move(a));
  }
  return out;
}

StringEvents ReadEvents(std::string_view raw) {
  StringEvents out;
  auto items = json::ArrayElements(raw);
  if (items.err) return out;
  for (std::string_view item : items.value) {
    StringEvent e;
    if (auto members = json::ObjectMembers(item); !members.err) {
      for (const auto& m : members.value) {
        if (KeyIs(m.key, "type")) {
          if (auto s = json::ParseString(m.raw); !s.err) e.Type = s.value;
        } else if (KeyIs(m.key, "attributes")) {
          e.Attributes = ReadAttributes(m.raw);
        }
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Fills the result fields shared by the check and deliver results.
template <class R>
void FillFrom(TxResponse& out, const R& r) {
  // The check and deliver records are unrelated types that share these field names, hence the
  // template. Height, hash, transaction and timestamp are not touched here and are left to the
  // caller.
  out.Codespace = r.Codespace;
  out.Code = r.Code;
  out.Data = UpperHex(r.Data);
  out.RawLog = r.Log;
  out.Logs = ParseABCILogs(r.Log);
  out.Info = r.Info;
  out.GasWanted = r.GasWanted;
  out.GasUsed = r.GasUsed;
}

}  // namespace

ABCIMessageLogs ParseABCILogs(std::string_view log) {
  auto items = json::ArrayElements(log);
  // An error drops the whole result, so a list cut off midway gives no logs instead of the
  // elements before the cut. "[]" passes and gives a present but empty list, which
  // TxResponse::Empty and String treat differently from an absent one.
  if (items.err) return std::nullopt;
  std::vector<ABCIMessageLog> out;
  for (std::string_view item : items.value) {
    ABCIMessageLog l;
    if (auto members = json::ObjectMembers(item); !members.err) {
      for (const auto& m : members.value) {
        if (KeyIs(m.key, "msg_index")) {
          // The parser is asked for 16 bits, the width of the field, so the cast loses nothing. A
          // refused value, such as the string "x", leaves the index at zero.
          if (auto n = json::ParseUint(m.raw, 16, "uint16"); !n.err) l.MsgIndex = static_cast<uint16_t>(n.value);
        } else if (KeyIs(m.key, "log")) {
          if (auto s = json::ParseString(m.raw); !s.err) l.Log = s.value;
        } else if (KeyIs(m.key, "events")) {
          l.Events = ReadEvents(m.raw);
        }
      }
    }
    out.push_back(std::move(l));
  }
  return out;
}

TxResponse NewResponseResultTx(const node::ResultTx* res, std::shared_ptr<types::Tx> tx, std::string timestamp) {
  // A null record wins over the other arguments: tx and timestamp are then dropped too.
  if (res == nullptr) return {};
  TxResponse out;
  out.Height = res->Height;
  out.TxHash = res->Hash.String();
  FillFrom(out, res->TxResult);
  out.Tx = std::move(tx);
  out.Timestamp = std::move(timestamp);
  return out;
}

TxResponse NewResponseFromCommitParts(const BroadcastCommitParts& parts) {
  TxResponse out;
  out.Height = parts.height;
  out.TxHash = UpperHex(parts.hash);
  // Only a failed check is reported from the check part. With check code 5 and deliver code 0 the
  // response has code 5; with check code 0 the deliver part is used whatever its code. If there is
  // no deliver part either, just height and hash are set, and the gas and log of the passed check
  // are not shown.
  if (parts.check != nullptr && parts.check->Code != 0) {
    FillFrom(out, *parts.check);
  } else if (parts.deliver != nullptr) {
    FillFrom(out, *parts.deliver);
  }
  return out;
}

TxResponse NewResponseFormatBroadcastTxCommit(const node::ResultBroadcastTxCommit* res) {
  if (res == nullptr) return {};
  // The parts point into *res, so they must not outlive it; here they last for this call only.
  // Both pointers are non-null, which leaves the choice to the check code alone.
  BroadcastCommitParts parts{&res->CheckTx, &res->DeliverTx, res->Hash.Bytes(), res->Height};
  return NewResponseFromCommitParts(parts);
}

TxResponse NewResponseFromBroadcastParts(uint32_t code, const std::vector<uint8_t>& data, const std::string& log,
                                         const std::vector<uint8_t>& hash) {
  // These answers carry no height, gas, codespace or info here, so those fields keep their
  // defaults.
  TxResponse out;
  out.Code = code;
  out.Data = UpperHex(data);
  out.RawLog = log;
  out.Logs = ParseABCILogs(log);
  out.TxHash = UpperHex(hash);
  return out;
}

TxResponse NewResponseFormatBroadcastTx(const node::ResultBroadcastTx* res) {
  if (res == nullptr) return {};
  return NewResponseFromBroadcastParts(res->Code, res->Data.Bytes(), res->Log, res->Hash.Bytes());
}

std::string TxResponse::String() const {
  std::string s = "Response:\n";
  // Height must be positive to be printed, while the gas fields below need only be non-zero: a
  // height of -3 is left out but a GasWanted of -1 appears.
  if (Height > 0) s += format::Sprintf("  Height: %d\n", Height);
  if (!TxHash.empty()) s += format::Sprintf("  TxHash: %s\n", TxHash);
  if (Code != 0) s += format::Sprintf("  Code: %d\n", Code);
  if (!Data.empty()) s += format::Sprintf("  Data: %s\n", Data);
  if (!RawLog.empty()) s += format::Sprintf("  Raw Log: %s\n", RawLog);
  // Tests presence, not size, so an empty list still prints "Logs: []".
  if (Logs) s += format::Sprintf("  Logs: %s\n", types::String(Logs));
  if (!Info.empty()) s += format::Sprintf("  Info: %s\n", Info);
  if (GasWanted != 0) s += format::Sprintf("  GasWanted: %d\n", GasWanted);
  if (GasUsed != 0) s += format::Sprintf("  GasUsed: %d\n", GasUsed);
  if (!Codespace.empty()) s += format::Sprintf("  Codespace: %s\n", Codespace);
  if (!Timestamp.empty()) s += format::Sprintf("  Timestamp: %s\n", Timestamp);
  // Drops the newline after the last field; a response with nothing set becomes just "Response:".
  return std::string(strings::TrimSpace(s));
}

YAMLNode ToYAML(const std::shared_ptr<Tx>& tx, const amino::Codec& cdc) {
  if (!tx) return YAMLNode::Plain("null");
  auto j = amino::json::MarshalJSON(cdc, tx);
  return YAMLNode::Plain(j.err ? "null" : j.value);
}

YAMLNode ToYAML(const std::shared_ptr<Tx>& tx) { return ToYAML(tx, codec::Cdc()); }

std::string TxResponse::MarshalYAML(const amino::Codec& cdc) const {
  // The record writer's hook for the transaction can only reach the
  // framework codec; the field is written again on the caller's.
  ::zyx::errors::Error err;
  YAMLNode doc = yaml_detail::RecordNode(*this, err, yaml_detail::NoFallback{});
  ::zyx::errors::Must(err);
  for (auto& [key, value] : doc.members) {
    // The key is the lower-cased field name. Replacing the value in place keeps the field's
    // position in the output.
    if (key == "tx") value = ToYAML(Tx, cdc);
  }
  return RenderYAML(doc);
}

std::string TxResponse::MarshalYAML() const { return MarshalYAML(codec::Cdc()); }

SearchTxsResult NewSearchTxsResult(int64_t total_count, int64_t count, int64_t page, int64_t limit,
                                   std::vector<TxResponse> txs) {
  SearchTxsResult r;
  r.TotalCount = total_count;
  r.Count = count;
  r.PageNumber = page;
  // Adding limit - 1 before dividing rounds up: 25 results at 10 a page give 34 / 10 = 3, and 20
  // give 29 / 10 = 2. A limit of zero or less gives 0 pages and avoids dividing by zero.
  r.PageTotal = limit > 0 ? (total_count + limit - 1) / limit : 0;
  r.Limit = limit;
  r.Txs = std::move(txs);
  return r;
}

}  // namespace zyx::sdk::types

// The codecs of the records that many units encode, compiled here once.
ZYX_AMINO_DEFINE(zyx::sdk::types::TxResponse)
ZYX_AMINO_DEFINE(zyx::sdk::types::SearchTxsResult)
ZYX_AMINO_DEFINE(zyx::sdk::types::SimulationResponse)
