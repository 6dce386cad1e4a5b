// A peer's byte stream into a running multiplexed connection over a socket
// pair: the input is what the peer's side writes before it closes its
// sending half (the answers the connection writes back are read and
// dropped). Two channels, one taking messages of at most 64 bytes. Whatever
// the bytes, the connection stops once with an error and never hangs; the
// messages it handed over are exactly those a plain reading of the stream
// makes, in order, up to the first packet that is refused: the stream read
// packet by packet with the connection codec and the packet size limit, the
// pieces of each channel joined until a last piece, a message over its
// channel's limit, an unknown channel or a packet of no known kind ending
// the stream.
#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/p2p/conn/connection.h"
#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/conn/packets.h"
#include "fuzz/check.h"
#include "libs/amino/amino.h"
#include "libs/net/net.h"

ZYX_FUZZ_NO_LEAK_CHECK_BETWEEN_INPUTS()

namespace {

namespace conn = zyx::vestragraph::p2p::conn;

constexpr uint8_t kSmall = 0x20;
constexpr uint8_t kLarge = 0x30;
constexpr size_t kSmallCapacity = 64;

using Message = std::pair<uint8_t, std::vector<uint8_t>>;

class SpanSource final : public zyx::amino::Reader {
 public:
  explicit SpanSource(std::span<const uint8_t> in) : in_(in) {}
  zyx::errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (in_.empty()) return {0, zyx::errors::ErrEOF()};
    const size_t n = std::min(buf.size(), in_.size());
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    return n;
  }

 private:
  std::span<const uint8_t> in_;
};

// The messages a plain reading of the stream makes.
std::vector<Message> Expected(std::span<const uint8_t> input, int64_t max_packet) {
  std::vector<Message> out;
  std::map<uint8_t, std::vector<uint8_t>> pending{{kSmall, {}}, {kLarge, {}}};
  SpanSource src(input);
  for (;;) {
    std::shared_ptr<conn::Packet> packet;
    if (conn::Cdc().UnmarshalBinaryLengthPrefixedReader(src, &packet, max_packet).err) return out;
    if (dynamic_cast<const conn::PacketPing*>(packet.get()) || dynamic_cast<const conn::PacketPong*>(packet.get()))
      continue;
    const auto* msg = dynamic_cast<const conn::PacketMsg*>(packet.get());
    if (msg == nullptr) return out;
    auto it = pending.find(msg->ChannelID);
    if (it == pending.end()) return out;
    auto& buf = it->second;
    if (it->first == kSmall && buf.size() + msg->Bytes.size() > kSmallCapacity) return out;
    buf.insert(buf.end(), msg->Bytes.begin(), msg->Bytes.end());
    if (msg->EOF_ == 1) {
      out.emplace_back(it->first, std::move(buf));
      buf.clear();
    }
  }
}

struct Seen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Message> messages;
  int errors = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = [] {
    conn::RegisterCodec();
    return true;
  }();
  static_cast<void>(registered);

  int fds[2];
  ZYX_FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0);
  zyx::net::Conn peer(fds[1]);
  auto config = conn::DefaultMConnConfig();
  config.RecvRate = config.SendRate = int64_t{1} << 40;  // no waiting on the rate limit
  auto seen = std::make_shared<Seen>();
  auto mconn = conn::NewMConnectionWithConfig(
      conn::NewSocketConn(zyx::net::Conn(fds[0])),
      {{.ID = kSmall, .Priority = 1, .RecvMessageCapacity = static_cast<int>(kSmallCapacity)},
       {.ID = kLarge, .Priority = 5}},
      [seen](uint8_t ch, std::span<const uint8_t> msg) {
        std::lock_guard lk(seen->mu);
        seen->messages.emplace_back(ch, std::vector<uint8_t>(msg.begin(), msg.end()));
      },
      [seen](const zyx::errors::Error&) {
        std::lock_guard lk(seen->mu);
        ++seen->errors;
        seen->cv.notify_all();
      },
      config);
  ZYX_FUZZ_CHECK(!mconn->Start());

  // A connection that refused a packet has closed its socket: the rest of
  // the input then finds no reader, which is not a finding.
  static_cast<void>(peer.Write(std::span<const uint8_t>(data, size)));
  static_cast<void>(peer.CloseWrite());
  // The connection closes its socket once it stops; until then it may
  // answer pings.
  uint8_t sink[4096];
  while (!peer.Read(sink).err) {
  }
  {
    std::unique_lock lk(seen->mu);
    seen->cv.wait(lk, [&] { return seen->errors > 0; });
  }
  static_cast<void>(mconn->Stop());
  // Both routines hold the connection until they have left; the next input
  // (or the leak check at exit) starts once they have.
  while (mconn.use_count() > 1) std::this_thread::yield();

  const auto expected =
      Expected(std::span<const uint8_t>(data, size), conn::detail::maxPacketMsgSize(config.MaxPacketMsgPayloadSize));
  std::lock_guard lk(seen->mu);
  ZYX_FUZZ_CHECK(seen->errors == 1);
  ZYX_FUZZ_CHECK(seen->messages == expected);
  return 0;
}
