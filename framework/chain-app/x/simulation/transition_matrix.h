// A Markov-chain transition matrix for randomised chain simulation: the
// weight in row r, column c is the weight of moving from state c to state
// r, so a column holds the weights of leaving one state. NextState draws
// the next state by weight.
//
//   auto m = CreateTransitionMatrix({{90, 20, 1}, {10, 50, 5}, {0, 10, 1000}});
//   int next = m.value.NextState([&](int64_t n) { return rng.Intn(n); }, 1);
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::sdk::simulation {

// Draws uniformly from [0, bound); the bound is positive.
using Intn = std::function<int64_t(int64_t bound)>;

class TransitionMatrix {
 public:
  TransitionMatrix() = default;

  int Size() const { return n_; }
  const std::vector<int64_t>& Totals() const { return totals_; }

  // The next state from state i. A matrix that breaks its rules for state
  // i (a column total of 0 or less, or i outside [0, n)) is a broken
  // invariant: Panic "invalid transition state". -1 when the column's
  // weights do not add up to the draw (the matrix holds its own copy of the
  // rows and computes the totals from them, so this stays out of reach).
  int NextState(const Intn& rand, int i) const;

 private:
  friend errors::Result<TransitionMatrix> CreateTransitionMatrix(std::vector<std::vector<int64_t>> weights);
  std::vector<std::vector<int64_t>> weights_;
  std::vector<int64_t> totals_;
  int n_ = 0;
};

// "transition matrix: non-square matrix provided, error on row %d" for the
// first row whose length is not the number of rows (with an empty matrix).
errors::Result<TransitionMatrix> CreateTransitionMatrix(std::vector<std::vector<int64_t>> weights);

// The package's two matrices of three states, built once.
const TransitionMatrix& DefaultLivenessTransitionMatrix();
const TransitionMatrix& DefaultBlockSizeTransitionMatrix();
// Start-up: builds both. Idempotent.
void RegisterDefaults();

}  // namespace zyx::sdk::simulation
