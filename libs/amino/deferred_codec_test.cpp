#include "libs/amino/deferred_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "libs/amino/json/register.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::amino {
namespace {

class Animal {
 public:
  virtual ~Animal() = default;
  ZYX_INTERFACE(Animal, "farm.Animal");
};
struct Hen : Animal {
  int64_t eggs = 0;
  ZYX_RECORD(Hen, "farm.Hen", F(&Hen::eggs, "Eggs"));
};
ZYX_RECORD_DEFINE(Hen)
struct Cow : Animal {
  std::string name;
  ZYX_RECORD(Cow, "farm.Cow", F(&Cow::name, "Name"));
};
ZYX_RECORD_DEFINE(Cow)
struct Goat : Animal {
  int64_t horns = 0;
  ZYX_RECORD(Goat, "farm.Goat", F(&Goat::horns, "Horns"));
};
ZYX_RECORD_DEFINE(Goat)
struct Pen {
  std::vector<std::shared_ptr<Animal>> animals;
  ZYX_RECORD(Pen, "farm.Pen", F(&Pen::animals, "Animals"));
};

std::atomic<int> g_builds{0};

void RegisterFarm(Codec& cdc) {
  g_builds.fetch_add(1);
  cdc.RegisterInterface<Animal>();
  cdc.RegisterConcrete<Hen>("farm/Hen");
  cdc.RegisterConcrete<Cow>("farm/Cow");
}

std::string Types(const Codec& cdc) {
  std::string out;
  EXPECT_FALSE(cdc.PrintTypes([&out](std::string_view s) {
    out += s;
    return errors::Error{};
  }));
  return out;
}

Pen APen() {
  auto hen = std::make_shared<Hen>();
  hen->eggs = 7;
  auto cow = std::make_shared<Cow>();
  cow->name = "Daisy";
  return Pen{{hen, cow}};
}

// A goat behind the interface: its bytes, or the error where it is not
// registered.
std::string GoatOutcome(const Codec& cdc) {
  auto goat = std::make_shared<Goat>();
  goat->horns = 2;
  auto bz = cdc.MarshalBinaryBare(std::shared_ptr<Animal>(goat));
  return bz.err ? "error: " + bz.err.Text() : "bytes: " + std::string(bz.value.begin(), bz.value.end());
}

// Whatever the first use is, the registrations run once, before it, and the
// codec then answers as one built at once: the same table of types, the
// same bytes, the same lookups.
TEST(DeferredCodec, AnyFirstUseMakesTheSameCodecOnce) {
  const Bytes pen_bytes = [] {
    Codec eager;
    RegisterFarm(eager);
    return eager.MustMarshalBinaryBare(APen());
  }();
  struct Case {
    const char* what;
    std::function<void(Codec&)> use;
  };
  const Case cases[] = {
      {"an encode", [](Codec& c) { (void)c.MustMarshalBinaryBare(APen()); }},
      {"a decode",
       [&pen_bytes](Codec& c) {
         Pen back;
         EXPECT_FALSE(c.UnmarshalBinaryBare(pen_bytes, &back));
         ASSERT_EQ(back.animals.size(), 2u);
         EXPECT_EQ(std::dynamic_pointer_cast<Hen>(back.animals[0])->eggs, 7);
       }},
      {"a lookup by type", [](Codec& c) { EXPECT_NE(c.ConcreteByType(typeid(Cow)), nullptr); }},
      {"a lookup by name", [](Codec& c) { EXPECT_FALSE(c.FromName("farm/Hen").err); }},
      {"an interface lookup", [](Codec& c) { EXPECT_FALSE(c.InterfaceInfo(typeid(Animal), "farm.Animal").err); }},
      {"a registration", [](Codec& c) { c.RegisterConcrete<Goat>("farm/Goat"); }},
      {"a seal", [](Codec& c) { c.Seal(); }},
      {"a seal check", [](Codec& c) { EXPECT_FALSE(c.Sealed()); }},
      {"the type table", [](Codec& c) { (void)Types(c); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    g_builds = 0;
    auto lazy = MakeCodecOnFirstUse(RegisterFarm);
    EXPECT_EQ(g_builds.load(), 0);
    c.use(*lazy);
    EXPECT_EQ(g_builds.load(), 1);
    Codec eager;
    RegisterFarm(eager);
    c.use(eager);
    EXPECT_EQ(Types(*lazy), Types(eager));
    EXPECT_EQ(lazy->Sealed(), eager.Sealed());
    EXPECT_EQ(lazy->MustMarshalBinaryBare(APen()), pen_bytes);
    EXPECT_EQ(GoatOutcome(*lazy), GoatOutcome(eager));
    EXPECT_EQ(g_builds.load(), 2);  // the lazy one's and the eager one's
  }
}

// A duplicate registered after the build meets the full registrations and
// is refused as on a codec built at once: a panic the caller may catch.
TEST(DeferredCodec, ALaterDuplicateIsRefusedAsOnACodecBuiltAtOnce) {
  auto lazy = MakeCodecOnFirstUse(RegisterFarm);
  Codec eager;
  RegisterFarm(eager);
  const std::string want = testsupport::PanicText([&] { eager.RegisterConcrete<Goat>("farm/Hen"); });
  EXPECT_NE(want, testsupport::kNoPanic);
  EXPECT_EQ(testsupport::PanicText([&] { lazy->RegisterConcrete<Goat>("farm/Hen"); }), want);
}

// Threads that meet the codec first at the same time wait for one build and
// all see it whole. 16 threads, well under a second.
TEST(DeferredCodec, ThreadsMeetingItFirstWaitForOneBuild) {
  g_builds = 0;
  auto lazy = MakeCodecOnFirstUse(RegisterFarm);
  constexpr int kThreads = 16;
  std::latch start(kThreads);
  std::vector<Bytes> got(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      if (i % 2 == 0) {
        got[i] = lazy->MustMarshalBinaryBare(APen());
      } else {
        EXPECT_NE(lazy->ConcreteByType(typeid(Hen)), nullptr);
        got[i] = lazy->MustMarshalBinaryBare(APen());
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(g_builds.load(), 1);
  for (const Bytes& b : got) EXPECT_EQ(b, got[0]);
}

// A codec never used is never built; codecs made at once and other deferred
// codecs are not held up by it, and destroying it leaves them working.
TEST(DeferredCodec, OneNeverUsedIsNeverBuilt) {
  g_builds = 0;
  auto unused = MakeCodecOnFirstUse(RegisterFarm);
  auto used = MakeCodecOnFirstUse(RegisterFarm);
  Codec eager;
  eager.RegisterConcrete<Goat>("farm/Goat");
  EXPECT_NE(eager.ConcreteByType(typeid(Goat)), nullptr);
  EXPECT_EQ(g_builds.load(), 0);
  EXPECT_NE(used->ConcreteByType(typeid(Hen)), nullptr);
  EXPECT_EQ(g_builds.load(), 1);
  unused.reset();
  EXPECT_EQ(g_builds.load(), 1);
  EXPECT_EQ(eager.ConcreteByType(typeid(Hen)), nullptr);
  EXPECT_FALSE(used->FromName("farm/Cow").err);
}

// Many codecs waiting at once (more than are watched without a lock) are
// each built once, by their first use or at once, and all alike.
TEST(DeferredCodec, ManyWaitingAtOnceAreEachBuiltOnce) {
  g_builds = 0;
  std::vector<std::shared_ptr<Codec>> codecs;
  for (int i = 0; i < 20; ++i) codecs.push_back(MakeCodecOnFirstUse(RegisterFarm));
  const int at_once = g_builds.load();
  EXPECT_LT(at_once, 20);  // some do wait
  Codec eager;
  RegisterFarm(eager);
  for (const auto& c : codecs) EXPECT_EQ(Types(*c), Types(eager));
  for (const auto& c : codecs) EXPECT_EQ(c->MustMarshalBinaryBare(APen()), eager.MustMarshalBinaryBare(APen()));
  EXPECT_EQ(g_builds.load(), 21);  // each once, and the eager one
}

void RegisterTwiceNamed(Codec& cdc) {
  cdc.RegisterConcrete<Hen>("farm/Twice");
  cdc.RegisterConcrete<Cow>("farm/Twice");
}

// A registration the deferred build refuses ends the process at the first
// use, whatever it is, even inside a handler that catches everything: no
// caller goes on with a codec half made.
TEST(DeferredCodecDeathTest, ARefusedRegistrationEndsTheProcessAtTheFirstUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*use)(Codec&);
  };
  const Case cases[] = {
      {"an encode", [](Codec& c) { (void)c.MarshalBinaryBare(Hen{}); }},
      {"a lookup", [](Codec& c) { (void)c.ConcreteByType(typeid(Hen)); }},
      {"a registration", [](Codec& c) { c.RegisterConcrete<Goat>("farm/Goat"); }},
      {"a seal check", [](Codec& c) { (void)c.Sealed(); }},
  };
  for (const auto& c : cases) {
    EXPECT_DEATH(
        {
          auto cdc = MakeCodecOnFirstUse(RegisterTwiceNamed);
          try {
            c.use(*cdc);
          } catch (...) {
          }
          std::fprintf(stderr, "still running\n");
        },
        "already registered for farm\\.Hen")
        << c.what;
  }
}

}  // namespace
}  // namespace zyx::amino
