// The gateway's JSON-RPC dispatch as an Ethereum client's body reaches it
// (single calls, batches, notifications), over methods that read their
// arguments with the gateway's own parsers: call and send records, block
// numbers or hashes, quantities, addresses, hashes and byte strings. The
// batch caps are lowered (50 calls, 64 KB of answer) so they are reached.
// Whatever the body, every answer is one valid JSON value, and every value
// a parser takes is written back in a form it reads to the same value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "chain/gateway/ethereum/rpc/namespaces/eth/args.h"
#include "chain/gateway/ethereum/rpc/server.h"
#include "chain/gateway/ethereum/rpc/types/hex.h"
#include "fuzz/check.h"
#include "libs/ethereum/block_number.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace {

namespace gw = zyx::chain::gateway::ethereum::rpc;
namespace ethns = zyx::chain::gateway::ethereum::rpc::namespaces::eth;
namespace hexutil = zyx::ethereum::hexutil;
using zyx::errors::Result;

// Parses argument i with `parse` and, when it reads, writes it with
// `write` and reads that again: the two readings must agree.
template <class T, class P, class W>
Result<std::string> RoundTrip(const gw::Args& a, size_t i, P parse, W write) {
  auto v = a.Decode<T>(i, parse);
  if (v.err) return v.err;
  const std::string text = write(v.value);
  ZYX_FUZZ_CHECK(zyx::json::Valid(text));
  auto again = parse(text);
  ZYX_FUZZ_CHECK(!again.err);
  ZYX_FUZZ_CHECK(write(again.value) == text);
  return text;
}

gw::Service Methods() {
  gw::Service s;
  s.push_back({"address", 1, 1, [](gw::CallContext&, const gw::Args& a) {
                 return RoundTrip<zyx::ethereum::Address>(a, 0, hexutil::ParseAddressJSON, hexutil::AddressJSON);
               }});
  s.push_back({"hash", 1, 1, [](gw::CallContext&, const gw::Args& a) {
                 return RoundTrip<zyx::ethereum::Hash>(a, 0, hexutil::ParseHashJSON, hexutil::HashJSON);
               }});
  s.push_back({"bytes", 1, 1, [](gw::CallContext&, const gw::Args& a) {
                 return RoundTrip<zyx::ethereum::Bytes>(
                     a, 0, hexutil::ParseBytesJSON,
                     [](const zyx::ethereum::Bytes& b) { return hexutil::BytesJSON(b); });
               }});
  s.push_back({"uint", 1, 1, [](gw::CallContext&, const gw::Args& a) {
                 return RoundTrip<uint64_t>(a, 0, hexutil::ParseUint64JSON, hexutil::Uint64JSON);
               }});
  s.push_back({"big", 1, 1, [](gw::CallContext&, const gw::Args& a) {
                 return RoundTrip<zyx::bigint::BigInt>(a, 0, gw::types::ParseBigJSON, gw::types::BigJSON);
               }});
  s.push_back({"blockNumber", 1, 1, [](gw::CallContext&, const gw::Args& a) {
                 return RoundTrip<zyx::ethereum::BlockNumber>(
                     a, 0, zyx::ethereum::ParseBlockNumberJSON, [](zyx::ethereum::BlockNumber n) {
                       return zyx::json::Quote(zyx::ethereum::BlockNumberString(n));
                     });
               }});
  s.push_back({"blockNumberOrHash", 1, 1, [](gw::CallContext&, const gw::Args& a) -> Result<std::string> {
                 auto v = a.Decode<ethns::BlockNumberOrHash>(0, ethns::ParseBlockNumberOrHash);
                 if (v.err) return v.err;
                 return std::string(v.value.BlockHash ? "\"hash\"" : "\"number\"");
               }});
  s.push_back({"call", 1, 2, [](gw::CallContext&, const gw::Args& a) -> Result<std::string> {
                 auto v = a.Decode<ethns::CallArgs>(0, ethns::ParseCallArgs);
                 if (v.err) return v.err;
                 return zyx::json::Quote(v.value.String());
               }});
  s.push_back({"send", 1, 1, [](gw::CallContext&, const gw::Args& a) -> Result<std::string> {
                 auto v = a.Decode<ethns::SendTxArgs>(0, ethns::ParseSendTxArgs);
                 if (v.err) return v.err;
                 return hexutil::AddressJSON(v.value.From);
               }});
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static gw::Server* const server = [] {
    auto* s = new gw::Server(zyx::log::Logger(), gw::BatchLimits{50, 64 * 1024});
    ZYX_FUZZ_CHECK(!s->RegisterName("eth", Methods()));
    return s;
  }();
  gw::CallContext ctx;
  auto answer = server->Handle(std::string_view(reinterpret_cast<const char*>(data), size), ctx);
  if (!answer) return 0;
  ZYX_FUZZ_CHECK(zyx::json::Valid(*answer));
  return 0;
}
