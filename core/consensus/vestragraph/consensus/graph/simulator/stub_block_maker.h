// A block maker for tests and benchmarks, until the chain state's lands: the
// block at the height for the frame's round, stamped with the frame's hash
// and its earliest event time. It depends on the frame alone, so nodes that
// agree on the frames make the same blocks.
#pragma once

#include "core/consensus/vestragraph/consensus/graph/graph.h"

namespace zyx::vestragraph::consensus::graph::simulator {

MakeBlock StubBlockMaker();

}  // namespace zyx::vestragraph::consensus::graph::simulator
