// The REST server's answers made from a lying node's bytes: the result bytes
// a node returned (and the height it claimed) go through the handlers'
// response path, with and without indenting. The answer is always one valid
// JSON value; an answer of 200 is the envelope with exactly the claimed
// height and the node's value, unchanged, as its result; bytes that are not
// exactly one JSON value answer 500. (Bare answers write the node's bytes
// unchanged by design, so only the envelope is checked.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/chain-app/codec/codec.h"
#include "framework/chain-app/types/rest/rest.h"
#include "fuzz/capture_writer.h"
#include "fuzz/check.h"
#include "libs/json/json.h"

namespace {

namespace rest = zyx::sdk::types::rest;
namespace json = zyx::json;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<zyx::amino::Codec> cdc = [] {
    zyx::sdk::codec::RegisterCodec();
    return std::shared_ptr<zyx::amino::Codec>(zyx::sdk::codec::New());
  }();
  if (size == 0) return 0;
  rest::CLIContext ctx;
  ctx.Codec = cdc;
  ctx.Indent = (data[0] & 1) != 0;
  ctx.Height = static_cast<int64_t>(data[0] >> 1) - 8;  // a few negative claims too
  const std::string node(reinterpret_cast<const char*>(data + 1), size - 1);

  zyx::fuzz::CaptureWriter w;
  rest::PostProcessResponse(w, ctx, node);
  ZYX_FUZZ_CHECK(w.Get("Content-Type") == "application/json");
  auto answer = json::Parse(w.body);
  ZYX_FUZZ_CHECK(!answer.err);
  const bool one_value = json::Valid(node);
  if (ctx.Height < 0 || !one_value) {
    ZYX_FUZZ_CHECK(w.status == 500);
    return 0;
  }
  ZYX_FUZZ_CHECK(w.status == 200);
  const auto& obj = answer.value;
  ZYX_FUZZ_CHECK(obj.kind == json::Kind::kObject && obj.members.size() == 2);
  ZYX_FUZZ_CHECK(obj.members[0].first == "height" && obj.members[1].first == "result");
  ZYX_FUZZ_CHECK(obj.members[0].second.kind == json::Kind::kString &&
                 obj.members[0].second.text == std::to_string(ctx.Height));
  auto got = json::Compact(json::Write(obj.members[1].second));
  auto want = json::Compact(json::Write(json::Parse(node).value));
  ZYX_FUZZ_CHECK(!got.err && !want.err && got.value == want.value);
  if (!ctx.Indent) {
    // Not indented, the node's bytes stand as they came.
    ZYX_FUZZ_CHECK(w.body == "{\"height\":\"" + std::to_string(ctx.Height) + "\",\"result\":" + node + "}");
  }
  return 0;
}
