// The method table of the `personal` service: positional decoders per method.
#include "chain/gateway/ethereum/rpc/namespaces/personal/api.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal {

namespace {

using R = errors::Result<std::string>;

// These decoders are given to Args::Decode, each turning the raw JSON text of one argument into a
// value or an error.
errors::Result<ethlib::Address> AddressArg(std::string_view raw) { return ethlib::hexutil::ParseAddressJSON(raw); }
errors::Result<std::string> StringArg(std::string_view raw) { return json::ParseString(raw); }
errors::Result<ethlib::Bytes> BytesArg(std::string_view raw) { return ethlib::hexutil::ParseBytesJSON(raw); }
// The unlock duration: accepted and not used.
errors::Result<uint64_t> DurationArg(std::string_view raw) { return json::ParseUint(raw, 64, "uint64"); }

}  // namespace

// Builds one entry per method: its name without the namespace, the least and greatest number of
// arguments, and a handler. The handlers decode their arguments from left to right and return the
// first error before the service is called, so a malformed request changes no key or lock.
Service PersonalEthAPI::Methods() {
  Service s;
  // The service lives as long as the server that calls these.
  PersonalEthAPI* api = this;
  s.push_back({"importRawKey", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto key = a.Decode<std::string>(0, StringArg);
                 if (key.err) return key.err;
                 auto password = a.Decode<std::string>(1, StringArg);
                 if (password.err) return password.err;
                 return api->ImportRawKey(key.value, password.value);
               }});
  // Listing has no error path: the plain text converts to a successful result.
  s.push_back({"listAccounts", 0, 0, [api](CallContext&, const Args&) -> R { return api->ListAccounts(); }});
  s.push_back({"lockAccount", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 return api->LockAccount(addr.value);
               }});
  s.push_back({"newAccount", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto password = a.Decode<std::string>(0, StringArg);
                 if (password.err) return password.err;
                 return api->NewAccount(password.value);
               }});
  s.push_back({"unlockAccount", 2, 3, [api](CallContext&, const Args& a) -> R {
                 auto addr = a.Decode<ethlib::Address>(0, AddressArg);
                 if (addr.err) return addr.err;
                 auto password = a.Decode<std::string>(1, StringArg);
                 if (password.err) return password.err;
                 // A duration that is given must still be an unsigned 64-bit number. Leaving it
                 // out and passing 300 have the same effect, but a text such as "abc" fails the
                 // call before anything is unlocked.
                 if (a.Has(2)) {
                   auto duration = a.Decode<uint64_t>(2, DurationArg);
                   if (duration.err) return duration.err;
                 }
                 return api->UnlockAccount(addr.value, password.value);
               }});
  s.push_back({"sendTransaction", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto args = a.Decode<eth::SendTxArgs>(0, eth::ParseSendTxArgs);
                 if (args.err) return args.err;
                 // The password must be present and a string, yet it is not passed on. Sending
                 // works as in the eth service, with the keys already unlocked there.
                 auto password = a.Decode<std::string>(1, StringArg);
                 if (password.err) return password.err;
                 return api->SendTransaction(args.value);
               }});
  s.push_back({"sign", 3, 3, [api](CallContext&, const Args& a) -> R {
                 auto data = a.Decode<ethlib::Bytes>(0, BytesArg);
                 if (data.err) return data.err;
                 auto addr = a.Decode<ethlib::Address>(1, AddressArg);
                 if (addr.err) return addr.err;
                 // Checked for its type and then dropped, as in sendTransaction, so a wrong
                 // password does not stop a signature by an unlocked key.
                 auto password = a.Decode<std::string>(2, StringArg);
                 if (password.err) return password.err;
                 return api->Sign(data.value, addr.value);
               }});
  s.push_back({"ecRecover", 2, 2, [api](CallContext&, const Args& a) -> R {
                 auto data = a.Decode<ethlib::Bytes>(0, BytesArg);
                 if (data.err) return data.err;
                 // Any number of bytes passes here. EcRecover itself refuses a signature that is
                 // not 65 bytes long or whose V is not 27 or 28.
                 auto sig = a.Decode<ethlib::Bytes>(1, BytesArg);
                 if (sig.err) return sig.err;
                 return api->EcRecover(data.value, sig.value);
               }});
  return s;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::personal
