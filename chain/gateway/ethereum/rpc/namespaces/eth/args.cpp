/*
 * Turns the JSON objects given to the sending and calling methods into argument records, and
 * writes a call record as one line of text. Both parsers walk the members in the order given and
 * choose a value parser by key; the first value that does not parse ends the work with an error
 * naming its key, so a caller gets a whole record or none. Rules that span members, such as data
 * and input both being present, are not checked here.
 */
#include "chain/gateway/ethereum/rpc/namespaces/eth/args.h"

#include "chain/gateway/ethereum/rpc/types/hex.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace {

namespace hexutil = ::zyx::ethereum::hexutil;

// Reads one member into an optional; null leaves it absent.
template <class T, class F>
errors::Error ReadOptional(std::string_view raw, std::optional<T>* out, F&& parse) {
  // Null returns before out is written, so whatever out already holds stays.
  if (json::IsNull(raw)) return {};
  auto v = parse(raw);
  if (v.err) return v.err;
  *out = std::move(v.value);
  return {};
}

errors::Result<bigint::BigInt> ParseQuantity(std::string_view raw) { return types::ParseBigJSON(raw); }

// Puts the member's name before the parser's text, so a bad gas value reads "gas: " and then the
// reason.
errors::Error Field(std::string_view key, const errors::Error& err) {
  return errors::Error::New(std::string(key) + ": " + err.Text());
}

}  // namespace

errors::Result<SendTxArgs> ParseSendTxArgs(std::string_view text) {
  auto members = json::ObjectMembers(text, "SendTxArgs");
  if (members.err) return members.err;
  SendTxArgs a;
  for (const auto& m : members.value) {
    errors::Error err;
    if (m.key == "from") {
      // From is a plain address in this record, so it is read through a temporary; null then
      // leaves the zero address in place.
      std::optional<::zyx::ethereum::Address> from;
      err = ReadOptional(m.raw, &from, hexutil::ParseAddressJSON);
      if (from) a.From = *from;
    } else if (m.key == "to") {
      err = ReadOptional(m.raw, &a.To, hexutil::ParseAddressJSON);
    } else if (m.key == "gas") {
      err = ReadOptional(m.raw, &a.Gas, hexutil::ParseUint64JSON);
    } else if (m.key == "gasPrice") {
      err = ReadOptional(m.raw, &a.GasPrice, ParseQuantity);
    } else if (m.key == "value") {
      err = ReadOptional(m.raw, &a.Value, ParseQuantity);
    } else if (m.key == "nonce") {
      err = ReadOptional(m.raw, &a.Nonce, hexutil::ParseUint64JSON);
    } else if (m.key == "data") {
      err = ReadOptional(m.raw, &a.Data, hexutil::ParseBytesJSON);
    } else if (m.key == "input") {
      err = ReadOptional(m.raw, &a.Input, hexutil::ParseBytesJSON);
    }
    // An unknown key matches no branch and leaves err empty, so the loop goes on.
    if (err) return Field(m.key, err);
  }
  return a;
}

errors::Result<CallArgs> ParseCallArgs(std::string_view text) {
  auto members = json::ObjectMembers(text, "CallArgs");
  if (members.err) return members.err;
  CallArgs a;
  for (const auto& m : members.value) {
    errors::Error err;
    // Unlike in SendTxArgs, the sender is optional here, so an absent sender can be told from the
    // zero address.
    if (m.key == "from") {
      err = ReadOptional(m.raw, &a.From, hexutil::ParseAddressJSON);
    } else if (m.key == "to") {
      err = ReadOptional(m.raw, &a.To, hexutil::ParseAddressJSON);
    } else if (m.key == "gas") {
      err = ReadOptional(m.raw, &a.Gas, hexutil::ParseUint64JSON);
    } else if (m.key == "gasPrice") {
      err = ReadOptional(m.raw, &a.GasPrice, ParseQuantity);
    } else if (m.key == "value") {
      err = ReadOptional(m.raw, &a.Value, ParseQuantity);
    } else if (m.key == "data") {
      err = ReadOptional(m.raw, &a.Data, hexutil::ParseBytesJSON);
    }
    if (err) return Field(m.key, err);
  }
  return a;
}

// Writes the members in fixed order with numbers in decimal, for example "{From:<nil> To:<nil>
// Gas:21000 GasPrice:<nil> Value:<nil> Data:<nil>}".
std::string CallArgs::String() const {
  std::string out = "{";
  auto put = [&out](std::string_view k, const std::string& v) {
    // A length above 1 means a member already follows the brace, so a space is needed first.
    if (out.size() > 1) out += ' ';
    out += k;
    out += ':';
    out += v;
  };
  put("From", From ? ::zyx::ethereum::AddressHex(*From) : "<nil>");
  put("To", To ? ::zyx::ethereum::AddressHex(*To) : "<nil>");
  put("Gas", Gas ? std::to_string(*Gas) : "<nil>");
  put("GasPrice", GasPrice ? GasPrice->str() : "<nil>");
  put("Value", Value ? Value->str() : "<nil>");
  put("Data", Data ? hexutil::Encode(*Data) : "<nil>");
  return out + "}";
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
