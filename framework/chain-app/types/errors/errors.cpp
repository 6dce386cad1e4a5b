#include "framework/chain-app/types/errors/errors.h"

#include <map>
#include <mutex>
#include <span>
#include <string>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/chain-app/types/errors/table.h"

namespace zyx::sdk::types::errors {

namespace {

// The codes registered so far, as runs: a module's table claims its whole
// run of codes at start-up in one entry, and makes its error values only
// when one is first asked for (every run of a client registers about 120
// errors and uses few). Keyed by codespace and the run's first code; runs
// never overlap. Never destroyed: registered errors live as long as the
// process.
struct CodeRun {
  uint32_t count;
  std::span<const char* const> texts;  // a table's texts, one a code
  std::string text;                    // or the one text of a single registration
  std::string_view Text(uint32_t i) const { return texts.empty() ? std::string_view(text) : texts[i]; }
};
using RunKey = std::pair<std::string, uint32_t>;
std::mutex g_runs_mu;
std::map<RunKey, CodeRun>& UsedRuns() {
  static auto* runs = new std::map<RunKey, CodeRun>();
  return *runs;
}

// Claims codes first .. first + run.count - 1 of the codespace, or throws
// naming the lowest of them already registered and its text.
void ClaimCodes(std::string codespace, uint32_t first, CodeRun run) {
  std::lock_guard lock(g_runs_mu);
  auto& runs = UsedRuns();
  const uint64_t end = uint64_t{first} + run.count;
  auto next = runs.upper_bound(RunKey(codespace, first));
  auto taken = [](uint64_t code, const RunKey& key, const CodeRun& by) {
    return ::zyx::errors::Panic(format::Sprintf(
        "error with code %d is already registered: %q", code, by.Text(static_cast<uint32_t>(code - key.second))));
  };
  if (next != runs.begin()) {
    const auto& [key, before] = *std::prev(next);
    if (key.first == codespace && uint64_t{key.second} + before.count > first) throw taken(first, key, before);
  }
  if (next != runs.end() && next->first.first == codespace && next->first.second < end) {
    throw taken(next->first.second, next->first, next->second);
  }
  runs.emplace_hint(next, RunKey(std::move(codespace), first), std::move(run));
}

std::optional<CodeInfo> FirstCoded(Error e) {
  for (; e; e = e.Cause())
    if (!e.Codespace().empty()) return CodeInfo{e.Codespace(), e.Code()};
  return std::nullopt;
}

bool ChainHasStack(Error e) {
  for (; e; e = e.Cause())
    if (e.HasStack()) return true;
  return false;
}

// The repository root as this file was compiled, so printed paths can be
// shown relative to it (the way a source host's segment is dropped).
std::string_view SourceRoot() {
  static const std::string root = [] {
    std::string_view self = __FILE__;
    constexpr std::string_view suffix = "framework/chain-app/types/errors/errors.cpp";
    if (self.size() >= suffix.size() && self.substr(self.size() - suffix.size()) == suffix)
      return std::string(self.substr(0, self.size() - suffix.size()));
    return std::string();
  }();
  return root;
}

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// A demangled template function comes with its return type in front
// ("void testing::internal::Run<...>(...)"): the qualified name after it.
std::string_view QualifiedName(std::string_view fn) {
  const size_t paren = fn.find_first_of("(<");
  const size_t blank = fn.find(' ');
  if (blank != std::string_view::npos && blank < paren) return fn.substr(blank + 1);
  return fn;
}

std::vector<Error::Frame> TrimmedFrames(const Error& err) { return TrimFrames(err.StackFrames()); }

std::string ShortPath(std::string_view file) {
  const std::string_view root = SourceRoot();
  if (!root.empty()) {
    if (auto at = file.find(root); at != std::string_view::npos) return std::string(file.substr(at + root.size()));
  }
  return std::string(file);
}

// `%+v`: every trimmed frame (a line break, the function, a line break and a
// tab, file:line), a line break, the text. `%v`: the text and the first
// frame as " [file:line]".
std::string PrintWrapped(const Error& err, bool plus) {
  const std::vector<Error::Frame> frames = TrimmedFrames(err);
  if (plus) {
    std::string out;
    for (const auto& f : frames) out += format::Sprintf("\n%s\n\t%s:%d", f.function, f.file, f.line);
    out += '\n';
    out += err.Text();
    return out;
  }
  if (frames.empty()) return err.Text();
  return format::Sprintf("%s [%s:%d]", err.Text(), ShortPath(frames.front().file), frames.front().line);
}

struct Table {
  Error internal, tx_decode, invalid_sequence, unauthorized, insufficient_funds, unknown_request, invalid_address,
      invalid_pubkey, unknown_address, invalid_coins, out_of_gas, memo_too_large, insufficient_fee, too_many_signatures,
      no_signatures, json_marshal, json_unmarshal, invalid_request, tx_in_mempool_cache, mempool_is_full, tx_too_large,
      tx_gas_price_too_low, invalid_height, panic;
};

const Table& TheTable() {
  static const Table* table = [] {
    auto* t = new Table();
    t->internal = Register(kUndefinedCodespace, 1, "internal");
    t->tx_decode = Register(kRootCodespace, 2, "tx parse error");
    t->invalid_sequence = Register(kRootCodespace, 3, "invalid sequence");
    t->unauthorized = Register(kRootCodespace, 4, "unauthorized");
    t->insufficient_funds = Register(kRootCodespace, 5, "insufficient funds");
    t->unknown_request = Register(kRootCodespace, 6, "unknown request");
    t->invalid_address = Register(kRootCodespace, 7, "invalid address");
    t->invalid_pubkey = Register(kRootCodespace, 8, "invalid pubkey");
    t->unknown_address = Register(kRootCodespace, 9, "unknown address");
    t->invalid_coins = Register(kRootCodespace, 10, "invalid coins");
    t->out_of_gas = Register(kRootCodespace, 11, "out of gas");
    t->memo_too_large = Register(kRootCodespace, 12, "memo too large");
    t->insufficient_fee = Register(kRootCodespace, 13, "insufficient fee");
    t->too_many_signatures = Register(kRootCodespace, 14, "maximum number of signatures exceeded");
    t->no_signatures = Register(kRootCodespace, 15, "no signatures supplied");
    t->json_marshal = Register(kRootCodespace, 16, "failed to marshal JSON bytes");
    t->json_unmarshal = Register(kRootCodespace, 17, "failed to unmarshal JSON bytes");
    t->invalid_request = Register(kRootCodespace, 18, "invalid request");
    t->tx_in_mempool_cache = Register(kRootCodespace, 19, "tx already in mempool");
    t->mempool_is_full = Register(kRootCodespace, 20, "mempool is full");
    t->tx_too_large = Register(kRootCodespace, 21, "tx too large");
    t->tx_gas_price_too_low = Register(kRootCodespace, 22, "gasPrice less than the minimum allowable price");
    t->invalid_height = Register(kRootCodespace, 23, "invalid height");
    t->panic = Register(kUndefinedCodespace, 111222, "panic");
    return t;
  }();
  return *table;
}

}  // namespace

Error Register(std::string codespace, uint32_t code, std::string description) {
  ClaimCodes(codespace, code, CodeRun{1, {}, description});
  return Error::New(std::move(description)).WithCode(std::move(codespace), code);
}

void ErrorTable::Register() {
  std::call_once(
      claimed_, [this] { ClaimCodes(codespace_, first_, CodeRun{static_cast<uint32_t>(texts_.size()), texts_, {}}); });
}

const std::vector<::zyx::errors::Error>& ErrorTable::Errors() {
  Register();
  std::call_once(once_, [this] {
    auto* errs = new std::vector<::zyx::errors::Error>();  // kept for the process
    errs->reserve(texts_.size());
    for (size_t i = 0; i < texts_.size(); ++i) {
      errs->push_back(Error::New(texts_[i]).WithCode(codespace_, first_ + static_cast<uint32_t>(i)));
    }
    errors_ = errs;
  });
  return *errors_;
}

const ::zyx::errors::Error& ErrorTable::operator[](size_t i) {
  const auto& errs = Errors();
  if (i >= errs.size()) throw ::zyx::errors::Panic("error table: no error at " + std::to_string(i));
  return errs[i];
}

void RegisterErrors() { (void)TheTable(); }

Error ErrInternal() { return TheTable().internal; }
Error ErrTxDecode() { return TheTable().tx_decode; }
Error ErrInvalidSequence() { return TheTable().invalid_sequence; }
Error ErrUnauthorized() { return TheTable().unauthorized; }
Error ErrInsufficientFunds() { return TheTable().insufficient_funds; }
Error ErrUnknownRequest() { return TheTable().unknown_request; }
Error ErrInvalidAddress() { return TheTable().invalid_address; }
Error ErrInvalidPubKey() { return TheTable().invalid_pubkey; }
Error ErrUnknownAddress() { return TheTable().unknown_address; }
Error ErrInvalidCoins() { return TheTable().invalid_coins; }
Error ErrOutOfGas() { return TheTable().out_of_gas; }
Error ErrMemoTooLarge() { return TheTable().memo_too_large; }
Error ErrInsufficientFee() { return TheTable().insufficient_fee; }
Error ErrTooManySignatures() { return TheTable().too_many_signatures; }
Error ErrNoSignatures() { return TheTable().no_signatures; }
Error ErrJSONMarshal() { return TheTable().json_marshal; }
Error ErrJSONUnmarshal() { return TheTable().json_unmarshal; }
Error ErrInvalidRequest() { return TheTable().invalid_request; }
Error ErrTxInMempoolCache() { return TheTable().tx_in_mempool_cache; }
Error ErrMempoolIsFull() { return TheTable().mempool_is_full; }
Error ErrTxTooLarge() { return TheTable().tx_too_large; }
Error ErrTxGasPriceTooLow() { return TheTable().tx_gas_price_too_low; }
Error ErrInvalidHeight() { return TheTable().invalid_height; }
Error ErrPanic() { return TheTable().panic; }

Error Wrap(const Error& err, std::string_view description) {
  if (!err) return {};
  std::string text = err.Text() + ": " + std::string(description);
  Error wrapped = ChainHasStack(err) ? ::zyx::errors::Wrap(err, std::move(text))
                                     : ::zyx::errors::WrapWithStack(err, std::move(text));
  if (auto coded = FirstCoded(err)) wrapped = wrapped.WithCode(std::move(coded->codespace), coded->code);
  return wrapped.WithPrinter(&PrintWrapped);
}

CodeInfo ABCIInfo(const Error& err) {
  if (!err) return {};
  if (auto coded = FirstCoded(err)) return *coded;
  return {kUndefinedCodespace, 1};
}

// Without the wrapping itself at the front; at the back without the
// process start-up (main and below), the test runner, and frames that have
// no symbol: those come from the C library or the runner on a machine
// without their debug symbols, and a missing name must not stop the
// trimming short.
std::vector<Error::Frame> TrimFrames(std::vector<Error::Frame> frames) {
  auto internal_front = [](std::string_view fn) {
    fn = QualifiedName(fn);
    return StartsWith(fn, "zyx::sdk::types::errors::Wrap") || StartsWith(fn, "zyx::errors::") ||
           StartsWith(fn, "boost::stacktrace::");
  };
  auto runtime_back = [](std::string_view fn) {
    fn = QualifiedName(fn);
    return fn.empty() || fn == "main" || StartsWith(fn, "__libc_start") || StartsWith(fn, "_start") ||
           StartsWith(fn, "testing::");
  };
  size_t first = 0;
  while (first < frames.size() && internal_front(frames[first].function)) ++first;
  size_t last = frames.size();
  while (last - first > 1 && runtime_back(frames[last - 1].function)) --last;
  std::vector<Error::Frame> kept(
      frames.begin() + static_cast<std::ptrdiff_t>(first), frames.begin() + static_cast<std::ptrdiff_t>(last));
  for (auto& f : kept) {
    if (f.function.empty()) {
      f.function = "unknown";
      f.file = "unknown";
      f.line = 0;
    } else if (f.file.empty()) {
      f.file = "unknown";
    }
  }
  return kept;
}

}  // namespace zyx::sdk::types::errors
