// Seeded mutations of valid encodings: every input must end in a value or a
// returned error, never in a thrown Panic or a memory fault (run it under
// ASan/UBSan too).
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "libs/amino/json/register.h"
#include "libs/amino/testing_types_test.h"
#include "libs/time/time.h"

namespace zyx::amino {
namespace {

using testing::Example1;
using testing::Inner;
using testing::Key;
using testing::Key4;
using testing::KeyList;
using testing::KeySet;

// Serves both as a seed value and as a decode target, so one mutated byte can land in a nested
// record, a time, an interface slot, a fixed array, an optional or a list, and reach the decoding
// of each.
struct Everything {
  Example1 ex;
  time::Time when;
  std::shared_ptr<Key> key;
  std::vector<std::shared_ptr<Key>> keys;
  std::array<std::string, 2> names;
  std::array<int32_t, 3> nums{};
  std::vector<std::shared_ptr<Inner>> refs;
  std::optional<uint16_t> small;
  std::vector<std::vector<uint8_t>> blobs;
  std::vector<int64_t> packed;
  ZYX_RECORD(Everything, "amino.Everything", F(&Everything::ex, "Ex"), F(&Everything::when, "When"),
             F(&Everything::key, "Key"), F(&Everything::keys, "Keys"), F(&Everything::names, "Names"),
             F(&Everything::nums, "Nums"), F(&Everything::refs, "Refs", kEmptyElements), F(&Everything::small, "Small"),
             F(&Everything::blobs, "Blobs"), F(&Everything::packed, "Packed"));
};

// Hands out the bytes in order through pos_. A read gets the smaller of the buffer and what is
// left: with 5 bytes and a buffer of 8 the first read returns 5 and the next returns ErrEOF.
class MemStream : public Reader {
 public:
  explicit MemStream(const Bytes& b) : b_(b) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (pos_ >= b_.size()) return errors::Result<size_t>(ErrEOF());
    size_t n = std::min(buf.size(), b_.size() - pos_);
    std::copy_n(b_.begin() + static_cast<std::ptrdiff_t>(pos_), n, buf.begin());
    pos_ += n;
    return errors::Result<size_t>(n);
  }

 private:
  // A reference, not a copy: the bytes must outlive the stream, as `in` does in the loop below.
  const Bytes& b_;
  size_t pos_ = 0;
};

TEST(MutationTest, MutatedInputsOnlyYieldErrors) {
  Codec cdc;
  cdc.RegisterInterface<Key>();
  cdc.RegisterConcrete<Key4>("amino/Key4");
  cdc.RegisterConcrete<KeySet>("amino/KeySet");
  cdc.RegisterConcrete<KeyList>("amino/KeyList");
  cdc.RegisterConcrete<Everything>("amino/Everything");
  cdc.Seal();

  // Seeds: valid encodings of varied values.
  auto set = std::make_shared<KeySet>();
  set->k = 2;
  auto inner_set = std::make_shared<KeySet>();
  inner_set->keys = {std::make_shared<Key4>(std::array<uint8_t, 4>{9, 9, 9, 9})};
  // Holds a set inside a set, so interface values nest, and ends with a null slot.
  set->keys = {std::make_shared<Key4>(std::array<uint8_t, 4>{1, 2, 3, 4}), inner_set, nullptr};
  auto list = std::make_shared<KeyList>();
  list->items = {"p", "", "q"};
  Everything full;
  full.ex = Example1{"abc", 300, true, -2, {"x", ""}, {1, 2}, -1};
  full.when = time::FromUnix(1600000000, 123);
  full.key = set;
  full.keys = {list, nullptr, std::make_shared<Key4>()};
  full.names = {"a", ""};
  full.nums = {-1, 0, 1 << 30};
  full.refs = {std::make_shared<Inner>(Inner{5, "e"}), std::make_shared<Inner>()};
  // The largest uint16_t, so a mutation that raises the encoded number leaves the field's range.
  full.small = 65535;
  full.blobs = {{}, {0xff}};
  full.packed = {-1, 0, 1};
  std::vector<Bytes> seeds = {
      cdc.MustMarshalBinaryBare(full),           cdc.MustMarshalBinaryBare(Everything{}),
      cdc.MustMarshalBinaryLengthPrefixed(full), cdc.MustMarshalBinaryBare(std::shared_ptr<Key>(set)),
      cdc.MustMarshalBinaryBare(full.ex),
  };

  // The fixed seed makes every run produce the same inputs, so a failure can be repeated. Adding,
  // removing or reordering a draw changes all inputs after it.
  std::mt19937_64 rng(20181215);
  // Gives 0 to n - 1, and 0 for n == 0 to avoid a modulo by zero. Index 0 is still invalid in an
  // empty buffer, hence the empty() checks below.
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  // Works on its own copy, so the seeds stay intact. Rounds build on each other, and a truncation
  // may leave b empty for the next one.
  auto mutate = [&](Bytes b) {
    const int rounds = 1 + static_cast<int>(pick(4));
    for (int r = 0; r < rounds; ++r) {
      switch (pick(8)) {
        case 0:  // flip a bit
          if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << pick(8));
          break;
        case 1:  // set a byte to an interesting value
          if (!b.empty()) {
            static const uint8_t kVals[] = {0x00, 0x01, 0x7f, 0x80, 0xff, 0x0a, 0x12, 0x08};
            b[pick(b.size())] = kVals[pick(sizeof kVals)];
          }
          break;
        case 2:  // truncate
          b.resize(pick(b.size() + 1));
          break;
        case 3:  // delete a range
          if (!b.empty()) {
            size_t at = pick(b.size());
            // Keeps the range inside b: with 10 bytes and at = 7, len is 1 to 3, so at + len is at
            // most 10.
            size_t len = 1 + pick(std::min<size_t>(8, b.size() - at));
            b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
          }
          break;
        case 4:  // insert random bytes
        {
          size_t at = pick(b.size() + 1);
          size_t len = 1 + pick(6);
          for (size_t i = 0; i < len; ++i)
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<uint8_t>(rng()));
          break;
        }
        case 5:  // duplicate a range (repeated fields, nested bodies)
          if (!b.empty()) {
            size_t at = pick(b.size());
            size_t len = 1 + pick(std::min<size_t>(32, b.size() - at));
            // Copied out first, because a vector may not insert a range of its own elements into
            // itself.
            Bytes part(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + len));
            b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), part.begin(), part.end());
          }
          break;
        case 6:  // a huge varint somewhere
        {
          Bytes big;
          // A random 64-bit value mostly takes nine or ten varint bytes; read as a length, it far
          // exceeds the input.
          EncodeUvarint(big, rng());
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(pick(b.size() + 1)), big.begin(), big.end());
          break;
        }
        default:  // random byte
          if (!b.empty()) b[pick(b.size())] = static_cast<uint8_t>(rng());
      }
    }
    return b;
  };

  size_t inputs = 0, decoded_ok = 0, panics = 0;
  // Counts a throw and goes on, so one bad input does not hide later ones. A false error means the
  // decode succeeded.
  auto guard = [&](const std::function<errors::Error()>& fn) {
    try {
      if (!fn()) ++decoded_ok;
    } catch (...) {
      ++panics;
    }
  };
  constexpr size_t kInputs = 100000;
  for (size_t i = 0; i < kInputs; ++i) {
    // Seeds take turns, 20000 inputs each, and every input goes to all five decoders, including
    // those for another type or framing.
    const Bytes in = mutate(seeds[i % seeds.size()]);
    ++inputs;
    guard([&] {
      Everything e;
      return cdc.UnmarshalBinaryBare(in, &e);
    });
    guard([&] {
      Everything e;
      return cdc.UnmarshalBinaryLengthPrefixed(in, &e);
    });
    guard([&] {
      std::shared_ptr<Key> k;
      return cdc.UnmarshalBinaryBare(in, &k);
    });
    guard([&] {
      Example1 e;
      return cdc.UnmarshalBinaryBare(in, &e);
    });
    guard([&] {
      MemStream s(in);
      Everything e;
      // The last argument alternates on a cycle of 3 against 5 seeds, so each seed meets both 0
      // and 4096.
      return cdc.UnmarshalBinaryLengthPrefixedReader(s, &e, static_cast<int64_t>(i % 3 == 0 ? 0 : 4096)).err;
    });
  }
  EXPECT_EQ(inputs, kInputs);
  EXPECT_EQ(panics, 0u);
  EXPECT_GT(decoded_ok, 0u);  // some mutations stay valid: the run reaches deep paths
}

}  // namespace
}  // namespace zyx::amino
