/*
 * Implements errors as handles to shared nodes linked from each wrapper to its cause. Wrapping
 * adds a node in front of the chain, while the With functions copy the front node and change the
 * copy, so errors already handed out do not change. Identity is the node's address: searches walk
 * the cause links and compare pointers, not texts. Exit code, codespace, code and printer are read
 * from the front node alone, whereas the printed stack is looked for along the whole chain.
 */
#include "libs/errors/errors.h"

#include <boost/stacktrace.hpp>
#include <sstream>

namespace zyx::errors {

// The shared cause keeps the whole chain alive as long as any wrapper exists. The stack is shared
// as well, so copying a node does not copy the recorded frames.
struct Error::Node {
  std::string text;
  std::shared_ptr<const Node> cause;
  std::optional<int> exit_code;
  std::string codespace;
  uint32_t code = 0;
  std::shared_ptr<const boost::stacktrace::stacktrace> stack;
  Error::Printer printer = nullptr;
};

namespace {
// Gives the accessors that return a reference something lasting to refer to when there is no node.
const std::string& EmptyString() {
  static const std::string empty;
  return empty;
}
}  // namespace

Error Error::New(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  return Error(std::move(n));
}

Error Error::NewWithStack(std::string text) {
  auto n = std::make_shared<Node>();
  n->text = std::move(text);
  // Taken here, not inside make_shared: the frames then start at the caller
  // whatever the optimisation level inlines.
  boost::stacktrace::stacktrace stack(1, 64);
  // At most 64 frames are kept; deeper callers are cut off.
  n->stack = std::make_shared<const boost::stacktrace::stacktrace>(std::move(stack));
  return Error(std::move(n));
}

const std::string& Error::Text() const noexcept { return node_ ? node_->text : EmptyString(); }

std::string Error::Verbose() const {
  if (!node_) return {};
  // The innermost recorded stack is the most telling one.
  const Node* with_stack = nullptr;
  // The loop does not stop at the first match: each deeper node with a stack replaces the one
  // before, so the last one found is nearest the root.
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->stack) with_stack = n;
  if (!with_stack) return node_->text;
  // Each frame as a line break, the function, a line break and a tab, then
  // file:line: the shape every traced error of the system prints.
  std::string out = node_->text;
  for (const auto& f : *with_stack->stack) {
    out += '\n';
    out += f.name().empty() ? "unknown" : f.name();
    out += "\n\t";
    const std::string file = f.source_file();
    out += file.empty() ? "unknown" : file;
    out += ':';
    out += std::to_string(f.source_line());
  }
  return out;
}

Error Error::Cause() const { return node_ ? Error(node_->cause) : Error(); }

// An error without a cause is its own root. The walk holds shared pointers, so the result stays
// valid after the outer error is gone.
Error Error::Root() const {
  if (!node_) return {};
  std::shared_ptr<const Node> n = node_;
  while (n->cause) n = n->cause;
  return Error(n);
}

bool Error::Is(const Error& target) const noexcept {
  // An empty target matches only an empty error; a real error does not contain "no error" even
  // though its chain ends in null.
  if (!target.node_) return !node_;
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n == target.node_.get()) return true;
  return false;
}

std::optional<int> Error::ExitCode() const noexcept { return node_ ? node_->exit_code : std::nullopt; }

// The result is a new node with a new identity that keeps the old cause but does not link to the
// original: e.WithExitCode(2).Is(e) is false. On an empty error it makes a real error with empty
// text.
Error Error::WithExitCode(int code) const {
  auto n = node_ ? std::make_shared<Node>(*node_) : std::make_shared<Node>();
  n->exit_code = code;
  return Error(std::move(n));
}

const std::string& Error::Codespace() const noexcept { return node_ ? node_->codespace : EmptyString(); }

uint32_t Error::Code() const noexcept { return node_ ? node_->code : 0; }

// Copies the node as WithExitCode does, so the result has its own identity and an empty error
// becomes a real one.
Error Error::WithCode(std::string codespace, uint32_t code) const {
  auto n = node_ ? std::make_shared<Node>(*node_) : std::make_shared<Node>();
  n->codespace = std::move(codespace);
  n->code = code;
  return Error(std::move(n));
}

// Looks at this node only: a plain wrapper around a traced error gives false, although Verbose
// still prints the inner stack.
bool Error::HasStack() const noexcept { return node_ && node_->stack; }

Error::Printer Error::GetPrinter() const noexcept { return node_ ? node_->printer : nullptr; }

Error Error::WithPrinter(Printer p) const {
  auto n = node_ ? std::make_shared<Node>(*node_) : std::make_shared<Node>();
  n->printer = p;
  return Error(std::move(n));
}

std::vector<Error::Frame> Error::StackFrames() const {
  // Picks the same stack as Verbose, the one nearest the root; keep the two loops in step.
  const Node* with_stack = nullptr;
  for (const Node* n = node_.get(); n; n = n->cause.get())
    if (n->stack) with_stack = n;
  std::vector<Frame> frames;
  if (!with_stack) return frames;
  for (const auto& f : *with_stack->stack) {
    frames.push_back(Frame{f.name(), f.source_file(), f.source_line()});
  }
  return frames;
}

// The result is an error even when the cause is empty, so callers must test for failure before
// wrapping. Exit code, codespace, code and printer are not carried over from the cause.
Error Wrap(const Error& cause, std::string text) {
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  n->cause = cause.node_;
  return Error(std::move(n));
}

Error WrapWithStack(const Error& cause, std::string text) {
  auto n = std::make_shared<Error::Node>();
  n->text = std::move(text);
  n->cause = cause.node_;
  // Taken here, not inside make_shared: the frames then start at the caller
  // whatever the optimisation level inlines.
  boost::stacktrace::stacktrace stack(1, 64);
  n->stack = std::make_shared<const boost::stacktrace::stacktrace>(std::move(stack));
  return Error(std::move(n));
}

// The cause's text is copied in at this point: "EOF" with "read" gives "EOF: read", while Is still
// finds the cause through the link.
Error WrapSuffix(const Error& cause, std::string_view message) {
  std::string text = cause.Text();
  text += ": ";
  text += message;
  return Wrap(cause, std::move(text));
}

Error WrapPrefix(std::string_view message, const Error& cause) {
  std::string text(message);
  text += ": ";
  text += cause.Text();
  return Wrap(cause, std::move(text));
}

// The marker tells no error apart from a real error whose text is empty.
std::ostream& operator<<(std::ostream& os, const Error& e) { return os << (e ? e.Text() : std::string("<nil>")); }

}  // namespace zyx::errors
