// Registration: a registered concrete type gets the operations through which
// values held in interface slots (known only at run time) are written, read
// and made, in the binary form and in the JSON form. This header is the one
// place where the two codecs meet; units that only encode and decode include
// libs/amino/amino.h (binary) or libs/amino/json/json.h (JSON).
//
//   cdc.RegisterInterface<Tx>();
//   cdc.RegisterConcrete<Msg>("bank/Msg");
#pragma once

#include <memory>
#include <string>

#include "libs/amino/amino.h"
#include "libs/amino/json/ops.h"

namespace zyx::amino {

namespace detail {

template <class T>
std::string LengthCell() {
  using U = Stripped<T>;
  if constexpr (record::IsNewtype<U> && !HasMarshalAmino<U>) {
    return LengthCell<record::Underlying<U>>();
  } else if constexpr ((std::is_integral_v<U> && std::is_signed_v<U> && !std::is_same_v<U, bool>) ||
                       std::is_floating_point_v<U> || traits::Arr<U>::value) {
    return "0x" + format::Sprintf("%X", sizeof(U));
  } else {
    return "variable";
  }
}

template <class T>
struct Ops {
  static errors::Error EncodeBare(const Codec& cdc, Bytes& out, const void* obj, uint32_t flags, uint32_t num, int) {
    return enc::Value(cdc, out, *static_cast<const T*>(obj), flags, num, true);
  }
  static errors::Error DecodeBare(const Codec& cdc, Window bz, void* obj, uint32_t flags, uint32_t num, int depth,
                                  size_t* n) {
    return dec::Value(cdc, bz, *static_cast<T*>(obj), flags, num, true, depth, *n);
  }
  static std::shared_ptr<void> Make() { return std::make_shared<T>(); }
  static std::string Length() { return LengthCell<T>(); }
  static const ConcreteOps* Get() {
    static const ConcreteOps ops{&EncodeBare, &DecodeBare, &Make, &typeid(T), &Length, json::OpsFor<T>()};
    return &ops;
  }
};

// The operations of a registered type: its own compiled ones when it has them
// (libs/amino/out_of_line.h).
template <class T>
const ConcreteOps* OpsOf() {
  if constexpr (HasOutOfLineCodec<T>) {
    return T::ZyxAminoOps();
  } else {
    return Ops<T>::Get();
  }
}

template <class I>
struct IfaceOps {
  static constexpr InterfaceOps kOps{&typeid(I)};
};

}  // namespace detail

template <class I>
void Codec::RegisterInterface(const InterfaceOptions* options) {
  static_assert(record::IsInterface<I>, "RegisterInterface expects a class declared with ZYX_INTERFACE");
  RegisterInterfaceErased(typeid(I), record::TypeName<I>(), &detail::IfaceOps<I>::kOps, options);
}

template <class T>
void Codec::RegisterConcrete(std::string name) {
  constexpr bool kPointer = std::is_pointer_v<T>;
  using U = std::remove_cv_t<std::remove_pointer_t<T>>;
  static_assert(!std::is_pointer_v<U>, "registering pointer-pointers not yet supported");
  static_assert(!record::IsInterface<U>, "expected a non-interface");
  static_assert(record::IsRecord<U> || record::IsNewtype<U>, "a registered type is a described record or newtype");
  RegisterConcreteErased(
      typeid(U), record::TypeName<U>(), std::move(name), kPointer, detail::OpsOf<U>(), &detail::CheckType<U>);
}

}  // namespace zyx::amino
