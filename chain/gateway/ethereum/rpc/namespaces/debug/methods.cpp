// The method table of the `debug` service.
#include "chain/gateway/ethereum/rpc/namespaces/debug/api.h"
#include "libs/ethereum/hexutil.h"
#include "libs/json/json.h"
#include "libs/json/tagged/tagged.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug {

namespace {

using R = errors::Result<std::string>;

// These decoders each turn the raw JSON text of one argument into a typed value. The handlers pass
// them to Args::Decode together with the argument's position and return a decoding error before
// they touch the API.
errors::Result<std::string> FileArg(std::string_view raw) { return json::ParseString(raw); }
errors::Result<uint64_t> UintArg(std::string_view raw) { return json::ParseUint(raw, 64, "uint64"); }
// Signed, unlike UintArg, so a negative rate or percentage can reach the setters.
errors::Result<int64_t> IntArg(std::string_view raw) { return json::ParseInt(raw, 64, "int"); }
errors::Result<::zyx::ethereum::Hash> HashArg(std::string_view raw) {
  return ::zyx::ethereum::hexutil::ParseHashJSON(raw);
}
// Decodes into a fresh object. If that fails, the partly filled config is dropped with cfg and
// only the error goes back.
errors::Result<std::shared_ptr<evm::TraceConfig>> ConfigArg(std::string_view raw) {
  auto cfg = std::make_shared<evm::TraceConfig>();
  if (auto err = json::tagged::Unmarshal(raw, cfg.get()); err) return err;
  return cfg;
}

// Adapts calls that yield just an Error to the handlers' result type. Results are JSON text, so
// success is the bare literal null, not a quoted string.
R Null(const errors::Error& err) {
  if (err) return err;
  return std::string("null");
}

// A method of (file).
Method FileMethod(std::string name, std::function<errors::Error(const std::string&)> f) {
  // The two numbers are the fewest and the most arguments accepted. The handler captures f by
  // value because it runs long after this function's parameter is gone.
  return {std::move(name), 1, 1, [f](CallContext&, const Args& a) -> R {
            auto file = a.Decode<std::string>(0, FileArg);
            if (file.err) return file.err;
            return Null(f(file.value));
          }};
}

// A method of (file, nsec).
Method TimedMethod(std::string name, std::function<errors::Error(const std::string&, uint64_t)> f) {
  return {std::move(name), 2, 2, [f](CallContext&, const Args& a) -> R {
            // Arguments are decoded in order, so when both are bad the caller sees the error for
            // the file. The callback runs only once both have parsed.
            auto file = a.Decode<std::string>(0, FileArg);
            if (file.err) return file.err;
            auto nsec = a.Decode<uint64_t>(1, UintArg);
            if (nsec.err) return nsec.err;
            return Null(f(file.value, nsec.value));
          }};
}

// A block method of (number).
Method NumberMethod(std::string name, std::function<R(uint64_t)> f) {
  return {std::move(name), 1, 1, [f](CallContext&, const Args& a) -> R {
            auto n = a.Decode<uint64_t>(0, UintArg);
            if (n.err) return n.err;
            // The callback already returns a Result, so its text or error passes through
            // unchanged, without Null.
            return f(n.value);
          }};
}

}  // namespace

// Builds a new table on each call. An entry joins a method name and its argument bounds to a
// handler that decodes the arguments, calls the API and turns the outcome into JSON text.
Service API::Methods() {
  Service s;
  // The service lives as long as the server that calls these.
  API* api = this;
  // The config is optional: with one argument, or when Has(1) is false, TraceTransaction receives
  // an empty pointer. The size is tested first, so Has is not asked about a position that was not
  // sent.
  s.push_back({"traceTransaction", 1, 2, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<::zyx::ethereum::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 std::shared_ptr<evm::TraceConfig> config;
                 if (a.size() > 1 && a.Has(1)) {
                   auto c = a.Decode<std::shared_ptr<evm::TraceConfig>>(1, ConfigArg);
                   if (c.err) return c.err;
                   config = c.value;
                 }
                 return api->TraceTransaction(h.value, config);
               }});
  s.push_back(TimedMethod("blockProfile", [api](const std::string& f, uint64_t n) { return api->BlockProfile(f, n); }));
  s.push_back(TimedMethod("cpuProfile", [api](const std::string& f, uint64_t n) { return api->CpuProfile(f, n); }));
  s.push_back({"gcStats", 0, 0, [api](CallContext&, const Args&) -> R { return api->GcStats(); }});
  s.push_back(TimedMethod("goTrace", [api](const std::string& f, uint64_t n) { return api->GoTrace(f, n); }));
  s.push_back({"memStats", 0, 0, [api](CallContext&, const Args&) -> R { return api->MemStats(); }});
  s.push_back({"setBlockProfileRate", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto rate = a.Decode<int64_t>(0, IntArg);
                 if (rate.err) return rate.err;
                 // The setter reports nothing, so there is no Error to hand to Null and the
                 // literal is returned directly.
                 api->SetBlockProfileRate(rate.value);
                 return std::string("null");
               }});
  // Stacks yields plain text with line breaks, so it has to be quoted to become a JSON string. The
  // statistics of gcStats and memStats are passed on without quoting.
  s.push_back({"stacks", 0, 0, [api](CallContext&, const Args&) -> R { return json::Quote(api->Stacks()); }});
  s.push_back(FileMethod("startCPUProfile", [api](const std::string& f) { return api->StartCPUProfile(f); }));
  // Takes no file name, because the file is named in the matching start call. The same holds for
  // stopGoTrace.
  s.push_back({"stopCPUProfile", 0, 0, [api](CallContext&, const Args&) -> R { return Null(api->StopCPUProfile()); }});
  s.push_back(FileMethod("writeBlockProfile", [api](const std::string& f) { return api->WriteBlockProfile(f); }));
  s.push_back(FileMethod("writeMemProfile", [api](const std::string& f) { return api->WriteMemProfile(f); }));
  s.push_back(TimedMethod("mutexProfile", [api](const std::string& f, uint64_t n) { return api->MutexProfile(f, n); }));
  s.push_back({"setMutexProfileFraction", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto rate = a.Decode<int64_t>(0, IntArg);
                 if (rate.err) return rate.err;
                 api->SetMutexProfileFraction(rate.value);
                 return std::string("null");
               }});
  s.push_back(FileMethod("writeMutexProfile", [api](const std::string& f) { return api->WriteMutexProfile(f); }));
  s.push_back({"freeOSMemory", 0, 0, [api](CallContext&, const Args&) -> R {
                 api->FreeOSMemory();
                 return std::string("null");
               }});
  s.push_back({"setGCPercent", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto v = a.Decode<int64_t>(0, IntArg);
                 if (v.err) return v.err;
                 // Decimal digits are already a valid JSON number, so the value goes out unquoted:
                 // 100 is sent as 100, not as a string.
                 return std::to_string(api->SetGCPercent(v.value));
               }});
  s.push_back(NumberMethod("getHeaderRlp", [api](uint64_t n) { return api->GetHeaderRlp(n); }));
  s.push_back(NumberMethod("getBlockRlp", [api](uint64_t n) { return api->GetBlockRlp(n); }));
  s.push_back(NumberMethod("printBlock", [api](uint64_t n) { return api->PrintBlock(n); }));
  s.push_back(NumberMethod("seedHash", [api](uint64_t n) { return api->SeedHash(n); }));
  // The reply carries no roots: once the hash has parsed and the call has returned, the answer is
  // null.
  s.push_back({"intermediateRoots", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto h = a.Decode<::zyx::ethereum::Hash>(0, HashArg);
                 if (h.err) return h.err;
                 api->IntermediateRoots(h.value);
                 return std::string("null");
               }});
  s.push_back(FileMethod("startGoTrace", [api](const std::string& f) { return api->StartGoTrace(f); }));
  s.push_back({"stopGoTrace", 0, 0, [api](CallContext&, const Args&) -> R { return Null(api->StopGoTrace()); }});
  return s;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug
