// The event the node pushes to a websocket subscriber (the "result" of its
// event message): the query it matched, the event data and the event
// attributes. Apart from the other route answers (responses.h), so that
// the event subscribers do not compile all of them.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/consensus/vestragraph/types/event_data.h"
#include "libs/amino/out_of_line.h"
#include "libs/record/record.h"

namespace zyx::vestragraph::rpc::core::types {

struct ResultEvent {
  std::string Query{};
  ::zyx::vestragraph::types::CVEventDataPtr Data{};
  std::map<std::string, std::vector<std::string>> Events{};
  ZYX_RECORD(ResultEvent, "core_types.ResultEvent", ZYX_F(Query, "query"), ZYX_F(Data, "data"), ZYX_F(Events, "events"))
  ZYX_AMINO_OUT_OF_LINE(ResultEvent);
};

}  // namespace zyx::vestragraph::rpc::core::types
