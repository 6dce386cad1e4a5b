/*
 * Answers two calls, one with a version text and one with a Keccak-256 hash. The handlers in the
 * table capture nothing and run on a temporary object, so the table may outlive the object that
 * made it.
 */
#include "chain/gateway/ethereum/rpc/namespaces/web3/api.h"

#include "chain/version/version.h"
#include "libs/crypto/keccak/keccak.h"
#include "libs/ethereum/hexutil.h"
#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::web3 {

namespace hexutil = ::zyx::ethereum::hexutil;

std::string PublicWeb3API::ClientVersion() const {
  return format::Sprintf("%s/%s+%s/%s/%s", "zyx", "0.0.1", ::zyx::chain::version::GitCommit, "linux",
                         ::zyx::chain::version::TOOLCHAIN_VERSION);
}

::zyx::ethereum::Hash PublicWeb3API::Sha3(std::span<const uint8_t> input) const {
  return ::zyx::crypto::keccak::Keccak256(input);
}

Service PublicWeb3API::Methods() const {
  using R = errors::Result<std::string>;
  return {
      {"clientVersion", 0, 0,
       [](CallContext&, const Args&) -> R { return json::Quote(PublicWeb3API().ClientVersion()); }},
      {"sha3", 1, 1,
       [](CallContext&, const Args& a) -> R {
         // Text without the 0x prefix or with a bad digit ends here as an error; "0x" is valid and
         // hashes zero bytes.
         auto data = a.Decode<::zyx::ethereum::Bytes>(0, hexutil::ParseBytesJSON);
         if (data.err) return data.err;
         return hexutil::HashJSON(PublicWeb3API().Sha3(data.value));
       }},
  };
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::web3
