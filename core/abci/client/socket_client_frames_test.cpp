// The socket client's frames: each query goes on the wire as the encoder
// writes it, whichever form sends it, and each answer comes back whole,
// whatever its size or its empty and absent fields.
#include <gtest/gtest.h>

#include <cstdint>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/abci/client/socket_client.h"
#include "core/abci/client/socket_client_test.h"
#include "core/abci/client/testutil_test.h"
#include "core/abci/client/variants.h"
#include "core/abci/types/framing.h"

namespace zyx::abci::client {
namespace {

using testutil::Listener;
using testutil::StartClient;

// A frame as WriteMessage writes it.
std::vector<uint8_t> FrameOf(const types::Request& req) {
  types::VectorWriter out;
  EXPECT_FALSE(types::WriteMessage(req, out));
  return std::move(out.bytes);
}

// Splits a stream into its frames (length prefix and body each); what
// does not parse is left as one last piece.
std::vector<std::vector<uint8_t>> Frames(const std::vector<uint8_t>& raw) {
  std::vector<std::vector<uint8_t>> out;
  size_t at = 0;
  while (at < raw.size()) {
    uint64_t z = 0;
    size_t p = at;
    int i = 0;
    for (; i < 10 && p < raw.size(); ++i) {
      const uint8_t b = raw[p++];
      z |= uint64_t{b & 0x7Fu} << (7 * i);
      if (b < 0x80) break;
    }
    const auto len = static_cast<int64_t>((z >> 1) ^ (0 - (z & 1)));
    if (i == 10 || len < 0 || p + static_cast<size_t>(len) > raw.size()) {
      out.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.end());
      break;
    }
    const size_t end = p + static_cast<size_t>(len);
    out.emplace_back(raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return out;
}

// An application on one connection that keeps every byte it reads and
// answers the n-th query with answers[n % size], every Flush with a Flush.
class RecordingApp {
 public:
  explicit RecordingApp(std::vector<types::ResponseQuery> answers)
      : listener_(Listener::TCP()), answers_(std::move(answers)) {
    thread_ = std::thread([this] { Serve(); });
  }
  ~RecordingApp() {
    listener_->Close();
    thread_.join();
  }
  const std::string& Addr() const { return listener_->Addr(); }
  std::vector<uint8_t> Raw() const {
    std::lock_guard<std::mutex> lk(mu_);
    return raw_;
  }

 private:
  struct Keeping final : types::Reader {
    Keeping(net::Conn& c, RecordingApp& a) : inner(c), app(a) {}
    errors::Result<size_t> Read(std::span<uint8_t> buf) override {
      auto n = inner.Read(buf);
      std::lock_guard<std::mutex> lk(app.mu_);
      app.raw_.insert(app.raw_.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n.value));
      return n;
    }
    types::ConnReader inner;
    RecordingApp& app;
  };

  void Serve() {
    net::Conn conn = listener_->Accept();
    if (!conn.IsOpen()) return;
    Keeping keep(conn, *this);
    types::BufferedReader r(keep);
    types::ConnWriter w(conn);
    size_t queries = 0;
    for (;;) {
      types::Request req;
      if (types::ReadMessage(r, req)) return;
      types::Response res;
      if (std::holds_alternative<types::Request_Query>(req.value)) {
        res = types::ToResponseQuery(answers_[queries++ % answers_.size()]);
      } else {
        res = testutil::Answer(req);
      }
      if (types::WriteMessage(res, w)) return;
    }
  }

  std::unique_ptr<Listener> listener_;
  const std::vector<types::ResponseQuery> answers_;
  mutable std::mutex mu_;
  std::vector<uint8_t> raw_;
  std::thread thread_;
};

std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

std::string RandomText(std::mt19937_64& rng, size_t n) {
  std::string s(n, ' ');
  for (auto& c : s) c = static_cast<char>(' ' + rng() % 95);
  return s;
}

// Answers that cover what a decode may get wrong: nothing set, empty
// bytes set, values larger than a kept frame's room followed by small
// ones, an application error with its texts, every field at once.
std::vector<types::ResponseQuery> Answers(std::mt19937_64& rng) {
  std::vector<types::ResponseQuery> out;
  out.emplace_back();
  types::ResponseQuery empty_set;
  empty_set.Key = std::vector<uint8_t>{};
  empty_set.Value = std::vector<uint8_t>{};
  out.push_back(empty_set);
  types::ResponseQuery large;
  large.Value = RandomBytes(rng, 300 * 1024);
  large.Height = 9;
  out.push_back(large);
  types::ResponseQuery small;
  small.Value = std::vector<uint8_t>{'{', '}'};
  out.push_back(small);
  types::ResponseQuery failed;
  failed.Code = 18;
  failed.Log = "invalid request: " + RandomText(rng, 70);
  failed.Codespace = "sdk";
  out.push_back(failed);
  types::ResponseQuery long_log;
  long_log.Code = 1;
  long_log.Log = RandomText(rng, 100 * 1024);
  out.push_back(long_log);
  types::ResponseQuery full;
  full.Code = 0;
  full.Log = "exists";
  full.Info = "info";
  full.Index = -3;
  full.Key = RandomBytes(rng, 33);
  full.Value = RandomBytes(rng, 21);
  full.Height = INT64_MAX;
  full.Codespace = "evm";
  out.push_back(full);
  return out;
}

types::RequestQuery RandomQuery(std::mt19937_64& rng) {
  types::RequestQuery q;
  switch (rng() % 3) {
    case 0: break;  // no data
    case 1: q.Data = std::vector<uint8_t>{}; break;
    default: q.Data = RandomBytes(rng, 1 + rng() % 300);
  }
  q.Path = RandomText(rng, rng() % 120);
  q.Height = static_cast<int64_t>(rng()) >> (rng() % 64);
  q.Prove = rng() % 2 == 0;
  return q;
}

TEST(SocketClientFrames, QueriesGoOutAsEncodedAndAnswersComeBackWhole) {
  const uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 rng(seed);
  const std::vector<types::ResponseQuery> answers = Answers(rng);
  RecordingApp app(answers);
  auto [cli, log] = StartClient(app.Addr());

  constexpr int kQueries = 60;
  std::vector<std::vector<uint8_t>> want_frames;
  for (int i = 0; i < kQueries; ++i) {
    const types::RequestQuery q = RandomQuery(rng);
    want_frames.push_back(FrameOf(types::ToRequestQuery(q)));
    SyncResult<types::ResponseQuery> got;
    switch (i % 3) {
      case 0: got = cli->QuerySync(q); break;
      case 1: {
        std::promise<SyncResult<types::ResponseQuery>> done;
        cli->QueryThen(q, [&](SyncResult<types::ResponseQuery> r) { done.set_value(std::move(r)); });
        got = done.get_future().get();
        break;
      }
      default: {  // queued, sent by the client's sending thread
        auto rr = cli->QueryAsync(q);
        ASSERT_FALSE(cli->FlushSync());
        got = SharedPayload<types::ResponseQuery>(rr->Response());
      }
    }
    ASSERT_FALSE(got.err) << "query " << i << ": " << got.err.Text();
    ASSERT_TRUE(got.value) << "query " << i;
    const types::ResponseQuery& sent = answers[static_cast<size_t>(i) % answers.size()];
    EXPECT_TRUE(got.value->Equal(&sent)) << "query " << i;
    EXPECT_EQ(got.value->Marshal().value, sent.Marshal().value) << "query " << i;
  }
  static_cast<void>(cli->Stop());

  // Between the queries only Flush frames, each the encoder's.
  const std::vector<uint8_t> flush = FrameOf(types::ToRequestFlush());
  std::vector<std::vector<uint8_t>> got_frames;
  for (auto& f : Frames(app.Raw())) {
    if (f != flush) got_frames.push_back(std::move(f));
  }
  ASSERT_EQ(got_frames.size(), want_frames.size());
  for (size_t i = 0; i < want_frames.size(); ++i) EXPECT_EQ(got_frames[i], want_frames[i]) << "frame " << i;
}

}  // namespace
}  // namespace zyx::abci::client
