/*
 * Runs a JavaScript tracer inside its own Duktape heap and feeds it what the EVM reports. New
 * leaves two values on the engine's stack, the tracer object at index 0 and the state object at
 * index 1, and later calls rely on those positions. CaptureState copies the step into Impl and
 * calls the script's `step`, whose `log` and `db` methods come back through host functions that
 * read Impl. A failure stored in `err` ends further steps. GetResult hands over the collected
 * context, runs `result` and frees the heap, while Stop may arrive from another thread.
 */
#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/tracer.h"

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <optional>

#include "chain/gateway/ethereum/rpc/namespaces/debug/tracers/assets.h"
#include "duktape.h"
#include "libs/cli/parse.h"
#include "libs/ethereum/common.h"
#include "libs/ethereum/hexutil.h"
#include "libs/ethereum/opcodes.h"
#include "libs/json/json.h"
#include "libs/log/cv_logger.h"
#include "libs/log/writer.h"

namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers {

namespace eth = ::zyx::ethereum;

namespace {

// A function-local static is built on first use, so logging works whatever order other static
// objects are initialized in.
log::Logger& LoggerSlot() {
  static log::Logger logger =
      log::NewCVLogger(log::NewSyncWriter(log::Stdout())).With({"module", "json-rpc", "namespace", "tracer"});
  return logger;
}

// Duktape treats a property name starting with byte 0xff as hidden, so script code cannot name
// this key.
constexpr const char* kSelfKey =
    "\xff"
    "tracer";

}  // namespace

const log::Logger& Logger() { return LoggerSlot(); }
void SetLogger(log::Logger logger) { LoggerSlot() = std::move(logger); }

// The state of one trace. The engine keeps a raw pointer to this object, so it must stay at one
// address while the heap lives; Tracer holds it by unique_ptr, which ensures that.
struct Tracer::Impl {
  // Null once GetResult has taken the result; the capture methods that run script check for that.
  std::unique_ptr<duktape::Heap> heap;
  // Borrowed from `heap`, so it is invalid as soon as the heap goes.
  duk_context* vm = nullptr;
  std::chrono::nanoseconds budget{};

  // Set by the first CaptureState, which records the block number. An execution without steps
  // leaves "block" out of the context.
  bool inited = false;
  // What the step object shows: the current step's values. The pointers
  // are cleared once the execution ends, since the frames are gone then.
  uint8_t op = 0;
  // Borrowed from the EVM for the current step. The host functions accept null here and answer
  // with zero or empty values.
  const ::zyx::evm::Stack* stack = nullptr;
  const ::zyx::evm::Memory* memory = nullptr;
  const ::zyx::evm::Contract* contract = nullptr;
  ::zyx::evm::StateDB* db = nullptr;
  ::zyx::evm::StateDB* fallbackDb = nullptr;
  uint64_t pc = 0, gas = 0, cost = 0, depth = 0, refund = 0;
  // No value makes log.getError() return undefined; an empty string still counts as an error.
  std::optional<std::string> errorValue;

  // Filled by the capture methods and turned into the script's `ctx` object when GetResult runs.
  std::map<std::string, CtxValue> ctx;
  errors::Error err;

  // Becomes 1 after `reason` is written. The release store and acquire loads make `reason`
  // readable by whoever sees the 1.
  std::atomic<uint32_t> interrupt{0};
  // Lets the first Stop through and turns later ones away, so `reason` is written once.
  std::atomic<bool> stopping{false};
  errors::Error reason;
  // Keeps Stop's interruption of the heap from reaching `result`'s run or a
  // released heap.
  std::mutex stopMu;
  // Guarded by stopMu. Once true, Stop leaves the heap alone.
  bool finished = false;

  // Scratch space host functions fill before they push, so nothing that
  // owns memory lives on a frame the engine may unwind on an error.
  std::string text;
  ::zyx::evm::Bytes bytes;

  // The error of a script run that the timeout check stopped.
  errors::Error TimeoutError() const {
    // The engine reports a Stop and an expired deadline alike as a timeout; the flag tells them
    // apart, and the caller's reason wins.
    if (interrupt.load(std::memory_order_acquire) == 1) return reason;
    return errors::Error::New("execution timeout");
  }
};

namespace {

using Impl = Tracer::Impl;

// Finds the Impl behind a running host function through the global stash, which scripts cannot
// reach. Both pushed values are popped again, so the caller's argument indices still hold.
Impl* Self(duk_context* c) {
  duk_push_global_stash(c);
  duk_get_prop_string(c, -1, kSelfKey);
  auto* self = static_cast<Impl*>(duk_get_pointer(c, -1));
  duk_pop_2(c);
  return self;
}

// A view into engine memory, valid while the buffer stays on the engine's stack. Anything that is
// not a buffer reads as empty instead of raising an error.
std::span<const uint8_t> BufArg(duk_context* c, duk_idx_t i) {
  if (!duk_is_buffer(c, i)) return {};
  duk_size_t n = 0;
  void* p = duk_get_buffer(c, i, &n);
  // Duktape may give a null pointer for a zero-length buffer.
  if (p == nullptr) return {};
  return {static_cast<const uint8_t*>(p), n};
}

// Other types are not converted but read as "", so an object argument cannot run its own toString
// here.
const char* TextArg(duk_context* c, duk_idx_t i) {
  const char* s = duk_is_string(c, i) ? duk_get_string(c, i) : nullptr;
  return s ? s : "";
}

// Gives the script a copy, so it can keep or change the bytes without touching EVM memory, and
// they outlive the frame.
void PushBytes(duk_context* c, const uint8_t* p, size_t n) {
  void* b = duk_push_fixed_buffer(c, n);
  // An empty source may have a null pointer, which memcpy must not be given even for zero bytes.
  if (n != 0) std::memcpy(b, p, n);
}

template <size_t N>
void PushArray(duk_context* c, const std::array<uint8_t, N>& a) {
  PushBytes(c, a.data(), N);
}

// A buffer's last 20 bytes, or hex text by the lenient rule.
eth::Address AddressOrHexArg(duk_context* c, duk_idx_t i) {
  if (duk_is_buffer(c, i)) return eth::BytesToAddress(BufArg(c, i));
  return eth::HexToAddress(TextArg(c, i));
}

// Builds the number by calling the script-side bigInt with decimal text, since a JavaScript number
// cannot hold 256 bits exactly. It needs the library that New loads. duk_call may unwind past this
// frame, which is why the text sits in Impl.
void PushBig(duk_context* c, Impl* self, const ::zyx::evm::Uint256& v) {
  self->text = v.ToDecimal();
  duk_get_global_string(c, "bigInt");
  duk_push_string(c, self->text.c_str());
  duk_call(c, 1);
}

// ---- global functions

duk_ret_t JsToHex(duk_context* c) {
  Impl* self = Self(c);
  self->text = eth::hexutil::Encode(BufArg(c, 0));
  duk_push_string(c, self->text.c_str());
  return 1;
}

duk_ret_t JsToWord(duk_context* c) {
  eth::Hash h = duk_is_buffer(c, 0) ? eth::BytesToHash(BufArg(c, 0)) : eth::HexToHash(TextArg(c, 0));
  PushArray(c, h);
  return 1;
}

duk_ret_t JsToAddress(duk_context* c) {
  PushArray(c, AddressOrHexArg(c, 0));
  return 1;
}

duk_ret_t JsToContract(duk_context* c) {
  eth::Address from = AddressOrHexArg(c, 0);
  // A missing or non-numeric nonce reads as 0. A negative one is sign-extended first, so -1
  // becomes 2^64 - 1.
  auto nonce = static_cast<uint64_t>(static_cast<int64_t>(duk_get_int(c, 1)));
  PushArray(c, eth::CreateAddress(from, nonce));
  return 1;
}

duk_ret_t JsToContract2(duk_context* c) {
  Impl* self = Self(c);
  eth::Address from = AddressOrHexArg(c, 0);
  // A salt that is not a string, a buffer included, counts as the zero hash.
  eth::Hash salt = duk_is_string(c, 1) ? eth::HexToHash(duk_get_string(c, 1)) : eth::Hash{};
  if (duk_is_buffer(c, 2)) {
    auto b = BufArg(c, 2);
    self->bytes.assign(b.begin(), b.end());
  } else {
    std::string_view hex = TextArg(c, 2);
    if (hex.size() >= 2 && hex[0] == '0' && (hex[1] == 'x' || hex[1] == 'X')) hex.remove_prefix(2);
    self->text.clear();
    // An odd number of digits gets a leading zero: "0xabc" becomes "0abc", the bytes 0a bc.
    if (hex.size() % 2 == 1) self->text.push_back('0');
    self->text.append(hex);
    self->bytes = eth::DecodeHexUntilInvalid(self->text);
  }
  PushArray(c, eth::CreateAddress2(from, salt, eth::Keccak256Hash(self->bytes)));
  return 1;
}

// Byzantium's precompiled contracts: addresses 1 to 8.
duk_ret_t JsIsPrecompiled(duk_context* c) {
  eth::Address a = eth::BytesToAddress(BufArg(c, 0));
  bool zeroPrefix = true;
  // Checks the first 19 bytes, leaving the last for the range test: an address ending in 08 with
  // zeros before it passes, one ending in 09 does not.
  for (size_t i = 0; i + 1 < a.size(); ++i) zeroPrefix = zeroPrefix && a[i] == 0;
  duk_push_boolean(c, zeroPrefix && a.back() >= 1 && a.back() <= 8);
  return 1;
}

duk_ret_t JsSlice(duk_context* c) {
  auto buf = BufArg(c, 0);
  int start = duk_get_int(c, 1);
  int end = duk_get_int(c, 2);
  // The first two tests prove `end` is not negative before it is cast to size_t. With a 4-byte
  // buffer, slice(1, 4) gives 3 bytes, while slice(2, 5) is logged and gives an empty buffer, and
  // the script goes on.
  if (start < 0 || start > end || static_cast<size_t>(end) > buf.size()) {
    Logger().Debug(
        "Tracer accessed out of bound memory",
        {"available", static_cast<int64_t>(buf.size()), "offset", start, "size", static_cast<int64_t>(end) - start});
    duk_push_fixed_buffer(c, 0);
    return 1;
  }
  PushBytes(c, buf.data() + start, static_cast<size_t>(end - start));
  return 1;
}

// ---- log.op, log.stack, log.memory, log.contract

duk_ret_t OpToNumber(duk_context* c) {
  duk_push_int(c, Self(c)->op);
  return 1;
}

duk_ret_t OpToString(duk_context* c) {
  Impl* self = Self(c);
  self->text = eth::OpCodeString(self->op);
  duk_push_string(c, self->text.c_str());
  return 1;
}

duk_ret_t OpIsPush(duk_context* c) {
  duk_push_boolean(c, eth::IsPush(Self(c)->op));
  return 1;
}

duk_ret_t StackLength(duk_context* c) {
  Impl* self = Self(c);
  // There is no stack before the first step or after CaptureEnd, and the length is then 0.
  duk_push_int(c, self->stack ? self->stack->Len() : 0);
  return 1;
}

duk_ret_t StackPeek(duk_context* c) {
  Impl* self = Self(c);
  int n = duk_get_int(c, 0);
  int len = self->stack ? self->stack->Len() : 0;
  // With 3 items the valid indices are 0 to 2; peek(3) is logged and yields a bigInt of 0 instead
  // of a throw. Without a stack `len` is 0, so the dereference below is not reached.
  if (n < 0 || n >= len) {
    Logger().Debug("Tracer accessed out of bound stack", {"size", len, "index", n});
    PushBig(c, self, ::zyx::evm::Uint256());
    return 1;
  }
  PushBig(c, self, self->stack->Back(n));
  return 1;
}

duk_ret_t MemorySlice(duk_context* c) {
  Impl* self = Self(c);
  int start = duk_get_int(c, 0);
  int end = duk_get_int(c, 1);
  size_t len = self->memory ? self->memory->Len() : 0;
  // Tested before the bounds, so an empty slice past the end, such as slice(1000, 1000), is not
  // logged as an error.
  if (start == end) {
    duk_push_fixed_buffer(c, 0);
    return 1;
  }
  if (end < start || start < 0) {
    Logger().Debug("Tracer accessed out of bound memory", {"offset", start, "end", end});
    duk_push_fixed_buffer(c, 0);
    return 1;
  }
  // Here `end` is at least 1, so a missing memory, with `len` 0, is turned away too and the
  // pointer below is not null.
  if (static_cast<size_t>(end) > len) {
    Logger().Debug(
        "Tracer accessed out of bound memory",
        {"available", static_cast<int64_t>(len), "offset", start, "size", static_cast<int64_t>(end) - start});
    duk_push_fixed_buffer(c, 0);
    return 1;
  }
  PushBytes(c, self->memory->Data().data() + start, static_cast<size_t>(end - start));
  return 1;
}

duk_ret_t MemoryGetUint(duk_context* c) {
  Impl* self = Self(c);
  int offset = duk_get_int(c, 0);
  size_t len = self->memory ? self->memory->Len() : 0;
  // The cast comes before the addition so that a large offset cannot overflow int. With 64 bytes
  // of memory, offset 32 is the last one accepted (32 + 32 = 64) and 33 gives 0.
  if (offset < 0 || static_cast<size_t>(offset) + 32 > len) {
    Logger().Debug(
        "Tracer accessed out of bound memory", {"available", static_cast<int64_t>(len), "offset", offset, "size", 32});
    PushBig(c, self, ::zyx::evm::Uint256());
    return 1;
  }
  PushBig(c, self, ::zyx::evm::Uint256::FromBigEndian(self->memory->Data().data() + offset, 32));
  return 1;
}

duk_ret_t ContractGetCaller(duk_context* c) {
  Impl* self = Self(c);
  // Without a current frame the script gets the zero address.
  PushArray(c, self->contract ? self->contract->Caller : eth::Address{});
  return 1;
}

duk_ret_t ContractGetAddress(duk_context* c) {
  Impl* self = Self(c);
  PushArray(c, self->contract ? self->contract->Self : eth::Address{});
  return 1;
}

duk_ret_t ContractGetValue(duk_context* c) {
  Impl* self = Self(c);
  PushBig(c, self, self->contract ? self->contract->Value : ::zyx::evm::Uint256());
  return 1;
}

duk_ret_t ContractGetInput(duk_context* c) {
  Impl* self = Self(c);
  if (self->contract == nullptr) {
    duk_push_fixed_buffer(c, 0);
    return 1;
  }
  PushBytes(c, self->contract->Input.data(), self->contract->Input.size());
  return 1;
}

duk_ret_t LogGetPC(duk_context* c) {
  duk_push_uint(c, static_cast<uint32_t>(Self(c)->pc));
  return 1;
}
duk_ret_t LogGetGas(duk_context* c) {
  // Scripts see the low 32 bits, as with the other counters here: 2^32 + 5 reads as 5.
  duk_push_uint(c, static_cast<uint32_t>(Self(c)->gas));
  return 1;
}
duk_ret_t LogGetCost(duk_context* c) {
  duk_push_uint(c, static_cast<uint32_t>(Self(c)->cost));
  return 1;
}
duk_ret_t LogGetDepth(duk_context* c) {
  duk_push_uint(c, static_cast<uint32_t>(Self(c)->depth));
  return 1;
}
duk_ret_t LogGetRefund(duk_context* c) {
  duk_push_uint(c, static_cast<uint32_t>(Self(c)->refund));
  return 1;
}
duk_ret_t LogGetError(duk_context* c) {
  Impl* self = Self(c);
  // Returning 0 tells Duktape there is no result, which the script sees as undefined.
  if (!self->errorValue) return 0;
  duk_push_string(c, self->errorValue->c_str());
  return 1;
}

// ---- db

// The state database, or a script error when there is none yet. A C++
// exception from the database becomes a script error too: it must not
// cross the engine's C frames.
enum class DbOp { kBalance, kNonce, kCode, kState, kExists };

// Shared body of the `db` methods, in three stages: read the arguments, query the database inside
// the try block, then push the answer. Pushing can raise an engine error, so it is kept outside
// the try block.
duk_ret_t DbCall(duk_context* c, DbOp op) {
  Impl* self = Self(c);
  ::zyx::evm::StateDB* db = self->db ? self->db : self->fallbackDb;
  // duk_error does not return; the `return` just ends the path for the compiler.
  if (db == nullptr) return duk_error(c, DUK_ERR_ERROR, "db is not available before the first step");
  eth::Hash slot{};
  // Only getState is registered with a second argument. `slot` carries the key in and the stored
  // value out.
  if (op == DbOp::kState) slot = eth::BytesToHash(BufArg(c, 1));
  eth::Address addr = eth::BytesToAddress(BufArg(c, 0));
  ::zyx::evm::Uint256 balance;
  uint64_t nonce = 0;
  bool exists = false;
  bool failed = false;
  try {
    switch (op) {
      case DbOp::kBalance: balance = db->GetBalance(addr); break;
      case DbOp::kNonce: nonce = db->GetNonce(addr); break;
      case DbOp::kCode: self->bytes = db->GetCode(addr); break;
      case DbOp::kState: slot = db->GetState(addr, slot); break;
      case DbOp::kExists: exists = db->Exist(addr); break;
    }
  } catch (const std::exception& e) {
    // Kept in Impl because the exception object is gone by the time the script error is raised.
    self->text = e.what();
    failed = true;
  }
  // Raised after the handler has ended, so the engine's jump does not leave a catch block midway.
  // The "%s" keeps percent signs in the message from being read as format directives.
  if (failed) return duk_error(c, DUK_ERR_ERROR, "%s", self->text.c_str());
  switch (op) {
    case DbOp::kBalance: PushBig(c, self, balance); break;
    case DbOp::kNonce: duk_push_int(c, static_cast<int32_t>(nonce)); break;
    case DbOp::kCode: PushBytes(c, self->bytes.data(), self->bytes.size()); break;
    case DbOp::kState: PushArray(c, slot); break;
    case DbOp::kExists: duk_push_boolean(c, exists); break;
  }
  return 1;
}

duk_ret_t DbGetBalance(duk_context* c) { return DbCall(c, DbOp::kBalance); }
duk_ret_t DbGetNonce(duk_context* c) { return DbCall(c, DbOp::kNonce); }
duk_ret_t DbGetCode(duk_context* c) { return DbCall(c, DbOp::kCode); }
duk_ret_t DbGetState(duk_context* c) { return DbCall(c, DbOp::kState); }
duk_ret_t DbExists(duk_context* c) { return DbCall(c, DbOp::kExists); }

// One host function to register. Duktape pads or trims a call's arguments to `nargs`, so the
// functions can read fixed indices whatever the script passes.
struct Fn {
  const char* name;
  duk_c_function fn;
  duk_idx_t nargs;
};

// Sets the functions as properties of the object on top of the stack.
void PutFunctions(duk_context* c, std::initializer_list<Fn> fns) {
  for (const Fn& f : fns) {
    duk_push_c_function(c, f.fn, f.nargs);
    // The new function is on top and its object just below, hence -2. The put pops the function,
    // leaving the object on top for the next round.
    duk_put_prop_string(c, -2, f.name);
  }
}

// ---- set-up, run in protected calls

duk_ret_t InstallGlobals(duk_context* c, void* udata) {
  // The Impl pointer goes in before the functions, since Self depends on it. The stash is popped
  // again to leave the stack as it was.
  duk_push_global_stash(c);
  duk_push_pointer(c, udata);
  duk_put_prop_string(c, -2, kSelfKey);
  duk_pop(c);
  duk_push_global_object(c);
  PutFunctions(c, {{"toHex", JsToHex, 1},
                   {"toWord", JsToWord, 1},
                   {"toAddress", JsToAddress, 1},
                   {"toContract", JsToContract, 2},
                   {"toContract2", JsToContract2, 3},
                   {"isPrecompiled", JsIsPrecompiled, 1},
                   {"slice", JsSlice, 3}});
  duk_pop(c);
  return 0;
}

// Pushes the state object (index 1) with its `log` and `db`.
duk_ret_t BuildStateObject(duk_context* c, void*) {
  // Each child object is filled while on top of the stack, then attached to its parent by the put
  // that follows. The functions look up Impl when called, so this single object serves the whole
  // trace and no step has to rebuild it.
  duk_push_object(c);  // state
  duk_push_object(c);  // log
  duk_push_object(c);
  PutFunctions(c, {{"toNumber", OpToNumber, 0}, {"toString", OpToString, 0}, {"isPush", OpIsPush, 0}});
  duk_put_prop_string(c, -2, "op");
  duk_push_object(c);
  PutFunctions(c, {{"length", StackLength, 0}, {"peek", StackPeek, 1}});
  duk_put_prop_string(c, -2, "stack");
  duk_push_object(c);
  PutFunctions(c, {{"slice", MemorySlice, 2}, {"getUint", MemoryGetUint, 1}});
  duk_put_prop_string(c, -2, "memory");
  duk_push_object(c);
  PutFunctions(c, {{"getCaller", ContractGetCaller, 0},
                   {"getAddress", ContractGetAddress, 0},
                   {"getValue", ContractGetValue, 0},
                   {"getInput", ContractGetInput, 0}});
  duk_put_prop_string(c, -2, "contract");
  PutFunctions(c, {{"getPC", LogGetPC, 0},
                   {"getGas", LogGetGas, 0},
                   {"getCost", LogGetCost, 0},
                   {"getDepth", LogGetDepth, 0},
                   {"getRefund", LogGetRefund, 0},
                   {"getError", LogGetError, 0}});
  duk_put_prop_string(c, -2, "log");
  duk_push_object(c);  // db
  PutFunctions(c, {{"getBalance", DbGetBalance, 1},
                   {"getNonce", DbGetNonce, 1},
                   {"getCode", DbGetCode, 1},
                   {"getState", DbGetState, 2},
                   {"exists", DbExists, 1}});
  duk_put_prop_string(c, -2, "db");
  return 1;
}

// Stores `ctx` as property "ctx" of the state object.
duk_ret_t BuildCtx(duk_context* c, void* udata) {
  // Index 1 below is the state object: a function run by duk_safe_call shares its caller's stack
  // frame, so absolute indices still work.
  auto* self = static_cast<Impl*>(udata);
  duk_push_object(c);
  for (const auto& [key, value] : self->ctx) {
    if (const auto* u = std::get_if<uint64_t>(&value)) {
      duk_push_uint(c, static_cast<uint32_t>(*u));
    } else if (const auto* s = std::get_if<std::string>(&value)) {
      // Passing the length keeps any zero bytes inside the string.
      duk_push_lstring(c, s->data(), s->size());
    } else if (const auto* b = std::get_if<::zyx::evm::Bytes>(&value)) {
      PushBytes(c, b->data(), b->size());
    } else if (const auto* a = std::get_if<::zyx::evm::Address>(&value)) {
      PushArray(c, *a);
    } else {
      PushBig(c, self, std::get<::zyx::evm::Uint256>(value));
    }
    duk_put_prop_lstring(c, -2, key.data(), key.size());
  }
  duk_put_prop_string(c, 1, "ctx");
  return 0;
}

// Carries a method call into the protected function and its outcome back, since duk_safe_call
// passes a single pointer. It lives in the frame outside the protected call, so `text` survives an
// engine unwind.
struct MethodCall {
  const char* method;
  // A view of the caller's braced list, whose array lasts until that call expression ends; the
  // record must not be kept longer.
  std::initializer_list<const char*> args;
  bool threw = false;
  std::string text;  // the thrown value's text, or the result's JSON
};

// Calls the tracer object's method with the named state-object properties
// and encodes what it returns. A throw from the method is reported in the
// record; an error of the encoding (a cyclic value, the heap cap) fails the
// protected call itself.
duk_ret_t CallMethodProtected(duk_context* c, void* udata) {
  auto* call = static_cast<MethodCall*>(udata);
  // duk_pcall_prop expects the method name and then the arguments on the stack. The object at
  // index 0 becomes `this`, so scripts can keep state in their own fields.
  duk_push_string(c, call->method);
  for (const char* a : call->args) duk_get_prop_string(c, 1, a);
  if (duk_pcall_prop(c, 0, static_cast<duk_idx_t>(call->args.size())) != DUK_EXEC_SUCCESS) {
    call->threw = true;
    // The safe variant returns text even when the thrown value's own string conversion throws.
    call->text = duk_safe_to_string(c, -1);
    duk_pop(c);
    return 0;
  }
  // Encodes in place and gives null for a value without a JSON form. `step` and `fault` results
  // pass through here too; when they return nothing, the text is empty.
  const char* json = duk_json_encode(c, -1);
  call->text = json ? json : "";
  duk_pop(c);
  return 0;
}

// Runs a set-up function in protected mode; the engine's error text on failure.
errors::Error SafeCall(duk_context* c, duk_safe_call_function fn, void* udata, duk_idx_t nrets) {
  if (duk_safe_call(c, fn, udata, 0, nrets) == DUK_EXEC_SUCCESS) return {};
  // The text is copied before the pop, because the engine may free the string afterwards.
  errors::Error err = errors::Error::New(duk_safe_to_string(c, -1));
  duk_pop(c);
  return err;
}

}  // namespace

Tracer::Tracer() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, as unique_ptr needs the full type to delete it.
Tracer::~Tracer() = default;

errors::Result<std::unique_ptr<Tracer>> Tracer::New(std::string_view code, std::chrono::nanoseconds budget,
                                                    size_t heapCap) {
  std::string text;
  // A name must match exactly. Anything else is taken as script text, so a misspelled "calTracer"
  // is evaluated as JavaScript and fails as an undefined identifier.
  if (auto found = Registry().find(std::string(code)); found != Registry().end()) {
    text = found->second;
  } else {
    text = code;
  }
  std::unique_ptr<Tracer> t(new Tracer());
  Impl& im = *t->impl_;
  im.budget = budget;
  im.heap = std::make_unique<duktape::Heap>(heapCap);
  im.vm = im.heap->Ctx();
  duk_context* c = im.vm;
  // One deadline covers all of set-up: the script, the bigInt library and the state object.
  im.heap->SetDeadline(std::chrono::steady_clock::now() + budget);
  // A script cut off by the deadline fails with an ordinary engine error, so the heap is asked
  // first and the timeout reported in its place.
  auto timedOut = [&](errors::Error err) {
    if (im.heap->TimedOut()) return errors::Error::New("execution timeout");
    return err;
  };

  if (errors::Error err = SafeCall(c, InstallGlobals, &im, 0); err) return timedOut(err);

  // The parentheses make a leading brace start an object literal instead of a block. The newline
  // keeps a trailing // comment in the script from swallowing the closing parenthesis.
  std::string wrapped = "(" + text + "\n)";
  if (duk_peval_lstring(c, wrapped.data(), wrapped.size()) != DUK_EXEC_SUCCESS) {
    errors::Error err = timedOut(errors::Error::New(duk_safe_to_string(c, -1)));
    Logger().Debug("Failed to compile tracer", {"err", err});
    return err;
  }
  // The tracer object is at index 0.
  bool isObject = duk_is_object(c, 0);
  // The object test must come first: duk_has_prop_string raises an error on other values, and no
  // protected call surrounds it here.
  if (!isObject || !duk_has_prop_string(c, 0, "step"))
    return errors::Error::New("trace object must expose a function step()");
  if (!duk_has_prop_string(c, 0, "fault")) return errors::Error::New("trace object must expose a function fault()");
  if (!duk_has_prop_string(c, 0, "result")) return errors::Error::New("trace object must expose a function result()");

  // The library's file ends with its module-export statements, so its value
  // is not the constructor: its `var bigInt` at top level is the global.
  std::string_view lib = BigIntegerScript();
  // Leaves nothing on the stack, which keeps index 1 free for the state object and means there is
  // no error text to read. The script was evaluated earlier, so its methods can use bigInt but its
  // top-level expression cannot.
  if (duk_peval_lstring_noresult(c, lib.data(), lib.size()) != DUK_EXEC_SUCCESS) {
    return timedOut(errors::Error::New("bigInt library failed to load"));
  }
  if (errors::Error err = SafeCall(c, BuildStateObject, &im, 1); err) return timedOut(err);
  // The deadline was for set-up; without this it would carry over into the steps.
  im.heap->Reset();
  return t;
}

void Tracer::Stop(const errors::Error& reason) {
  Impl& im = *impl_;
  if (im.stopping.exchange(true)) return;
  // Must be stored before the flag: a reader that sees 1 goes straight to `reason`.
  im.reason = reason;
  im.interrupt.store(1, std::memory_order_release);
  // Holds GetResult off while the heap is interrupted. Testing `finished` first also avoids
  // reading `heap` while GetResult may be releasing it.
  std::lock_guard<std::mutex> l(im.stopMu);
  if (!im.finished && im.heap) im.heap->Interrupt();
}

// The state is borrowed and must live until GetResult returns, because `result` can still query
// it.
void Tracer::SetFallbackState(::zyx::evm::StateDB* state) { impl_->fallbackDb = state; }

const std::map<std::string, CtxValue>& Tracer::Context() const { return impl_->ctx; }

namespace {

// The method's JSON, or its failure as the trace reports it.
errors::Result<std::string> CallMethod(Impl& im, const char* method, std::initializer_list<const char*> args) {
  MethodCall call{method, args, false, {}};
  // One result slot is asked for, so a failure has a place for the error value; on success the
  // slot holds undefined.
  errors::Error err = SafeCall(im.vm, CallMethodProtected, &call, 1);
  // SafeCall has already popped the error on failure. Either way the stack is back to its two
  // objects for the next call.
  if (!err) duk_pop(im.vm);
  if (!err && !call.threw) return std::move(call.text);
  // Checked before any text is used, since an interrupted script may appear as a throw or as a
  // failed protected call.
  if (im.heap->TimedOut()) return im.TimeoutError();
  std::string text = err ? err.Text() : call.text;
  // An Error with message "boom" thrown in `step` reads "Error: boom    in server-side tracer
  // function 'step'".
  return errors::Error::New(text + "    in server-side tracer function '" + method + "'");
}

}  // namespace

void Tracer::CaptureStart(const ::zyx::evm::Address& from, const ::zyx::evm::Address& to, bool create,
                          const ::zyx::evm::Bytes& input, uint64_t gas, const ::zyx::evm::Uint256& value) {
  auto& ctx = impl_->ctx;
  // The context holds copies of these values, so they stay readable after the execution.
  ctx["type"] = std::string(create ? "CREATE" : "CALL");
  ctx["from"] = from;
  ctx["to"] = to;
  ctx["input"] = input;
  ctx["gas"] = gas;
  ctx["value"] = value;
}

void Tracer::CaptureState(::zyx::evm::EVM& env, uint64_t pc, uint8_t op, uint64_t gas, uint64_t cost,
                          const ::zyx::evm::Memory& memory, const ::zyx::evm::Stack& stack, const ::zyx::evm::Bytes&,
                          const ::zyx::evm::Contract& contract, int depth, const errors::Error& err) {
  Impl& im = *impl_;
  // After a failure, or once the result is taken, the execution goes on but the script is not
  // called.
  if (im.err || !im.heap) return;
  if (!im.inited) {
    im.ctx["block"] = env.Block().BlockNumber;
    im.inited = true;
  }
  // Catches a Stop that came between steps. One that comes during a method is caught by the heap's
  // interruption instead.
  if (im.interrupt.load(std::memory_order_acquire) == 1) {
    im.err = im.reason;
    return;
  }
  // Impl must be up to date before `step` is called, as the host functions read it at that moment.
  im.op = op;
  im.stack = &stack;
  im.memory = &memory;
  im.contract = &contract;
  im.db = &env.State();
  im.pc = pc;
  im.gas = gas;
  im.cost = cost;
  im.depth = static_cast<uint64_t>(depth);
  im.refund = env.State().GetRefund();
  if (err) {
    im.errorValue = err.Text();
  } else {
    // Clears the previous step's error, which log.getError() would otherwise repeat.
    im.errorValue.reset();
  }
  auto r = CallMethod(im, "step", {"log", "db"});
  if (r.err) im.err = r.err;
}

void Tracer::CaptureFault(::zyx::evm::EVM&, uint64_t, uint8_t, uint64_t, uint64_t, const ::zyx::evm::Memory&,
                          const ::zyx::evm::Stack&, const ::zyx::evm::Contract&, int, const errors::Error& err) {
  Impl& im = *impl_;
  if (im.err || !im.heap) return;
  // Only the error changes here; the rest of `log` still shows the values from the last
  // CaptureState. With no error given, getError() returns "" and not undefined.
  im.errorValue = err ? err.Text() : std::string();
  auto r = CallMethod(im, "fault", {"log", "db"});
  if (r.err) im.err = r.err;
}

void Tracer::CaptureEnd(const ::zyx::evm::Bytes& output, uint64_t gasUsed, std::chrono::nanoseconds duration,
                        const errors::Error& err) {
  Impl& im = *impl_;
  im.ctx["output"] = output;
  im.ctx["gasUsed"] = gasUsed;
  im.ctx["time"] = cli::FormatDuration(duration);
  // The key is absent after a success, so a script can test for ctx.error.
  if (err) im.ctx["error"] = err.Text();
  // The frames the step object pointed into are gone.
  im.stack = nullptr;
  im.memory = nullptr;
  // `db` is left set, because `result` may still read the state.
  im.contract = nullptr;
}

errors::Result<std::string> Tracer::GetResult() {
  Impl& im = *impl_;
  if (!im.heap) return errors::Error::New("tracer: the result was already taken");
  {
    // Setting the flag and resetting the heap under one lock leaves no gap for Stop. An earlier
    // interruption is cleared, so a stopped trace still gets to run `result`, and a later Stop
    // does not cut it short.
    std::lock_guard<std::mutex> l(im.stopMu);
    im.finished = true;
    im.heap->Reset();
  }
  im.heap->SetDeadline(std::chrono::steady_clock::now() + im.budget);
  std::string json;
  // BuildCtx returns nothing, so the requested slot is filled with undefined, and the pop below
  // removes it.
  errors::Error err = SafeCall(im.vm, BuildCtx, &im, 1);
  if (!err) {
    duk_pop(im.vm);
    // Runs even when a step has failed, so JSON and an error can be returned together.
    auto r = CallMethod(im, "result", {"ctx", "db"});
    if (r.err) {
      im.err = r.err;
    } else if (r.value.empty() || json::Validate(r.value)) {
      // undefined, a function or a symbol has no JSON form: the encoder
      // gives nothing, which no caller could read as the trace.
      if (!im.err) {
        // An earlier error is kept, as it is likely nearer to the cause.
        im.err = errors::Error::New(
            "tracer result is not JSON (undefined, a function or a symbol)    in server-side tracer function "
            "'result'");
      }
    } else {
      json = std::move(r.value);
    }
  } else {
    im.err = im.heap->TimedOut() ? errors::Error::New("execution timeout")
                                 : errors::Error::New(err.Text() + "    in server-side tracer function 'result'");
  }
  // The context pointer belongs to the heap, so it is dropped with it. The null heap is what makes
  // a second GetResult fail cleanly.
  im.vm = nullptr;
  im.heap.reset();
  return {std::move(json), im.err};
}

}  // namespace zyx::chain::gateway::ethereum::rpc::namespaces::debug::tracers
