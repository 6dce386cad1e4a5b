/*
 * Runs SaveTxErr against a live Redis server with recording off, with it on, and with a wrong
 * password. A separate probe pool reads the server's connection count and the stored value, so the
 * first two cases are judged by what reached the server; the last is judged by the log output.
 */
#include <gtest/gtest.h>

#include "chain/common/redis_client.h"
#include "chain/common/redis_server_test.h"
#include "chain/gateway/ethereum/evm/statedb.h"
#include "chain/gateway/ethereum/evm/statedb_test.h"
#include "libs/log/buf_writer_test.h"
#include "libs/log/cv_logger.h"

namespace zyx::chain::gateway::ethereum::evm {
namespace {

using common::testing_support::RedisServer;
using testing_support::StateEnv;

// The server's count of connections it has accepted so far.
int64_t ConnectionsReceived(common::RedisPool& pool) {
  // The probe's own connection is counted too. Equal readings therefore rely on the lease going
  // back to the pool at the end of this function and being handed out again by the next call.
  auto lease = pool.Get();
  EXPECT_FALSE(lease.err) << lease.err.Text();
  auto info = lease.value->Do({"INFO", "stats"});
  EXPECT_FALSE(info.err) << info.err.Text();
  const std::string key = "total_connections_received:";
  const auto at = info.value.find(key);
  EXPECT_NE(at, std::string::npos);
  // stoll stops at the first character that is not a digit, so the rest of the INFO text does no
  // harm.
  return std::stoll(info.value.substr(at + key.size()));
}

std::string Get(common::RedisPool& pool, const std::string& key) {
  auto lease = pool.Get();
  EXPECT_FALSE(lease.err) << lease.err.Text();
  return lease.value->Do({"GET", key}).value;
}

TEST(SaveTxErrTest, AgainstARealServer) {
  RedisServer server("pw");
  ASSERT_TRUE(server.Ready());
  auto probe = common::NewRedisPool(server.Address(), "pw");

  // Off: no connection at all.
  {
    StateEnv env(CommitStateDB::ExtraConfig{false, server.Address(), "pw"});
    const auto before = ConnectionsReceived(*probe);
    env.db->SaveTxErr("0xAB", "boom");
    EXPECT_EQ(ConnectionsReceived(*probe), before);
  }

  // On: stored under "txerr-" and the lower-cased hash; one pool per
  // database, so a second record reuses its connection.
  {
    StateEnv env(CommitStateDB::ExtraConfig{true, server.Address(), "pw"});
    env.db->SaveTxErr("0xABCDEF", "out of gas");
    // Read after the first save, because that save may open the pool's connection; from here on
    // the count must stand still.
    const auto after_first = ConnectionsReceived(*probe);
    env.db->SaveTxErr("0xABCDEF", "second message");
    EXPECT_EQ(ConnectionsReceived(*probe), after_first);
    // Both saves used the same hash, so the later message replaces the earlier one under a single
    // key.
    EXPECT_EQ(Get(*probe, "txerr-0xabcdef"), "second message");
  }

  // A refused write (wrong password) is only a debug line.
  {
    StateEnv env(CommitStateDB::ExtraConfig{true, server.Address(), "wrong"});
    auto out = std::make_shared<log::testing_support::BufWriter>();
    // The logger comes in through the context, so the database's output lands in the buffer.
    env.db->WithContext(env.ctx.WithLogger(log::NewCVLogger(out)));
    env.db->SaveTxErr("0xAB", "msg text");
    EXPECT_EQ(out->out.rfind("D[", 0), 0u) << out->out;
    EXPECT_NE(out->out.find("save tx err failed"), std::string::npos) << out->out;
    // The log line keeps the hash as the caller wrote it, while the Redis key uses lower case.
    EXPECT_NE(out->out.find("txhash=0xAB"), std::string::npos) << out->out;
    EXPECT_NE(out->out.find("err="), std::string::npos) << out->out;
    EXPECT_EQ(out->out.find("wrong"), std::string::npos) << "the password is never logged";
  }
}

}  // namespace
}  // namespace zyx::chain::gateway::ethereum::evm
