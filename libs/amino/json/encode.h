// The amino JSON writer: one template per shape, walking a value by its
// record descriptor. Used through libs/amino/json/json.h.
#pragma once

#include <string>
#include <type_traits>

#include "libs/amino/codec.h"
#include "libs/amino/out_of_line.h"
#include "libs/amino/traits.h"
#include "libs/errors/depth.h"
#include "libs/format/format.h"
#include "libs/json/json.h"
#include "libs/json/scalar.h"
#include "libs/record/record.h"
#include "libs/amino/json/values.h"

namespace zyx::amino {

// The JSON operations of a registered concrete type, reached through
// ConcreteOps::json for values held in interface slots.
struct JsonOps {
  errors::Error (*encode)(const Codec&, std::string& out, const void* obj, uint32_t flags, int depth);
  errors::Error (*decode)(const Codec&, std::string_view raw, void* obj, uint32_t flags, int depth);
};

}  // namespace zyx::amino

namespace zyx::amino::json::enc {

namespace js = ::zyx::json;

inline errors::Error TooDeep() { return errors::WrapPrefix("amino JSON", errors::ErrMaxDepth()); }

ZYX_SENTINEL(ErrFloatUnsafe, "Amino.JSON float* support requires `amino:\"unsafe\"`.")

inline errors::Error MissingOps(const TypeInfo& c) {
  return format::Errorf("amino JSON: %v was registered where the JSON codec was not included", c.name);
}

inline void OpenWrapper(std::string& out, std::string_view name) {
  // The registered name is copied as it is: registered names are plain text.
  out += "{\"type\":\"";
  out += name;
  out += "\",\"value\":";
}

// kOutOfLine: the type's own compiled body (libs/amino/out_of_line.h) is
// called instead of instantiating this one.
template <class T, bool kOutOfLine = HasOutOfLineCodec<T>>
errors::Error Value(const Codec& cdc, std::string& out, const T& v, uint32_t flags, int depth);

template <class S>
errors::Error Interface(const Codec& cdc, std::string& out, const S& slot, uint32_t flags, int depth) {
  using I = typename traits::Iface<S>::Interface;
  auto iface = cdc.InterfaceInfo(typeid(I), record::TypeName<I>());
  if (iface.err) return iface.err;
  if (!slot) {
    out += "null";
    return {};
  }
  const auto& held = *slot;
  const TypeInfo* c = cdc.ConcreteByType(typeid(held));
  if (c == nullptr) {
    return format::Errorf("Cannot encode unregistered concrete type %v.", DemangledName(typeid(held)));
  }
  if (c->ops == nullptr || c->ops->json == nullptr) return MissingOps(*c);
  OpenWrapper(out, c->reg_name);
  if (auto err = c->ops->json->encode(cdc, out, dynamic_cast<const void*>(slot.get()), flags, depth + 1)) return err;
  out += '}';
  return {};
}

template <class R>
errors::Error Struct(const Codec& cdc, std::string& out, const R& v, int depth) {
  errors::Error err;
  bool first = true;
  out += '{';
  record::ForEachField<R>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(f.Get(v))>;
    const M& m = f.Get(v);
    if constexpr (IsInterfaceSlot<Stripped<M>>) {
      using I = typename traits::Iface<Stripped<M>>::Interface;
      if (auto ii = cdc.InterfaceInfo(typeid(I), record::TypeName<I>()); ii.err) {
        err = ii.err;
        return false;
      }
    }
    if (f.omit_empty() && IsEmpty(m)) return true;
    if (!first) out += ',';
    first = false;
    js::AppendQuoted(out, f.json_name);
    out += ':';
    err = Value(cdc, out, m, f.flags, depth + 1);
    return !err;
  });
  if (err) return err;
  out += '}';
  return {};
}

template <class T, bool kOutOfLine>
errors::Error Value(const Codec& cdc, std::string& out, const T& v, uint32_t flags, int depth) {
  if constexpr (kOutOfLine) {
    return T::ZyxAminoJsonEncode(cdc, out, v, flags, depth);
  } else if (depth > errors::kMaxNestingDepth) {
    return TooDeep();
  } else if constexpr (IsPointer<T>) {
    if (!v) {
      out += "null";
      return {};
    }
    return Value(cdc, out, *v, flags, depth);
  } else if constexpr (IsTime<T>) {
    const UnixTime u = TimeToUnix(v);
    return js::AppendTime(out, u.seconds, u.nanos);
  } else if constexpr (HasOwnJSON<T>) {
    return detail::OwnMarshal(v, out);
  } else if constexpr (HasMarshalAmino<T>) {
    auto repr = v.MarshalAmino();
    if (repr.err) return repr.err;
    return Value(cdc, out, repr.value, flags, depth);
  } else if constexpr (record::IsNewtype<T>) {
    return Value(cdc, out, record::Unwrap(v), flags, depth);
  } else if constexpr (IsInterfaceSlot<T>) {
    return Interface(cdc, out, v, flags, depth);
  } else if constexpr (js::Scalar<T>) {
    if constexpr (std::is_floating_point_v<T>) {
      if (!(flags & record::kUnsafe)) return ErrFloatUnsafe();
    }
    return js::AppendScalar(out, v);
  } else if constexpr (IsByteSlice<T> || IsByteArray<T>) {
    js::AppendBase64(out, std::span<const uint8_t>(v.data(), v.size()));
    return {};
  } else if constexpr (IsList<T> || IsArray<T>) {
    return js::AppendArray(out, v, [&](const auto& e) { return Value(cdc, out, e, flags, depth + 1); });
  } else if constexpr (IsMap<T>) {
    if constexpr (!std::is_same_v<std::remove_cv_t<typename T::key_type>, std::string>) {
      return errors::Error::New("encodeReflectJSONMap: map key type must be a string");
    } else {
      return js::AppendObject(out, v, [&](const auto& e) { return Value(cdc, out, e, flags, depth + 1); });
    }
  } else if constexpr (record::IsRecord<T>) {
    return Struct(cdc, out, v, depth);
  } else {
    static_assert(kAlwaysFalse<T>, "amino JSON: unsupported type");
    return {};
  }
}

}  // namespace zyx::amino::json::enc
