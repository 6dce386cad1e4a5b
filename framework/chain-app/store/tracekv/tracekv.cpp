/*
 * Wraps a key-value store so that its operations reach the parent and also leave a JSON trace. The
 * store's methods and the iterators it hands out meet in WriteOperation, which has Encode build
 * the whole text in memory and then passes it to the writer. Reads ask the parent first because
 * the line records the answer, while changes are traced first. A store and its iterators share one
 * writer and one context, so their lines end up in the same output in call order.
 */
#include "framework/chain-app/store/tracekv/tracekv.h"

#include <type_traits>

#include "libs/format/format.h"
#include "libs/json/json.h"

namespace zyx::sdk::store::tracekv {
namespace {

constexpr std::string_view kRead = "read";
constexpr std::string_view kWrite = "write";
constexpr std::string_view kDelete = "delete";
constexpr std::string_view kIterKey = "iterKey";
constexpr std::string_view kIterValue = "iterValue";

errors::Error WriteValue(json::Writer& w, const types::TraceValue& v) {
  return std::visit(
      [&w](const auto& x) -> errors::Error {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          w.Null();
        } else if constexpr (std::is_same_v<T, bool>) {
          w.Bool(x);
        } else if constexpr (std::is_same_v<T, int64_t>) {
          w.Int(x);
        } else if constexpr (std::is_same_v<T, uint64_t>) {
          w.Uint(x);
        } else if constexpr (std::is_same_v<T, double>) {
          // The one branch that can fail: NaN and the infinities have no JSON form, and the error
          // travels back through Encode to WriteOperation.
          return w.Float(x);
        } else {
          w.String(x);
        }
        return {};
      },
      v);
}

// Returns the text without its line break. An error midway discards the half-built text along with
// the local writer, so a bad metadata value leaves nothing in the trace.
errors::Result<std::string> Encode(std::string_view operation, const types::TraceContext* context, ByteView key,
                                   ByteView value) {
  json::Writer w;
  w.BeginObject();
  w.Key("operation");
  w.String(operation);
  w.Key("key");
  // Keys and values may hold arbitrary bytes, so they go out as base64 instead of text: "abc"
  // becomes "YWJj".
  w.Bytes(key.span());
  w.Key("value");
  w.Bytes(value.span());
  w.Key("metadata");
  // A missing context and an empty one differ: a null pointer prints null, an empty map prints {}.
  if (context == nullptr) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [k, v] : *context) {  // std::map: ascending byte order
      w.Key(k);
      if (auto err = WriteValue(w, v)) return err;
    }
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

// Moving, checking and closing leave no line. Each call of Key or Value writes one, so asking
// twice for the same entry traces it twice.
class TraceIterator final : public types::Iterator {
 public:
  TraceIterator(IteratorPtr parent, types::TraceWriterPtr writer, ContextPtr context)
      : parent_(std::move(parent)), writer_(std::move(writer)), context_(std::move(context)) {}

  void Close() override { parent_->Close(); }
  std::pair<Bytes, Bytes> Domain() const override { return parent_->Domain(); }
  errors::Error Error() override { return parent_->Error(); }
  Bytes Key() override {
    Bytes key = parent_->Key();
    WriteOperation(*writer_, kIterKey, context_.get(), key, ByteView());
    return key;
  }
  void Next() override { parent_->Next(); }
  bool Valid() override { return parent_->Valid(); }
  Bytes Value() override {
    Bytes value = parent_->Value();
    WriteOperation(*writer_, kIterValue, context_.get(), ByteView(), value);
    return value;
  }

 private:
  IteratorPtr parent_;
  types::TraceWriterPtr writer_;
  ContextPtr context_;
};

}  // namespace

void WriteOperation(types::TraceWriter& writer, std::string_view operation, const types::TraceContext* context,
                    ByteView key, ByteView value) {
  auto text = Encode(operation, context, key, value);
  if (text.err) throw errors::Panic(format::Errorf("failed to serialize trace operation: %v", text.err));
  if (auto err = writer.Write(*text)) {
    throw errors::Panic(format::Errorf("failed to write trace operation: %v", err));
  }
  (void)writer.Write("\n");  // a lost line break is not worth failing the operation
}

Store::Store(types::KVStorePtr parent, types::TraceWriterPtr writer, std::optional<types::TraceContext> context)
    : parent_(std::move(parent)), writer_(std::move(writer)) {
  // Tests the members, because the parameters have already been moved from. The other methods
  // dereference both pointers without a check and rely on this.
  if (!parent_) throw errors::Panic("tracekv: nil parent store");
  if (!writer_) throw errors::Panic("tracekv: nil writer");
  // The map becomes one immutable shared object that iterators reuse without copying it. Without a
  // context the pointer stays null.
  if (context) context_ = std::make_shared<const types::TraceContext>(std::move(*context));
}

Bytes Store::Get(ByteView key) {
  Bytes value = parent_->Get(key);
  // If the trace fails here, the exception replaces the value that was already read.
  WriteOperation(*writer_, kRead, context_.get(), key, value);
  return value;
}

void Store::Set(ByteView key, ByteView value) {
  WriteOperation(*writer_, kWrite, context_.get(), key, value);
  parent_->Set(key, value);
}

// No lookup comes first, so deleting a key the parent does not hold is traced as well.
void Store::Delete(ByteView key) {
  WriteOperation(*writer_, kDelete, context_.get(), key, ByteView());
  parent_->Delete(key);
}

// Creating an iterator writes no line, and the bounds do not appear in the trace.
IteratorPtr Store::Iterator(ByteView start, ByteView end) {
  return std::make_unique<TraceIterator>(parent_->Iterator(start, end), writer_, context_);
}

IteratorPtr Store::ReverseIterator(ByteView start, ByteView end) {
  return std::make_unique<TraceIterator>(parent_->ReverseIterator(start, end), writer_, context_);
}

types::CacheWrapPtr Store::CacheWrap() { throw errors::Panic("cannot CacheWrap a Store"); }

types::CacheWrapPtr Store::CacheWrapWithTrace(types::TraceWriterPtr, std::optional<types::TraceContext>) {
  throw errors::Panic("cannot CacheWrapWithTrace a Store");
}

std::shared_ptr<Store> NewStore(types::KVStorePtr parent, types::TraceWriterPtr writer,
                                std::optional<types::TraceContext> context) {
  return std::make_shared<Store>(std::move(parent), std::move(writer), std::move(context));
}

}  // namespace zyx::sdk::store::tracekv
