/*
 * Builds a module's error list on first lookup and hands out references into it; the index
 * operator goes through Errors, so registration precedes any read.
 */
#include "framework/chain-app/types/errors/table.h"

#include <string>

#include "framework/chain-app/types/errors/errors.h"

namespace zyx::sdk::types::errors {

const std::vector<::zyx::errors::Error>& ErrorTable::Errors() {
  std::call_once(once_, [this] {
    auto* errs = new std::vector<::zyx::errors::Error>();  // kept for the process
    errs->reserve(texts_.size());
    for (size_t i = 0; i < texts_.size(); ++i) {
      errs->push_back(errors::Register(codespace_, first_ + static_cast<uint32_t>(i), texts_[i]));
    }
    // Set after the loop, so errors_ never points at a partly filled list.
    errors_ = errs;
  });
  return *errors_;
}

const ::zyx::errors::Error& ErrorTable::operator[](size_t i) {
  const auto& errs = Errors();
  if (i >= errs.size()) throw ::zyx::errors::Panic("error table: no error at " + std::to_string(i));
  return errs[i];
}

}  // namespace zyx::sdk::types::errors
