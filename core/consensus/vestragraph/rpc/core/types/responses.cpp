#include "core/consensus/vestragraph/rpc/core/types/responses.h"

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
