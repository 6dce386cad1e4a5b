/*
 * Runs a publish/subscribe server as two halves that meet at a command queue. Callers check and
 * update the client records under mtx_, then pass a command through Hand; the loop thread receives
 * it and changes its own State, which needs no lock. A subscription is therefore entered twice: in
 * subscriptions_ for duplicate checks and counts, and in State for delivery. The lock is released
 * while a command is handed over, so the callers look their record up again afterwards. Stopping
 * sends a last command that cancels what is still subscribed and ends the loop.
 */
#include "libs/pubsub/pubsub.h"

#include <any>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/format/format.h"
#include "libs/log/logger.h"
#include "libs/sync/select.h"
#include "libs/sync/thread_name.h"

namespace zyx::pubsub {

namespace {

enum class Operation { kSub = 0, kPub = 1, kUnsub = 2, kShutdown = 3 };

}  // namespace

// One request to the loop; op decides which members are filled. The message and its events are
// held by shared pointers, so that all deliveries can refer to one object.
struct Server::Cmd {
  Operation op = Operation::kPub;
  QueryPtr query;    // kSub
  std::string text;  // kSub, kUnsub with a query; empty: every query of the client
  bool all = false;  // kUnsub of every query
  SubscriptionPtr subscription;
  std::string client_id;
  std::shared_ptr<const std::any> msg;
  std::shared_ptr<const Events> events;
};

// The loop's delivery state, made empty each time the service starts.
struct Server::State {
  // The count is the number of clients subscribed to the text: two clients make it 2, and the
  // query goes when Remove brings it to 0.
  struct QueryPlusRefCount {
    QueryPtr q;  // the query object registered first under its text
    int ref_count = 0;
  };
  // Query text to (client ID to subscription).
  std::unordered_map<std::string, std::unordered_map<std::string, SubscriptionPtr>> subscriptions;
  // Holds an entry for every text in `subscriptions`; Send relies on this when it calls at().
  std::unordered_map<std::string, QueryPlusRefCount> queries;
};

Option BufferCapacity(int capacity) {
  return [capacity](Server& s) {
    if (capacity > 0) s.cmds_cap_ = capacity;
  };
}

Server::Server(std::initializer_list<Option> options) : BaseService(log::NewNopLogger(), "PubSub") {
  // The options must run first, since the queue takes its capacity from cmds_cap_ here and does
  // not follow later changes.
  for (const Option& o : options) o(*this);
  cmds_ = std::make_unique<sync::Queue<Cmd>>(static_cast<size_t>(cmds_cap_));
}

Server::~Server() {
  if (IsRunning()) static_cast<void>(Stop());  // a destructor has no one to tell
  // Destroying a std::thread that is still joinable terminates the process.
  if (loop_.joinable()) loop_.join();
}

std::unique_ptr<Server> NewServer(std::initializer_list<Option> options) { return std::make_unique<Server>(options); }

// Waits for whichever comes first: the queue accepting the command, the context ending or the
// server quitting. kTaken means the queue accepted it; with a capacity above 0 that can be before
// the loop receives it.
Server::HandOver Server::Hand(const sync::Context& ctx, Cmd cmd) {
  const sync::Signal quit = Quit();
  // Once stopped, a command is never queued, even where the queue has room.
  if (quit.IsClosed()) return HandOver::kQuit;
  sync::Select sel;
  const int send = sel.Send(*cmds_, std::move(cmd));
  const int done = sel.Wait(ctx.Done());
  sel.Wait(quit);
  const int fired = sel.Run();
  if (fired == send) return sel.Ok() ? HandOver::kTaken : HandOver::kQuit;
  if (fired == done) return HandOver::kContextDone;
  return HandOver::kQuit;
}

errors::Result<SubscriptionPtr> Server::Subscribe(const sync::Context& ctx, std::string_view client_id, QueryPtr query,
                                                  int capacity) {
  // Zero has to be refused here because SubscribeWith takes it to mean unbuffered, which would
  // make the loop wait for this reader.
  if (capacity < 1) {
    throw errors::Panic("Negative or zero capacity. Use SubscribeUnbuffered if you want an unbuffered channel");
  }
  return SubscribeWith(ctx, client_id, std::move(query), static_cast<size_t>(capacity));
}

errors::Result<SubscriptionPtr> Server::SubscribeUnbuffered(const sync::Context& ctx, std::string_view client_id,
                                                            QueryPtr query) {
  return SubscribeWith(ctx, client_id, std::move(query), 0);
}

// Works in three steps: reserve the text as `false`, hand the command over without the lock, then
// mark the text `true` or take the reservation back.
errors::Result<SubscriptionPtr> Server::SubscribeWith(const sync::Context& ctx, std::string_view client_id,
                                                      QueryPtr query, size_t capacity) {
  const std::string client(client_id);
  // Read before the query is moved into the command.
  std::string text = query->String();
  {
    // Reserve the text before handing the command over, so that two
    // concurrent calls for one client and text cannot both succeed (the
    // second would displace the first in the loop, which is then never
    // cancelled).
    std::unique_lock<std::shared_mutex> l(mtx_);
    auto& record = subscriptions_[client];
    // Fails for a text held or merely reserved. The client's record was then not empty before, so
    // no empty record is left behind.
    if (!record.emplace(text, false).second) {
      return ErrAlreadySubscribed();
    }
  }
  SubscriptionPtr sub = NewSubscription(capacity);
  Cmd cmd;
  cmd.op = Operation::kSub;
  cmd.query = std::move(query);
  cmd.text = text;
  cmd.subscription = sub;
  cmd.client_id = client;
  switch (Hand(ctx, std::move(cmd))) {
    case HandOver::kTaken: {
      std::unique_lock<std::shared_mutex> l(mtx_);
      // The reservation is still there, as both ways to unsubscribe erase entries marked `true`
      // and leave the others.
      subscriptions_[client][text] = true;
      return sub;
    }
    case HandOver::kContextDone: DropReservation(client, text); return ctx.Err();
    case HandOver::kQuit: DropReservation(client, text); return ErrServerStopped();
  }
  return ErrServerStopped();
}

void Server::DropReservation(const std::string& client_id, const std::string& text) {
  std::unique_lock<std::shared_mutex> l(mtx_);
  auto it = subscriptions_.find(client_id);
  if (it == subscriptions_.end()) return;
  it->second.erase(text);
  // An emptied record must go, or NumClients would still count the client.
  if (it->second.empty()) subscriptions_.erase(it);
}

errors::Error Server::Unsubscribe(const sync::Context& ctx, std::string_view client_id, const Query& query) {
  const std::string client(client_id);
  std::string text = query.String();
  {
    std::shared_lock<std::shared_mutex> l(mtx_);
    auto it = subscriptions_.find(client);
    if (it == subscriptions_.end()) return ErrSubscriptionNotFound();
    auto q = it->second.find(text);
    // A text still being subscribed is not held yet.
    if (q == it->second.end() || !q->second) return ErrSubscriptionNotFound();
  }
  Cmd cmd;
  cmd.op = Operation::kUnsub;
  cmd.text = text;
  cmd.client_id = client;
  switch (Hand(ctx, std::move(cmd))) {
    case HandOver::kTaken: {
      std::unique_lock<std::shared_mutex> l(mtx_);
      auto it = subscriptions_.find(client);
      if (it != subscriptions_.end()) {
        auto q = it->second.find(text);
        // Checked again because the record was unlocked during the hand-over: a concurrent
        // Unsubscribe and a new Subscribe may have put a fresh reservation under this text.
        if (q != it->second.end() && q->second) it->second.erase(q);
        if (it->second.empty()) subscriptions_.erase(it);
      }
      return {};
    }
    case HandOver::kContextDone: return ctx.Err();
    case HandOver::kQuit: return {};
  }
  return {};
}

errors::Error Server::UnsubscribeAll(const sync::Context& ctx, std::string_view client_id) {
  const std::string client(client_id);
  {
    std::shared_lock<std::shared_mutex> l(mtx_);
    auto it = subscriptions_.find(client);
    // A client with nothing but reservations counts as holding no subscription.
    bool held = false;
    if (it != subscriptions_.end()) {
      for (const auto& [text, taken] : it->second) held = held || taken;
    }
    if (!held) return ErrSubscriptionNotFound();
  }
  Cmd cmd;
  cmd.op = Operation::kUnsub;
  cmd.all = true;
  cmd.client_id = client;
  switch (Hand(ctx, std::move(cmd))) {
    case HandOver::kTaken: {
      // Texts still being subscribed by a concurrent Subscribe stay: their
      // command reaches the loop after this one.
      std::unique_lock<std::shared_mutex> l(mtx_);
      auto it = subscriptions_.find(client);
      if (it != subscriptions_.end()) {
        std::erase_if(it->second, [](const auto& entry) { return entry.second; });
        if (it->second.empty()) subscriptions_.erase(it);
      }
      return {};
    }
    case HandOver::kContextDone: return ctx.Err();
    case HandOver::kQuit: return {};
  }
  return {};
}

errors::Error Server::PublishWithEvents(const sync::Context& ctx, std::any msg, Events events) {
  Cmd cmd;
  cmd.op = Operation::kPub;
  cmd.msg = std::make_shared<const std::any>(std::move(msg));
  cmd.events = std::make_shared<const Events>(std::move(events));
  switch (Hand(ctx, std::move(cmd))) {
    case HandOver::kContextDone: return ctx.Err();
    case HandOver::kTaken:
    case HandOver::kQuit: return {};
  }
  return {};
}

errors::Error Server::Publish(const sync::Context& ctx, std::any msg) {
  return PublishWithEvents(ctx, std::move(msg), Events{});
}

int Server::NumClients() const {
  std::shared_lock<std::shared_mutex> l(mtx_);
  return static_cast<int>(subscriptions_.size());
}

// Counts reservations as well as texts the loop has taken.
int Server::NumClientSubscriptions(std::string_view client_id) const {
  std::shared_lock<std::shared_mutex> l(mtx_);
  // The map's std::less<> lets a string_view be looked up without building a string.
  auto it = subscriptions_.find(client_id);
  return it == subscriptions_.end() ? 0 : static_cast<int>(it->second.size());
}

errors::Error Server::OnStart() {
  // Assigning to a joinable std::thread would terminate the process, so the old one is joined
  // first.
  if (loop_.joinable()) loop_.join();  // the loop of an earlier run has ended
  loop_ = std::thread([this] { Loop(); });
  return {};
}

void Server::OnStop() {
  Cmd cmd;
  cmd.op = Operation::kShutdown;
  // Sent straight to the queue, as Hand gives up once the quit signal is closed and the loop would
  // then miss its order to end.
  cmds_->Send(std::move(cmd));
  if (loop_.joinable()) loop_.join();
}

void Server::Loop() {
  sync::NameThread("zyx-pubsub");
  State st;
  for (;;) {
    std::optional<Cmd> cmd = cmds_->Receive();
    if (!cmd) return;
    switch (cmd->op) {
      case Operation::kSub: {
        auto& clients = st.subscriptions[cmd->text];
        auto [it, fresh] = clients.try_emplace(cmd->client_id, cmd->subscription);
        if (!fresh) {
          // Cannot happen while Subscribe reserves texts; never leave a
          // displaced subscription open or count it twice.
          it->second->Cancel(ErrUnsubscribed());
          it->second = cmd->subscription;
          break;
        }
        auto& q = st.queries[cmd->text];
        // Later clients with the same text share the first query object, so one match serves them
        // all.
        if (!q.q) q.q = cmd->query;
        ++q.ref_count;
        break;
      }
      case Operation::kPub: Send(st, *cmd); break;
      case Operation::kUnsub:
        if (!cmd->all) {
          Remove(st, cmd->client_id, cmd->text, ErrUnsubscribed());
        } else {
          // Texts are gathered first because Remove can erase the very entry a walk over
          // st.subscriptions stands on.
          std::vector<std::string> texts;
          for (const auto& [text, clients] : st.subscriptions) {
            if (clients.count(cmd->client_id)) texts.push_back(text);
          }
          for (const auto& text : texts) Remove(st, cmd->client_id, text, ErrUnsubscribed());
        }
        break;
      case Operation::kShutdown: {
        for (auto& [text, clients] : st.subscriptions) {
          // Shutdown cancels with an empty error, unlike the ErrUnsubscribed and ErrOutOfCapacity
          // given elsewhere.
          for (auto& [client, sub] : clients) sub->Cancel(errors::Error());
        }
        st.subscriptions.clear();
        st.queries.clear();
        return;
      }
    }
  }
}

// Matches the events once for each text, then offers the message to the clients under it.
void Server::Send(State& st, const Cmd& cmd) {
  // Subscriptions dropped for a full queue leave the tables after the walk.
  std::vector<std::pair<std::string, std::string>> full;
  for (const auto& [text, clients] : st.subscriptions) {
    auto m = st.queries.at(text).q->Matches(*cmd.events);
    if (m.err) {
      // Logged for this text alone; the other texts still get the message.
      Logger.Error("Error querying for events",
                   {"err", errors::WrapPrefix(format::Sprintf("failed to match against query %s", text), m.err)});
      continue;
    }
    if (!m.value) continue;
    for (const auto& [client, sub] : clients) {
      Message msg(cmd.msg, cmd.events);
      // With a capacity of 1 and one message unread, the next TrySend fails and the client is
      // listed for removal; the loop does not wait for it.
      if (sub->Out().Capacity() > 0) {
        if (!sub->Out().TrySend(std::move(msg))) full.emplace_back(client, text);
      } else {
        sub->Out().Send(std::move(msg));
      }
    }
  }
  // Removing during the walk would invalidate its iterators. The client's record in subscriptions_
  // is not touched, so subscribing to this text again fails until the client unsubscribes.
  for (const auto& [client, text] : full) Remove(st, client, text, ErrOutOfCapacity());
}

// Cancels one subscription and drops it from both tables. A missing text or client is no error: an
// Unsubscribe may follow a removal for a full queue. Both strings must not refer to keys inside
// `st`, since `text` is used again after the erasures.
void Server::Remove(State& st, const std::string& client_id, const std::string& text, const errors::Error& reason) {
  auto t = st.subscriptions.find(text);
  if (t == st.subscriptions.end()) return;
  auto c = t->second.find(client_id);
  if (c == t->second.end()) return;
  c->second->Cancel(reason);
  t->second.erase(c);
  if (t->second.empty()) st.subscriptions.erase(t);
  auto q = st.queries.find(text);
  if (q != st.queries.end() && --q->second.ref_count <= 0) st.queries.erase(q);
}

}  // namespace zyx::pubsub
