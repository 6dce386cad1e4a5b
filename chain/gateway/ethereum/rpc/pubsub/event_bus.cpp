/*
 * Fans events out from topics to subscribers inside the process. Each topic gets a thread that
 * reads its source queue and offers every event to the subscribers attached at that moment. An
 * offer does not wait for the subscriber: a channel gets a single try and a handler still at work
 * is passed over, so a slow subscriber loses events instead of holding up the others. Closing the
 * source ends the topic, and its thread then closes the remaining subscribers.
 */
#include "chain/gateway/ethereum/rpc/pubsub/event_bus.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <utility>

#include "libs/format/format.h"

namespace zyx::chain::gateway::ethereum::rpc::pubsub {

namespace detail {

// Has either a channel or a handler, and the flags serve the handler kind only. They keep its
// on_event calls from overlapping and put on_close after a running on_event: if Close arrives
// during one, it only sets close_pending, and the task calls on_close when on_event returns.
struct Subscriber {
  std::optional<sync::Queue<Event>> ch;  // a channel subscriber
  Handler handler;                       // else a handler subscriber
  // Weak: a task of the pool must never hold the last reference to it.
  std::weak_ptr<Executor> executor;

  std::mutex mu;
  bool busy = false;
  bool closed = false;
  bool close_pending = false;  // closed while busy: on_close follows the running on_event

  // Offers the event; a busy or closed subscriber skips it.
  void Offer(const EventPtr& ev, const std::shared_ptr<Subscriber>& self) {
    if (ch) {
      ch->TrySend(*ev);
      return;
    }
    {
      std::lock_guard<std::mutex> lk(mu);
      if (closed || busy) return;
      // Set before the task is posted, so a second event is skipped even while the first still
      // waits in the pool.
      busy = true;
    }
    auto exec = executor.lock();
    if (!exec) {
      std::lock_guard<std::mutex> lk(mu);
      busy = false;
      return;
    }
    // The task holds the subscriber by shared pointer, so it stays alive until the task ends even
    // if it is unsubscribed meanwhile. Callbacks run without mu, so a handler may unsubscribe
    // itself.
    exec->Post([self, ev] {
      if (self->handler.on_event) self->handler.on_event(ev);
      bool run_close = false;
      {
        std::lock_guard<std::mutex> lk(self->mu);
        self->busy = false;
        run_close = std::exchange(self->close_pending, false);
      }
      if (run_close && self->handler.on_close) self->handler.on_close();
    });
  }

  void Close(const std::shared_ptr<Subscriber>& self) {
    if (ch) {
      ch->Close();
      return;
    }
    {
      std::lock_guard<std::mutex> lk(mu);
      // Both Unsubscribe and the end of the topic can close a subscriber; the second call stops
      // here, so on_close is not run twice.
      if (closed) return;
      closed = true;
      if (busy) {
        close_pending = true;
        return;
      }
    }
    auto exec = executor.lock();
    if (!exec) {
      if (handler.on_close) handler.on_close();
      return;
    }
    exec->Post([self] {
      if (self->handler.on_close) self->handler.on_close();
    });
  }
};

}  // namespace detail

namespace {

using SubList = std::vector<std::shared_ptr<detail::Subscriber>>;

// One registration of a name: a name removed and added again is a new one,
// and each publishing thread cleans up only its own.
struct Registration {
  std::string name;
  sync::Queue<Event> source;
  bool ended = false;                                                 // under subscribers_mux
  std::shared_ptr<const SubList> subs = std::make_shared<SubList>();  // under subscribers_mux
};

class MemEventBus final : public EventBus {
 public:
  explicit MemEventBus(std::shared_ptr<Executor> executor) : executor_(std::move(executor)) {}

  ~MemEventBus() override {
    // Removed topics whose source is still open end here too.
    std::lock_guard<std::mutex> lk(threads_mu_);
    // All sources are closed before the first join, so the threads wind down side by side. They do
    // not take threads_mu_, so joining under it cannot deadlock.
    for (auto& t : threads_) t.source.Close();
    for (auto& t : threads_) t.thread.join();
  }

  errors::Error AddTopic(const std::string& name, sync::Queue<Event> source) override {
    {
      std::shared_lock<std::shared_mutex> lk(topics_mux_);
      if (topics_.count(name) != 0) return errors::Error::New("topic already registered");
    }
    auto reg = std::make_shared<Registration>();
    reg->name = name;
    reg->source = source;
    {
      std::unique_lock<std::shared_mutex> lk(topics_mux_);
      topics_[name] = reg;
    }
    std::lock_guard<std::mutex> lk(threads_mu_);
    // Collects the threads of ended topics here, so they do not pile up until the bus is
    // destroyed.
    ReapLocked();
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({done, source, std::thread([this, reg, done] {
                          PublishTopic(reg);
                          done->store(true);
                        })});
    return {};
  }

  // Removes only the name. The thread goes on delivering to present subscribers until the source
  // closes, while new subscriptions to the name fail.
  void RemoveTopic(const std::string& name) override {
    std::unique_lock<std::shared_mutex> lk(topics_mux_);
    topics_.erase(name);
  }

  errors::Result<SubscriberHandle> Subscribe(const std::string& name) override {
    auto sub = std::make_shared<detail::Subscriber>();
    sub->ch.emplace(0);
    return Attach(name, sub);
  }

  errors::Result<SubscriberHandle> SubscribeFunc(const std::string& name, Handler handler) override {
    auto sub = std::make_shared<detail::Subscriber>();
    sub->handler = std::move(handler);
    sub->executor = executor_;
    return Attach(name, sub);
  }

  void Unsubscribe(const SubscriberHandle& handle) override {
    const auto& sub = handle.Ref;
    if (!sub) return;
    {
      std::unique_lock<std::shared_mutex> lk(subscribers_mux_);
      auto it = owner_.find(sub.get());
      if (it != owner_.end()) {
        if (auto reg = it->second.lock()) {
          auto& list = MutableList(*reg);
          list.erase(std::remove(list.begin(), list.end(), sub), list.end());
        }
        owner_.erase(it);
      }
    }
    // A delivery that took the older list may still offer an event after this; a handler then
    // skips it because closed is set.
    sub->Close(sub);
  }

  std::vector<std::string> Topics() const override {
    std::shared_lock<std::shared_mutex> lk(topics_mux_);
    std::vector<std::string> out;
    out.reserve(topics_.size());
    for (const auto& [name, reg] : topics_) out.push_back(name);
    return out;
  }

 private:
  struct TopicThread {
    std::shared_ptr<std::atomic<bool>> done;
    sync::Queue<Event> source;
    std::thread thread;
  };

  errors::Result<SubscriberHandle> Attach(const std::string& name, const std::shared_ptr<detail::Subscriber>& sub) {
    std::shared_ptr<Registration> reg;
    {
      std::shared_lock<std::shared_mutex> lk(topics_mux_);
      auto it = topics_.find(name);
      if (it != topics_.end()) reg = it->second;
    }
    if (!reg) return format::Errorf("topic not found: %s", name);
    {
      std::unique_lock<std::shared_mutex> lk(subscribers_mux_);
      // The topic may have ended between the two lock sections.
      if (reg->ended) return format::Errorf("topic not found: %s", name);
      MutableList(*reg).push_back(sub);
      // Changed in the same locked section as the list, so Unsubscribe can find the registration
      // that holds the subscriber.
      owner_[sub.get()] = reg;
    }
    SubscriberHandle h;
    if (sub->ch) h.Ch = *sub->ch;
    h.Ref = sub;
    return h;
  }

  void PublishTopic(const std::shared_ptr<Registration>& reg) {
    while (auto ev = reg->source.Receive()) {
      std::shared_ptr<const SubList> subs;
      {
        std::shared_lock<std::shared_mutex> lk(subscribers_mux_);
        subs = reg->subs;
      }
      // Events are not kept for later: one that arrives while nobody is attached is dropped.
      if (subs->empty()) continue;
      auto shared = std::make_shared<const Event>(std::move(*ev));
      for (const auto& s : *subs) s->Offer(shared, s);
    }
    // The source is closed: close this registration's subscribers.
    std::shared_ptr<const SubList> subs;
    {
      std::unique_lock<std::shared_mutex> lk(subscribers_mux_);
      // Set in the same locked section that takes the list. A concurrent Attach therefore either
      // comes earlier and is closed below, or sees ended and fails.
      reg->ended = true;
      subs = std::exchange(reg->subs, std::make_shared<SubList>());
      for (const auto& s : *subs) owner_.erase(s.get());
    }
    for (const auto& s : *subs) s->Close(s);
    std::unique_lock<std::shared_mutex> lk(topics_mux_);
    auto it = topics_.find(reg->name);
    // If the name was removed and added again before this source closed, the map holds the newer
    // registration, which must stay.
    if (it != topics_.end() && it->second == reg) topics_.erase(it);
  }

  // The registration's list, ready to change (subscribers_mux_ held for
  // writing): copied only while a delivery still holds the current one.
  static SubList& MutableList(Registration& reg) {
    // Readers copy the pointer under the shared lock, so the count cannot grow during this check.
    // A delivery that finishes just then costs at most a needless copy. The cast below is valid
    // because the lists are created non-const.
    if (reg.subs.use_count() != 1) reg.subs = std::make_shared<SubList>(*reg.subs);
    return const_cast<SubList&>(*reg.subs);
  }

  // Joins publishing threads that have ended (threads_mu_ held).
  void ReapLocked() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      // The flag is the last thing a publishing thread sets, so this join waits only for its exit.
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }

  const std::shared_ptr<Executor> executor_;
  std::map<std::string, std::shared_ptr<Registration>> topics_;
  mutable std::shared_mutex topics_mux_;
  std::map<const detail::Subscriber*, std::weak_ptr<Registration>> owner_;  // under subscribers_mux_
  std::shared_mutex subscribers_mux_;
  std::mutex threads_mu_;
  std::vector<TopicThread> threads_;
};

}  // namespace

std::shared_ptr<EventBus> NewEventBus(std::shared_ptr<Executor> executor) {
  // Handler subscribers need a pool to run on, so a null executor is replaced by one the bus holds
  // itself.
  if (!executor) executor = std::make_shared<Executor>(2);
  return std::make_shared<MemEventBus>(std::move(executor));
}

}  // namespace zyx::chain::gateway::ethereum::rpc::pubsub
