// The socket client's response reader against the frame reader of the
// framing package on the same bytes, written in seeded pieces and read
// with seeded mixes of waiting and not waiting: the same responses in the
// same order, and the same error where the stream ends or breaks.
#include "core/abci/client/response_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/types/framing.h"

namespace zyx::abci::client::response_reader_test {
namespace {

uint64_t Seed() {
  if (const char* s = std::getenv("ZYX_TEST_SEED")) return std::strtoull(s, nullptr, 10);
  return std::random_device{}();
}

// How a stream ends after its whole frames.
enum class Ending { kClean, kInPrefix, kInBody, kAtTheLimitCut, kAboveTheLimit, kOverlongVarint, kUndecodable };

std::vector<uint8_t> Frame(const types::Response& res) {
  types::VectorWriter out;
  EXPECT_FALSE(types::WriteMessage(res, out));
  return std::move(out.bytes);
}

std::vector<uint8_t> Stream(std::mt19937_64& rng, Ending ending) {
  std::vector<uint8_t> out;
  const int frames = static_cast<int>(rng() % 40);
  for (int i = 0; i < frames; ++i) {
    types::Response res;
    switch (rng() % 4) {
      case 0: {
        // Now and then an answer above the room the reader keeps.
        const size_t size = rng() % 10 == 0 ? 70000 + rng() % 80000 : rng() % 9000;
        res = types::ToResponseEcho(std::string(size, static_cast<char>('a' + rng() % 26)));
        break;
      }
      case 1: {
        types::ResponseQuery q;
        q.Code = static_cast<uint32_t>(rng() % 3);
        q.Value = std::vector<uint8_t>(rng() % 300, static_cast<uint8_t>(rng()));
        q.Log = "log" + std::to_string(i);
        res = types::ToResponseQuery(q);
        break;
      }
      case 2: res.value = types::Response_Flush{types::ResponseFlush{}}; break;
      default: {
        types::ResponseInfo info;
        info.Data = "info";
        info.LastBlockHeight = static_cast<int64_t>(rng() % 1000);
        res = types::ToResponseInfo(info);
      }
    }
    const auto f = Frame(res);
    out.insert(out.end(), f.begin(), f.end());
  }
  types::VectorWriter tail;
  switch (ending) {
    case Ending::kClean: break;
    case Ending::kInPrefix: tail.bytes = {0x80, 0x80}; break;
    case Ending::kInBody: {
      tail.bytes = Frame(types::ToResponseEcho("cut short"));
      tail.bytes.resize(tail.bytes.size() - 1 - rng() % 5);
      break;
    }
    case Ending::kAtTheLimitCut:
      static_cast<void>(types::encodeVarint(tail, types::kMaxMsgSize));
      tail.bytes.insert(tail.bytes.end(), 100, 0);
      break;
    case Ending::kAboveTheLimit: static_cast<void>(types::encodeVarint(tail, types::kMaxMsgSize + 1)); break;
    case Ending::kOverlongVarint: tail.bytes = std::vector<uint8_t>(11, 0xFF); break;
    case Ending::kUndecodable: tail.bytes = {0x06, 0xFF, 0xFF, 0xFF}; break;  // 3 bytes of an unknown wire type
  }
  out.insert(out.end(), tail.bytes.begin(), tail.bytes.end());
  return out;
}

struct Outcome {
  std::vector<std::vector<uint8_t>> responses;  // each as its encoding
  std::string error;
};

// The framing package's reader over the bytes.
Outcome ByFrameReader(const std::vector<uint8_t>& bytes, size_t max_read) {
  types::SpanReader src(bytes, max_read);
  types::BufferedReader r(src);
  Outcome out;
  std::vector<uint8_t> room;
  for (;;) {
    types::Response res;
    if (auto err = types::readProtoMsg(r, res, types::kMaxMsgSize, room)) {
      out.error = err.Text();
      return out;
    }
    out.responses.push_back(res.Marshal().value);
  }
}

// The response reader over a socket the bytes are written to in pieces.
Outcome ByResponseReader(const std::vector<uint8_t>& bytes, std::mt19937_64& rng) {
  int sv[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  net::Conn mine(sv[0]);
  std::vector<size_t> pieces;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = std::min<size_t>(bytes.size() - at, 1 + rng() % 6000);
    pieces.push_back(n);
    at += n;
  }
  std::thread writer([fd = sv[1], &bytes, pieces] {
    net::Conn peer(fd);
    size_t at = 0;
    for (const size_t n : pieces) {
      EXPECT_FALSE(peer.Write(std::span<const uint8_t>(bytes).subspan(at, n)).err);
      at += n;
    }
    EXPECT_FALSE(peer.CloseWrite());
  });
  ResponseReader reader(mine, 4096);
  Outcome out;
  for (;;) {
    errors::Error err;
    // Not waiting, as on a loop's report (with or without the peer's end
    // said), or waiting as the receiving thread does.
    const bool wait = rng() % 3 == 0;
    if (!wait) {
      reader.emptied = rng() % 2 == 0 && reader.emptied;
      reader.hung_up = rng() % 2 == 0;
    }
    const auto got = reader.Next(wait, err);
    if (got == ResponseReader::Got::kNone) {
      EXPECT_FALSE(wait);
      continue;
    }
    if (got == ResponseReader::Got::kFailed) {
      out.error = err.Text();
      break;
    }
    out.responses.push_back(reader.res.Marshal().value);
  }
  writer.join();
  return out;
}

TEST(ResponseReader, ReadsWhatTheFrameReaderReadsOnTheSameBytes) {
  const uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed) + " (ZYX_TEST_SEED replays it)");
  std::mt19937_64 rng(seed);
  const Ending endings[] = {
      Ending::kClean,         Ending::kInPrefix,       Ending::kInBody,     Ending::kAtTheLimitCut,
      Ending::kAboveTheLimit, Ending::kOverlongVarint, Ending::kUndecodable};
  for (int round = 0; round < 12; ++round) {
    for (const Ending ending : endings) {
      SCOPED_TRACE("round " + std::to_string(round) + ", ending " + std::to_string(static_cast<int>(ending)));
      const auto bytes = Stream(rng, ending);
      const Outcome want = ByFrameReader(bytes, 1 + rng() % 5000);
      const Outcome got = ByResponseReader(bytes, rng);
      ASSERT_EQ(got.responses.size(), want.responses.size());
      for (size_t i = 0; i < want.responses.size(); ++i) ASSERT_EQ(got.responses[i], want.responses[i]) << i;
      EXPECT_EQ(got.error, want.error);
      EXPECT_FALSE(want.error.empty());
    }
  }
}

}  // namespace
}  // namespace zyx::abci::client::response_reader_test
