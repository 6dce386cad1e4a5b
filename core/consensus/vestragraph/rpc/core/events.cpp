// Event subscription routes: each subscription's events go back on its
// websocket connection, with the id of the subscribe request, from a
// forwarding task that never blocks on the connection.
#include <optional>

#include "core/consensus/vestragraph/rpc/core/detail.h"
#include "core/consensus/vestragraph/rpc/core/forwarders.h"
#include "core/consensus/vestragraph/rpc/core/handlers.h"
#include "libs/format/format.h"
#include "libs/pubsub/query/query.h"
#include "libs/sync/select.h"

namespace zyx::vestragraph::rpc::core {

namespace cv = ::zyx::vestragraph::types;
namespace lt = lib::types;

namespace {

// Runs on its own thread, started by Subscribe, until the subscription is cancelled or the
// connection's context is done. The arguments are taken by value, so the loop does not rely on the
// request that started it.
void ForwardEvents(std::shared_ptr<lt::WSRPCConnection> conn, pubsub::SubscriptionPtr sub, std::string query,
                   lt::OptID id, log::Logger logger) {
  const sync::Signal connDone = conn->Context().Done();
  while (true) {
    sync::Select sel;
    std::optional<pubsub::Message> msg;
    const int delivered = sel.Receive(sub->Out(), msg);
    const int cancelled = sel.Wait(sub->Cancelled());
    // No index is kept for the connection: when it fires, neither branch below matches and the
    // task ends without a reply.
    sel.Wait(connDone);
    const int fired = sel.Run();
    // A queue that fires without giving a message fails the second test and ends the task.
    if (fired == delivered && msg) {
      ctypes::ResultEvent ev;
      ev.Query = query;
      if (const auto* data = std::any_cast<cv::CVEventDataPtr>(&msg->Data())) ev.Data = *data;
      ev.Events = msg->Events();
      // A refused write loses this one event. The loop goes on, so a slow client sees a gap but
      // stays subscribed.
      if (!conn->TryWriteRPCResponse(lt::NewRPCSuccessResponse(conn->Codec(), id, ev))) {
        logger.Info("Can't write response (slow client)", {"to", conn->GetRemoteAddr(), "query", query});
      }
      continue;
    }
    if (fired == cancelled) {
      const errors::Error why = sub->Err();
      // The client asked for this end, so it gets no error. Any other end is reported, and a
      // missing error reads as "Vestragraph exited".
      if (why && why.Is(pubsub::ErrUnsubscribed())) return;
      const std::string reason = why ? why.Text() : std::string("Vestragraph exited");
      (void)conn->TryWriteRPCResponse(
          lt::RPCServerError(id, format::Errorf("subscription was cancelled (reason: %s)", reason)));
    }
    return;
  }
}

}  // namespace

namespace detail {
// The counts do not yet include the subscription being asked for, hence >=: with
// MaxSubscriptionsPerClient at 5, a client holding 4 passes and one holding 5 is refused.
errors::Error SubscriptionLimits(const Environment& env, const std::string& subscriber) {
  if (env.EventBus->NumClients() >= env.Config.MaxSubscriptionClients) {
    return format::Errorf("max_subscription_clients %d reached", env.Config.MaxSubscriptionClients);
  }
  if (env.EventBus->NumClientSubscriptions(subscriber) >= env.Config.MaxSubscriptionsPerClient) {
    return format::Errorf("max_subscriptions_per_client %d reached", env.Config.MaxSubscriptionsPerClient);
  }
  return {};
}
}  // namespace detail

Result<ctypes::ResultSubscribe> Subscribe(const Environment& env, const Ctx& ctx, const std::string& queryText) {
  if (!ctx.WSConn) return errors::Error::New("subscribe is only available over the websocket");
  const std::string subscriber = ctx.RemoteAddr();
  // Checked before parsing, so a client at a limit gets the limit error even for a malformed
  // query.
  if (auto err = detail::SubscriptionLimits(env, subscriber)) return err;
  env.Logger.Info("Subscribe to query", {"remote", subscriber, "query", queryText});
  auto q = pubsub::query::New(queryText);
  if (q.err) return errors::WrapPrefix("failed to parse query", q.err);

  // The five seconds bound the call to the event bus, not the subscription: the context is
  // cancelled once the call returns, and the forwarding task watches the connection's own context
  // instead.
  const sync::Context subCtx = ctx.WSConn->Context().WithTimeout(SubscribeTimeout);
  auto sub = env.EventBus->Subscribe(subCtx, subscriber, q.value, subBufferSize);
  subCtx.Cancel();
  if (sub.err) return sub.err;

  // Each event and the final error carry this id, so the client can match them to its request.
  lt::OptID id = ctx.JSONReq ? ctx.JSONReq->ID : lt::OptID{};
  env.Subscriptions->Start([conn = ctx.WSConn, s = sub.value, queryText, id, logger = env.Logger] {
    ForwardEvents(conn, s, queryText, id, logger);
  });
  return ctypes::ResultSubscribe{};
}

Result<ctypes::ResultUnsubscribe> Unsubscribe(const Environment& env, const Ctx& ctx, const std::string& queryText) {
  const std::string subscriber = ctx.RemoteAddr();
  env.Logger.Info("Unsubscribe from query", {"remote", subscriber, "query", queryText});
  auto q = pubsub::query::New(queryText);
  if (q.err) return errors::WrapPrefix("failed to parse query", q.err);
  // The subscription is found by the subscriber's address and the parsed query, so both must match
  // those given to Subscribe. A second call for the same query gives an error.
  if (auto err = env.EventBus->Unsubscribe(sync::Context::Background(), subscriber, *q.value)) return err;
  return ctypes::ResultUnsubscribe{};
}

Result<ctypes::ResultUnsubscribe> UnsubscribeAll(const Environment& env, const Ctx& ctx) {
  const std::string subscriber = ctx.RemoteAddr();
  env.Logger.Info("Unsubscribe from all", {"remote", subscriber});
  if (auto err = env.EventBus->UnsubscribeAll(sync::Context::Background(), subscriber)) return err;
  return ctypes::ResultUnsubscribe{};
}

}  // namespace zyx::vestragraph::rpc::core
