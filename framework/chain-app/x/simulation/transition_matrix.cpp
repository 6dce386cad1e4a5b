/*
 * Builds square weight matrices and draws next states from them. CreateTransitionMatrix sums each
 * column once, and NextState uses that sum as the bound of its draw, so weights and totals must
 * stay in step. The two default matrices are built together on first use.
 */
#include "framework/chain-app/x/simulation/transition_matrix.h"

#include <mutex>

#include "libs/format/format.h"

namespace zyx::sdk::simulation {

errors::Result<TransitionMatrix> CreateTransitionMatrix(std::vector<std::vector<int64_t>> weights) {
  const size_t n = weights.size();
  for (size_t r = 0; r < n; ++r) {
    if (weights[r].size() != n) {
      return {TransitionMatrix{}, format::Errorf("transition matrix: non-square matrix provided, error on row %d", r)};
    }
  }
  TransitionMatrix m;
  m.totals_.assign(n, 0);
  for (size_t r = 0; r < n; ++r) {
    // Sums by column, since a column holds the ways out of one state: 90 + 10 + 0 = 100 for state
    // 0 of the liveness matrix.
    for (size_t c = 0; c < n; ++c) m.totals_[c] += weights[r][c];
  }
  m.weights_ = std::move(weights);
  m.n_ = static_cast<int>(n);
  return {std::move(m), {}};
}

int TransitionMatrix::NextState(const Intn& rand, int i) const {
  // The range test must come first, as it guards the index into totals_.
  if (i < 0 || i >= n_ || totals_[i] <= 0) throw errors::Panic("invalid transition state");
  int64_t x = rand(totals_[i]);
  // Walks down the column, taking off each weight passed. With weights 20, 50, 10 a draw of 75
  // leaves 55, then 5, which is below 10, so row 2 is returned.
  for (int r = 0; r < n_; ++r) {
    if (x < weights_[r][i]) return r;
    x -= weights_[r][i];
  }
  return -1;
}

namespace {
std::once_flag g_defaults_once;
// Set once and not deleted, so the references handed out stay valid until the process ends.
const TransitionMatrix* g_liveness = nullptr;
const TransitionMatrix* g_block_size = nullptr;
}  // namespace

void RegisterDefaults() {
  std::call_once(g_defaults_once, [] {
    // Both are square, so construction cannot fail; the error is not read.
    g_liveness = new TransitionMatrix(CreateTransitionMatrix({{90, 20, 1}, {10, 50, 5}, {0, 10, 1000}}).value);
    g_block_size = new TransitionMatrix(CreateTransitionMatrix({{85, 5, 0}, {15, 92, 1}, {0, 3, 99}}).value);
  });
}

const TransitionMatrix& DefaultLivenessTransitionMatrix() {
  RegisterDefaults();
  return *g_liveness;
}

const TransitionMatrix& DefaultBlockSizeTransitionMatrix() {
  RegisterDefaults();
  return *g_block_size;
}

}  // namespace zyx::sdk::simulation
