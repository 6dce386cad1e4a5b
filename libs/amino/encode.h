// The amino binary encoder: one template per kind, walking described records
// at compile time. Entry points are the Codec's Marshal... operations in
// libs/amino/amino.h.
#pragma once

#include <cstring>
#include <string>

#include "libs/amino/codec.h"
#include "libs/amino/out_of_line.h"
#include "libs/amino/traits.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::amino::enc {

// kOutOfLine: the type's own compiled body (libs/amino/out_of_line.h) is
// called instead of instantiating this one.
template <class T, bool kOutOfLine = HasOutOfLineCodec<T>>
errors::Error Value(const Codec& cdc, Bytes& out, const T& v, uint32_t flags, uint32_t num, bool bare);

// Runs body() and puts the unsigned varint of its length in front unless bare.
template <class Fn>
errors::Error WithLength(Bytes& out, bool bare, Fn&& body) {
  // A bare body gets no length at all. Otherwise body must only append: it may cut back bytes it
  // wrote itself, but not below where it started, or the length would be wrong.
  if (bare) return body();
  // An offset and not a pointer, since body may grow the vector and move its storage.
  const size_t mark = out.size();
  // One byte is reserved, enough for lengths up to 127. If body fails, this byte and whatever was
  // written stay in out.
  out.push_back(0);
  if (auto err = body()) return err;
  const size_t len = out.size() - mark - 1;
  if (len < 0x80) {
    out[mark] = static_cast<uint8_t>(len);
    return {};
  }
  // A length of 300 needs k = 2, so one more byte is opened and the body moves back by one. The
  // loop then writes ac (300 & 0x7f is 0x2c, plus the continuation bit) and 02, the last byte
  // without that bit.
  const size_t k = UvarintSize(len);
  out.insert(out.begin() + static_cast<std::ptrdiff_t>(mark) + 1, k - 1, 0);
  uint64_t l = len;
  for (size_t i = 0; i < k; ++i) {
    out[mark + i] = static_cast<uint8_t>((l & 0x7f) | (i + 1 < k ? 0x80 : 0));
    l >>= 7;
  }
  return {};
}

// Writes seconds as field 1 and nanoseconds as field 2, with the keys spelled out as 08 and 10.
// Zero parts are left out, so the Unix epoch gives an empty body. The upper bound on seconds is
// exclusive, the one on nanoseconds inclusive.
inline errors::Error Time(Bytes& out, UnixTime t) {
  if (t.seconds != 0) {
    if (t.seconds < kMinTimeSeconds || t.seconds >= kMaxTimeSeconds) {
      return InvalidTimeErr(
          format::Sprintf("seconds have to be >= %d and < %d, got: %d", kMinTimeSeconds, kMaxTimeSeconds, t.seconds));
    }
    out.push_back(0x08);
    EncodeUvarint(out, static_cast<uint64_t>(t.seconds));
  }
  if (t.nanos != 0) {
    if (t.nanos < 0 || t.nanos > 999999999) {
      return InvalidTimeErr(format::Sprintf("nanoseconds have to be >= 0 and <= %v, got: %d", 999999999, t.nanos));
    }
    out.push_back(0x10);
    EncodeUvarint(out, static_cast<uint64_t>(t.nanos));
  }
  return {};
}

ZYX_SENTINEL(ErrFloatUnsafe, "Amino float* support requires `amino:\"unsafe\"`.")
ZYX_SENTINEL(ErrNilStructEmptyElements, "nil struct pointers not supported when empty_elements field tag is set")

// The entries of a list or array (no length of its own).
template <class L>
errors::Error ListEntries(const Codec& cdc, Bytes& out, const L& list, uint32_t flags, uint32_t num) {
  using E = std::remove_cvref_t<decltype(*std::begin(list))>;
  using SE = Stripped<E>;
  // Byte-length entries each carry the key num. Other kinds are packed as values only, and the key
  // and length around them come from the callers.
  if (Typ3Of<E>(flags) == Typ3::kByteLength) {
    for (const auto& e : list) {
      EncodeFieldNumberAndTyp3(out, num, Typ3::kByteLength);
      const SE* pe = Deref(e);
      // A null or default element still takes its key and a 00, so later entries keep their
      // positions. Under kEmptyElements this is an error for pointers to records.
      if (pe == nullptr || IsDefault(*pe)) {
        if (IsPtrToRecord<E>() && (flags & record::kEmptyElements)) return ErrNilStructEmptyElements();
        out.push_back(0);
        continue;
      }
      // A list that is itself an element has its own entries keyed as field 1, not with the outer
      // number.
      if (auto err = Value(cdc, out, *pe, flags, 1, false)) return err;
    }
    return {};
  }
  for (const auto& e : list) {
    const SE* pe = Deref(e);
    // A packed entry has no key that could mark a gap, so a null is written as a zero value:
    // uint64_t pointers to 1, null and 300 become 01 00 ac 02.
    if (pe == nullptr) {
      SE zero{};
      if (auto err = Value(cdc, out, zero, flags, num, false)) return err;
    } else if (auto err = Value(cdc, out, *pe, flags, num, false)) {
      return err;
    }
  }
  return {};
}

template <class R>
errors::Error Struct(const Codec& cdc, Bytes& out, const R& v, uint32_t flags) {
  // The decoder refuses a field number that does not rise, so a record out of order would give
  // bytes it cannot read back.
  static_assert(record::NumbersAscending<R>(), "amino records need strictly rising field numbers");
  const bool write_empty = (flags & record::kWriteEmpty) != 0;
  errors::Error err;
  // The callback returns false to stop the walk, and the reason stays in err outside it.
  record::ForEachField<R>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(f.Get(v))>;
    const auto* pv = Deref(f.Get(v));
    // Values 1, 0 and 3 in fields 1 to 3 are therefore written as 08 01 18 03, with no trace of
    // field 2.
    if (!write_empty && (pv == nullptr || IsDefault(*pv))) return true;
    // Such a list has no length of its own, so an empty one leaves no bytes even under
    // kWriteEmpty.
    if constexpr (IsUnpackedList<M>(0)) {
      // One entry per element, each keyed with the field's own number.
      if (pv == nullptr) return true;
      if constexpr (record::IsNewtype<M>) {
        err = ListEntries(cdc, out, record::Unwrap(*pv), f.flags, f.number);
      } else {
        err = ListEntries(cdc, out, *pv, f.flags, f.number);
      }
      return !err;
    }
    const size_t mark = out.size();
    EncodeFieldNumberAndTyp3(out, f.number, Typ3Of<M>(f.flags));
    const size_t vmark = out.size();
    if (pv == nullptr) {
      out.push_back(0);  // a null pointer under write_empty: its key and an empty body
    } else if ((err = Value(cdc, out, *pv, f.flags, f.number, false))) {
      return false;
    }
    // A value that came out as the single byte 00, such as a nested record whose fields were all
    // skipped, is taken back together with its key; this is known only after encoding it. Pointer
    // members that got this far keep theirs.
    if (!IsPointer<M> && !write_empty && out.size() - vmark == 1 && out[vmark] == 0) out.resize(mark);
    return true;
  });
  return err;
}

template <class S>
errors::Error Interface(const Codec& cdc, Bytes& out, const S& slot, uint32_t flags, uint32_t num, bool bare) {
  using I = typename traits::Iface<S>::Interface;
  // Looked up before the null test, so an interface the codec does not know fails even for an
  // empty slot.
  auto iface = cdc.InterfaceInfo(typeid(I), record::TypeName<I>());
  if (iface.err) return iface.err;
  if (!slot) {
    out.push_back(0);
    return {};
  }
  // typeid on a reference to a polymorphic object gives the type really held, not I.
  const auto& held = *slot;
  const TypeInfo* concrete = cdc.ConcreteByType(typeid(held));
  if (concrete == nullptr) {
    return format::Errorf("Cannot encode unregistered concrete type %v.", DemangledName(typeid(held)));
  }
  const void* obj = dynamic_cast<const void*>(slot.get());
  return WithLength(out, bare, [&]() -> errors::Error {
    // The leading 00 announces three disambiguation bytes before the four of the prefix; without
    // it the prefix comes first.
    if (Codec::NeedsDisamb(*iface.value, *concrete)) {
      out.push_back(0);
      out.insert(out.end(), concrete->disfix.disamb.begin(), concrete->disfix.disamb.end());
    }
    out.insert(out.end(), concrete->disfix.prefix.begin(), concrete->disfix.prefix.end());
    // The length from WithLength covers the prefix and this body together.
    return concrete->ops->encode_bare(cdc, out, obj, flags, num, 0);
  });
}

// Branches are tried in order at compile time and the first match wins: a type's own compiled body
// comes before its MarshalAmino, and byte slices are caught before the general list branch.
template <class T, bool kOutOfLine>
errors::Error Value(const Codec& cdc, Bytes& out, const T& v, uint32_t flags, uint32_t num, bool bare) {
  if constexpr (kOutOfLine) {
    return T::ZyxAminoEncode(cdc, out, v, flags, num, bare);
  } else if constexpr (HasMarshalAmino<T>) {
    // The representation is encoded in place of v with the same flags and number, so its type
    // decides the wire form.
    auto repr = v.MarshalAmino();
    if (repr.err) return repr.err;
    return Value(cdc, out, repr.value, flags, num, bare);
  } else if constexpr (IsPointer<T>) {
    if (!v) {
      // A null pointer that gets this far is encoded as the zero value of what it would point to.
      Stripped<T> zero{};
      return Value(cdc, out, zero, flags, num, bare);
    }
    return Value(cdc, out, *Deref(v), flags, num, bare);
  } else if constexpr (record::IsNewtype<T>) {
    return Value(cdc, out, record::Unwrap(v), flags, num, bare);
  } else if constexpr (IsInterfaceSlot<T>) {
    return Interface(cdc, out, v, flags, num, bare);
  } else if constexpr (std::is_same_v<T, bool>) {
    EncodeBool(out, v);
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) <= 2) {
    EncodeVarint(out, v);
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 4) {
    if (flags & record::kFixed32) {
      EncodeInt32(out, v);
    } else {
      // The sign is extended to 64 bits, so -1 becomes 2^64 - 1 and takes ten bytes, the same as
      // an int64_t of -1.
      EncodeUvarint(out, static_cast<uint64_t>(static_cast<int64_t>(v)));
    }
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 8) {
    if (flags & record::kFixed64) {
      EncodeInt64(out, v);
    } else {
      EncodeUvarint(out, static_cast<uint64_t>(v));
    }
    return {};
  } else if constexpr (std::is_integral_v<T> && sizeof(T) <= 2) {
    EncodeUvarint(out, v);
    return {};
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4) {
    if (flags & record::kFixed32) {
      EncodeUint32(out, v);
    } else {
      EncodeUvarint(out, v);
    }
    return {};
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    if (flags & record::kFixed64) {
      EncodeUint64(out, v);
    } else {
      EncodeUvarint(out, v);
    }
    return {};
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!(flags & record::kUnsafe)) return ErrFloatUnsafe();
    if constexpr (sizeof(T) == 4) {
      uint32_t u;
      // Copies the bit pattern, where a cast would convert the number.
      std::memcpy(&u, &v, 4);
      EncodeUint32(out, u);
    } else {
      uint64_t u;
      std::memcpy(&u, &v, 8);
      EncodeUint64(out, u);
    }
    return {};
  } else if constexpr (std::is_same_v<T, std::string>) {
    EncodeByteSlice(out, Window(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
    return {};
  } else if constexpr (IsByteSlice<T> || IsByteArray<T>) {
    EncodeByteSlice(out, Window(v.data(), v.size()));
    return {};
  } else if constexpr (IsList<T> || IsArray<T>) {
    // Unpacked list fields do not pass here: Struct calls ListEntries directly, so they get no
    // length around them.
    return WithLength(out, bare, [&] { return ListEntries(cdc, out, v, flags, num); });
  } else if constexpr (IsTime<T>) {
    return WithLength(out, bare, [&] { return Time(out, TimeToUnix(v)); });
  } else if constexpr (record::IsRecord<T>) {
    return WithLength(out, bare, [&] { return Struct(cdc, out, v, flags); });
  } else {
    // The condition depends on T, so it fails only when an unsupported type is instantiated.
    static_assert(kAlwaysFalse<T>, "amino: unsupported type");
    return {};
  }
}

}  // namespace zyx::amino::enc
