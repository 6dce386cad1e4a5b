// The method table of the `eth` service: positional decoders per method.
#include "chain/gateway/ethereum/rpc/namespaces/eth/api.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth {

namespace {

using R = errors::Result<std::string>;

// These helpers share the shape Args::Decode expects: the raw JSON of one argument in, a typed
// value or an error out. Several rows use the same helper, so a change to one alters what all
// those methods accept.
errors::Result<ethlib::Address> AddressArg(std::string_view raw) { return ethlib::hexutil::ParseAddressJSON(raw); }
errors::Result<ethlib::Hash> HashArg(std::string_view raw) { return ethlib::hexutil::ParseHashJSON(raw); }
// Takes block tags as well as numbers, which sets it apart from QuantityArg below.
errors::Result<ethlib::BlockNumber> NumberArg(std::string_view raw) { return ethlib::ParseBlockNumberJSON(raw); }
// Only undoes the JSON quoting. The storage key of getStorageAt comes through here, and nothing at
// this layer checks that it is hex.
errors::Result<std::string> StringArg(std::string_view raw) { return json::ParseString(raw); }
errors::Result<bool> BoolArg(std::string_view raw) { return json::ParseBool(raw); }
errors::Result<uint64_t> QuantityArg(std::string_view raw) { return ethlib::hexutil::ParseUint64JSON(raw); }
errors::Result<ethlib::Bytes> BytesArg(std::string_view raw) { return ethlib::hexutil::ParseBytesJSON(raw); }
// Decodes element by element, keeping order and duplicates. The first element that fails to parse
// fails the whole list, so getProof never sees part of one: ["0xa","0xb"] gives two strings,
// ["0xa",{}] gives an error.
errors::Result<std::vector<std::string>> StringListArg(std::string_view raw) {
  std::vector<std::string> out;
  // Tested before ArrayElements, so that null gives an empty list whatever that call makes of it.
  if (json::IsNull(raw)) return out;
  auto items = json::ArrayElements(raw);
  if (items.err) return items.err;
  for (auto item : items.value) {
    auto s = json::ParseString(item);
    if (s.err) return s.err;
    out.push_back(std::move(s.value));
  }
  return out;
}

// Builds a row without arguments that answers with a constant. The answer must already be valid
// JSON, since it is returned untouched; the handler holds its own copy because it runs long after
// this call has returned.
Method Fixed(std::string name, std::string answer) {
  return {std::move(name), 0, 0, [answer](CallContext&, const Args&) -> R { return answer; }};
}

}  // namespace

// Rows hold a name, the least and the most arguments, and a handler. Handlers decode by position
// from left to right and return at the first error, so with two bad arguments the caller hears of
// the earlier one and the API method is not reached. A new row should keep that order and return
// JSON text.
Service PublicEthAPI::Methods() {
  Service s;
  // The service lives as long as the server that calls these.
  PublicEthAPI* api = this;
  // The inner quotes belong to the answer: hex values have to arrive as JSON strings, while the
  // "false" of mining is a bare literal. 0x3f is 63.
  s.push_back(Fixed("protocolVersion", "\"0x3f\""));
  s.push_back({"chainId", 0, 0, [api](CallContext&, const Args&) -> R { return api->ChainId(); }});
  s.push_back({"syncing", 0, 0, [api](CallContext&, const Args&) -> R { return api->Syncing(); }});
  s.push_back({"coinbase", 0, 0, [api](CallContext&, const Args&) -> R { return api->Coinbase(); }});
  s.push_back(Fixed("mining", "false"));
  s.push_back(Fixed("hashrate", "\"0x0\""));
  // 0x3b9aca00 is 1000000000 wei, or 1 gwei. The literal stands apart from kMinGasPrice, which
  // generateFromArgs uses as its default price, so changing one leaves the other as it was.
  s.push_back(Fixed("gasPrice", "\"0x3b9aca00\""));
  s.push_back({"accounts", 0, 0, [api](CallContext&, const Args&) -> R { return api->Accounts(); }});
  s.push_back({"blockNumber", 0, 0, [api](CallContext&, const Args&) -> R { return api->BlockNumber(); }});
  // The block may be given by number or by hash, as it may in getStorageAt, getCode and call.
  // getTransactionCount and getProof decode theirs with NumberArg and so take no hash.
  s.push_back({"getBalance", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto b = a.Decode<BlockNumberOrHash>(1, ParseBlockNumberOrHash);
                 if (b.err) return b.err;
                 return api->GetBalance(addr.value, b.value);
               }});
  // The key sits between address and block, so the block is argument 2 here and not 1 as in
  // getBalance.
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
  // A hash and a number have separate methods here and in the other by-hash and by-number pairs,
  // so each can use a strict decoder instead of ParseBlockNumberOrHash.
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
  // Answers zero without asking the API object, so a hash that names no block gives 0x0 too. The
  // argument is still decoded, to make a malformed hash an error.
  s.push_back({"getUncleCountByBlockHash", 1, 1, [](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return std::string("\"0x0\"");
               }});
  // The same constant by number. Tags are accepted here, unlike in getUncleByBlockNumberAndIndex.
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
  // Takes one transaction's hash; searching logs by criteria is the filter service's getLogs.
  s.push_back({"getTransactionLogs", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return api->GetTransactionLogs(h.value);
               }});
  s.push_back({"getBlockByHash", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 // The flag has no default in this table: both argument counts are 2. It chooses
                 // between whole transactions and their hashes alone.
                 auto full = a.Decode<bool>(1, BoolArg);
                 if (full.err) return full.err;
                 return api->GetBlockByHash(h.value, full.value);
               }});
  s.push_back({"getBlockByNumber", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto n = a.Decode<ethlib::BlockNumber>(0, NumberArg);
                 if (n.err) return n.err;
                 auto full = a.Decode<bool>(1, BoolArg);
                 if (full.err) return full.err;
                 return api->GetBlockByNumber(n.value, full.value);
               }});
  s.push_back({"getTransactionByHash", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return api->GetTransactionByHash(h.value);
               }});
  // The index is a hex quantity counted from zero, so "0x1" decodes to 1 and means the second
  // transaction. It is not compared with the block's size here; that is left to the API method.
  s.push_back({"getTransactionByBlockHashAndIndex", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 auto i = a.Decode<uint64_t>(1, QuantityArg);
                 if (i.err) return i.err;
                 return api->GetTransactionByBlockHashAndIndex(h.value, i.value);
               }});
  s.push_back({"getTransactionByBlockNumberAndIndex", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto n = a.Decode<ethlib::BlockNumber>(0, NumberArg);
                 if (n.err) return n.err;
                 auto i = a.Decode<uint64_t>(1, QuantityArg);
                 if (i.err) return i.err;
                 return api->GetTransactionByBlockNumberAndIndex(n.value, i.value);
               }});
  s.push_back({"getTransactionReceipt", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 return api->GetTransactionReceipt(h.value);
               }});
  s.push_back(
      {"pendingTransactions", 0, 0, [api](CallContext&, const Args&) -> R { return api->PendingTransactions(); }});
  // The arguments are checked and then dropped. The answer is the JSON literal null, "no such
  // uncle", and not a quoted string.
  s.push_back({"getUncleByBlockHashAndIndex", 2, 2, [](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<ethlib::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 auto i = a.Decode<uint64_t>(1, QuantityArg);
                 if (i.err) return i.err;
                 return std::string("null");
               }});
  // The number here is a plain quantity: a tag is refused.
  s.push_back({"getUncleByBlockNumberAndIndex", 2, 2, [](CallContext&, const Args& a) -> R {
                 auto n = a.Decode<uint64_t>(0, QuantityArg);
                 if (n.err) return n.err;
                 auto i = a.Decode<uint64_t>(1, QuantityArg);
                 if (i.err) return i.err;
                 return std::string("null");
               }});
  // The list of storage keys comes second and the block last. The keys go on as text, in the order
  // given.
  s.push_back({"getProof", 3, 3, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto keys = a.Decode<std::vector<std::string>>(1, StringListArg);
                 if (keys.err) return keys.err;
                 auto n = a.Decode<ethlib::BlockNumber>(2, NumberArg);
                 if (n.err) return n.err;
                 return api->GetProof(addr.value, keys.value, n.value);
               }});
  s.push_back({"sign", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 // The hex text becomes bytes before the API sees it: "0x6869" arrives as the two
                 // bytes 0x68 and 0x69, and those are what gets signed.
                 auto data = a.Decode<ethlib::Bytes>(1, BytesArg);
                 if (data.err) return data.err;
                 return api->Sign(addr.value, data.value);
               }});
  // Shares its decoder with signTransaction, so both accept the same object. This one broadcasts
  // and answers with the hash; the other returns the signed bytes and sends nothing.
  s.push_back({"sendTransaction", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto args = a.Decode<SendTxArgs>(0, ParseSendTxArgs);
                 if (args.err) return args.err;
                 return api->SendTransaction(args.value);
               }});
  s.push_back({"signTransaction", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto args = a.Decode<SendTxArgs>(0, ParseSendTxArgs);
                 if (args.err) return args.err;
                 return api->SignTransaction(args.value);
               }});
  // Takes a transaction that is already signed, so the unlocked keys play no part.
  s.push_back({"sendRawTransaction", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto data = a.Decode<ethlib::Bytes>(0, BytesArg);
                 if (data.err) return data.err;
                 return api->SendRawTransaction(data.value);
               }});
  // The third argument (state overrides) is accepted and ignored.
  s.push_back({"call", 2, 3, [api](CallContext&, const Args& a) -> R {
                 auto args = a.Decode<CallArgs>(0, ParseCallArgs);
                 if (args.err) return args.err;
                 auto b = a.Decode<BlockNumberOrHash>(1, ParseBlockNumberOrHash);
                 if (b.err) return b.err;
                 return api->Call(args.value, b.value);
               }});
  // EstimateGas returns a number, not JSON text, because generateFromArgs calls it as well; this
  // handler therefore does the encoding itself.
  s.push_back({"estimateGas", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto args = a.Decode<CallArgs>(0, ParseCallArgs);
                 if (args.err) return args.err;
                 auto gas = api->EstimateGas(args.value);
                 // EstimateGas can carry a usable value along with an error. Here the error wins,
                 // while generateFromArgs takes the value and ignores the error.
                 if (gas.err) return gas.err;
                 return ethlib::hexutil::Uint64JSON(gas.value);
               }});
  return s;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth
