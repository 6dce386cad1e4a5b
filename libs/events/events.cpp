/*
 * Implements the event switch with two maps: event names to cells of callbacks, and listener IDs
 * to records of the events they registered for. Registering writes to both, removing a listener
 * walks its record to find the cells, and firing reads a cell alone. Each operation copies a
 * shared pointer out under the switch lock, so the cell or record outlives its removal from the
 * map while still in use.
 */
#include "libs/events/events.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace zyx::events {
namespace {

ZYX_SENTINEL(ErrListenerWasRemovedKind, "listener was removed")

struct EventCell {
  std::shared_mutex mtx;
  // Keyed by listener ID, so a listener holds at most one callback per event.
  std::map<std::string, EventCallback> listeners;
};

struct EventListener {
  explicit EventListener(std::string i) : id(std::move(i)) {}
  std::string id;
  std::shared_mutex mtx;
  // Set once and never cleared; registering the ID again after removal makes a new record.
  bool removed = false;
  // Removing a single event does not trim this list, so it may name events the listener has left.
  std::vector<std::string> events;  // one entry per registration
};

class Switch final : public EventSwitch, public service::BaseService {
 public:
  Switch() : service::BaseService(log::NewNopLogger(), "EventSwitch") {}

  // The service operations are BaseService's; start and stop do nothing.
  bool IsRunning() const override { return BaseService::IsRunning(); }
  errors::Error OnReset() override { return BaseService::OnReset(); }
  errors::Error OnStart() override { return {}; }
  void OnStop() override {}
  sync::Signal Quit() const override { return BaseService::Quit(); }
  errors::Error Reset() override { return BaseService::Reset(); }
  void SetLogger(log::Logger l) override { BaseService::SetLogger(std::move(l)); }
  errors::Error Start() override { return BaseService::Start(); }
  errors::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

  errors::Error AddListenerForEvent(const std::string& listener_id, const std::string& event,
                                    EventCallback cb) override {
    std::shared_ptr<EventCell> cell;
    std::shared_ptr<EventListener> listener;
    {
      // Exclusive even when both entries exist, because operator[] may insert.
      std::unique_lock lock(mtx_);
      auto& c = cells_[event];
      if (!c) c = std::make_shared<EventCell>();
      cell = c;
      auto& l = listeners_[listener_id];
      if (!l) l = std::make_shared<EventListener>(listener_id);
      listener = l;
    }
    {
      // The flag test and the push share one lock: a concurrent RemoveListener either finds this
      // event in its copy or has already set the flag, and the call fails here.
      std::unique_lock lock(listener->mtx);
      if (listener->removed) return ErrListenerWasRemoved(listener_id);
      listener->events.push_back(event);
    }
    std::unique_lock lock(cell->mtx);
    cell->listeners[listener_id] = std::move(cb);
    return {};
  }

  void RemoveListener(const std::string& listener_id) override {
    std::shared_ptr<EventListener> listener;
    {
      std::shared_lock lock(mtx_);
      auto it = listeners_.find(listener_id);
      if (it == listeners_.end()) return;
      listener = it->second;
    }
    {
      std::unique_lock lock(mtx_);
      auto it = listeners_.find(listener_id);
      // The lock was released since the lookup, so the ID may now belong to a newer record, which
      // must stay.
      if (it != listeners_.end() && it->second == listener) listeners_.erase(it);
    }
    {
      std::unique_lock lock(listener->mtx);
      listener->removed = true;
    }
    std::vector<std::string> events;
    {
      std::shared_lock lock(listener->mtx);
      // With the flag set no event can be added any more, so this copy is final. It also lets the
      // loop below run unlocked, as RemoveListenerForEvent takes the switch lock itself.
      events = listener->events;
    }
    for (const auto& e : events) RemoveListenerForEvent(e, listener_id);
  }

  void RemoveListenerForEvent(const std::string& event, const std::string& listener_id) override {
    std::shared_ptr<EventCell> cell;
    {
      std::unique_lock lock(mtx_);
      auto it = cells_.find(event);
      if (it == cells_.end()) return;
      cell = it->second;
    }
    {
      // This lock ends with the block: asking for the switch lock while holding it would reverse
      // the lock order and could deadlock.
      std::unique_lock lock(cell->mtx);
      cell->listeners.erase(listener_id);
      if (!cell->listeners.empty()) return;
    }
    // The cell looks empty: drop it unless a registration refilled it
    // meanwhile (switch lock before cell lock, as everywhere).
    std::unique_lock lock(mtx_);
    std::unique_lock cell_lock(cell->mtx);
    auto it = cells_.find(event);
    // The pointer comparison spares a new cell that took the same event name after another thread
    // dropped this one.
    if (cell->listeners.empty() && it != cells_.end() && it->second == cell) cells_.erase(it);
  }

  void FireEvent(const std::string& event, const EventData& data) override {
    std::shared_ptr<EventCell> cell;
    {
      std::shared_lock lock(mtx_);
      auto it = cells_.find(event);
      if (it == cells_.end()) return;
      cell = it->second;
    }
    std::vector<EventCallback> callbacks;
    {
      std::shared_lock lock(cell->mtx);
      callbacks.reserve(cell->listeners.size());
      // Copied in the order of listener IDs, which is therefore the calling order.
      for (const auto& [id, cb] : cell->listeners) callbacks.push_back(cb);
    }
    for (const auto& cb : callbacks) cb(data);
  }

 private:
  // Guards the two maps only; the contents of a cell or record are under its own mutex.
  std::shared_mutex mtx_;
  std::map<std::string, std::shared_ptr<EventCell>> cells_;
  std::map<std::string, std::shared_ptr<EventListener>> listeners_;
};

}  // namespace

errors::Error ErrListenerWasRemoved(const std::string& listener_id) {
  return errors::Wrap(ErrListenerWasRemovedKind(), "listener #" + listener_id + " was removed");
}

// Matches the wrapped kind, not the text: a plain error with the same words gives false.
bool IsErrListenerWasRemoved(const errors::Error& err) { return err.Is(ErrListenerWasRemovedKind()); }

std::shared_ptr<EventSwitch> NewEventSwitch() { return std::make_shared<Switch>(); }

}  // namespace zyx::events
