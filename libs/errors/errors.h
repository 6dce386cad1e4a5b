// The project's one error value, the fatal `Panic`, and the value-with-error
// `Result` shape.
//
// An `Error` is either empty (no error; it converts to false) or points at an
// immutable node holding its text, an optional cause, an optional exit code, an
// optional codespace and code, and an optional recorded call stack. Copies
// share the node, so identity survives copying: a sentinel error compares
// equal to itself however often it is passed around or wrapped.
//
// How the project uses it:
// - `err.Is(target)` is true when `err` or any error it wraps is `target`;
//   `err.Root()` is the innermost cause. Sentinels are declared with
//   `ZYX_SENTINEL(ErrName, "text")` (made on first use, no static
//   initialisers) and compared with `Is`, never by text.
// - Wrapping comes in both orders: `Wrap(cause, text)` takes the whole text;
//   `WrapSuffix(cause, msg)` gives "cause: msg" (the framework's convention);
//   `WrapPrefix(msg, cause)` gives "msg: cause" (proof, bech32, pubsub).
//   `WrapWithStack` also records the stack.
// - A function that returns a value with an error returns `Result<T>` (both
//   may be meaningful, as a byte count beside an error); one that only fails
//   returns `Error`.
// - A broken invariant throws `Panic`. It is caught only where the design
//   names a catcher (the task runner, the log line encoder, the JSON-RPC
//   dispatcher, the HTTP layer) and in `main`, which prints "ERROR: ..." and
//   exits 1. `Must` turns an error into a `Panic` carrying it. Decoders of
//   outside input never throw.
// - `ErrEOF()` / `ErrUnexpectedEOF()` are the one pair of end-of-stream
//   errors every reader returns; `kMaxNestingDepth` with `ErrMaxDepth()` is
//   the one nesting limit of every decoder of outside input.
// - `Verbose()` (`%+v`) writes the text, then each recorded frame as a line
//   break, the function, a line break and a tab, file:line. An error family
//   whose `%v`/`%+v` differ attaches a printer with `WithPrinter`.
// - Typed error kinds (a store error kind, a peer-to-peer error) are their
//   text wrapped around a marker error; recognise them with the package's
//   `Is...` helper. The value keeps no fields: a caller that needs a kind's
//   record (the transport's `ErrRejected` flags and address) receives it
//   beside the error.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zyx::errors {

// Marked [[nodiscard]]: an error that is dropped is a bug. Discard one on
// purpose with `static_cast<void>(...)` and say why beside it.
class [[nodiscard]] Error : public std::exception {
 public:
  Error() = default;  // no error

  // A new error with its own identity.
  static Error New(std::string text);
  // A new error that also records the call stack where it is made; `%+v`
  // (Verbose) prints it after the text.
  static Error NewWithStack(std::string text);

  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool IsNil() const noexcept { return node_ == nullptr; }

  // The text (`%v`). Empty for no error.
  const std::string& Text() const noexcept;
  const char* what() const noexcept override { return Text().c_str(); }
  // The text followed by the recorded call stack, if any (`%+v`).
  std::string Verbose() const;

  // The wrapped error, or no error.
  Error Cause() const;
  // The innermost cause: follows Cause() through any number of wrappings.
  Error Root() const;
  // True when this error or any error it wraps is `target` (by identity).
  bool Is(const Error& target) const noexcept;
  // Identity comparison of the error itself (not its causes).
  bool SameAs(const Error& other) const noexcept { return node_ == other.node_; }

  // Exit code of this error itself; a wrapped error's code does not count.
  std::optional<int> ExitCode() const noexcept;
  Error WithExitCode(int code) const;

  // Codespace and code for the framework's error registry ("" and 0 when unset).
  const std::string& Codespace() const noexcept;
  uint32_t Code() const noexcept;
  Error WithCode(std::string codespace, uint32_t code) const;

  bool HasStack() const noexcept;

  // One frame of a recorded call stack (empty names where symbols are
  // missing).
  struct Frame {
    std::string function;
    std::string file;
    size_t line = 0;
  };
  // The frames of the innermost recorded stack on the chain, outermost call
  // last; empty when no error on the chain recorded one.
  std::vector<Frame> StackFrames() const;

  // How `%v` and `%+v` print this error, for error families whose printed
  // shapes differ from the default (text, and text plus frames). The other
  // verbs always print the text. Absent means the default.
  using Printer = std::string (*)(const Error& err, bool plus);
  Printer GetPrinter() const noexcept;
  Error WithPrinter(Printer p) const;

  struct Node;

 private:
  explicit Error(std::shared_ptr<const Node> n) : node_(std::move(n)) {}
  friend Error Wrap(const Error&, std::string);
  friend Error WrapWithStack(const Error&, std::string);
  std::shared_ptr<const Node> node_;
};

// A new error with `text` as its whole text and `cause` as its cause. The
// caller composes the text, so both wrapping orders are available.
Error Wrap(const Error& cause, std::string text);
// Wrap that also records the call stack where it is made.
Error WrapWithStack(const Error& cause, std::string text);
// "cause: message": the framework's convention.
Error WrapSuffix(const Error& cause, std::string_view message);
// "message: cause": the convention of proof, bech32 and pubsub code.
Error WrapPrefix(std::string_view message, const Error& cause);

std::ostream& operator<<(std::ostream& os, const Error& e);

// A broken invariant of the system's own code. Thrown, and caught only by the
// few catchers the design names (and main). Decoders of outside input never
// throw it.
class Panic : public std::exception {
 public:
  explicit Panic(std::string message) : message_(std::move(message)) {}
  explicit Panic(const Error& err) : message_(err.Text()), err_(err) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& Message() const noexcept { return message_; }
  // The error it carries, when made from one.
  const Error& Err() const noexcept { return err_; }

 private:
  std::string message_;
  Error err_;
};

// A value together with an error, the shape of functions that return both
// (a byte count and an error, a decoded value or an error). `value` is
// meaningful whenever the function's contract says so, even beside an error.
template <class T>
struct [[nodiscard]] Result {
  T value{};
  Error err;

  Result() = default;
  Result(T v) : value(std::move(v)) {}    // NOLINT: implicit by design
  Result(Error e) : err(std::move(e)) {}  // NOLINT: implicit by design
  Result(T v, Error e) : value(std::move(v)), err(std::move(e)) {}

  bool ok() const noexcept { return !err; }
  T& operator*() & { return value; }
  const T& operator*() const& { return value; }
  T&& operator*() && { return std::move(value); }
  T* operator->() { return &value; }
  const T* operator->() const { return &value; }
};

// Turns an error into a Panic carrying it.
inline void Must(const Error& err) {
  if (err) throw Panic(err);
}
template <class T>
T Must(Result<T> r) {
  if (r.err) throw Panic(r.err);
  return std::move(r.value);
}

}  // namespace zyx::errors

// A sentinel error: a function returning the same Error (one identity) on
// every call, made on first use rather than by a static initialiser, and
// never destroyed: a detached routine (a connection's reader, say) may still
// return one while the process runs its exit-time destructors.
#define ZYX_SENTINEL(name, text)                                                                      \
  inline const ::zyx::errors::Error& name() {                                                         \
    static const ::zyx::errors::Error* e = new ::zyx::errors::Error(::zyx::errors::Error::New(text)); \
    return *e;                                                                                        \
  }

namespace zyx::errors {
// End of a stream, and a stream that ended inside a value: shared by every
// reader and decoder so callers can test for them with Is().
ZYX_SENTINEL(ErrEOF, "EOF")
ZYX_SENTINEL(ErrUnexpectedEOF, "unexpected EOF")
}  // namespace zyx::errors
