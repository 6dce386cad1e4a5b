// The event switch: named events to callbacks inside one process. Firing
// an event calls every callback registered for it, on the firing thread,
// with no lock held, so a callback may register, remove or fire. A firing
// calls the callbacks registered when it began: one registered meanwhile is
// not called, one removed meanwhile may still be called once. The switch is
// a service named "EventSwitch" whose start and stop do nothing; its
// operations work whether it runs or not.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>

#include "libs/errors/errors.h"
#include "libs/service/service.h"

namespace zyx::events {

// The payload of an event: any value, possibly empty.
using EventData = std::any;
using EventCallback = std::function<void(const EventData&)>;

// "listener #<id> was removed": the listener was removed by a concurrent
// RemoveListener before the registration could complete.
errors::Error ErrListenerWasRemoved(const std::string& listener_id);
// True for errors made by ErrListenerWasRemoved.
bool IsErrListenerWasRemoved(const errors::Error& err);

class EventSwitch : public service::Service {
 public:
  // Registers `cb` for `event` under the listener; a second registration of
  // one listener for one event replaces the first.
  virtual errors::Error AddListenerForEvent(const std::string& listener_id, const std::string& event,
                                            EventCallback cb) = 0;
  // Calls the callbacks of `event` with `data`; returns when all returned.
  // A callback's fatal error passes on to the caller and ends the firing.
  virtual void FireEvent(const std::string& event, const EventData& data) = 0;
  // Unregisters the listener from every event and forgets it.
  virtual void RemoveListener(const std::string& listener_id) = 0;
  virtual void RemoveListenerForEvent(const std::string& event, const std::string& listener_id) = 0;
};

std::shared_ptr<EventSwitch> NewEventSwitch();

}  // namespace zyx::events
