/*
 * Checks the JSON log form through the full line logger, comparing the text that reaches a memory
 * writer. One test covers key order and the form of each kind of value, the other what is written
 * when a value cannot be encoded.
 */
#include <gtest/gtest.h>

#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"

namespace zyx::log {
namespace {

using testing_support::BufWriter;

struct Point {
  errors::Result<std::string> MarshalJSON() const { return std::string("{\"x\": 1}"); }
};
struct BadJSON {
  // Reports success with malformed text, so the failure has to come from the writer's check.
  errors::Result<std::string> MarshalJSON() const { return std::string("{x"); }
};
struct Named {
  std::string String() const { return "named<1>"; }
};

TEST(JSONLogger, RecordIsOneSortedObjectPerLine) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewCVJSONLogger(w).With({"module", "json-rpc", "dup", 1});
  // "dup" is also in the context with 1; the call's 2 comes later and wins. The bytes 1, 2 become
  // base64 "AQI=".
  l.Info("Served request", {"height", 42, "note", "a<b&c", "err", errors::Error::New("bad"), "dup", 2, "p", Point{},
                            "n", Named{}, "raw", std::vector<uint8_t>{1, 2}, "nil", nullptr, "odd"});
  EXPECT_EQ(w->out,
            "{\"_msg\":\"Served request\",\"dup\":2,\"err\":\"bad\",\"height\":42,\"level\":\"info\","
            "\"module\":\"json-rpc\",\"n\":\"named<1>\",\"nil\":null,\"note\":\"a<b&c\",\"odd\":\"(MISSING)\","
            "\"p\":{\"x\":1},\"raw\":\"AQI=\"}\n");
}

TEST(JSONLogger, UnencodableValueBecomesErrorRecord) {
  auto w = std::make_shared<BufWriter>();
  Logger l = NewCVJSONLogger(w);
  l.Debug("m", {"p", BadJSON{}});
  // The failed record is replaced by an error record with the message and
  // the error.
  EXPECT_EQ(w->out.rfind("{\"_msg\":\"m\",\"err\":", 0), 0u) << w->out;
  // "level" sorts after "_msg" and "err", so it closes the object.
  EXPECT_NE(w->out.find("\"level\":\"error\"}\n"), std::string::npos) << w->out;
  w->out.clear();
  l.Info("m", {"f", std::numeric_limits<double>::infinity()});
  EXPECT_NE(w->out.find("\"level\":\"error\""), std::string::npos) << w->out;
}

}  // namespace
}  // namespace zyx::log
