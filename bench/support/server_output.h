// Servers run inside a benchmark program print their log lines to standard
// output, where the benchmark's own report goes too (and its CSV with
// --benchmark_format=csv). SetServerOutputAside keeps the report on the
// original standard output and sends descriptor 1, with every line written
// to it from then on, to ZYX_BENCH_SERVER_LOG (appended to) or else
// /dev/null. The lines are still formatted and written, so their cost stays
// in the figures. Call it first in main, before any thread starts.
#pragma once

namespace zyx::bench {

void SetServerOutputAside();

}  // namespace zyx::bench
