/*
 * Checks how a codec names, registers and looks up types. Names are hashed to disfix bytes,
 * concrete types are matched to the interfaces they derive from, and clashing or late
 * registrations are refused with a panic. The small zoo types supply the inheritance shapes and
 * field kinds for this. Most tests build their own Codec, so registrations do not leak between
 * them, while the death tests run refused registrations in a child process. One seeded test
 * compares lookups with a plain table over many codecs.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <typeindex>
#include <vector>

#include "libs/amino/json/register.h"
#include "libs/amino/once_codec.h"
#include "libs/amino/testing_types_test.h"
#include "libs/testsupport/testsupport.h"

namespace zyx::amino {
namespace {

using ::zyx::testsupport::PanicText;

using testing::H;

// Shows the three disambiguation bytes, a slash and the four prefix bytes in upper-case hex.
std::string DisfixHex(std::string_view name) {
  Disfix d = NameToDisfix(name);
  return format::Sprintf("%X/%X", Bytes(d.disamb.begin(), d.disamb.end()), Bytes(d.prefix.begin(), d.prefix.end()));
}

TEST(DisfixTest, CheckValues) {
  struct Case {
    const char* name;
    const char* want;
  };
  // Prefix bytes stand at the start of an encoded interface body, so a change in any of these
  // values would make data encoded earlier unreadable.
  const Case cases[] = {
      {"zyx/PubKeyEd25519", "975F3A/033A1ED5"},           {"zyx/PrivKeyEd25519", "AFE1E9/A9A0B77A"},
      {"zyx/PubKeySecp256k1", "4FEBE1/60704A9F"},         {"zyx/PrivKeySecp256k1", "6A925D/70F681F7"},
      {"zyx/PubKeySr25519", "6E64F7/8252EAB6"},           {"zyx/PrivKeySr25519", "FBD95A/A8810558"},
      {"zyx/PubKeyMultisigThreshold", "AC86FC/98CC580B"}, {"crypto/PubKeySecp256k1", "B2A710/F1658E32"},
      {"evm/MsgEthereumTx", "B6DC3B/3FD10972"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisfixHex(c.name), c.want) << c.name;
  const auto d = NameToDisfix("evm/MsgEthereumTx").Bytes();
  // The joined form puts the disambiguation bytes first and has no leading 00 marker.
  EXPECT_EQ(Bytes(d.begin(), d.end()), H("B6 DC 3B 3F D1 09 72"));
}

TEST(DisfixTest, ZeroBytesBeforeEachGroupAreSkippedInsideKept) {
  struct Case {
    const char* digest;
    const char* disamb;
    const char* prefix;
  };
  // In the first digest 00 00 is skipped, A1 B2 C3 taken, 00 00 skipped again and D4 E5 F6 07
  // taken. In the second the zero in 11 00 22 is inside a group and stays, the next one lies
  // between groups and goes, and 44 00 55 66 follows.
  const Case cases[] = {
      {"00 00 A1 B2 C3 00 00 D4 E5 F6 07 99", "a1b2c3", "d4e5f607"},
      {"11 00 22 00 44 00 55 66 99", "110022", "44005566"},
  };
  for (const auto& c : cases) {
    Bytes digest = H(c.digest);
    // The padding is a nonzero filler that must not show up in either group.
    digest.resize(32, 0x99);
    Disfix d = DigestToDisfix(digest);
    EXPECT_EQ(testing::Hex(Bytes(d.disamb.begin(), d.disamb.end())), c.disamb);
    EXPECT_EQ(testing::Hex(Bytes(d.prefix.begin(), d.prefix.end())), c.prefix);
  }
}

// Registered types of the conflict table.
class Animal {
 public:
  // The virtual destructor makes the type polymorphic, which the dynamic_cast checks in the tests
  // below need in order to compile.
  virtual ~Animal() = default;
  ZYX_INTERFACE(Animal, "zoo.Animal");
};
// A second, unrelated interface: Fern implements it without being an Animal, and Both implements
// the two together.
class Plant {
 public:
  virtual ~Plant() = default;
  ZYX_INTERFACE(Plant, "zoo.Plant");
};
struct Cat : Animal {
  int64_t lives = 0;
  ZYX_RECORD(Cat, "zoo.Cat", F(&Cat::lives, "Lives"));
};
ZYX_RECORD_DEFINE(Cat)
struct Dog : Animal {
  int64_t bark = 0;
  ZYX_RECORD(Dog, "zoo.Dog", F(&Dog::bark, "Bark"));
};
ZYX_RECORD_DEFINE(Dog)
struct Rock {
  int64_t weight = 0;
  ZYX_RECORD(Rock, "zoo.Rock", F(&Rock::weight, "Weight"));
};
// Same shape as Rock but a distinct type, and neither has a base, so the two can clash over a name
// with no interface involved.
struct Stone {
  int64_t weight = 0;
  ZYX_RECORD(Stone, "zoo.Stone", F(&Stone::weight, "Weight"));
};
struct Fern : Plant {
  int64_t fronds = 0;
  ZYX_RECORD(Fern, "zoo.Fern", F(&Fern::fronds, "Fronds"));
};
ZYX_RECORD_DEFINE(Fern)
struct Gauge {
  double level = 0;
  ZYX_RECORD(Gauge, "zoo.Gauge", F(&Gauge::level, "Level"));
};
// Differs from Gauge only in the kUnsafe option, so the pair shows that the option alone decides
// acceptance.
struct SafeGauge {
  double level = 0;
  ZYX_RECORD(SafeGauge, "zoo.SafeGauge", F(&SafeGauge::level, "Level", kUnsafe));
};
// A concrete type behind two interfaces, the second base at an offset.
struct Both : Plant, Animal {
  int64_t x = 0;
  ZYX_RECORD(Both, "zoo.Both", F(&Both::x, "X"));
};
ZYX_RECORD_DEFINE(Both)

// Concrete types an interface must and must not collect: only a public,
// unambiguous base counts, wherever it sits in the object.
struct GreyCat : Cat {
  int64_t whiskers = 0;
  ZYX_RECORD(GreyCat, "zoo.GreyCat", F(&GreyCat::whiskers, "Whiskers"));
};
ZYX_RECORD_DEFINE(GreyCat)
struct Shared : virtual Animal {
  int64_t owners = 0;
  ZYX_RECORD(Shared, "zoo.Shared", F(&Shared::owners, "Owners"));
};
ZYX_RECORD_DEFINE(Shared)
struct Hidden : private Animal {
  int64_t depth = 0;
  ZYX_RECORD(Hidden, "zoo.Hidden", F(&Hidden::depth, "Depth"));
};
ZYX_RECORD_DEFINE(Hidden)
// Animal twice, once through Cat and once through Dog: no single base.
struct Chimera : Cat, Dog {
  int64_t heads = 0;
  ZYX_RECORD(Chimera, "zoo.Chimera", F(&Chimera::heads, "Heads"));
};
ZYX_RECORD_DEFINE(Chimera)

// Where the codec puts Animal inside a T (nullopt: not an implementer),
// registering the interface before or after the concrete type; and whether a
// value of T then round-trips behind the interface.
template <class T>
std::optional<std::ptrdiff_t> AnimalOffsetInCodec(bool interface_first) {
  Codec cdc;
  // Exactly one of the two RegisterInterface lines runs, so the interface either finds T already
  // there or is there when T arrives.
  if (interface_first) cdc.RegisterInterface<Animal>();
  cdc.RegisterConcrete<T>("zoo/Probe");
  if (!interface_first) cdc.RegisterInterface<Animal>();
  auto iface = cdc.InterfaceInfo(typeid(Animal), "zoo.Animal");
  if (iface.err) return std::nullopt;
  // The upcast map is keyed by the codec's own TypeInfo pointer, so the key has to be fetched from
  // the same codec.
  const TypeInfo* concrete = cdc.ConcreteByType(typeid(T));
  auto it = iface.value->upcast.find(concrete);
  // Absence means T is not an implementer. An offset of 0 is a real answer, which is why the
  // result is optional.
  if (it == iface.value->upcast.end()) return std::nullopt;
  return it->second;
}

// Measures the offset on a live object with the language's own conversion. It cannot be
// instantiated for Hidden or Chimera, whose conversion to Animal is inaccessible or ambiguous, so
// their cases spell out nullopt.
template <class T>
std::ptrdiff_t AnimalOffsetInCpp() {
  T t;
  return reinterpret_cast<const char*>(static_cast<const Animal*>(&t)) - reinterpret_cast<const char*>(&t);
}

TEST(RegistryTest, InterfacesCollectOnlyPublicUnambiguousImplementers) {
  struct Case {
    const char* type;
    std::optional<std::ptrdiff_t> (*probe)(bool);
    std::optional<std::ptrdiff_t> want;
  };
  const Case cases[] = {
      {"Cat (direct base)", &AnimalOffsetInCodec<Cat>, AnimalOffsetInCpp<Cat>()},
      {"Both (second base, at an offset)", &AnimalOffsetInCodec<Both>, AnimalOffsetInCpp<Both>()},
      {"GreyCat (base of a base)", &AnimalOffsetInCodec<GreyCat>, AnimalOffsetInCpp<GreyCat>()},
      {"Shared (virtual base)", &AnimalOffsetInCodec<Shared>, AnimalOffsetInCpp<Shared>()},
      {"Hidden (private base)", &AnimalOffsetInCodec<Hidden>, std::nullopt},
      {"Chimera (ambiguous base)", &AnimalOffsetInCodec<Chimera>, std::nullopt},
      {"Rock (no base)", &AnimalOffsetInCodec<Rock>, std::nullopt},
      {"Fern (another interface)", &AnimalOffsetInCodec<Fern>, std::nullopt},
  };
  // Guards the table itself: if Animal sat at offset 0 inside Both, that case would no longer test
  // a shifted base.
  EXPECT_NE(AnimalOffsetInCpp<Both>(), 0);
  for (const auto& c : cases) {
    for (bool interface_first : {true, false}) {
      EXPECT_EQ(c.probe(interface_first), c.want) << c.type << (interface_first ? ", interface first" : "");
    }
  }

  // A value behind the interface at an offset, and one behind a virtual
  // base, round-trip as themselves.
  struct Pen {
    std::shared_ptr<Animal> a;
    std::shared_ptr<Animal> b;
    ZYX_RECORD(Pen, "zoo.Pen", F(&Pen::a, "A"), F(&Pen::b, "B"));
  };
  Codec cdc;
  cdc.RegisterInterface<Animal>();
  cdc.RegisterConcrete<Both>("zoo/Both");
  cdc.RegisterConcrete<Shared>("zoo/Shared");
  auto both = std::make_shared<Both>();
  both->x = 7;
  auto shared = std::make_shared<Shared>();
  shared->owners = 3;
  auto bz = cdc.MarshalBinaryBare(Pen{both, shared});
  ASSERT_FALSE(bz.err) << bz.err.Text();
  Pen back;
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &back));
  // The decoder has to store a pointer to the Animal part, not to the start of the object. A wrong
  // offset would leave it aimed at other bytes, and this cast back to the full type would not
  // work.
  auto* b = dynamic_cast<Both*>(back.a.get());
  auto* s = dynamic_cast<Shared*>(back.b.get());
  ASSERT_NE(b, nullptr);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(b->x, 7);
  EXPECT_EQ(s->owners, 3);
}

TEST(RegistryTest, ConflictTable) {
  // Computed from the name, so the expected texts below need no copy of the hash.
  const Bytes cat_disfix = [] {
    auto d = NameToDisfix("zoo/Cat").Bytes();
    return Bytes(d.begin(), d.end());
  }();
  struct Case {
    const char* what;
    void (*run)(Codec&);
    std::string want;
  };
  const Case cases[] = {
      {"same type twice, behind a registered interface",
       [](Codec& c) {
         // With the interface registered, the repeat is reported as a conflict inside that
         // interface; the next case repeats a type without one and gets a different text.
         c.RegisterInterface<Animal>();
         c.RegisterConcrete<Cat>("zoo/Cat");
         c.RegisterConcrete<Cat>("zoo/Cat");
       },
       "zoo.Cat conflicts with 1 other(s). Add it to the priority list for zoo.Animal."},
      {"same type twice, no interface",
       [](Codec& c) {
         c.RegisterConcrete<Rock>("zoo/Rock");
         // The second name is different, so it is the type that is refused here and not the name.
         c.RegisterConcrete<Rock>("zoo/Rock2");
       },
       "TypeInfo already exists for zoo.Rock"},
      {"same name for two types sharing an interface",
       [](Codec& c) {
         c.RegisterInterface<Animal>();
         c.RegisterConcrete<Cat>("zoo/Cat");
         c.RegisterConcrete<Dog>("zoo/Cat");
       },
       "zoo.Cat conflicts with 1 other(s). Add it to the priority list for zoo.Animal."},
      {"same name for two types sharing an interface that lists it in its priority",
       [](Codec& c) {
         // Listing the name as a priority gets past the interface's conflict check. The codec
         // still allows one type for each disfix, so the refusal now comes from there.
         InterfaceOptions opts{{"zoo/Cat"}, false};
         c.RegisterInterface<Animal>(&opts);
         c.RegisterConcrete<Cat>("zoo/Cat");
         c.RegisterConcrete<Dog>("zoo/Cat");
       },
       format::Sprintf("disfix <%X> already registered for zoo.Cat", cat_disfix)},
      {"same name for two types without a shared interface",
       [](Codec& c) {
         // The message names the type that holds the disfix already, Rock, and not the newcomer.
         c.RegisterConcrete<Rock>("zoo/Cat");
         c.RegisterConcrete<Stone>("zoo/Cat");
       },
       format::Sprintf("disfix <%X> already registered for zoo.Rock", cat_disfix)},
      {"interface registered after two types of one name",
       [](Codec& c) {
         c.RegisterConcrete<Cat>("zoo/Cat");
         // Dog is refused because Cat holds the name, and the panic is swallowed so that the case
         // can go on. The conflict expected from RegisterInterface shows that the refused Dog
         // still takes part when the interface collects its implementers.
         try {
           c.RegisterConcrete<Dog>("zoo/Cat");
         } catch (const errors::Panic&) {
         }
         c.RegisterInterface<Animal>();
       },
       "zoo.Cat conflicts with 1 other(s). Add it to the priority list for zoo.Animal."},
      {"registration after first use",
       [](Codec& c) {
         (void)c.MarshalBinaryBare(Rock{3});
         // Encoding an unregistered type makes it known to the codec, and from then on it cannot
         // be registered. Registrations must therefore come before first use.
         c.RegisterConcrete<Rock>("zoo/Rock");
       },
       "TypeInfo already exists for zoo.Rock"},
      {"registration of a type first met inside another",
       [](Codec& c) {
         struct Holder {
           Rock rock;
           ZYX_RECORD(Holder, "zoo.Holder", F(&Holder::rock, "Rock"));
         };
         (void)c.MarshalBinaryBare(Holder{});
         // Rock was never encoded by itself; meeting it as a field of Holder is enough to close
         // its registration.
         c.RegisterConcrete<Rock>("zoo/Rock");
       },
       "TypeInfo already exists for zoo.Rock"},
      {"registration after first use, behind an interface",
       [](Codec& c) {
         c.RegisterInterface<Animal>();
         (void)c.MarshalBinaryBare(Cat());
         // Unlike the first case, Cat was not registered before, so the text is that of a known
         // type and not of an interface conflict.
         c.RegisterConcrete<Cat>("zoo/Cat");
       },
       "TypeInfo already exists for zoo.Cat"},
      {"registration of a type first met inside a registered one",
       [](Codec& c) {
         struct Holder {
           Rock rock;
           ZYX_RECORD(Holder, "zoo.Holder", F(&Holder::rock, "Rock"));
         };
         c.RegisterConcrete<Holder>("zoo/Holder");
         (void)c.MarshalBinaryBare(Holder{});
         // Registering the outer type makes no difference: once Holder has been encoded, Rock is
         // known and cannot be registered late.
         c.RegisterConcrete<Rock>("zoo/Rock");
       },
       "TypeInfo already exists for zoo.Rock"},
      {"floating-point field without the unsafe option, inside a registered record",
       [](Codec& c) {
         struct Holder {
           Gauge g;
           ZYX_RECORD(Holder, "zoo.Holder", F(&Holder::g, "G"));
         };
         // The case accepts the panic from this call or from the encode after it. The text names
         // Gauge, where the field lives, and not Holder.
         c.RegisterConcrete<Holder>("zoo/Holder");
         (void)c.MarshalBinaryBare(Holder{});
       },
       "floating-point types are unsafe for amino: field Level of zoo.Gauge needs the unsafe option"},
      {"concrete on a sealed codec",
       [](Codec& c) {
         c.Seal();
         c.RegisterConcrete<Rock>("zoo/Rock");
       },
       "codec sealed"},
      {"interface on a sealed codec",
       [](Codec& c) {
         // Sealing twice is allowed; only the registration after it may panic.
         c.Seal().Seal();
         c.RegisterInterface<Animal>();
       },
       "codec sealed"},
      {"floating-point field without the unsafe option, at registration",
       [](Codec& c) { c.RegisterConcrete<Gauge>("zoo/Gauge"); },
       "floating-point types are unsafe for amino: field Level of zoo.Gauge needs the unsafe option"},
      {"floating-point field without the unsafe option, at first encode",
       [](Codec& c) { (void)c.MarshalBinaryBare(Gauge{}); },
       "floating-point types are unsafe for amino: field Level of zoo.Gauge needs the unsafe option"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh codec, which is then used again below in whatever state the refusal
    // left it.
    Codec cdc;
    EXPECT_EQ(PanicText([&] { c.run(cdc); }), c.want) << c.what;
    // The codec stays usable (and memory-safe) after a refused registration.
    struct Holder {
      std::shared_ptr<Animal> a;
      ZYX_RECORD(Holder, "zoo.Holder", F(&Holder::a, "A"));
    };
    Holder h;
    const auto cat = NameToDisfix("zoo/Cat").prefix;
    // Hand-built input for Holder: 0A is field 1 with a byte length, and 06 covers the four prefix
    // bytes of zoo/Cat plus 08 01, field 1 with varint 1. Whether it decodes depends on what the
    // case registered, so the results are dropped and only getting through both calls counts.
    Bytes bz = H("0a 06");
    bz.insert(bz.end(), cat.begin(), cat.end());
    bz.push_back(0x08);
    bz.push_back(0x01);
    (void)cdc.UnmarshalBinaryBare(bz, &h);
    (void)cdc.MarshalBinaryBare(Holder{std::make_shared<Cat>()});
  }
}

// Each registered name is hashed once for the process and its disfix kept.
// A duplicate registration is still fatal where it happens at start-up (an
// uncaught panic ends the program) when its name was hashed before, for
// another codec or for an interface's priority list.
TEST(RegistryDeathTest, DuplicatesOfAKnownNameStayFatal) {
  // This style runs the test binary afresh for the child instead of carrying on from a bare fork,
  // which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Bytes cat_disfix = [] {
    auto d = NameToDisfix("zoo/Cat").Bytes();
    return Bytes(d.begin(), d.end());
  }();
  struct Case {
    const char* what;
    void (*start)();
    std::string want;  // a regular expression
  };
  const Case cases[] = {
      {"two types of one name, the name taken in another codec first",
       [] {
         Codec first;
         first.RegisterConcrete<Rock>("zoo/Cat");
         Codec second;
         // Taking the same name and type in another codec is fine; the fatal step is the next
         // line, where Stone asks for Rock's name.
         second.RegisterConcrete<Rock>("zoo/Cat");
         second.RegisterConcrete<Stone>("zoo/Cat");
       },
       format::Sprintf("disfix <%X> already registered for zoo\\.Rock", cat_disfix)},
      {"two types of one name behind an interface, the name hashed for a priority list first",
       [] {
         Codec first;
         InterfaceOptions opts{{"zoo/Cat"}, false};
         // The priority list belongs to the first codec only. The second has none, so its conflict
         // must still be raised although the name is already known to the process.
         first.RegisterInterface<Animal>(&opts);
         Codec second;
         second.RegisterInterface<Animal>();
         second.RegisterConcrete<Cat>("zoo/Cat");
         second.RegisterConcrete<Dog>("zoo/Cat");
       },
       "zoo\\.Cat conflicts with 1 other\\(s\\)\\. Add it to the priority list for zoo\\.Animal\\."},
  };
  // The noexcept lambda turns an escaping panic into std::terminate, which ends the child. Without
  // it the exception would reach the test framework instead.
  for (const auto& c : cases) {
    // Start-up runs outside any handler: the panic leaves it.
    EXPECT_DEATH([start = c.start]() noexcept { start(); }(), c.want) << c.what;
  }
}

// A package codec made by its first use may be made inside a handler that
// turns panics into failed requests: its refused registration still ends
// the process, and a caller that catches everything does not go on with a
// codec half made.
constinit OnceCodec g_twice_named(
    [](Codec& cdc) {
      cdc.RegisterConcrete<Rock>("zoo/Twice");
      // Refused because Rock holds the name. The function runs when the codec is first asked for,
      // so this global does not disturb the other tests.
      cdc.RegisterConcrete<Stone>("zoo/Twice");
    },
    OnceCodec::kSealed);

TEST(RegistryDeathTest, ARefusedRegistrationOfACodecMadeOnFirstUseIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The catch-all would swallow an ordinary panic and let the statement run to its end, which a
  // death test counts as a failure. Passing thus requires the process to end inside Get, with the
  // refusal's text on stderr.
  EXPECT_DEATH(
      {
        try {
          (void)g_twice_named.Get();
        } catch (...) {
        }
        std::fprintf(stderr, "still running\n");
      },
      "already registered for zoo\\.Rock");
}

// The counterpart of the conflict table: these registrations must all go through, in mixed order,
// and sealing afterwards must stop only further registration, not use.
TEST(RegistryTest, AcceptedRegistrations) {
  Codec cdc;
  cdc.RegisterConcrete<Fern>("zoo/Fern");
  cdc.RegisterInterface<Animal>();
  cdc.RegisterInterface<Plant>();  // collects Fern registered before it
  cdc.RegisterConcrete<Cat>("zoo/Cat");
  cdc.RegisterConcrete<Rock>("zoo/Rock");
  cdc.RegisterConcrete<SafeGauge>("zoo/SafeGauge");
  // Both joins the two interfaces with this one call.
  cdc.RegisterConcrete<Both>("zoo/Both");
  cdc.Seal();
  EXPECT_TRUE(cdc.Sealed());

  // A sealed codec still meets new types.
  struct Fresh {
    int64_t v = 0;
    ZYX_RECORD(Fresh, "zoo.Fresh", F(&Fresh::v, "V"));
  };
  EXPECT_FALSE(cdc.MarshalBinaryBare(Fresh{1}).err);

  // Values behind either interface of a type with two bases round-trip.
  struct Pair {
    std::shared_ptr<Animal> animal;
    std::shared_ptr<Plant> plant;
    ZYX_RECORD(Pair, "zoo.Pair", F(&Pair::animal, "Animal"), F(&Pair::plant, "Plant"));
  };
  auto both = std::make_shared<Both>();
  both->x = 42;
  // The Fern holds nothing but default values, yet it must come back as a Fern and not as a null
  // pointer.
  Pair p{both, std::make_shared<Fern>()};
  auto bz = cdc.MarshalBinaryBare(p);
  ASSERT_FALSE(bz.err);
  Pair back;
  // The second decode runs only if the assertion fails, to supply the error text.
  ASSERT_FALSE(cdc.UnmarshalBinaryBare(bz.value, &back)) << cdc.UnmarshalBinaryBare(bz.value, &back).Text();
  auto* b = dynamic_cast<Both*>(back.animal.get());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->x, 42);
  EXPECT_NE(dynamic_cast<Fern*>(back.plant.get()), nullptr);

  auto found = cdc.FromName("zoo/Cat");
  ASSERT_FALSE(found.err);
  // FromName looks up the registered name with a slash, while the name field holds the record's
  // own name with a dot.
  EXPECT_EQ(found.value->name, "zoo.Cat");
  EXPECT_EQ(cdc.FromName("zoo/Nope").err.Text(), "unrecognized concrete type name zoo/Nope");
}

TEST(RegistryTest, UnregisteredInterfaceAndConcrete) {
  Codec cdc;
  struct Holder {
    std::shared_ptr<Animal> a;
    ZYX_RECORD(Holder, "zoo.Holder", F(&Holder::a, "A"));
  };
  // The missing interface is reported before the missing concrete type. After that failed encode
  // the interface can still be registered, which brings the second error into view.
  EXPECT_EQ(cdc.MarshalBinaryBare(Holder{std::make_shared<Cat>()}).err.Text(), "Unregistered interface zoo.Animal");
  cdc.RegisterInterface<Animal>();
  auto err = cdc.MarshalBinaryBare(Holder{std::make_shared<Cat>()}).err;
  EXPECT_NE(err.Text().find("Cannot encode unregistered concrete type"), std::string::npos) << err.Text();
  EXPECT_NE(err.Text().find("Cat."), std::string::npos) << err.Text();
}

// Lookups answer from per-thread memos; whatever they held, each answer is
// the codec's own: seeded steps over codecs made and dropped, types
// registered between lookups, against a plain table of what was
// registered where (about 5 ms).
TEST(RegistryTest, LookupsFollowRegistrationsInEveryCodec) {
  // The function pointer hides the template argument, so a random index can pick the type to
  // register.
  struct Kind {
    std::type_index type;
    std::string name;
    void (*reg)(Codec&, const std::string&);
  };
  // All four implement Animal. GreyCat derives from Cat, so a lookup that took a base type for the
  // exact one would be caught.
  const std::vector<Kind> kinds = {
      {typeid(Cat), "Cat", [](Codec& c, const std::string& n) { c.RegisterConcrete<Cat>(n); }},
      {typeid(Dog), "Dog", [](Codec& c, const std::string& n) { c.RegisterConcrete<Dog>(n); }},
      {typeid(GreyCat), "GreyCat", [](Codec& c, const std::string& n) { c.RegisterConcrete<GreyCat>(n); }},
      {typeid(Both), "Both", [](Codec& c, const std::string& n) { c.RegisterConcrete<Both>(n); }},
  };
  struct Slot {
    std::unique_ptr<Codec> cdc;
    std::map<size_t, std::string> registered;  // kind -> registered name
  };
  std::vector<Slot> slots(3);
  int made = 0;
  // Replaces the codec and empties its table together, since the two must agree. A later codec may
  // be given the memory of a dropped one, so a memo that trusted the address alone could return a
  // stale answer.
  auto renew = [&](Slot& s) {
    s.cdc = std::make_unique<Codec>();
    s.cdc->RegisterInterface<Animal>();
    s.registered.clear();
    // The count becomes part of registered names, so a name kept from an older codec can be told
    // from a newer one.
    ++made;
  };
  for (auto& s : slots) renew(s);
  // The fixed seed makes each run take the same steps, so a step number in a failure can be
  // reproduced.
  std::mt19937 rng(61);
  for (int step = 0; step < 3000; ++step) {
    Slot& s = slots[rng() % slots.size()];
    const size_t k = rng() % kinds.size();
    const unsigned what = rng() % 10;
    if (what == 0) {
      // One draw in ten renews the codec. Draws 1 and 2 register the type if this codec lacks it,
      // and the rest look it up. The count check matters because registering a type twice would
      // panic; such a draw becomes a lookup.
      renew(s);
    } else if (what <= 2 && s.registered.count(k) == 0) {
      const std::string name = "zoo/" + kinds[k].name + std::to_string(made);
      kinds[k].reg(*s.cdc, name);
      s.registered[k] = name;
    } else {
      const TypeInfo* got = s.cdc->ConcreteByType(kinds[k].type);
      auto it = s.registered.find(k);
      if (it == s.registered.end()) {
        // Must be null even if another codec, or the one before it in this slot, has the type.
        ASSERT_EQ(got, nullptr) << "step " << step;
      } else {
        ASSERT_NE(got, nullptr) << "step " << step;
        ASSERT_EQ(got->reg_name, it->second) << "step " << step;
      }
      // The interface is registered by renew, so this lookup must succeed at every step, whatever
      // happened to the concrete types.
      auto iface = s.cdc->InterfaceInfo(typeid(Animal), "zoo.Animal");
      ASSERT_FALSE(iface.err) << "step " << step;
      ASSERT_EQ(iface.value->type, std::type_index(typeid(Animal)));
    }
  }
}

TEST(RegistryTest, PrintTypes) {
  // Joins the pieces handed to the callback, so the checks do not depend on how the table is split
  // into writes.
  auto print = [](const Codec& cdc) {
    std::string out;
    EXPECT_FALSE(cdc.PrintTypes([&](std::string_view s) {
      out += s;
      return errors::Error();
    }));
    return out;
  };
  const std::string header = "| Type | Name | Prefix | Length | Notes |\n| ---- | ---- | ------ | ----- | ------ |\n";
  Codec empty;
  // A codec without concrete types still prints the two header lines.
  EXPECT_EQ(print(empty), header);

  struct Hash32 {
    std::array<uint8_t, 32> b{};
    ZYX_NEWTYPE(Hash32, "crypto.Hash32", &Hash32::b);
  };
  Codec cdc;
  // The prefix column follows from the registered name alone: 033A1ED5 is the value in the disfix
  // table above, although the type here is a plain array. Its 32 bytes give the fixed length 0x20,
  // while Rock's integer has no fixed size and prints as variable.
  cdc.RegisterConcrete<Hash32>("zyx/PubKeyEd25519");
  cdc.RegisterConcrete<Rock>("zyx/PrivKeyEd25519");
  EXPECT_EQ(print(cdc), header +
                            "| Hash32 | zyx/PubKeyEd25519 | 0x033A1ED5 | 0x20 |  |\n"
                            "| Rock | zyx/PrivKeyEd25519 | 0xA9A0B77A | variable |  |\n");

  // A failing writer ends the table with its error.
  int calls = 0;
  auto err = cdc.PrintTypes([&](std::string_view) {
    // The first write succeeds and the second fails; the count checked below proves that nothing
    // is written after the failure.
    return ++calls == 2 ? errors::Error::New("disk full") : errors::Error();
  });
  EXPECT_EQ(err.Text(), "disk full");
  EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace zyx::amino
