#include "core/consensus/vestragraph/rpc/core/types/responses.h"

#include "libs/amino/json/register.h"
#include "libs/crypto/encoding/amino/amino.h"

namespace zyx::vestragraph::rpc::core::types {

void RegisterAmino(amino::Codec& cdc) {
  crypto::encoding::amino::RegisterAmino(cdc);
  cv::RegisterEventDatas(cdc);
}

bool TxIndexEnabled(const ResultStatus* s) { return s != nullptr && s->NodeInfo.Other.TxIndex == "on"; }

ResultCommit NewResultCommit(std::shared_ptr<cv::Header> header, std::shared_ptr<cv::Commit> commit, bool canonical) {
  ResultCommit r;
  r.SignedHeader.Header = std::move(header);
  r.SignedHeader.Commit = std::move(commit);
  r.CanonicalCommit = canonical;
  return r;
}

}  // namespace zyx::vestragraph::rpc::core::types

// The codecs of the results that many units encode or decode, compiled here
// once. The results are only ever written and read as JSON (the "result" of
// an RPC answer), so only the JSON bodies are compiled: the binary walk of a
// block, a commit or an ABCI response would double this unit for nothing. A
// unit that wrote one in binary would fail to link, not compile a walk.
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultStatus)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultABCIQuery)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultBlock)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultCommit)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultValidators)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultUnconfirmedTxs)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultGenesis)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultTx)
ZYX_AMINO_DEFINE_JSON(zyx::vestragraph::rpc::core::types::ResultEvent)
