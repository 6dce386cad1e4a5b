// The laid-out answers' check compiled for the answers of the node's
// information, the application, the mempool and the broadcasts.
#include <functional>

#include "core/consensus/vestragraph/rpc/core/answer_checks_test.h"
#include "core/consensus/vestragraph/rpc/core/types/responses.h"

namespace zyx::vestragraph::rpc::core::testing_support {

namespace ctypes = ::zyx::vestragraph::rpc::core::types;

// Compiles the body of CheckAnswers for the answer types listed here, so that the test file, which
// sees just the template's declaration, finds these functions when it links. Each line is an
// explicit instantiation definition: it emits the whole check for its type, with the route
// function, the codec's writing of it and the random filling. The signature has to match the
// declaration, down to the std::function over a reference to the same type. A type may be
// instantiated in one unit of the program, so moving one to another file means removing it here.
template void CheckAnswers<ctypes::ResultStatus>(const amino::Codec&, Filler&, int, const char*,
                                                 const std::function<void(ctypes::ResultStatus&)>&);
template void CheckAnswers<ctypes::ResultValidators>(const amino::Codec&, Filler&, int, const char*,
                                                     const std::function<void(ctypes::ResultValidators&)>&);
template void CheckAnswers<ctypes::ResultABCIQuery>(const amino::Codec&, Filler&, int, const char*,
                                                    const std::function<void(ctypes::ResultABCIQuery&)>&);
template void CheckAnswers<ctypes::ResultNetInfo>(const amino::Codec&, Filler&, int, const char*,
                                                  const std::function<void(ctypes::ResultNetInfo&)>&);
template void CheckAnswers<ctypes::ResultDumpConsensusState>(
    const amino::Codec&, Filler&, int, const char*, const std::function<void(ctypes::ResultDumpConsensusState&)>&);
template void CheckAnswers<ctypes::ResultGenesis>(const amino::Codec&, Filler&, int, const char*,
                                                  const std::function<void(ctypes::ResultGenesis&)>&);
// Holds an ABCI response record, so this instantiation also runs the record's own JSON mapping
// inside the codec's laid-out pass.
template void CheckAnswers<ctypes::ResultABCIInfo>(const amino::Codec&, Filler&, int, const char*,
                                                   const std::function<void(ctypes::ResultABCIInfo&)>&);
template void CheckAnswers<ctypes::ResultBroadcastTx>(const amino::Codec&, Filler&, int, const char*,
                                                      const std::function<void(ctypes::ResultBroadcastTx&)>&);
// The test gives no adjust for the types of this file, so the default nullptr arrives and what
// Filler cannot fill stays at its zero value.
template void CheckAnswers<ctypes::ResultUnconfirmedTxs>(const amino::Codec&, Filler&, int, const char*,
                                                         const std::function<void(ctypes::ResultUnconfirmedTxs&)>&);
template void CheckAnswers<ctypes::ResultBroadcastTxCommit>(
    const amino::Codec&, Filler&, int, const char*, const std::function<void(ctypes::ResultBroadcastTxCommit&)>&);

}  // namespace zyx::vestragraph::rpc::core::testing_support
