// Route functions of a JSON-RPC server: one `RPCFunc` per named function,
// with its argument names and binders, built from an ordinary callable:
//
//   errors::Result<ResultBlock> Block(const types::Context& ctx, std::optional<int64_t> height);
//   FuncMap routes{{"block", NewRPCFunc(&Block, "height")},
//                  {"subscribe", NewWSRPCFunc(&Subscribe, "query")}};
//
// A function takes the call context first, then its arguments, and returns
// errors::Result<R>; R is written with the codec's JSON form. Arguments are
// bound from JSON params (JSONParamsToArgs) or URI texts (NonJSONStringToArg).
#pragma once

#include <any>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/consensus/vestragraph/rpc/lib/server/answer_room.h"
#include "core/consensus/vestragraph/rpc/lib/types/types.h"
#include "libs/amino/json/json.h"
#include "libs/errors/errors.h"
#include "libs/record/traits.h"

namespace zyx::vestragraph::rpc::lib::server {

// The binder's kinds of parameter type.
enum class ArgKind { kInteger, kText, kByteList, kOther };

// One parameter type: its kind (of the inner type for an optional), the
// kind's name in errors ("int64", "bool", "slice", "struct", ...), its zero
// value and its decoders. Values travel as std::any of the full type.
struct ArgType {
  ArgKind kind = ArgKind::kOther;
  bool optional = false;
  std::string kind_name;
  std::function<std::any()> zero;
  // The codec's JSON form into a new value of the full type.
  std::function<errors::Error(const amino::Codec&, std::string_view, std::any*)> decode;
  // The codec's JSON form into the inner type, wrapped as present.
  std::function<errors::Error(const amino::Codec&, std::string_view, std::any*)> decode_inner;
  // Bytes as the value (text and byte-list kinds), wrapped when optional.
  std::function<std::any(std::vector<uint8_t>)> from_bytes;
};

// The outcome of one call: an error, or the encoded result; `laid_out` when
// the result is in the single answer's layout (types::kAnswerResultPrefix) (it can always be asked for;
// a value that does not lay out in one pass comes compact).
struct CallOutcome {
  errors::Error err;
  errors::Result<std::string> encoded;
  bool laid_out = false;
};

struct RPCFunc {
  std::vector<ArgType> args;  // after the context
  std::vector<std::string> arg_names;
  bool ws = false;
  // Calls with the context and exactly args.size() values; fewer is a
  // broken invariant (Panic). `laid_out`: the result is wanted in the
  // single answer's layout.
  std::function<CallOutcome(const types::Context&, std::vector<std::any>&, const amino::Codec&, bool laid_out)> call;
  // Set for a function whose result can come later, on another thread (one
  // that only waits for the application): the same call with its outcome
  // given to `done`, exactly once, possibly after it has returned. The
  // context lives only while it runs; the codec outlives every call.
  using Done = std::function<void(CallOutcome)>;
  std::function<void(const types::Context&, std::vector<std::any>&, const amino::Codec&, bool laid_out, Done done)>
      call_later;
};
using FuncMap = std::map<std::string, RPCFunc>;

// "a,b" -> {"a", "b"}: split at every comma, nothing trimmed; "" -> {}.
std::vector<std::string> SplitArgNames(std::string_view names);

namespace detail {

template <class T>
using IsOptional = record::IsStdOptional<T>;
template <class T>
using IsVector = record::IsStdVector<T>;
template <class T>
using IsArray = record::IsStdArray<T>;
template <class T>
using IsMap = record::IsStdMap<T>;

// Byte lists: std::vector<uint8_t> and named byte-list types (HexBytes, Tx)
// that are made from and expose such a vector.
template <class T>
concept ByteList =
    std::is_same_v<T, std::vector<uint8_t>> ||
    (std::is_constructible_v<T, std::vector<uint8_t>> && requires(const T& v) {
      { v.Bytes() } -> std::convertible_to<const std::vector<uint8_t>&>;
    });

template <class T>
std::string KindName() {
  if constexpr (std::is_same_v<T, bool>) {
    return "bool";
  } else if constexpr (std::is_integral_v<T>) {
    return std::string(std::is_signed_v<T> ? "int" : "uint") + std::to_string(sizeof(T) * 8);
  } else if constexpr (std::is_floating_point_v<T>) {
    return sizeof(T) == 4 ? "float32" : "float64";
  } else if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (ByteList<T> || IsVector<T>::value) {
    return "slice";
  } else if constexpr (IsArray<T>::value) {
    return "array";
  } else if constexpr (IsMap<T>::value) {
    return "map";
  } else if constexpr (amino::IsInterfaceSlot<amino::Stripped<T>>) {
    return "interface";
  } else {
    return "struct";
  }
}

template <class T>
ArgKind KindOf() {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    return ArgKind::kInteger;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return ArgKind::kText;
  } else if constexpr (ByteList<T>) {
    return ArgKind::kByteList;
  } else {
    return ArgKind::kOther;
  }
}

template <class I>
std::any InnerFromBytes(std::vector<uint8_t> b) {
  if constexpr (std::is_same_v<I, std::string>) {
    return std::string(b.begin(), b.end());
  } else if constexpr (ByteList<I>) {
    return I(std::move(b));
  } else {
    return I{};
  }
}

// A handler's narrower integer stands for the 64-bit integer of the
// route's signature ("page", "per_page", "limit"), which the codec writes
// as a quoted decimal: that form is taken too (the node client sends it, and
// a URI query's number becomes it), range-checked; a bare number as well.
template <class T>
errors::Error DecodeArg(const amino::Codec& cdc, std::string_view text, T* v) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) < sizeof(int64_t)) {
    if (!text.empty() && text.front() == '"') {
      using Wide = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
      Wide w{};
      if (auto err = amino::json::UnmarshalJSON(cdc, text, &w)) return err;
      if (!std::in_range<T>(w)) {
        return errors::Error::New(
            "json: cannot unmarshal number " + std::to_string(w) + " into value of type " + KindName<T>());
      }
      *v = static_cast<T>(w);
      return {};
    }
  }
  return amino::json::UnmarshalJSON(cdc, text, v);
}

template <class T>
ArgType MakeArgType() {
  ArgType t;
  if constexpr (IsOptional<T>::value) {
    t.optional = true;
    using Inner = typename IsOptional<T>::Elem;
    t.kind = KindOf<Inner>();
    t.kind_name = KindName<Inner>();
    t.decode_inner = [](const amino::Codec& cdc, std::string_view text, std::any* out) -> errors::Error {
      Inner v{};
      if (auto err = DecodeArg(cdc, text, &v)) return err;
      *out = T(std::move(v));
      return {};
    };
    t.from_bytes = [](std::vector<uint8_t> b) -> std::any {
      if constexpr (std::is_same_v<Inner, std::string> || ByteList<Inner>) {
        return T(std::any_cast<Inner>(InnerFromBytes<Inner>(std::move(b))));
      } else {
        return T{};
      }
    };
  } else {
    t.kind = KindOf<T>();
    t.kind_name = KindName<T>();
    t.decode_inner = [](const amino::Codec& cdc, std::string_view text, std::any* out) -> errors::Error {
      T v{};
      if (auto err = DecodeArg(cdc, text, &v)) return err;
      *out = std::move(v);
      return {};
    };
    t.from_bytes = [](std::vector<uint8_t> b) -> std::any { return InnerFromBytes<T>(std::move(b)); };
  }
  t.zero = []() -> std::any { return T{}; };
  t.decode = [](const amino::Codec& cdc, std::string_view text, std::any* out) -> errors::Error {
    T v{};
    if (auto err = DecodeArg(cdc, text, &v)) return err;
    *out = std::move(v);
    return {};
  };
  return t;
}

template <class R, class... Args, size_t... I>
errors::Result<R> Invoke(const std::function<errors::Result<R>(const types::Context&, Args...)>& f,
                         const types::Context& ctx, std::vector<std::any>& args, std::index_sequence<I...>) {
  return f(ctx, std::any_cast<std::decay_t<Args>&>(args[I])...);
}

// Room reserved for a laid-out result, so that a status-sized answer is
// written without growing its string.
inline constexpr size_t kLaidOutRoom = 2048;

}  // namespace detail

// A function's result as its call gives it back: the error, or the
// encoded value (laid out for a single answer when `laid_out`).
template <class R>
CallOutcome OutcomeOf(const amino::Codec& cdc, errors::Result<R> r, bool laid_out) {
  if (r.err) return CallOutcome{r.err, {}};
  CallOutcome out;
  std::string text;
  if (laid_out) text = detail::TakeAnswerRoom(detail::kLaidOutRoom);
  if (laid_out && amino::json::AppendJSONLaidOut(
                      cdc, text, r.value, types::kAnswerResultPrefix, types::kAnswerIndent, /*escape_html=*/true)) {
    out = CallOutcome{{}, std::move(text), true};
  } else {
    out = CallOutcome{{}, amino::json::MarshalJSON(cdc, r.value)};
  }
  // A result whose type keeps its room for the next call (a KeepResultRoom
  // beside it) is given back once written.
  if constexpr (requires { KeepResultRoom(std::move(r.value)); }) KeepResultRoom(std::move(r.value));
  return out;
}

namespace detail {

template <class R, class... Args>
RPCFunc Make(std::function<errors::Result<R>(const types::Context&, Args...)> f, std::string_view names, bool ws) {
  RPCFunc rf;
  rf.args = {MakeArgType<std::decay_t<Args>>()...};
  rf.arg_names = SplitArgNames(names);
  rf.ws = ws;
  rf.call = [f = std::move(f)](const types::Context& ctx, std::vector<std::any>& args, const amino::Codec& cdc,
                               bool laid_out) -> CallOutcome {
    if (args.size() < sizeof...(Args)) throw errors::Panic("reflect: Call with too few input arguments");
    return OutcomeOf(cdc, Invoke(f, ctx, args, std::index_sequence_for<Args...>{}), laid_out);
  };
  return rf;
}

template <class F>
struct Sig;
template <class C, class R, class... Args>
struct Sig<errors::Result<R> (C::*)(const types::Context&, Args...) const> {
  using Fn = std::function<errors::Result<R>(const types::Context&, Args...)>;
};
template <class C, class R, class... Args>
struct Sig<errors::Result<R> (C::*)(const types::Context&, Args...)> {
  using Fn = std::function<errors::Result<R>(const types::Context&, Args...)>;
};
template <class R, class... Args>
struct Sig<errors::Result<R> (*)(const types::Context&, Args...)> {
  using Fn = std::function<errors::Result<R>(const types::Context&, Args...)>;
};

template <class F>
auto ToFunction(F f) {
  if constexpr (std::is_pointer_v<F>) {
    return typename Sig<F>::Fn(f);
  } else {
    return typename Sig<decltype(&F::operator())>::Fn(std::move(f));
  }
}

}  // namespace detail

// A function callable over HTTP and websocket; names "a,b" name the
// arguments after the context.
template <class F>
RPCFunc NewRPCFunc(F f, std::string_view names) {
  return detail::Make(detail::ToFunction(std::move(f)), names, false);
}
// A function callable over websocket only.
template <class F>
RPCFunc NewWSRPCFunc(F f, std::string_view names) {
  return detail::Make(detail::ToFunction(std::move(f)), names, true);
}

// Binds a request's raw "params" (an object by name, or an array by
// position) to the function's arguments.
errors::Result<std::vector<std::any>> JSONParamsToArgs(const RPCFunc& rf, const amino::Codec& cdc,
                                                       std::string_view raw);
// The same into `args` (replacing what it held), for a caller that keeps
// the list's room from call to call.
errors::Error JSONParamsIntoArgs(const RPCFunc& rf, const amino::Codec& cdc, std::string_view raw,
                                 std::vector<std::any>& args);
// Converts one URI argument text to a value of the parameter type.
errors::Result<std::any> NonJSONStringToArg(const amino::Codec& cdc, const ArgType& t, std::string_view text);

}  // namespace zyx::vestragraph::rpc::lib::server
