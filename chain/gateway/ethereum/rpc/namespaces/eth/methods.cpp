// The method table of the `eth` service: positional decoders per method.
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace {

using R = errors::Result<std::string>;

errors::Result<ethlib::Address> AddressArg(std::string_view raw) { return ethlib::hexutil::ParseAddressJSON(raw); }
errors::Result<ethlib::Hash> HashArg(std::string_view raw) { return ethlib::hexutil::ParseHashJSON(raw); }
errors::Result<ethlib::BlockNumber> NumberArg(std::string_view raw) { return ethlib::ParseBlockNumberJSON(raw); }
errors::Result<std::string> StringArg(std::string_view raw) { return json::ParseString(raw); }

Method Fixed(std::string name, std::string answer) {
  return {std::move(name), 0, 0, [answer](CallContext&, const Args&) -> R { return answer; }};
}

}  // namespace

Service PublicEthAPI::Methods() {
  Service s;
  // The service lives as long as the server that calls these.
  PublicEthAPI* api = this;
  s.push_back(Fixed("protocolVersion", "\"0x3f\""));
  s.push_back({"chainId", 0, 0, [api](CallContext&, const Args&) -> R { return api->ChainId(); }});
  s.push_back({"syncing", 0, 0, [api](CallContext&, const Args&) -> R { return api->Syncing(); }});
  s.push_back({"coinbase", 0, 0, [api](CallContext&, const Args&) -> R { return api->Coinbase(); }});
  s.push_back(Fixed("mining", "false"));
  s.push_back(Fixed("hashrate", "\"0x0\""));
  s.push_back(Fixed("gasPrice", "\"0x3b9aca00\""));
  s.push_back({"accounts", 0, 0, [api](CallContext&, const Args&) -> R { return api->Accounts(); }});
  s.push_back({"blockNumber", 0, 0, [api](CallContext&, const Args&) -> R { return api->BlockNumber(); }});
  s.push_back({"getBalance", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto b = a.Decode<BlockNumberOrHash>(1, ParseBlockNumberOrHash);
                 if (b.err) return b.err;
                 return api->GetBalance(addr.value, b.value);
               }});
  s.push_back({"getStorageAt", 3, 3, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto key = a.Decode<std::string>(1, StringArg);
                 if (key.err) return key.err;
                 auto b = a.Decode<BlockNumberOrHash>(2, ParseBlockNumberOrHash);
                 if (b.err) return b.err;
                 return api->GetStorageAt(addr.value, key.value, b.value);
               }});
  s.push_back({"getTransactionCount", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto n = a.Decode<ethlib::BlockNumber>(1, NumberArg);
                 if (n.err) return n.err;
                 return api->GetTransactionCount(addr.value, n.value);
               }});
  s.push_back({"getBlockTransactionCountByHash", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return api->GetBlockTransactionCountByHash(h.value);
               }});
  s.push_back({"getBlockTransactionCountByNumber", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto n = a.Decode<ethlib::BlockNumber>(0, NumberArg);
                 if (n.err) return n.err;
                 return api->GetBlockTransactionCountByNumber(n.value);
               }});
  s.push_back({"getUncleCountByBlockHash", 1, 1, [](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return std::string("\"0x0\"");
               }});
  s.push_back({"getUncleCountByBlockNumber", 1, 1, [](CallContext&, const Args& a) -> R {
                 auto n = a.Decode<ethlib::BlockNumber>(0, NumberArg);
                 if (n.err) return n.err;
                 return std::string("\"0x0\"");
               }});
  s.push_back({"getCode", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto b = a.Decode<BlockNumberOrHash>(1, ParseBlockNumberOrHash);
                 if (b.err) return b.err;
                 return api->GetCode(addr.value, b.value);
               }});
  s.push_back({"getTransactionLogs", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return api->GetTransactionLogs(h.value);
               }});
  return s;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
