/*
 * Implements the debug RPC calls by passing work to three places: the node, the runtime profiler
 * of this process and the block backend. A trace goes from an Ethereum hash to the node's
 * transaction and block, then to a request that carries the transactions before it, and back as
 * compact JSON. Profiles go through one chain, where profilePath checks the name, createProfile
 * opens the file and the runtime writes to its descriptor. The CPU profile and the execution trace
 * stay open between calls, so their files live in the handler under its mutex, and a start must
 * precede its stop. Block calls encode or print what the backend returns.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/api.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "chain/gateway/ethereum/evm/query.h"
#include "chain/gateway/ethereum/rpc/namespaces/debug/runtime.h"
#include "chain/gateway/ethereum/rpc/types/hex.h"
#include "core/consensus/vestragraph/rpc/client/client.h"
#include "libs/amino/json/json.h"
#include "libs/bigint/bytes.h"
#include "libs/cli/registry.h"
#include "libs/encoding/base64.h"
#include "libs/encoding/hex.h"
#include "libs/ethereum/hexutil.h"
#include "libs/ethereum/rlp.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/tagged/tagged.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"
#include "libs/os/os.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug {

namespace ethlib = ::zyx::ethereum;
namespace rlp = ::zyx::ethereum::rlp;
using sdk::client::context::CLIContext;

namespace {

// Lexical cleaning: repeated separators, "." and ".." resolved, no
// trailing separator.
std::string CleanPath(const std::string& path) {
  // An empty path becomes "." so that the result is never an empty string; the last line does the
  // same for input such as "a/..", whose parts cancel out.
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  // Splits on "/" and keeps the surviving parts. For "a//b/../c/" the empty part is skipped, ".."
  // removes "b", and the result is "a/c".
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    const std::string part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
    } else if (part == "..") {
      // A ".." removes the part before it, unless that part is itself a kept "..": "../../x" has
      // to stay as it is.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        // Only a relative path keeps a leading "..". In a rooted path it is dropped, since nothing
        // lies above "/": "/../x/./y" gives "/x/y".
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    // Steps past the separator. After the last part j is the path's size, so i ends beyond it and
    // the loop stops.
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

// An absent number is encoded from an empty byte string, which is how RLP writes the integer zero,
// so the field keeps its place in the list.
ethlib::Bytes BigRLP(const std::optional<bigint::BigInt>& v) {
  return rlp::EncodeBigEndian(v ? bigint::ToBigEndian(*v) : std::vector<uint8_t>{});
}

// RLP lists carry no field names, so a reader knows the fifteen values by position alone. Adding,
// dropping or reordering one changes the meaning of those after it.
ethlib::Bytes HeaderRLP(const types::EthHeader& h) {
  return rlp::EncodeList(
      {rlp::EncodeBytes(h.ParentHash), rlp::EncodeBytes(h.UncleHash), rlp::EncodeBytes(h.Coinbase),
       rlp::EncodeBytes(h.Root), rlp::EncodeBytes(h.TxHash), rlp::EncodeBytes(h.ReceiptHash), rlp::EncodeBytes(h.Bloom),
       BigRLP(h.Difficulty), BigRLP(h.Number), rlp::EncodeUint(h.GasLimit), rlp::EncodeUint(h.GasUsed),
       rlp::EncodeUint(h.Time), rlp::EncodeBytes(h.Extra), rlp::EncodeBytes(h.MixDigest), rlp::EncodeBytes(h.Nonce)});
}

// The block's transactions carry no signatures here: V, R and S are zero.
ethlib::Bytes TxRLP(const ::zyx::chain::evm::types::Transaction& tx) {
  // A transaction without a recipient creates a contract; its "to" item is then an empty byte
  // string, so the list still has nine items.
  const ethlib::Bytes to = tx.To ? ethlib::Bytes(tx.To->begin(), tx.To->end()) : ethlib::Bytes{};
  return rlp::EncodeList(
      {rlp::EncodeUint(tx.Nonce), BigRLP(tx.GasPrice), rlp::EncodeUint(tx.Gas), rlp::EncodeBytes(to), BigRLP(tx.Value),
       rlp::EncodeBytes(tx.Data), rlp::EncodeUint(0), rlp::EncodeUint(0), rlp::EncodeUint(0)});
}

std::string Base64(std::span<const uint8_t> b) { return encoding::Base64::Std().Encode(b); }

errors::Error InvalidName(const std::string& file) { return format::Errorf("invalid profile file name %q", file); }

}  // namespace

errors::Result<std::string> ExpandHome(const std::string& path) {
  std::string p = path;
  // Only "~" directly followed by a separator is expanded. "~x" could name another user's home and
  // stays as it is.
  if (p.size() >= 2 && p[0] == '~' && (p[1] == '/' || p[1] == '\\')) {
    // Backing store for the strings of the passwd entry: pw_dir points into it, so it has to live
    // until the directory has been copied into p.
    std::vector<char> buf(16384);
    struct passwd pw{};
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    // getpwuid_r returns 0 with a null result when the user has no entry, so both values have to
    // be checked before pw_dir is read.
    if (rc != 0 || found == nullptr) {
      return errors::Result<std::string>(
          path, errors::Error::New("user: unknown userid " + std::to_string(::getuid())));
    }
    // substr(1) drops only the "~" and keeps the separator, so "~/p.out" with home "/root" gives
    // "/root/p.out".
    p = std::string(found->pw_dir) + p.substr(1);
  }
  return CleanPath(p);
}

ProfileFile::~ProfileFile() {
  if (fd_ >= 0) static_cast<void>(::close(fd_));  // an unclosed profile is abandoned; nothing is left to report to
}

errors::Error ProfileFile::Close(const std::string& path) {
  // A second call is a successful no-op, so an explicit close can be followed by the destructor
  // without closing twice.
  if (fd_ < 0) return {};
  const int fd = fd_;
  // The descriptor is given up before the result is known. Even after a failed close the number
  // may already belong to another open file, so it must not be closed again.
  fd_ = -1;
  if (::close(fd) != 0) return os::PathError("close", path, errno);
  return {};
}

API::API(CLIContext ctx, std::shared_ptr<backend::LumbrecBackend> backend)
    : clientCtx_(std::move(ctx)),
      logger_(log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"module", "json-rpc", "namespace", "debug"})),
      backend_(std::move(backend)),
      handler_(std::make_shared<HandlerT>()) {}

std::shared_ptr<API> NewAPI(CLIContext ctx, std::shared_ptr<backend::LumbrecBackend> backend) {
  return std::make_shared<API>(std::move(ctx), std::move(backend));
}

// ---------------------------------------------------------------- tracing

errors::Result<std::pair<vestragraph::rpc::core::types::ResultTx, vestragraph::rpc::core::types::ResultBlock>>
API::getBlockAndTxWithHash(const ethlib::Hash& hash) const {
  // Asks the application which node hash belongs to the Ethereum hash. The hash is part of the
  // query path and the data argument stays empty.
  auto res =
      clientCtx_.QueryWithData(format::Sprintf("custom/%s/%s/%s", "evm", "txHashPair", ethlib::HashHex(hash)), {});
  if (res.err) return res.err;
  evm::QueryResTxHashPair pair;
  const std::string text(res.value.value.begin(), res.value.value.end());
  // An answer that can't be decoded is thrown as a panic, while the other failures here come back
  // as error results.
  if (auto err = amino::json::UnmarshalJSON(*clientCtx_.Codec, text, &pair); err) throw errors::Panic(err);
  // An empty pair means that the application knows no mapping; the caller's hash is then looked up
  // as if it were the node's own.
  const ethlib::Hash node_hash = pair.Hash.empty() ? hash : types::HashFromBytes(pair.Hash);
  auto node = clientCtx_.GetNode();
  if (node.err) return node.err;
  auto tx = node.value->Tx(std::vector<uint8_t>(node_hash.begin(), node_hash.end()), false);
  if (tx.err) return tx.err;
  // The block is found by the height in the transaction's result, so the lookup of the transaction
  // has to come first.
  auto block = node.value->Block(tx.value.Height);
  if (block.err) return block.err;
  return std::make_pair(std::move(tx.value), std::move(block.value));
}

errors::Result<evm::TraceTxResponse> API::queryTracetx(const evm::TraceTxRequest& req) const {
  // The whole request travels as base64 inside the query path, so two requests that differ in any
  // encoded field use different paths.
  auto encoded = req.Base64EnCode();
  if (encoded.err) return encoded.err;
  auto res = clientCtx_.QueryWithData(format::Sprintf("custom/%s/%s/%s", "evm", "tracetx", encoded.value), {});
  if (res.err) {
    logger_.Debug("queryTracetx query failed", {"err", res.err.Text(), "data", encoded.value});
    return res.err;
  }
  evm::TraceTxResponse out;
  const std::string text(res.value.value.begin(), res.value.value.end());
  if (auto err = json::tagged::Unmarshal(text, &out); err) {
    logger_.Debug("json unmarshal response failed ", {"err", err.Text()});
    return err;
  }
  return out;
}

errors::Result<std::string> API::TraceTransaction(const ethlib::Hash& hash,
                                                  const std::shared_ptr<evm::TraceConfig>& config) const {
  logger_.Debug("debug_traceTransaction", {"hash", ethlib::HashHex(hash)});
  auto found = getBlockAndTxWithHash(hash);
  if (found.err) {
    logger_.Debug("tx not found", {"hash", ethlib::HashHex(hash)});
    return found.err;
  }
  const auto& [tx, block] = found.value;
  // Checked before the height, time and transaction list are read, since both pointers are
  // dereferenced below.
  if (!block.Block || !block.Block->Header) return errors::Error::New("block without header");
  const auto& txs = block.Block->Body.items;
  const int64_t height = block.Block->Header->Height;
  // The loop below reads the positions 0 to Index - 1, so an index equal to the count stays within
  // the list. With three transactions 3 passes and 4 is refused.
  if (tx.Index > txs.size()) {
    logger_.Debug("tx index out of bounds", {"index", tx.Index, "hash", ethlib::HashHex(hash), "height", height});
    return format::Errorf("transaction not included in block %v", height);
  }
  evm::TraceTxRequest req;
  req.Msg = Base64(tx.Tx.bytes);
  // The transactions before this one in the block go along in block order, so that the tracer can
  // know the state it ran on. For index 2 these are the positions 0 and 1; for index 0 the field
  // stays unset rather than becoming an empty list.
  if (tx.Index > 0) {
    req.Predecessors.emplace();
    for (size_t i = 0; i < tx.Index; ++i) req.Predecessors->push_back(Base64(txs[i].bytes));
  }
  req.BlockNumber = height;
  req.BlockTime = block.Block->Header->TimeStamp;
  req.BlockHash = encoding::HexEncode(block.BlockHash);
  req.TraceConfig = config;
  logger_.Debug("TraceTransaction make tx request", {"height", height});
  auto res = queryTracetx(req);
  if (res.err) {
    logger_.Debug("TraceTransaction queryTracetx failed", {"err", res.err.Text()});
    return res.err;
  }
  const std::string data(res.value.Data.begin(), res.value.Data.end());
  // Removes the white space and also checks the text: {"gas": 21000} becomes {"gas":21000}, while
  // an empty answer is an error because it is no JSON value.
  auto compact = json::Compact(data);
  if (compact.err) return compact.err;
  return compact.value;
}

// ---------------------------------------------------------------- profile files

errors::Result<std::string> API::profilePath(const std::string& file) const {
  // Runs before the name is expanded or joined to a directory, so a name with a slash never gets
  // that far. A NUL byte is refused because open() reads a C string and would use only the part
  // before it.
  if (file.empty() || file == "." || file == ".." || file.find('/') != std::string::npos ||
      file.find('\0') != std::string::npos) {
    return InvalidName(file);
  }
  auto expanded = ExpandHome(file);
  if (expanded.err) return expanded.err;
  // The context's home directory takes precedence, and the "home" setting is read only when that
  // is empty. Without either there is no base directory, and the call fails.
  const std::string home = clientCtx_.HomeDir.empty() ? cli::Config().GetString("home") : clientCtx_.HomeDir;
  if (home.empty()) return errors::Error::New("no home directory for profile files");
  const std::string dir = home + "/profiles";
  // Creates the directory on first use with access for the owner alone, so the open in
  // createProfile doesn't fail for want of it.
  if (auto err = os::EnsureDir(dir, 0700); err) return err;
  return dir + "/" + expanded.value;
}

errors::Result<std::unique_ptr<ProfileFile>> API::createProfile(const std::string& path) const {
  // O_TRUNC replaces an earlier profile of the same name. O_NOFOLLOW makes the open fail when the
  // last path component is a symbolic link, and O_CLOEXEC keeps the descriptor out of programs the
  // process executes. The mode applies only when the file is created.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return os::PathError("open", path, errno);
  // From here the ProfileFile owns the descriptor, so early returns in the callers still close it.
  return std::make_unique<ProfileFile>(fd);
}

// Writes a snapshot of a named runtime profile in one go. Nothing stays open afterwards, so unlike
// the CPU profile and the trace it needs neither the handler nor its lock.
errors::Error API::writeProfile(const std::string& name, const std::string& file) const {
  logger_.Info("Writing profile records", {"count", runtime::ProfileCount(name), "type", name, "dump", file});
  auto path = profilePath(file);
  if (path.err) return path.err;
  auto f = createProfile(path.value);
  if (f.err) return f.err;
  // The file is closed after a failed write too. If both fail, the caller gets the close error and
  // not the write error.
  if (auto err = runtime::WriteProfile(name, f.value->Fd(), path.value); err) {
    if (auto close_err = f.value->Close(path.value); close_err) return close_err;
    return err;
  }
  return f.value->Close(path.value);
}

// ---------------------------------------------------------------- CPU profile and trace

// The texts of one of the two profiling machines (the CPU profile, the
// execution trace); both start the same way.
struct ProfilingTexts {
  // The texts below are filled in by position, so the initialisers in StartCPUProfile and
  // StartGoTrace have to follow this order.
  const char* call;          // the method's debug line
  const char* running;       // already started
  const char* createFailed;  // the file could not be made
  const char* inUse;         // the runtime refused to start
  const char* closeFailed;   // closing after that refusal failed
  const char* started;       // the info line, with the file under `fileKey`
  const char* fileKey;
};

errors::Error API::startProfiling(const ProfilingTexts& t, errors::Error (*start)(int fd),
                                  std::unique_ptr<ProfileFile>& running, std::string& runningName,
                                  const std::string& file) {
  logger_.Debug(t.call, {"file", file});
  // Held from the check of `running` until it is set, so that two calls at once can't both find
  // the machine idle and start it.
  std::lock_guard g(handler_->mu);
  // Comes before the file is touched: a refused second start neither creates a file nor truncates
  // an existing one.
  if (running) {
    logger_.Debug(t.running);
    return errors::Error::New(t.running);
  }
  auto path = profilePath(file);
  if (path.err) {
    logger_.Debug("failed to get filepath for the CPU profile file", {"error", path.err.Text()});
    return path.err;
  }
  auto f = createProfile(path.value);
  if (f.err) {
    logger_.Debug(t.createFailed, {"error", f.err.Text()});
    return f.err;
  }
  // The runtime may refuse even though no file is held here. `running` is still null at that
  // point, so the machine stays idle, but the new file remains on disk.
  if (auto err = start(f.value->Fd()); err) {
    logger_.Debug(t.inUse, {"error", err.Text()});
    if (auto close_err = f.value->Close(path.value); close_err) {
      logger_.Debug(t.closeFailed);
      return errors::Error::New(std::string(t.closeFailed) + ": " + close_err.Text());
    }
    return err;
  }
  logger_.Info(t.started, {t.fileKey, file});
  // Moves the open file into the handler, because the runtime has been given its descriptor and
  // needs it open until the matching stop call. A set pointer is also what marks the machine as
  // running.
  running = std::move(f.value);
  runningName = file;
  return {};
}

errors::Error API::StartCPUProfile(const std::string& file) {
  static constexpr ProfilingTexts kTexts{
      "debug_startCPUProfile",
      "CPU profiling already in progress",
      "failed to create CPU profile file",
      "cpu profiling already in use",
      "failed to close cpu profile file",
      "CPU profiling started",
      "profile"};
  // Only references to the handler's fields are passed here; their values are first read in
  // startProfiling, under the lock.
  return startProfiling(kTexts, runtime::StartCPUProfile, handler_->cpuFile, handler_->cpuFilename, file);
}

errors::Error API::StopCPUProfile() {
  logger_.Debug("debug_stopCPUProfile");
  std::lock_guard g(handler_->mu);
  if (!handler_->cpuFile) {
    logger_.Debug("CPU profiling not in progress");
    return errors::Error::New("CPU profiling not in progress");
  }
  logger_.Info("Done writing CPU profile", {"profile", handler_->cpuFilename});
  // The runtime has to finish before the file is closed, since it was given that descriptor. Its
  // error is kept and returned last, so a failed write alone still leaves the machine idle.
  const errors::Error written = runtime::StopCPUProfile();
  if (auto err = handler_->cpuFile->Close(handler_->cpuFilename); err) {
    logger_.Debug("failed to close cpu file");
    return errors::Error::New("failed to close cpu file: " + err.Text());
  }
  handler_->cpuFile.reset();
  handler_->cpuFilename.clear();
  return written;
}

errors::Error API::StartGoTrace(const std::string& file) {
  static constexpr ProfilingTexts kTexts{
      "debug_startGoTrace",
      "trace already in progress",
      "failed to create go trace file",
      "Go tracing already started",
      "failed to close trace file",
      "Go tracing started",
      "dump"};
  return startProfiling(kTexts, runtime::StartTrace, handler_->traceFile, handler_->traceFilename, file);
}

errors::Error API::StopGoTrace() {
  logger_.Debug("debug_stopGoTrace");
  std::lock_guard g(handler_->mu);
  // Runs before the check for a file, unlike in StopCPUProfile, so the runtime is also told to
  // stop when no trace is held; its result is then dropped. With a trace running it has to come
  // before the close.
  const errors::Error written = runtime::StopTrace();
  if (!handler_->traceFile) {
    logger_.Debug("trace not in progress");
    return errors::Error::New("trace not in progress");
  }
  logger_.Info("Done writing Go trace", {"dump", handler_->traceFilename});
  if (auto err = handler_->traceFile->Close(handler_->traceFilename); err) {
    logger_.Debug("failed to close trace file");
    return errors::Error::New("failed to close trace file: " + err.Text());
  }
  handler_->traceFile.reset();
  handler_->traceFilename.clear();
  return written;
}

// Start and stop each take the handler's lock themselves, so it must not be held here: the mutex
// isn't recursive. During the wait other calls can therefore reach the same state.
errors::Error API::CpuProfile(const std::string& file, uint64_t nsec) {
  logger_.Debug("debug_cpuProfile", {"file", file, "nsec", nsec});
  if (auto err = StartCPUProfile(file); err) return err;
  // Despite its name, nsec counts whole seconds. With 0 the profile is started and stopped at
  // once. The calling thread is blocked for the whole time.
  std::this_thread::sleep_for(std::chrono::seconds(nsec));
  return StopCPUProfile();
}

errors::Error API::GoTrace(const std::string& file, uint64_t nsec) {
  logger_.Debug("debug_goTrace", {"file", file, "nsec", nsec});
  if (auto err = StartGoTrace(file); err) return err;
  std::this_thread::sleep_for(std::chrono::seconds(nsec));
  return StopGoTrace();
}

// Switches block profiling on for the given number of seconds, then writes what the runtime holds.
// The rate ends at 0 whether or not the write succeeds, and a rate set earlier through
// SetBlockProfileRate isn't brought back.
errors::Error API::BlockProfile(const std::string& file, uint64_t nsec) {
  logger_.Debug("debug_blockProfile", {"file", file, "nsec", nsec});
  runtime::SetBlockProfileRate(1);
  std::this_thread::sleep_for(std::chrono::seconds(nsec));
  errors::Error err = writeProfile("block", file);
  runtime::SetBlockProfileRate(0);
  return err;
}

errors::Error API::MutexProfile(const std::string& file, uint64_t nsec) {
  logger_.Debug("debug_mutexProfile", {"file", file, "nsec", nsec});
  runtime::SetMutexProfileFraction(1);
  std::this_thread::sleep_for(std::chrono::seconds(nsec));
  // The profile is written before the fraction goes back to 0, and the write's error is kept so
  // that the reset happens in either case.
  errors::Error err = writeProfile("mutex", file);
  runtime::SetMutexProfileFraction(0);
  return err;
}

errors::Error API::WriteBlockProfile(const std::string& file) const {
  logger_.Debug("debug_writeBlockProfile", {"file", file});
  return writeProfile("block", file);
}

errors::Error API::WriteMemProfile(const std::string& file) const {
  logger_.Debug("debug_writeMemProfile", {"file", file});
  // The runtime knows the memory profile under the name "heap".
  return writeProfile("heap", file);
}

errors::Error API::WriteMutexProfile(const std::string& file) const {
  logger_.Debug("debug_writeMutexProfile", {"file", file});
  return writeProfile("mutex", file);
}

void API::SetBlockProfileRate(int64_t rate) const {
  logger_.Debug("debug_setBlockProfileRate", {"rate", rate});
  runtime::SetBlockProfileRate(rate);
}

void API::SetMutexProfileFraction(int64_t rate) const {
  logger_.Debug("debug_setMutexProfileFraction", {"rate", rate});
  // A negative rate leaves the setting alone: after 3, a call with -1 still leaves 3.
  if (rate >= 0) runtime::SetMutexProfileFraction(rate);
}

int64_t API::SetGCPercent(int64_t v) const {
  logger_.Debug("debug_setGCPercent", {"percent", v});
  return runtime::SetGCPercent(v);
}

void API::FreeOSMemory() const {
  logger_.Debug("debug_freeOSMemory");
  runtime::FreeOSMemory();
}

std::string API::GcStats() const {
  logger_.Debug("debug_gcStats");
  return runtime::GcStatsJSON();
}

std::string API::MemStats() const {
  logger_.Debug("debug_memStats");
  return runtime::MemStatsJSON();
}

std::string API::Stacks() const {
  logger_.Debug("debug_stacks");
  return runtime::Stacks();
}

// ---------------------------------------------------------------- blocks

errors::Result<std::string> API::GetHeaderRlp(uint64_t number) const {
  auto header = backend_->HeaderByNumber(static_cast<ethlib::BlockNumber>(number));
  if (header.err) return header.err;
  return ethlib::hexutil::BytesJSON(HeaderRLP(header.value));
}

errors::Result<std::string> API::GetBlockRlp(uint64_t number) const {
  auto block = backend_->BlockByNumber(static_cast<ethlib::BlockNumber>(number));
  if (block.err) return block.err;
  std::vector<ethlib::Bytes> txs;
  for (const auto& tx : block.value.Transactions) txs.push_back(TxRLP(tx));
  // A block is a list of three items: the header, the list of transactions and the list of uncles,
  // which is empty here but must be present to keep the shape.
  return ethlib::hexutil::BytesJSON(
      rlp::EncodeList({HeaderRLP(block.value.Header), rlp::EncodeList(txs), rlp::EncodeList({})}));
}

errors::Result<std::string> API::PrintBlock(uint64_t number) const {
  auto block = backend_->BlockByNumber(static_cast<ethlib::BlockNumber>(number));
  if (block.err) return block.err;
  auto header = json::Indent(block.value.Header.MarshalJSON(), "", "  ");
  if (header.err) return header.err;
  // A header without a number is printed as block 0.
  std::string out = "Block(#" + (block.value.Header.Number ? block.value.Header.Number->str() : std::string("0")) +
                    "): Header: " + header.value + "\nTransactions: [\n";
  for (const auto& tx : block.value.Transactions) {
    // Prints one line per transaction; a contract creation has no recipient and shows "<nil>".
    out += "  {Nonce: " + std::to_string(tx.Nonce) + " GasPrice: " + tx.GasPrice.str() +
           " Gas: " + std::to_string(tx.Gas) + " To: " + (tx.To ? ethlib::AddressHex(*tx.To) : "<nil>") +
           " Value: " + tx.Value.str() + " Data: " + ethlib::hexutil::Encode(tx.Data) + "}\n";
  }
  out += "]\nUncles: []\n";
  // The result has to be JSON text, so the line breaks and quotes in the printed block are escaped
  // into one JSON string.
  return json::Quote(out);
}

errors::Result<std::string> API::SeedHash(uint64_t number) const {
  // Past 2^63 the number would reach the backend as a block tag, and the
  // seed of such a number takes about 6x10^14 hash rounds.
  if (number >= (uint64_t{1} << 63)) return format::Errorf("block number %d out of range", number);
  // The header itself isn't used: the seed depends on the number alone, and this lookup only makes
  // a block that the backend can't return an error.
  auto header = backend_->HeaderByNumber(static_cast<ethlib::BlockNumber>(number));
  if (header.err) return header.err;
  return json::Quote(ethlib::HashHex(ethlib::SeedHash(number)));
}

void API::IntermediateRoots(const ethlib::Hash& hash) const {
  logger_.Debug("debug_intermediateRoots", {"hash", ethlib::HashHex(hash)});
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug
