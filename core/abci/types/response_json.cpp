/*
 * Turns a JSON string into bytes by picking one of four base64 decoders from the text's own
 * characters and length.
 */
#include "core/abci/types/response_json.h"

namespace zyx::abci::types::detail {

errors::Result<std::vector<uint8_t>> ParseAnyBase64(std::string_view raw) {
  if (json::KindOf(raw) != json::Kind::kString) return json::ParseBytes(raw);  // the writer's own errors
  auto text = json::ParseString(raw, "[]uint8");
  if (text.err) return text.err;
  const bool padded = !text.value.empty() && text.value.back() == '=';
  const bool url = text.value.find_first_of("-_") != std::string::npos;
  // "AQI" has three characters and no '=', so it needs the unpadded decoder; "AQID" fills its
  // group of four and suits the padded one.
  const auto& enc = url ? (padded ? encoding::Base64::Url() : encoding::Base64::RawUrl())
                        : (padded || text.value.size() % 4 == 0 ? encoding::Base64::Std() : encoding::Base64::RawStd());
  return enc.Decode(text.value);
}

}  // namespace zyx::abci::types::detail
