// Websocket frames from a client, as the JSON-RPC server reads them: only
// errors (a protocol error, a close, the read limit), never a crash, and a
// reader that has failed keeps failing the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "core/consensus/vestragraph/rpc/lib/server/websocket/websocket.h"
#include "fuzz/check.h"

namespace {

namespace ws = zyx::vestragraph::rpc::lib::server::websocket;

class BytesConn : public ws::NetConn {
 public:
  explicit BytesConn(std::string_view data) : data_(data) {}
  zyx::errors::Result<size_t> ReadSome(char* p, size_t n, ws::Clock::time_point) override {
    if (data_.empty()) return zyx::errors::Result<size_t>(0, zyx::errors::ErrEOF());
    const size_t k = std::min({n, data_.size(), size_t{13}});
    std::copy_n(data_.begin(), k, p);
    data_.remove_prefix(k);
    return k;
  }
  zyx::errors::Error WriteAll(std::string_view, ws::Clock::time_point) override { return {}; }
  void Shutdown() override { data_ = {}; }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ws::Conn conn(
      std::make_unique<BytesConn>(std::string_view(reinterpret_cast<const char*>(data), size)), ws::Role::kServer);
  conn.SetReadLimit(1 << 16);
  for (int messages = 0; messages < 256; ++messages) {
    auto r = conn.ReadMessage();
    if (!r.err) {
      ZYX_FUZZ_CHECK(r.type == ws::kTextMessage || r.type == ws::kBinaryMessage);
      ZYX_FUZZ_CHECK(r.data.size() <= (1 << 16));
      continue;
    }
    auto again = conn.ReadMessage();
    ZYX_FUZZ_CHECK(again.err && again.err.Text() == r.err.Text());
    break;
  }
  return 0;
}
