// A frame read into room the caller keeps gives the bytes a frame read
// into a fresh buffer gives, frame after frame whatever their sizes and
// the reads' lengths, and its failures leave the room empty.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/abci/types/framing.h"

namespace zyx::abci::types {
namespace {

std::vector<uint8_t> Stream(const std::vector<std::vector<uint8_t>>& bodies) {
  VectorWriter out;
  for (const auto& b : bodies) EXPECT_FALSE(encodeByteSlice(out, b));
  return std::move(out.bytes);
}

TEST(FrameRoom, KeptRoomReadsWhatAFreshBufferReads) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  for (int round = 0; round < 20; ++round) {
    // Small frames after large ones, so that kept room is larger than the
    // next body; empty ones among them.
    std::vector<std::vector<uint8_t>> bodies;
    for (int i = 0; i < 12; ++i) {
      const size_t sizes[] = {0, 1, 5, 300, 64 * 1024, 64 * 1024 + 1, 200 * 1024};
      std::vector<uint8_t> b(sizes[rng() % std::size(sizes)]);
      for (auto& x : b) x = static_cast<uint8_t>(rng());
      bodies.push_back(std::move(b));
    }
    const std::vector<uint8_t> stream = Stream(bodies);
    const size_t max_read = 1 + rng() % 9000;
    const bool buffered = rng() % 2 == 0;
    SCOPED_TRACE("max read " + std::to_string(max_read) + (buffered ? ", buffered" : ""));

    SpanReader fresh_src(stream, max_read), kept_src(stream, max_read);
    BufferedReader fresh_buf(fresh_src, 4096), kept_buf(kept_src, 4096);
    Reader& fresh = buffered ? static_cast<Reader&>(fresh_buf) : fresh_src;
    Reader& kept = buffered ? static_cast<Reader&>(kept_buf) : kept_src;
    std::vector<uint8_t> room;
    for (size_t i = 0; i <= bodies.size(); ++i) {
      auto want = detail::ReadFrame(fresh, kMaxMsgSize);
      const errors::Error err = detail::ReadFrameInto(kept, kMaxMsgSize, room);
      ASSERT_EQ(err.Text(), want.err.Text()) << "frame " << i;
      if (want.err) {
        EXPECT_TRUE(room.empty());
        EXPECT_EQ(i, bodies.size());  // only the stream's end
        break;
      }
      ASSERT_EQ(room, want.value) << "frame " << i;
      ASSERT_EQ(room, bodies[i]) << "frame " << i;
    }
  }
}

TEST(FrameRoom, FailuresLeaveTheRoomEmptyAndUsableAgain) {
  std::vector<uint8_t> cut = Stream({std::vector<uint8_t>(100, 7)});
  cut.resize(cut.size() - 1);  // the body's last byte never comes
  VectorWriter too_long;
  ASSERT_FALSE(encodeVarint(too_long, 11));
  const struct {
    const char* name;
    std::vector<uint8_t> stream;
    int64_t max;
    std::string error;
  } cases[] = {
      {"cut body", cut, kMaxMsgSize, errors::ErrUnexpectedEOF().Text()},
      {"above the maximum", too_long.bytes, 10, ErrShortBuffer().Text()},
      {"varint overflow", std::vector<uint8_t>(11, 0xFF), kMaxMsgSize, ErrVarintOverflow().Text()},
      {"nothing", {}, kMaxMsgSize, errors::ErrEOF().Text()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> room(300, 1);  // what an earlier frame left
    SpanReader src(c.stream, 7);
    EXPECT_EQ(detail::ReadFrameInto(src, c.max, room).Text(), c.error);
    EXPECT_TRUE(room.empty());

    const std::vector<uint8_t> next = Stream({{1, 2, 3}});
    SpanReader again(next);
    ASSERT_FALSE(detail::ReadFrameInto(again, kMaxMsgSize, room));
    EXPECT_EQ(room, (std::vector<uint8_t>{1, 2, 3}));
  }
}

// readProtoMsg with kept room decodes what the plain form decodes, and a
// failed read leaves the record as it was.
TEST(FrameRoom, RecordReadIntoKeptRoom) {
  RequestQuery q;
  q.Path = std::string(100, 'p');
  q.Data = std::vector<uint8_t>(70000, 9);
  q.Height = -4;
  VectorWriter out;
  ASSERT_FALSE(WriteMessage(ToRequestQuery(q), out));
  ASSERT_FALSE(WriteMessage(ToRequestFlush(), out));

  SpanReader src(out.bytes, 1000);
  std::vector<uint8_t> room;
  Request got;
  ASSERT_FALSE(readProtoMsg(src, got, kMaxMsgSize, room));
  EXPECT_TRUE(got.Equal(ToRequestQuery(q)));
  ASSERT_FALSE(readProtoMsg(src, got, kMaxMsgSize, room));
  EXPECT_TRUE(got.Equal(ToRequestFlush()));
  EXPECT_TRUE(readProtoMsg(src, got, kMaxMsgSize, room));
  EXPECT_TRUE(got.Equal(ToRequestFlush()));
}

}  // namespace
}  // namespace zyx::abci::types
