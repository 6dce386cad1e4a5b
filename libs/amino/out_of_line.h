// Out-of-line amino codecs: a described record or newtype whose codec bodies
// are compiled once, in its package's .cpp, instead of in every unit that
// encodes, decodes or registers it.
//
// The binary and JSON codecs are templates walked at compile time, so each
// unit that writes a record instantiates the whole walk of it (every field,
// every nested record) again. A record that many units use declares the
// codec's entry points in its class and defines them once:
//
//   // validator.h
//   #include "libs/amino/out_of_line.h"
//   struct Validator {
//     ...
//     ZYX_RECORD(Validator, "staking.Validator", ...);
//     ZYX_AMINO_OUT_OF_LINE(Validator);
//   };
//
//   // validator.cpp (includes libs/amino/json/register.h, which brings in
//   // both codecs; the package depends on libs/amino and libs/amino/json)
//   ZYX_AMINO_DEFINE(zyx::sdk::staking::types::Validator)  // at namespace scope, no ;
//
// A type that has only the JSON form (it holds a map, or a type without a
// binary form) uses ZYX_AMINO_DEFINE_JSON instead: its binary entry points
// then stay undefined.
//
// The walkers (binary encoder and decoder, JSON encoder and decoder, the
// type walk behind Codec::MeetType, the registration checks) call these
// functions for such a type and instantiate their generic bodies for it only
// where ZYX_AMINO_DEFINE expands. The bodies are the generic ones, so bytes,
// JSON text and error texts are those of the same type without the hook.
// Nesting works both ways: a hooked record's body calls the hooks of the
// records it holds and instantiates the others there; an unhooked record
// holding a hooked one calls its hook.
//
// Each entry point takes the full parameters of the walker it stands for
// (option flags, field number, bare, depth), so a hooked type behaves the
// same as a field, list element, pointer target or interface value. A type
// with MarshalAmino/UnmarshalAmino keeps its representation; the hook covers
// the conversion too.
//
// Only declarations here (and forward declarations of the codec's types),
// so a widely included record header stays cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "libs/errors/errors.h"

namespace zyx::amino {

class Codec;
struct ConcreteOps;

// True when T itself (not a base it derives from) declares the hook.
template <class T>
concept HasOutOfLineCodec =
    requires { typename T::ZyxAminoOutOfLine; } && std::is_same_v<typename T::ZyxAminoOutOfLine, T>;

}  // namespace zyx::amino

// Inside the class, where it is public: after ZYX_RECORD or ZYX_NEWTYPE, or
// beside MarshalAmino for a type written as its representation.
#define ZYX_AMINO_OUT_OF_LINE(Self)                                                                                  \
  using ZyxAminoOutOfLine [[maybe_unused]] = Self;                                                                   \
  static ::zyx::errors::Error ZyxAminoEncode(const ::zyx::amino::Codec& cdc, ::std::vector<uint8_t>& out,            \
                                             const Self& v, uint32_t flags, uint32_t num, bool bare);                \
  static ::zyx::errors::Error ZyxAminoDecode(const ::zyx::amino::Codec& cdc, ::std::span<const uint8_t> bz, Self& v, \
                                             uint32_t flags, uint32_t num, bool bare, int depth, ::std::size_t& n);  \
  static ::zyx::errors::Error ZyxAminoJsonEncode(                                                                    \
      const ::zyx::amino::Codec& cdc, ::std::string& out, const Self& v, uint32_t flags, int depth);                 \
  static ::zyx::errors::Error ZyxAminoJsonDecode(                                                                    \
      const ::zyx::amino::Codec& cdc, ::std::string_view raw, Self& v, uint32_t flags, int depth);                   \
  static void ZyxAminoWalk(::zyx::amino::Codec& cdc);                                                                \
  static void ZyxAminoCheckType();                                                                                   \
  static const ::zyx::amino::ConcreteOps* ZyxAminoOps()

// The bodies, once, in a .cpp of the type's package that includes
// libs/amino/json/register.h. Self is qualified from the namespace the macro
// is expanded in.
#define ZYX_AMINO_DEFINE(Self)                                                                                      \
  ZYX_AMINO_DEFINE_JSON(Self)                                                                                       \
  ::zyx::errors::Error Self::ZyxAminoEncode(const ::zyx::amino::Codec& cdc, ::std::vector<uint8_t>& out,            \
                                            const Self& v, uint32_t flags, uint32_t num, bool bare) {               \
    return ::zyx::amino::enc::Value<Self, false>(cdc, out, v, flags, num, bare);                                    \
  }                                                                                                                 \
  ::zyx::errors::Error Self::ZyxAminoDecode(const ::zyx::amino::Codec& cdc, ::std::span<const uint8_t> bz, Self& v, \
                                            uint32_t flags, uint32_t num, bool bare, int depth, ::std::size_t& n) { \
    return ::zyx::amino::dec::Value<Self, false>(cdc, bz, v, flags, num, bare, depth, n);                           \
  }                                                                                                                 \
  const ::zyx::amino::ConcreteOps* Self::ZyxAminoOps() { return ::zyx::amino::detail::Ops<Self>::Get(); }

// For a type that has only the JSON form (it holds a map or a type without
// a binary form): the JSON bodies and the type walk; the binary entry points
// stay undefined, and the type cannot be registered.
#define ZYX_AMINO_DEFINE_JSON(Self)                                                                   \
  ::zyx::errors::Error Self::ZyxAminoJsonEncode(                                                      \
      const ::zyx::amino::Codec& cdc, ::std::string& out, const Self& v, uint32_t flags, int depth) { \
    return ::zyx::amino::json::enc::Value<Self, false>(cdc, out, v, flags, depth);                    \
  }                                                                                                   \
  ::zyx::errors::Error Self::ZyxAminoJsonDecode(                                                      \
      const ::zyx::amino::Codec& cdc, ::std::string_view raw, Self& v, uint32_t flags, int depth) {   \
    return ::zyx::amino::json::dec::Value<Self, false>(cdc, raw, v, flags, depth);                    \
  }                                                                                                   \
  void Self::ZyxAminoWalk(::zyx::amino::Codec& cdc) { ::zyx::amino::detail::Walk<Self, false>(cdc); } \
  void Self::ZyxAminoCheckType() { ::zyx::amino::detail::CheckType<Self, false>(); }
