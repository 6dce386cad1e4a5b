/*
 * Carries trace requests as text and turns recorded EVM steps into printable records. A request
 * becomes tagged JSON and then base64; decoding undoes the layers in reverse and stops at the
 * first error. The step conversion is independent of both.
 */
#include "chain/gateway/ethereum/evm/trace.h"

#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/opcodes.h"
#include "libs/json/tagged/tagged.h"

namespace zyx::chain::gateway::ethereum::evm {

errors::Result<std::string> TraceTxRequest::Base64EnCode() const {
  auto text = json::tagged::Marshal(*this);
  if (text.err) return text.err;
  const auto* p = reinterpret_cast<const uint8_t*>(text.value.data());
  return encoding::Base64::Std().Encode(std::span<const uint8_t>(p, text.value.size()));
}

errors::Result<TraceTxRequest> Base64Decode(std::string_view text) {
  auto raw = encoding::Base64::Std().Decode(text);
  if (raw.err) return raw.err;
  TraceTxRequest req;
  const std::string json(raw.value.begin(), raw.value.end());
  if (auto err = json::tagged::Unmarshal(json, &req)) return err;
  return req;
}

namespace {

// Only leading zeros go: 64 digits that are zeros up to a final 100 give "100". An all-zero word
// has no digit to find, and substr would throw on npos, hence the explicit "0".
std::string WordHex(const ::zyx::ethereum::Word& w) {
  const std::string hex = encoding::HexEncode(w);
  const size_t first = hex.find_first_not_of('0');
  return first == std::string::npos ? "0" : hex.substr(first);
}

}  // namespace

std::vector<StructLogRes> FormatLogs(const std::vector<::zyx::ethereum::StructLog>& logs) {
  std::vector<StructLogRes> out;
  out.reserve(logs.size());
  for (const auto& step : logs) {
    StructLogRes r;
    r.Pc = step.Pc;
    r.Op = ::zyx::ethereum::OpCodeString(step.Op);
    r.Gas = step.Gas;
    r.GasCost = step.GasCost;
    r.Depth = step.Depth;
    if (step.Err) r.Error = step.Err.Text();
    // A step recorded without a stack leaves the field unset, while a recorded but empty stack
    // gives an empty list. Memory and storage keep the same distinction.
    if (step.Stack) {
      r.Stack.emplace();
      r.Stack->reserve(step.Stack->size());
      for (const auto& w : *step.Stack) r.Stack->push_back(WordHex(w));
    }
    if (step.Memory) {
      const auto& mem = *step.Memory;
      r.Memory.emplace();
      for (size_t i = 0; i < mem.size(); i += 32) {
        // The last piece may be short and isn't padded: 40 bytes give pieces of 64 and 16 hex
        // digits.
        const size_t n = std::min<size_t>(32, mem.size() - i);
        r.Memory->push_back(encoding::HexEncode(std::span<const uint8_t>(mem.data() + i, n)));
      }
    }
    if (step.Storage) {
      r.Storage.emplace();
      for (const auto& [k, v] : *step.Storage) (*r.Storage)[encoding::HexEncode(k)] = encoding::HexEncode(v);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace zyx::chain::gateway::ethereum::evm
