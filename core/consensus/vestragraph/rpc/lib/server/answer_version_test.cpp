// An answer's version member is written as indenting its compact form
// writes it, whatever its text: the usual "2.0" alone or in a batch, and
// any other text a caller may put there (escaped as the compact form does).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "core/consensus/vestragraph/rpc/lib/server/recorder_test.h"
#include "libs/json/json.h"

namespace zyx::vestragraph::rpc::lib::server {
namespace {

using testing_support::Recorder;

std::string Indented(const errors::Result<std::string>& compact) {
  EXPECT_FALSE(compact.err);
  return json::Indent(compact.value, "", "  ").value;
}

TEST(AnswerVersion, AnyVersionTextIsWrittenAsItsIndentedCompactForm) {
  for (const std::string version : {"2.0", "1.0", "", "2.0 ", "<&>\"\\x", "2.0\u2028"}) {
    for (const types::OptID& id :
         {types::OptID(types::JSONRPCIntID(1)), types::OptID(types::JSONRPCStringID("a")), types::OptID()}) {
      types::RPCResponse res;
      res.JSONRPC = version;
      res.ID = id;
      res.Result = R"({"a":[1,{"b":"c"}]})";
      Recorder one;
      WriteRPCResponseHTTP(one, res);
      EXPECT_EQ(one.body, Indented(res.MarshalJSON())) << version;
      Recorder two;
      WriteRPCResponseArrayHTTP(two, {res, res});
      EXPECT_EQ(two.body, Indented(types::MarshalResponses({res, res}))) << version;
    }
  }
}

}  // namespace
}  // namespace zyx::vestragraph::rpc::lib::server
