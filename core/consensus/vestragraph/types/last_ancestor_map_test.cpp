#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/consensus/vestragraph/types/event_coordinates.h"
#include "core/consensus/vestragraph/types/wapper_event.h"

namespace zyx::vestragraph::types {
namespace {

// Entries set by number (shared texts, gaps, numbers past the last),
// numbered beside the map, changed by text, read in every way: every read
// answers as a plain map holding the same content. 6 seeds of 2,000 steps
// (about a second unoptimised).
TEST(LastAncestorMap, ReadsAsAPlainMapWhateverMixOfNumbersAndTexts) {
  for (const uint32_t seed : {1u, 2u, 3u, 77u, 1234u, 987654u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    constexpr int kParticipants = 70;
    std::vector<std::shared_ptr<const std::string>> texts;
    for (int p = 0; p < kParticipants; ++p) {
      texts.push_back(std::make_shared<const std::string>("P" + std::to_string(p * 7919 % 1000)));
    }
    auto numberOf = [&](const std::string& t) {
      for (int p = 0; p < kParticipants; ++p) {
        if (*texts[static_cast<size_t>(p)] == t) return p;
      }
      return -1;
    };
    // The numbering's texts as a graph hands them out: a list that grows by
    // a new copy, so a record keeps the shorter one it took.
    ParticipantNamesPtr names;
    const auto namesNow = [&] {
      if (!names || names->size() < texts.size()) {
        auto grown = std::make_shared<ParticipantNames>();
        const size_t upTo = names ? texts.size() : texts.size() / 2 + rng() % (texts.size() / 2);
        for (size_t at = 0; at < upTo; ++at) grown->push_back(*texts[at]);
        names = std::move(grown);
      }
      return names;
    };
    auto coordinates = [&] {
      return EventCoordinates{"H" + std::to_string(rng() % 50), static_cast<int64_t>(rng() % 1000)};
    };
    uint64_t numbering = 1;
    LastAncestorMap la;
    CoordinatesMap plain;
    for (int step = 0; step < 2000; ++step) {
      const int p = static_cast<int>(rng() % kParticipants);
      const std::string& text = *texts[static_cast<size_t>(p)];
      switch (rng() % 10) {
        case 0:
        case 1: {  // a new event's entries, by number
          const auto list = rng() % 3 == 0 ? namesNow() : (names ? names : namesNow());
          std::vector<LastAncestorMap::Entry> entries(rng() % (kParticipants + 5));
          plain.clear();
          for (size_t at = 0; at < entries.size(); ++at) {
            if (at >= list->size() || rng() % 3 == 0) continue;
            const auto c = coordinates();
            entries[at] = {SharedHash::Of(c.Hash), c.Index};
            plain[*texts[at]] = c;
          }
          if (rng() % 2 == 0) ++numbering;
          la.SetEntries(numbering, list, std::move(entries));
          ASSERT_TRUE(la.NumberedBy(numbering));
          ASSERT_FALSE(la.NumberedBy(numbering + 1));
          break;
        }
        case 2: {  // a record met in text form, numbered beside its map
          ++numbering;
          std::vector<LastAncestorMap::Entry> entries;
          for (const auto& [participant, c] : la) {
            const auto at = static_cast<size_t>(numberOf(participant));
            if (at >= entries.size()) entries.resize(at + 1);
            entries[at] = {SharedHash::Of(c.Hash), c.Index};
          }
          // Every text the map holds has a number in the list it takes.
          names.reset();
          la.NumberAs(numbering, namesNow(), std::move(entries));
          ASSERT_TRUE(la.NumberedBy(numbering));
          break;
        }
        case 3: {  // changed by text: the numbers answer no more
          const auto c = coordinates();
          la[text] = c;
          plain[text] = c;
          ASSERT_FALSE(la.NumberedBy(numbering));
          break;
        }
        case 4: {  // the entries answer as the map, where they answer
          if (!la.NumberedBy(numbering)) break;
          const auto& entries = la.Entries();
          const auto at = static_cast<size_t>(p);
          const bool held = at < entries.size() && entries[at].Held();
          ASSERT_EQ(held, plain.count(text) == 1) << "step " << step;
          if (held) {
            ASSERT_EQ((EventCoordinates{*entries[at].hash, entries[at].index}), plain.at(text));
          }
          break;
        }
        case 5: {
          auto it = la.find(text);
          ASSERT_EQ(it == la.end(), plain.count(text) == 0);
          if (it != la.end()) {
            ASSERT_EQ(it->second, plain.at(text));
          }
          break;
        }
        case 6:
          ASSERT_EQ(la.size(), plain.size()) << "step " << step;
          ASSERT_EQ(la.empty(), plain.empty());
          break;
        case 7:
          if (rng() % 10 == 0) {
            la.clear();
            plain.clear();
            ASSERT_FALSE(la.NumberedBy(numbering));
          } else if (rng() % 5 == 0) {
            la = plain.Copy();  // as a store reads a record back
            ASSERT_FALSE(la.NumberedBy(numbering));
          }
          break;
        default: {
          // A copy of the record answers alike, numbers and all, and so
          // does its storage form.
          LastAncestorMap copy = la;
          ASSERT_EQ(copy.NumberedBy(numbering), la.NumberedBy(numbering));
          ASSERT_EQ(copy.size(), plain.size()) << "step " << step;
          ASSERT_EQ(copy, plain) << "step " << step;
          ASSERT_EQ(la.ToWapperCoordinates(), plain.ToWapperCoordinates());
          break;
        }
      }
    }
    ASSERT_EQ(la.Map(), plain);
  }
}

// The stored bytes of a record whose last ancestors came by number are those
// of the same record whose entries were set by text.
TEST(LastAncestorMap, StoredBytesAreThoseOfTheSameEntriesByText) {
  WapperEvent byNumber, byText;
  for (WapperEvent* w : {&byNumber, &byText}) {
    w->Round = 3;
    w->FirstDescendants["AA"] = {"E1", 4};
  }
  const auto hash = SharedHash::Of("E7");
  byNumber.LastAncestors.SetEntries(9, std::make_shared<const ParticipantNames>(ParticipantNames{"CC", "BB", "AA"}),
                                    {{hash, 8}, {}, {SharedHash::Of("E1"), 4}});
  byText.LastAncestors["AA"] = {"E1", 4};
  byText.LastAncestors["CC"] = {"E7", 8};
  EXPECT_EQ(byNumber.MarshalExceptEvent(), byText.MarshalExceptEvent());
  EXPECT_EQ(byNumber.CodecMarshalExceptEvent(), byText.MarshalExceptEvent());
  WapperEvent back;
  back.UnmarshalExceptEvent(byNumber.MarshalExceptEvent());
  EXPECT_EQ(back.LastAncestors, byText.LastAncestors);
  EXPECT_FALSE(back.LastAncestors.NumberedBy(9));
  EXPECT_TRUE(byNumber.LastAncestors.NumberedBy(9));  // written, the numbers still answer
}

}  // namespace
}  // namespace zyx::vestragraph::types
