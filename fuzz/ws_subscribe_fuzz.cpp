// The criteria of a websocket `eth_subscribe` "logs" message, as any client
// of the websocket server sends them, read by the server and by the
// filters' own reader (eth_newFilter, eth_getLogs). Both only ever answer
// with an error or criteria; criteria the websocket reader takes hold no
// more addresses or topic positions than the text has values, and the
// filters' reader never takes a block hash beside block bounds.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "chain/gateway/ethereum/rpc/namespaces/eth/filters/criteria.h"
#include "chain/gateway/ethereum/rpc/websockets/pubsub_api.h"
#include "fuzz/check.h"
#include "libs/json/json.h"
#include "libs/log/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace websockets = zyx::chain::gateway::ethereum::rpc::websockets;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto* const logger = new zyx::log::Logger(zyx::log::NewNopLogger());
  // The server reads the criteria out of a message it has already read
  // whole: they are valid JSON by the time its reader sees them.
  if (!zyx::json::Valid(text)) return 0;
  auto crit =
      websockets::detail::ParseWsCriteria(size == 0 ? std::nullopt : std::optional<std::string_view>(text), *logger);
  if (!crit.err) {
    ZYX_FUZZ_CHECK(crit.value.Addresses.size() <= size / 2 + 1);
    ZYX_FUZZ_CHECK(crit.value.Topics.size() <= size / 2 + 1);
  }
  namespace filters = zyx::chain::gateway::ethereum::rpc::namespaces::eth::filters;
  auto own = filters::ParseLogCriteria(text);
  if (!own.err) ZYX_FUZZ_CHECK(!own.value.BlockHash || (!own.value.FromBlock && !own.value.ToBlock));
  return 0;
}
