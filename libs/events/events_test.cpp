#include "libs/events/events.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zyx::events {
namespace {

TEST(EventSwitch, AddReplaceRemove) {
  auto sw = NewEventSwitch();
  EXPECT_EQ(sw->String(), "EventSwitch");
  std::vector<std::string> calls;
  auto rec = [&](std::string tag) {
    return [&calls, tag](const EventData& d) { calls.push_back(tag + ":" + std::any_cast<std::string>(d)); };
  };

  sw->FireEvent("none", {});  // no cell: nothing happens
  ASSERT_FALSE(sw->AddListenerForEvent("a", "ev", rec("a1")));
  ASSERT_FALSE(sw->AddListenerForEvent("a", "ev", rec("a2")));  // replaces a1
  ASSERT_FALSE(sw->AddListenerForEvent("b", "ev", rec("b")));
  ASSERT_FALSE(sw->AddListenerForEvent("a", "other", rec("ao")));
  sw->FireEvent("ev", std::string("x"));
  std::sort(calls.begin(), calls.end());
  EXPECT_EQ(calls, (std::vector<std::string>{"a2:x", "b:x"}));

  calls.clear();
  sw->RemoveListenerForEvent("ev", "b");
  sw->RemoveListenerForEvent("ev", "nobody");  // nothing registered: no effect
  sw->RemoveListenerForEvent("nothing", "a");
  sw->FireEvent("ev", std::string("y"));
  EXPECT_EQ(calls, (std::vector<std::string>{"a2:y"}));

  // The listener registered for "ev" twice; removing it clears both events.
  calls.clear();
  sw->RemoveListener("a");
  sw->RemoveListener("a");  // unknown now: no effect
  sw->FireEvent("ev", std::string("z"));
  sw->FireEvent("other", std::string("z"));
  EXPECT_TRUE(calls.empty());

  // A removed listener can register again under the same ID.
  ASSERT_FALSE(sw->AddListenerForEvent("a", "ev", rec("again")));
  sw->FireEvent("ev", std::string("w"));
  EXPECT_EQ(calls, (std::vector<std::string>{"again:w"}));
}

TEST(EventSwitch, WorksWhetherRunningOrNot) {
  auto sw = NewEventSwitch();
  int n = 0;
  ASSERT_FALSE(sw->AddListenerForEvent("l", "e", [&](const EventData&) { ++n; }));
  sw->FireEvent("e", {});
  ASSERT_FALSE(sw->Start());
  EXPECT_TRUE(sw->IsRunning());
  sw->FireEvent("e", {});
  ASSERT_FALSE(sw->Stop());
  EXPECT_TRUE(sw->Quit().IsClosed());
  sw->FireEvent("e", {});
  EXPECT_EQ(n, 3);
}

TEST(EventSwitch, CallbacksMayChangeTheSwitchWhileFiring) {
  auto sw = NewEventSwitch();
  int self_calls = 0, late_calls = 0, nested = 0;
  // Removes itself while firing and registers a new callback: it is called
  // for this firing once, the new one is not.
  ASSERT_FALSE(sw->AddListenerForEvent("self", "ev", [&](const EventData&) {
    ++self_calls;
    sw->RemoveListener("self");
    EXPECT_FALSE(sw->AddListenerForEvent("late", "ev", [&](const EventData&) { ++late_calls; }));
    sw->FireEvent("inner", {});  // firing from a callback takes no lock held by the outer firing
  }));
  ASSERT_FALSE(sw->AddListenerForEvent("n", "inner", [&](const EventData&) { ++nested; }));
  sw->FireEvent("ev", {});
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(late_calls, 0);
  EXPECT_EQ(nested, 1);
  sw->FireEvent("ev", {});
  EXPECT_EQ(self_calls, 1);
  EXPECT_EQ(late_calls, 1);
}

TEST(EventSwitch, FatalCallbackEndsFiring) {
  auto sw = NewEventSwitch();
  ASSERT_FALSE(sw->AddListenerForEvent("a", "ev", [](const EventData&) { throw errors::Panic("cb broke"); }));
  EXPECT_THROW(sw->FireEvent("ev", {}), errors::Panic);
  // The switch is still usable: no lock was left held.
  ASSERT_FALSE(sw->AddListenerForEvent("b", "ev", [](const EventData&) {}));
  sw->RemoveListener("a");
  sw->FireEvent("ev", {});
}

TEST(EventSwitch, ListenerWasRemovedError) {
  errors::Error err = ErrListenerWasRemoved("peer-7");
  EXPECT_EQ(err.Text(), "listener #peer-7 was removed");
  EXPECT_TRUE(IsErrListenerWasRemoved(err));
  EXPECT_FALSE(IsErrListenerWasRemoved(errors::Error::New("listener #peer-7 was removed")));
}

// Registrations, removals and firings from several threads at once: run
// under the thread sanitizer, this shows the locking is sound.
TEST(EventSwitch, ConcurrentUse) {
  auto sw = NewEventSwitch();
  std::atomic<int> fired{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> ts;
  for (int t = 0; t < 3; ++t) {
    ts.emplace_back([&, t] {
      std::string id = "l" + std::to_string(t);
      for (int i = 0; i < 300; ++i) {
        errors::Error err = sw->AddListenerForEvent(id, "ev", [&](const EventData&) { ++fired; });
        if (err) {
          EXPECT_TRUE(IsErrListenerWasRemoved(err));
        }
        if (i % 3 == 0) sw->RemoveListener(id);
        if (i % 5 == 0) sw->RemoveListenerForEvent("ev", id);
      }
    });
  }
  std::thread firer([&] {
    while (!done) sw->FireEvent("ev", 1);
  });
  for (auto& t : ts) t.join();
  done = true;
  firer.join();
  // Still whole afterwards: a new listener hears the next firing.
  int late = 0;
  ASSERT_FALSE(sw->AddListenerForEvent("late", "ev", [&](const EventData&) { ++late; }));
  sw->FireEvent("ev", 1);
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace zyx::events
