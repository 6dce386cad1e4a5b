// The laid-out answers' check compiled for the answers of blocks,
// transactions found and events.
#include <functional>

#include "core/consensus/vestragraph/rpc/core/answer_checks_test.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"

namespace zyx::vestragraph::rpc::core::testing_support {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;

// An explicit instantiation makes the compiler emit the template's code here, so the template's
// definition must be visible through the includes. A given answer type may be instantiated this
// way only once in the whole program, and the parameter list must match the template's declaration
// exactly.
template void CheckAnswers<ctypes::ResultBlock>(const amino::Codec&, Filler&, int, const char*,
                                                const std::function<void(ctypes::ResultBlock&)>&);
template void CheckAnswers<ctypes::ResultCommit>(const amino::Codec&, Filler&, int, const char*,
                                                 const std::function<void(ctypes::ResultCommit&)>&);
template void CheckAnswers<ctypes::ResultBlockchainInfo>(const amino::Codec&, Filler&, int, const char*,
                                                         const std::function<void(ctypes::ResultBlockchainInfo&)>&);
template void CheckAnswers<ctypes::ResultTx>(const amino::Codec&, Filler&, int, const char*,
                                             const std::function<void(ctypes::ResultTx&)>&);
// The line for ResultTx does not cover this type: an instantiation holds for exactly the type it
// names.
template void CheckAnswers<ctypes::ResultTxSearch>(const amino::Codec&, Filler&, int, const char*,
                                                   const std::function<void(ctypes::ResultTxSearch&)>&);
template void CheckAnswers<ctypes::ResultBlockResults>(const amino::Codec&, Filler&, int, const char*,
                                                       const std::function<void(ctypes::ResultBlockResults&)>&);
// This is the same ResultEvent that the websocket client decodes and routes, so a change to its
// layout concerns both.
template void CheckAnswers<ctypes::ResultEvent>(const amino::Codec&, Filler&, int, const char*,
                                                const std::function<void(ctypes::ResultEvent&)>&);

}  // namespace zyx::vestragraph::rpc::core::testing_support
