// The secret connection's handshake as a remote peer may play it: the
// input is every byte the remote sends (its ephemeral key message, then
// sealed frames), what we send is dropped. Whatever the remote sends (a
// key of low order, lengths past the handshake cap, frames that do not
// open) the handshake ends with an error or a connection, never a crash,
// and a connection names the remote's key.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <thread>

#include "core/consensus/vestragraph/p2p/conn/net_conn.h"
#include "core/consensus/vestragraph/p2p/conn/secret_connection.h"
#include "fuzz/check.h"
#include "libs/crypto/ed25519/ed25519.h"

namespace {

namespace conn = zyx::vestragraph::p2p::conn;
namespace errors = zyx::errors;

// Reads give the input, then the end of the stream; writes vanish.
class Remote final : public conn::NetConn {
 public:
  explicit Remote(std::span<const uint8_t> in) : in_(in) {}
  errors::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (in_.empty()) return errors::ErrEOF();
    const size_t n = std::min(buf.size(), in_.size());
    std::copy_n(in_.begin(), n, buf.begin());
    in_ = in_.subspan(n);
    return n;
  }
  errors::Result<size_t> Write(zyx::amino::Window data) override { return data.size(); }
  errors::Error Close() override { return {}; }
  conn::Addr LocalAddr() const override { return {"pipe", "local"}; }
  conn::Addr RemoteAddr() const override { return {"pipe", "remote"}; }
  errors::Error SetDeadline(conn::Clock::time_point) override { return {}; }
  errors::Error SetReadDeadline(conn::Clock::time_point) override { return {}; }
  errors::Error SetWriteDeadline(conn::Clock::time_point) override { return {}; }

 private:
  std::span<const uint8_t> in_;
};

// The threads the process runs now (field 20 of /proc/self/stat).
int Threads() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The program's name, in parentheses, may hold spaces: count from its end.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i < 20 && fields >> field;) ++i;
  int n = 0;
  fields >> n;
  ZYX_FUZZ_CHECK(n > 0);
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto* const key = new zyx::crypto::PrivKeyPtr(
      std::make_shared<zyx::crypto::ed25519::PrivKeyEd25519>(zyx::crypto::ed25519::GenPrivKey()));
  // libFuzzer's own threads, before any handshake.
  static const int before = Threads();
  auto remote = std::make_shared<Remote>(std::span<const uint8_t>(data, size));
  auto sc = conn::MakeSecretConnection(remote, *key);
  // The handshake's two directions run on detached threads (async::Parallel)
  // that end just after handing their results over. None may outlive the
  // input: the leak checks, between inputs and at exit, would scan one half
  // ended and take what it still held for leaks.
  while (Threads() > before) std::this_thread::yield();
  if (sc.err) return 0;
  ZYX_FUZZ_CHECK(sc.value->RemotePubKey() != nullptr);
  return 0;
}
