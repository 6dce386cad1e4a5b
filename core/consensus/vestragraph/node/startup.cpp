/*
 * Runs the codecs layer's two registration steps, the keys first and the engine second.
 */
#include "core/consensus/vestragraph/node/startup.h"

#include "core/consensus/vestragraph/codecs/codecs.h"

namespace zyx::vestragraph::node {

void Startup() {
  codecs::RegisterKeys();
  codecs::RegisterEngine();
}

}  // namespace zyx::vestragraph::node
