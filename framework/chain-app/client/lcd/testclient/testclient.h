// A small HTTP client for tests and benchmarks of the REST server: one
// request at a time over a kept-alive connection (libcurl), any method,
// headers in and out.
//
//   testclient::Client c;
//   auto res = c.Do("GET", "http://127.0.0.1:1317/node_info");
//   res.value.status, res.value.body, res.value.Header("Content-Type")
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::sdk::client::lcd::testclient {

struct Response {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Not for concurrent use: one client per thread.
class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A transport failure is an error; any status is an answer.
  errors::Result<Response> Do(const std::string& method, const std::string& url,
                              const std::vector<std::pair<std::string, std::string>>& headers = {},
                              const std::string& body = "");

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One request on a fresh client.
errors::Result<Response> Get(const std::string& url,
                             const std::vector<std::pair<std::string, std::string>>& headers = {});

}  // namespace zyx::sdk::client::lcd::testclient
