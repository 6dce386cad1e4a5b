// The JSON-RPC server's handler in process, as a client's request reaches
// it: the first input byte picks a JSON-RPC body posted to "/" (single or
// batched) or a URI call "/<name>?<query>" (the rest up to the first '?' is
// the name). Whatever the bytes, the answer is written and every answer
// marked as JSON is one valid JSON value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/handlers.h"
#include "core/consensus/vestragraph/rpc/lib/server/methods_test.h"
#include "fuzz/capture_writer.h"
#include "fuzz/check.h"
#include "libs/json/json.h"

namespace {

namespace server = zyx::vestragraph::rpc::lib::server;
namespace rpctypes = zyx::vestragraph::rpc::lib::types;
namespace errors = zyx::errors;

errors::Result<std::string> Block(const rpctypes::Context&, std::optional<int64_t> height) {
  return height ? std::to_string(*height) : std::string("absent");
}
errors::Result<std::string> Path(const rpctypes::Context&, std::string path) { return path; }
errors::Result<int64_t> Bytes(const rpctypes::Context&, std::vector<uint8_t> data) {
  return static_cast<int64_t>(data.size());
}
errors::Result<bool> Flag(const rpctypes::Context&, bool prove, uint64_t page) { return prove && page > 0; }

struct Served {
  server::FuncMap funcs;
  zyx::amino::Codec cdc;
  server::ServeMux mux;
  server::Handler handler;

  Served() {
    funcs.emplace("echo", server::NewRPCFunc(&server::testing_support::Echo, "v"));
    funcs.emplace("fail", server::NewRPCFunc(&server::testing_support::Fail, ""));
    funcs.emplace("boom", server::NewRPCFunc(&server::testing_support::Boom, ""));
    funcs.emplace("block", server::NewRPCFunc(&Block, "height"));
    funcs.emplace("path", server::NewRPCFunc(&Path, "path"));
    funcs.emplace("bytes", server::NewRPCFunc(&Bytes, "data"));
    funcs.emplace("flag", server::NewRPCFunc(&Flag, "prove,page"));
    server::RegisterRPCFuncs(mux, funcs, cdc, zyx::log::Logger());
    // As the server wraps it: a body limit and panics answered as errors.
    handler = server::RecoverAndLogHandler(server::MaxBytesHandler(mux.AsHandler(), 1000000), zyx::log::Logger());
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Served* const served = new Served();
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  rpctypes::HTTPRequest r;
  r.RemoteAddr = "127.0.0.1:1";
  r.Host = "node.local";
  if (data[0] % 2 == 0) {
    r.Method = "POST";
    r.Target = r.Path = "/";
    r.Headers = {{"Content-Type", "application/json"}};
    r.BodySource = [rest](int64_t limit) -> errors::Result<std::string> {
      if (limit >= 0 && static_cast<int64_t>(rest.size()) > limit)
        return errors::Error::New("http: request body too large");
      return rest;
    };
  } else {
    r.Method = "GET";
    const size_t q = rest.find('?');
    r.Path = "/" + rest.substr(0, q);
    if (q != std::string::npos) r.RawQuery = rest.substr(q + 1);
    r.Target = r.Path + (q == std::string::npos ? "" : "?" + r.RawQuery);
  }
  zyx::fuzz::CaptureWriter w;
  served->handler(w, r);
  ZYX_FUZZ_CHECK(w.status != 0 || w.body.empty());
  if (w.Get("Content-Type") == "application/json") ZYX_FUZZ_CHECK(zyx::json::Valid(w.body));
  return 0;
}
