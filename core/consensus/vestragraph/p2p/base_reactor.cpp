/*
 * Hands BaseService a default logger, the name and the object whose hooks it runs.
 */
#include "core/consensus/vestragraph/p2p/base_reactor.h"

namespace zyx::vestragraph::p2p {

BaseReactor::BaseReactor(std::string name, service::Service* impl)
    : BaseService(log::Logger(), std::move(name), impl) {}

}  // namespace zyx::vestragraph::p2p
