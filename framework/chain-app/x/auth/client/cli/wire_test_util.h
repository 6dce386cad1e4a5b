// For the tests of `broadcast`, `encode` and `decode`: a signed transaction
// document and a runner that executes "zyxcli tx <args>" as the client's
// root does (every flag of the running command bound to the registry),
// with the command's input given and standard output captured.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/chain-app/testutil/appnode/test_msg.h"
#include "framework/chain-app/x/auth/client/cli/broadcast.h"
#include "framework/chain-app/x/auth/client/cli/decode.h"
#include "framework/chain-app/x/auth/client/cli/encode.h"
#include "framework/chain-app/x/auth/types/stdtx.h"
#include "libs/amino/json/json.h"
#include "libs/cli/registry.h"
#include "libs/crypto/ed25519/ed25519.h"
#include "libs/errors/errors.h"

namespace zyx::sdk::auth::client::cli::wiretest {

namespace appnode = ::zyx::sdk::testutil::appnode;
namespace authtypes = ::zyx::sdk::auth::types;

struct RunResult {
  errors::Error err;
  std::string out;  // standard output
};

// Runs "zyxcli tx <args>" with `in` as the command's input.
inline RunResult RunTx(std::vector<std::string> args, const std::string& in = "") {
  auto root = ::zyx::cli::NewCommand({
      .use = "zyxcli",
      .persistent_pre_run = [](::zyx::cli::Command& cmd, const ::zyx::cli::Args&) -> errors::Error {
        return ::zyx::cli::Config().BindFlags(cmd.AllFlags());
      },
  });
  auto tx = ::zyx::cli::NewCommand({.use = "tx"});
  tx->AddCommand(GetBroadcastCommand(appnode::TestCodec()));
  tx->AddCommand(GetEncodeCommand(appnode::TestCodec()));
  tx->AddCommand(GetDecodeCommand(appnode::TestCodec()));
  root->AddCommand(tx);
  std::istringstream input(in);
  root->SetIn(&input);
  std::ostringstream help;
  root->SetOut(&help);
  root->SetErr(&help);
  args.insert(args.begin(), "tx");
  root->SetArgs(args);
  std::ostringstream out;
  auto* old = std::cout.rdbuf(out.rdbuf());
  errors::Error err = root->Execute();
  std::cout.flush();
  std::cout.rdbuf(old);
  return {err, out.str()};
}

// A transaction with one message, a fee and an Ed25519 signature over its
// sign bytes, as `sign` leaves it.
inline authtypes::StdTx SignedTx(const std::string& memo = "wire memo") {
  auto key = ::zyx::crypto::ed25519::GenPrivKey();
  sdk::types::AccAddress signer(key.PubKey()->Address().Bytes());
  std::vector<authtypes::MsgPtr> msgs{std::make_shared<appnode::TestMsg>(signer, "hello")};
  auto fee = authtypes::NewStdFee(200000, {});
  auto bytes = authtypes::StdSignBytes("test-chain", 7, 3, fee, msgs, memo);
  authtypes::StdSignature sig{key.PubKey(), errors::Must(key.Sign(bytes))};
  return authtypes::NewStdTx(msgs, fee, std::vector<authtypes::StdSignature>{sig}, memo);
}

// The document form `sign` writes: the codec's JSON.
inline std::string Document(const authtypes::StdTx& tx) {
  return errors::Must(amino::json::MarshalJSON(*appnode::TestCodec(), tx));
}

// The wire form the node must receive.
inline std::vector<uint8_t> WireBytes(const authtypes::StdTx& tx) {
  return errors::Must(appnode::TestCodec()->MarshalBinaryLengthPrefixed(tx));
}

}  // namespace zyx::sdk::auth::client::cli::wiretest
