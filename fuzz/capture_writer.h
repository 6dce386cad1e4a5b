// An in-process answer for the server fuzz programs: what a handler writes
// (status, headers, body) is kept for the properties to look at.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/http_server.h"

namespace zyx::fuzz {

class CaptureWriter : public vestragraph::rpc::lib::server::ResponseWriter {
 public:
  std::vector<std::pair<std::string, std::string>>& Header() override { return headers; }
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  errors::Error Write(std::string_view b) override {
    if (status == 0) status = 200;
    body += b;
    return {};
  }
  // The first header of that name, or "".
  std::string Get(std::string_view name) const {
    for (const auto& [k, v] : headers) {
      if (k == name) return v;
    }
    return "";
  }

  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

}  // namespace zyx::fuzz
