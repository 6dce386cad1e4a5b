// A response writer for tests that keeps what a handler wrote: the status,
// the headers and the body, in memory.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"
#include "libs/errors/errors.h"

namespace zyx::vestragraph::rpc::lib::server::testing_support {

class Recorder : public ResponseWriter {
 public:
  std::vector<std::pair<std::string, std::string>>& Header() override { return headers; }
  void WriteHeader(int s) override { status = s; }
  errors::Error Write(std::string_view b) override {
    body.append(b);
    return {};
  }
  std::vector<std::pair<std::string, std::string>> headers;
  int status = 0;
  std::string body;
};

}  // namespace zyx::vestragraph::rpc::lib::server::testing_support
