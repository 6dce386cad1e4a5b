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

// Entries added by number, changed by text, the numbering dropped and taken
// again, read in every way: every read answers as a plain map that took each
// entry by text the moment it was made. 6 seeds of 2,000 steps (about a
// second unoptimised).
TEST(FirstDescendantMap, ReadsAsAPlainMapWhateverMixOfNumbersAndTexts) {
  for (const uint32_t seed : {1u, 2u, 3u, 77u, 1234u, 987654u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    constexpr int kParticipants = 130;  // over two words of the bit array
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
    uint64_t numbering = 1;
    FirstDescendantMap fd;
    CoordinatesMap plain;
    // The numbering's texts as a graph hands them out: a list that grows by
    // a new copy as participants come, so that a record numbered early
    // holds a shorter list than an entry added later brings.
    ParticipantNamesPtr names = std::make_shared<const ParticipantNames>();
    const auto namesWith = [&](int p) {
      if (names->size() <= static_cast<size_t>(p)) {
        auto grown = std::make_shared<ParticipantNames>(*names);
        while (grown->size() <= static_cast<size_t>(p)) grown->push_back(*texts[grown->size()]);
        names = std::move(grown);
      }
      return names;
    };
    auto renumber = [&] {
      std::vector<int> numbers;
      int top = 0;
      for (const auto& [p, c] : fd) {
        numbers.push_back(numberOf(p));
        top = std::max(top, numbers.back());
      }
      fd.Number(numbering, namesWith(top), numbers);
    };
    for (int step = 0; step < 2000; ++step) {
      const int p = static_cast<int>(rng() % kParticipants);
      const std::string& text = *texts[static_cast<size_t>(p)];
      const EventCoordinates c{"H" + std::to_string(rng() % 50), static_cast<int64_t>(rng() % 1000)};
      switch (rng() % 10) {
        case 0:
        case 1:
        case 2:
        case 3: {  // the walk: by number, only where none is held
          if (!fd.NumberedBy(numbering)) renumber();
          ASSERT_EQ(fd.Has(p), plain.count(text) == 1) << "step " << step;
          if (!fd.Has(p)) {
            fd.Add(p, namesWith(p), SharedHash::Of(c.Hash), c.Index);
            plain.emplace(text, c);
            ASSERT_TRUE(fd.Has(p));
          }
          break;
        }
        case 4:  // changed by text: the numbers answer no more
          fd[text] = c;
          plain[text] = c;
          ASSERT_FALSE(fd.NumberedBy(numbering));
          break;
        case 5:  // another numbering: the numbers of the first do not answer for it
          ASSERT_FALSE(fd.NumberedBy(numbering + 1));
          if (rng() % 4 == 0) {
            ++numbering;
            ASSERT_FALSE(fd.NumberedBy(numbering));
          }
          break;
        case 6: {
          // Peek first: it answers as find, and leaves the compact entries
          // as they are, with any hint (a stale one too).
          std::string_view hash;
          int64_t index = -1;
          size_t hint = static_cast<size_t>(step) % (fd.size() + 1);
          const bool peeked = fd.Peek(text, &hash, &index, step % 3 == 0 ? nullptr : &hint);
          ASSERT_EQ(peeked, plain.count(text) == 1) << "step " << step;
          if (peeked) {
            ASSERT_EQ(EventCoordinates(std::string(hash), index), plain.at(text)) << "step " << step;
          }
          auto it = fd.find(text);
          ASSERT_EQ(it == fd.end(), plain.count(text) == 0);
          if (it != fd.end()) {
            ASSERT_EQ(it->second, plain.at(text));
          }
          break;
        }
        case 7:
          ASSERT_EQ(fd.size(), plain.size()) << "step " << step;
          ASSERT_EQ(fd.empty(), plain.empty());
          break;
        case 8:
          if (rng() % 20 == 0) {
            fd.clear();
            plain.clear();
          } else if (rng() % 10 == 0) {
            fd = plain;  // as a store reads a record back
          }
          break;
        default: {
          // A copy of the record answers alike, and so does its storage form.
          FirstDescendantMap copy = fd;
          ASSERT_EQ(copy, plain) << "step " << step;
          ASSERT_EQ(fd.ToWapperCoordinates(), plain.ToWapperCoordinates());
          break;
        }
      }
    }
    ASSERT_EQ(fd.Map(), plain);
  }
}

// The stored bytes of a record whose first descendants came by number are
// those of the same record whose entries were set by text.
TEST(FirstDescendantMap, StoredBytesAreThoseOfTheSameEntriesByText) {
  WapperEvent byNumber, byText;
  for (WapperEvent* w : {&byNumber, &byText}) {
    w->Round = 3;
    w->LastAncestors["AA"] = {"E1", 4};
    w->FirstDescendants["AA"] = {"E1", 4};
  }
  byNumber.FirstDescendants.Number(9, std::make_shared<const ParticipantNames>(ParticipantNames{"AA"}), {0});
  const auto hash = SharedHash::Of("E7");
  const auto names = std::make_shared<const ParticipantNames>(ParticipantNames{"AA", "BB", "CC"});
  byNumber.FirstDescendants.Add(2, names, hash, 8);
  byNumber.FirstDescendants.Add(1, names, hash, 8);
  byText.FirstDescendants["CC"] = {"E7", 8};
  byText.FirstDescendants["BB"] = {"E7", 8};
  EXPECT_EQ(byNumber.MarshalExceptEvent(), byText.MarshalExceptEvent());
  EXPECT_EQ(byNumber.CodecMarshalExceptEvent(), byText.MarshalExceptEvent());
  WapperEvent back;
  back.UnmarshalExceptEvent(byNumber.MarshalExceptEvent());
  EXPECT_EQ(back.FirstDescendants, byText.FirstDescendants);
  EXPECT_FALSE(back.FirstDescendants.NumberedBy(9));
}

}  // namespace
}  // namespace zyx::vestragraph::types
