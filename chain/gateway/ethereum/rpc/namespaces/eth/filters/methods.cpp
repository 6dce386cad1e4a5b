// The filter service's JSON-RPC method table.
#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/api.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters {

namespace {

using R = errors::Result<std::string>;

// Gives Args::Decode a plain function for string arguments; it serves filter and subscription ids
// and also the subscription name.
errors::Result<std::string> IDArg(std::string_view raw) { return json::ParseString(raw); }

}  // namespace

// Each row holds a name, the least and the most arguments it takes, and a handler that returns
// JSON text or an error. The handlers keep a raw pointer to this object, so it must outlive the
// returned table.
Service PublicFilterAPI::Methods() {
  Service s;
  PublicFilterAPI* api = this;
  s.push_back({"newPendingTransactionFilter", 0, 0,
               [api](CallContext&, const Args&) -> R { return api->NewPendingTransactionFilter(); }});
  s.push_back({"newBlockFilter", 0, 0, [api](CallContext&, const Args&) -> R { return api->NewBlockFilter(); }});
  s.push_back({"newFilter", 1, 1, [api](CallContext&, const Args& a) -> R {
                 // Decoded before the API is called, so criteria that do not parse never install a
                 // filter.
                 auto crit = a.Decode<LogCriteria>(0, ParseLogCriteria);
                 if (crit.err) return crit.err;
                 return api->NewFilter(crit.value);
               }});
  s.push_back({"getLogs", 1, 1, [api](CallContext& c, const Args& a) -> R {
                 auto crit = a.Decode<LogCriteria>(0, ParseLogCriteria);
                 if (crit.err) return crit.err;
                 return api->GetLogs(c.Ctx, crit.value);
               }});
  s.push_back({"uninstallFilter", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto id = a.Decode<std::string>(0, IDArg);
                 if (id.err) return id.err;
                 // A bare JSON literal, without quotes. A false from UninstallFilter is a normal
                 // result, not an error.
                 return std::string(api->UninstallFilter(id.value) ? "true" : "false");
               }});
  s.push_back({"getFilterLogs", 1, 1, [api](CallContext& c, const Args& a) -> R {
                 auto id = a.Decode<std::string>(0, IDArg);
                 if (id.err) return id.err;
                 return api->GetFilterLogs(c.Ctx, id.value);
               }});
  s.push_back({"getFilterChanges", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto id = a.Decode<std::string>(0, IDArg);
                 if (id.err) return id.err;
                 return api->GetFilterChanges(id.value);
               }});
  // The notification subscriptions, by name; a connection without a
  // notifier is refused before the name is looked at.
  s.push_back({"subscribe", 1, 2, [api](CallContext& c, const Args& a) -> R {
                 if (auto n = c.GetNotifier(); n.err) return n.err;
                 auto name = a.Decode<std::string>(0, IDArg);
                 if (name.err) return name.err;
                 // The subscription methods get the whole call context, since the notifier is
                 // reached through it and not through c.Ctx. A second argument is read for "logs"
                 // only; with the other names it is ignored.
                 if (name.value == "newPendingTransactions") return api->NewPendingTransactions(c);
                 if (name.value == "newHeads") return api->NewHeads(c);
                 if (name.value == "logs") {
                   // Stays default-constructed when no criteria are given: ["logs"] subscribes
                   // with these defaults, ["logs", {...}] with the parsed object.
                   LogCriteria crit;
                   if (a.Has(1)) {
                     auto parsed = a.Decode<LogCriteria>(1, ParseLogCriteria);
                     if (parsed.err) return parsed.err;
                     crit = std::move(parsed.value);
                   }
                   return api->Logs(c, crit);
                 }
                 // Names are compared exactly, so "NewHeads" ends here as well.
                 return format::Errorf("no %q subscription in eth namespace", name.value);
               }});
  // Works from the id alone and, unlike subscribe, does not ask the connection for a notifier.
  s.push_back({"unsubscribe", 1, 1, [api](CallContext&, const Args& a) -> R {
                 auto id = a.Decode<std::string>(0, IDArg);
                 if (id.err) return id.err;
                 return std::string(api->UnsubscribeNotification(id.value) ? "true" : "false");
               }});
  return s;
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters
