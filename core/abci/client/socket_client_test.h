// What the socket client's test files share: a client started against an
// address, with a logger that keeps what it logs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/abci/client/socket_client.h"
#include "core/abci/client/testutil_test.h"

namespace zyx::abci::client::testutil {

struct Started {
  std::shared_ptr<SocketClient> client;
  std::shared_ptr<RecordingLogger> log;
};

inline Started StartClient(const std::string& addr) {
  auto cli = std::make_shared<SocketClient>(addr, true);
  auto log = RecordingLogger::Make();
  cli->SetLogger(log->Handle());
  EXPECT_FALSE(cli->Start()) << "start";
  return {cli, log};
}

}  // namespace zyx::abci::client::testutil
