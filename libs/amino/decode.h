// The amino binary decoder: strict (rising field numbers, matching wire
// types, registered interface values, every byte consumed), and safe on any
// input: every length is checked against the bytes present before anything
// is allocated, nesting is bounded by errors::kMaxNestingDepth, and every
// malformed input ends in a returned error. Entry points are the Codec's
// Unmarshal... operations in libs/amino/amino.h.
//
// Each step reads from a window, fills its target, and sets n to the bytes
// it consumed (on error: the bytes consumed before the failure).
#pragma once

#include <cstring>
#include <string>

#include "libs/amino/codec.h"
#include "libs/amino/out_of_line.h"
#include "libs/amino/traits.h"
#include "libs/errors/depth.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::amino::dec {

// kOutOfLine: the type's own compiled body (libs/amino/out_of_line.h) is
// called instead of instantiating this one.
template <class T, bool kOutOfLine = HasOutOfLineCodec<T>>
errors::Error Value(const Codec& cdc, Window bz, T& v, uint32_t flags, uint32_t num, bool bare, int depth, size_t& n);

ZYX_SENTINEL(ErrFloatUnsafe, "Float support requires `amino:\"unsafe\"`.")

inline Bytes Hex(Window w) { return Bytes(w.begin(), w.end()); }

// The body of a length-prefixed value: sets head to the prefix length and
// body to the bytes it announces.
inline errors::Error Body(Window bz, bool bare, Window& body, size_t& head, size_t& n) {
  if (bare) {
    body = bz;
    head = 0;
    return {};
  }
  // The span's n covers prefix and content while its value is the content length, so the
  // difference is the prefix size. For 03 61 62 63, n is 4 and value is 3, giving head 1 and a
  // body of the last three bytes.
  auto s = DecodeByteSliceSpan(bz);
  if (s.err) {
    n = s.n;
    return s.err;
  }
  head = s.n - s.value;
  body = bz.subspan(head, s.value);
  return {};
}

// A decoded time, or the error that stopped it; n counts the bytes used in both cases.
struct TimeBody {
  UnixTime t;
  size_t n = 0;
  errors::Error err;
};

// Reads seconds as varint field 1 and nanoseconds as varint field 2, either of which may be left
// out. Bytes 08 05 10 07 give 5 seconds and 7 nanoseconds with n 4; an empty window gives the
// default time and no error.
inline TimeBody DecodeTime(Window bz) {
  TimeBody r;
  if (bz.empty()) return r;
  auto key = DecodeFieldNumberAndTyp3(bz);
  if (key.err) {
    r.err = key.err;
    return r;
  }
  if (key.value.num == 1 && key.value.typ == 0) {
    r.n = key.n;
    auto s = DecodeUvarint(bz.subspan(r.n));
    r.n += s.n;
    if (s.err) {
      r.err = s.err;
      return r;
    }
    // Seconds before the epoch arrive as the 64-bit two's complement pattern, so the unsigned
    // varint is reinterpreted before the range check. The lower bound is accepted, the upper one
    // is not.
    const auto sec = static_cast<int64_t>(s.value);
    if (sec < kMinTimeSeconds || sec >= kMaxTimeSeconds) {
      r.err = InvalidTimeErr(
          format::Sprintf("seconds have to be > %d and < %d, got: %d", kMinTimeSeconds, kMaxTimeSeconds, sec));
      return r;
    }
    r.t.seconds = sec;
  } else if (!(key.value.num == 2 && key.value.typ == 0)) {
    r.err = format::Errorf("expected field number 1 <Varint> or field number 2 <Varint> , got %v", key.value.num);
    return r;
  }
  // When the first key was already field 2, r.n is still 0 here and the same key is decoded again,
  // this time to read its value.
  if (r.n < bz.size()) {
    auto nkey = DecodeFieldNumberAndTyp3(bz.subspan(r.n));
    if (nkey.err) {
      r.err = nkey.err;
      return r;
    }
    if (nkey.value.num == 2 && nkey.value.typ == 0) {
      r.n += nkey.n;
      auto ns = DecodeUvarint(bz.subspan(r.n));
      r.n += ns.n;
      if (ns.err) {
        r.err = ns.err;
        return r;
      }
      if (ns.value >= 1000000000) {
        r.err = InvalidTimeErr(format::Sprintf("nanoseconds not in interval [0, 999999999] %v", ns.value));
        return r;
      }
      r.t.nanos = static_cast<int64_t>(ns.value);
    }
  }
  return r;
}

// Repeated entries (element wire type 2) or packed elements into `out`.
template <class E, class Push>
errors::Error ListBody(const Codec& cdc, Window w, uint32_t flags, uint32_t num, int depth, size_t& pos,
                       size_t fixed_count, bool is_array, Push&& push) {
  // With this flag, a zero byte for a pointer-to-record element is an empty record rather than a
  // default element, so it must go through Value, which allocates the target.
  const bool under_empty_elements = IsPtrToRecord<E>() && (flags & record::kEmptyElements);
  size_t count = 0;
  if (Typ3Of<E>(flags) == Typ3::kByteLength) {
    // An array reads exactly fixed_count entries, while a list runs until the window ends or a
    // higher key turns up. A key that cannot be decoded counts as number 0 and fails the number
    // checks below.
    while (is_array ? count < fixed_count : pos < w.size()) {
      auto key = DecodeFieldNumberAndTyp3(w.subspan(pos));
      const uint32_t knum = key.err ? 0 : key.value.num;
      if (is_array) {
        if (knum != num) return format::Errorf("expected repeated field number %v, got %v", num, knum);
      } else {
        if (knum < num) return format::Errorf("expected repeated field number %v or greater, got %v", num, knum);
        // pos still stands before this key, so the caller can read it as the next field. With num
        // 2, the bytes 12 01 61 12 01 62 18 05 yield two entries and stop at pos 6, before the key
        // of field 3.
        if (knum > num) break;
      }
      if (key.value.typ != 2) {
        return format::Errorf(
            "expected repeated field type %v, got %v", Typ3String(Typ3::kByteLength), Typ3String(key.value.typ));
      }
      pos += key.n;
      E e{};
      // A single zero byte stands for a default element, so no value is decoded for it.
      if (pos < w.size() && w[pos] == 0 && !under_empty_elements) {
        ++pos;
        SetDefault(e);
      } else {
        size_t k = 0;
        // The number passed is 1, not num, because an element that is itself a list sits in its
        // own length-prefixed body, where its entries are numbered from that inner field.
        auto err = Value(cdc, w.subspan(pos), e, flags, 1, false, depth, k);
        pos += k;
        if (err) return errors::Wrap(err, format::Sprintf("error reading array contents: %v", err));
      }
      push(std::move(e));
      ++count;
    }
    // The array is full, so only a higher field may follow; one more entry under the same number
    // is an error. This key is only peeked at, and pos is left for the caller.
    if (is_array && pos < w.size()) {
      auto key = DecodeFieldNumberAndTyp3(w.subspan(pos));
      if (key.err) return key.err;
      if (key.value.num <= num) {
        return format::Errorf("unexpected field number %v after repeated field number %v", key.value.num, num);
      }
    }
    return {};
  }
  // Packed elements stand back to back without keys, so the window's length alone ends a list and
  // the count ends an array.
  while (is_array ? count < fixed_count : pos < w.size()) {
    E e{};
    size_t k = 0;
    auto err = Value(cdc, w.subspan(pos), e, flags, num, false, depth, k);
    pos += k;
    if (err) return errors::Wrap(err, format::Sprintf("error reading array contents: %v", err));
    // Value always allocates the target of a pointer, so an element that decoded to a default is
    // turned back into an empty pointer.
    if constexpr (IsPointer<E>) {
      if (IsDefault(e)) e = E{};
    }
    push(std::move(e));
    ++count;
  }
  if (is_array && pos < w.size()) return errors::Error::New("bytes left over after reading array contents");
  return {};
}

// What the key of a record's next field says. kRead: the key is this
// field's (pos moved past it); kAbsent: the field is not in the body; kError:
// err says why (pos moved past a key that could be read). Not a template, so
// each record field costs a call rather than its own copy of the checks and
// error texts.
enum class FieldStep { kRead, kAbsent, kError };
FieldStep ReadFieldKey(Window body, size_t& pos, uint32_t last, uint32_t number, Typ3 want, std::string (*type_name)(),
                       errors::Error& err);

// A list (bare: its entries from the window, stopping at a higher key).
template <class L>
errors::Error List(const Codec& cdc, Window bz, L& v, uint32_t flags, uint32_t num, bool bare, int depth, size_t& n) {
  // depth is passed by value, so it counts nesting along one path and siblings do not add up.
  if (++depth > errors::kMaxNestingDepth) return errors::ErrMaxDepth();
  Window w;
  size_t head = 0;
  if (auto err = Body(bz, bare, w, head, n)) return err;
  size_t pos = 0;
  errors::Error err;
  if constexpr (IsList<L>) {
    using E = typename traits::Vec<L>::Elem;
    // Elements are gathered aside and then replace the old content of v instead of being appended
    // to it. After a failure v holds the elements read before it.
    L tmp;
    err = ListBody<E>(cdc, w, flags, num, depth, pos, 0, false, [&](E&& e) { tmp.push_back(std::move(e)); });
    v = std::move(tmp);
  } else {
    using E = typename traits::Arr<L>::Elem;
    // The index stays within the array because ListBody pushes at most fixed_count elements, which
    // is the array's size here.
    size_t i = 0;
    err =
        ListBody<E>(cdc, w, flags, num, depth, pos, traits::Arr<L>::size, true, [&](E&& e) { v[i++] = std::move(e); });
  }
  if (err) {
    n = head + pos;
    return err;
  }
  n = bare ? pos : head + w.size();
  return {};
}

// Decodes a record in one forward pass: each described field is read or set to its default, then
// fields numbered beyond those read are skipped. Because absent fields are reset, values left in v
// from earlier use do not survive a successful decode.
template <class R>
errors::Error Struct(const Codec& cdc, Window bz, R& v, uint32_t flags, bool bare, int depth, size_t& n) {
  static_assert(record::NumbersAscending<R>(), "amino records need strictly rising field numbers");
  (void)flags;
  if (++depth > errors::kMaxNestingDepth) return errors::ErrMaxDepth();
  Window body;
  size_t head = 0;
  if (auto err = Body(bz, bare, body, head, n)) return err;
  size_t pos = 0;
  uint32_t last = 0;
  errors::Error err;
  // Returning false from the callback ends the walk over the fields; err then holds the reason.
  record::ForEachField<R>([&](const auto& f) {
    using M = std::remove_cvref_t<decltype(f.Get(v))>;
    auto& fv = f.Get(v);
    if (pos >= body.size()) {
      SetDefault(fv);
      return true;
    }
    // Such a list has no key or length of its own, only one key per entry, so it is read bare from
    // the rest of this body. List raises depth itself, and passing depth - 1 keeps the entries at
    // this record's level.
    if constexpr (IsUnpackedList<M>(0)) {
      // Its entries stand in this body; the last field number is not changed.
      size_t k = 0;
      if constexpr (record::IsNewtype<M>) {
        err = List(cdc, body.subspan(pos), record::Unwrap(fv), f.flags, f.number, true, depth - 1, k);
      } else {
        err = List(cdc, body.subspan(pos), fv, f.flags, f.number, true, depth - 1, k);
      }
      pos += k;
      return !err;
    }
    const FieldStep step = ReadFieldKey(body, pos, last, f.number, Typ3Of<M>(f.flags), &record::TypeName<R>, err);
    if (step == FieldStep::kAbsent) {
      SetDefault(fv);
      return true;
    }
    if (step == FieldStep::kError) return false;
    size_t k = 0;
    err = Value(cdc, body.subspan(pos), fv, f.flags, f.number, false, depth, k);
    pos += k;
    last = f.number;
    return !err;
  });
  // Unknown fields are tolerated only after the described ones, and their numbers must keep
  // rising. For a record with fields 1 and 2, a body holding 1, 5, 7 leaves field 2 at its default
  // and skips 5 and 7, whereas 1, 7, 5 fails.
  while (!err && pos < body.size()) {
    auto key = DecodeFieldNumberAndTyp3(body.subspan(pos));
    if (key.err) {
      err = key.err;
      break;
    }
    pos += key.n;
    if (key.value.num <= last) {
      err = format::Errorf("encountered fieldnNum: %v, but we have already seen fnum: %v\nbytes:%X", key.value.num,
                           last, Hex(body.subspan(pos)));
      break;
    }
    // The wire type alone tells how many bytes to pass over, so the field's meaning need not be
    // known.
    auto skip = ConsumeAny(key.value.typ, body.subspan(pos));
    pos += skip.n;
    if (skip.err) err = skip.err;
    last = key.value.num;
  }
  if (err) {
    n = head + pos;
    return err;
  }
  n = bare ? pos : head + body.size();
  return {};
}

// Decodes an interface value: the leading prefix bytes, with disambiguation bytes before them if
// present, select the registered concrete type, whose own operations make the object and read the
// remaining body into it.
template <class S>
errors::Error Interface(const Codec& cdc, Window bz, S& slot, uint32_t flags, uint32_t num, bool bare, int depth,
                        size_t& n) {
  using I = typename traits::Iface<S>::Interface;
  using Held = typename traits::Iface<S>::Elem;
  if (++depth > errors::kMaxNestingDepth) return errors::ErrMaxDepth();
  // The target must be empty on entry, so a slot has to be reset before it is decoded into again.
  if (slot) return errors::Error::New("Decoding to a non-nil interface is not supported yet");
  Window body;
  size_t head = 0;
  if (auto err = Body(bz, bare, body, head, n)) return err;
  auto iface = cdc.InterfaceInfo(typeid(I), record::TypeName<I>());
  if (iface.err) {
    n = head;
    return iface.err;
  }
  auto dp = DecodeDisambPrefixBytes(body);
  if (dp.err) {
    n = head;
    return dp.err;
  }
  size_t pos = dp.n;
  const TypeInfo* concrete = nullptr;
  // A bare prefix is resolved among this interface's implementers.
  if (!dp.value.has_disamb) {
    auto r = cdc.FromPrefix(*iface.value, dp.value.prefix);
    if (r.err) {
      n = head + pos;
      return r.err;
    }
    concrete = r.value;
  } else {
    Disfix df{dp.value.disamb, dp.value.prefix};
    const DisfixBytes d = df.Bytes();
    auto r = cdc.FromDisfix(d);
    // The disambiguated lookup spans the whole codec, so the upcast table must confirm that the
    // type found implements this interface. The error is tested first, as the value is meaningful
    // only without one.
    if (r.err || iface.value->upcast.count(r.value) == 0) {
      n = head + pos;
      return format::Errorf("unrecognized disambiguation+prefix bytes %X", Hex(Window(d.data(), d.size())));
    }
    concrete = r.value;
  }
  std::shared_ptr<void> obj = concrete->ops->make();
  size_t k = 0;
  // The concrete value is read bare since the interface's own length prefix already bounds it.
  auto err = concrete->ops->decode_bare(cdc, body.subspan(pos), obj.get(), flags, num, depth, &k);
  pos += k;
  // The interface subobject need not start where the concrete object does, for instance under
  // multiple inheritance, so the recorded byte offset is added before the cast from the erased
  // pointer.
  auto* up = reinterpret_cast<I*>(static_cast<char*>(obj.get()) + iface.value->upcast.at(concrete));
  // This shares ownership with obj while pointing at the interface part, so the object is still
  // destroyed as the concrete type that was made.
  std::shared_ptr<Held> value(obj, up);
  // A failed decode still hands over the partly filled object, so a non-null slot does not mean
  // success.
  if (err) {
    slot = std::move(value);
    n = head + pos;
    return err;
  }
  if (pos < body.size()) {
    n = head + pos;
    return errors::Error::New("bytes left over after reading interface contents");
  }
  slot = std::move(value);
  n = bare ? pos : head + body.size();
  return {};
}

// Passes on a primitive's result: n is set even on failure, but v changes only on success.
template <class T, class D>
errors::Error Primitive(const D& d, T& v, size_t& n) {
  n = d.n;
  if (d.err) return d.err;
  v = static_cast<T>(d.value);
  return {};
}

// Picks the decoding for T at compile time, first match wins. The order matters: a type's own
// UnmarshalAmino must come before newtype and record handling, and bool and the narrow integers
// before the general integer branches.
template <class T, bool kOutOfLine>
errors::Error Value(const Codec& cdc, Window bz, T& v, uint32_t flags, uint32_t num, bool bare, int depth, size_t& n) {
  n = 0;
  if constexpr (kOutOfLine) {
    return T::ZyxAminoDecode(cdc, bz, v, flags, num, bare, depth, n);
  } else if constexpr (IsPointer<T>) {
    // A pointer has no mark of its own in the bytes; its target is allocated if needed and decoded
    // in its place.
    return Value(cdc, bz, DerefAlloc(v), flags, num, bare, depth, n);
  } else if constexpr (HasUnmarshalAmino<T>) {
    // The wire carries the representation type, which is decoded in full before the type's own
    // conversion may accept or refuse it.
    UnmarshalRepr<T> repr{};
    if (auto err = Value(cdc, bz, repr, flags, num, bare, depth, n)) return err;
    return v.UnmarshalAmino(std::move(repr));
  } else if constexpr (record::IsNewtype<T>) {
    return Value(cdc, bz, record::Unwrap(v), flags, num, bare, depth, n);
  } else if constexpr (IsInterfaceSlot<T>) {
    return Interface(cdc, bz, v, flags, num, bare, depth, n);
  } else if constexpr (std::is_same_v<T, bool>) {
    return Primitive(DecodeBool(bz), v, n);
  } else if constexpr (std::is_same_v<T, int8_t>) {
    return Primitive(DecodeInt8(bz), v, n);
  } else if constexpr (std::is_same_v<T, int16_t>) {
    return Primitive(DecodeInt16(bz), v, n);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 4) {
    if (flags & record::kFixed32) return Primitive(DecodeInt32(bz), v, n);
    auto d = DecodeUvarint(bz);
    n = d.n;
    if (d.err) return d.err;
    // Negative values travel sign-extended to 64 bits, so -1 arrives as a varint of all ones and
    // becomes -1 again here. A value such as 2147483648 does not fit and is refused instead of
    // being cut down.
    const auto s = static_cast<int64_t>(d.value);
    if (s < INT32_MIN || s > INT32_MAX) return ErrOverflowInt();
    v = static_cast<T>(s);
    return {};
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) == 8) {
    if (flags & record::kFixed64) return Primitive(DecodeInt64(bz), v, n);
    return Primitive(DecodeUvarint(bz), v, n);
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    return Primitive(DecodeUint8(bz), v, n);
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    return Primitive(DecodeUint16(bz), v, n);
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 4) {
    if (flags & record::kFixed32) return Primitive(DecodeUint32(bz), v, n);
    return Primitive(DecodeUvarint(bz), v, n);  // only the low 32 bits are kept
  } else if constexpr (std::is_integral_v<T> && sizeof(T) == 8) {
    if (flags & record::kFixed64) return Primitive(DecodeUint64(bz), v, n);
    return Primitive(DecodeUvarint(bz), v, n);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!(flags & record::kUnsafe)) return ErrFloatUnsafe();
    if constexpr (sizeof(T) == 4) {
      return Primitive(DecodeFloat32(bz), v, n);
    } else {
      return Primitive(DecodeFloat64(bz), v, n);
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    auto s = DecodeByteSliceSpan(bz);
    n = s.n;
    if (s.err) return s.err;
    // The content begins after the length prefix, at n minus the content length.
    v.assign(reinterpret_cast<const char*>(bz.data()) + (s.n - s.value), s.value);
    return {};
  } else if constexpr (IsByteSlice<T>) {
    auto s = DecodeByteSliceSpan(bz);
    n = s.n;
    if (s.err) return s.err;
    v.assign(bz.begin() + static_cast<std::ptrdiff_t>(s.n - s.value), bz.begin() + static_cast<std::ptrdiff_t>(s.n));
    return {};
  } else if constexpr (IsByteArray<T>) {
    constexpr size_t kN = traits::Arr<T>::size;
    // An early check against the array size alone, leaving n at 0; the exact length is compared
    // further down. A four-byte array takes five bytes, the prefix 04 and its content.
    if (bz.size() < kN) return format::Errorf("Insufficient bytes to decode [%v]byte.", kN);
    auto s = DecodeByteSliceSpan(bz);
    n = s.n;
    if (s.err) return s.err;
    if (s.value != kN) return format::Errorf("Mismatched byte array length: Expected %v, got %v", kN, s.value);
    std::memcpy(v.data(), bz.data() + (s.n - s.value), kN);
    return {};
  } else if constexpr (IsList<T> || IsArray<T>) {
    return List(cdc, bz, v, flags, num, bare, depth, n);
  } else if constexpr (IsTime<T>) {
    // A time is framed like a record, with a length prefix unless bare, and v is assigned only
    // once both parts have passed their range checks.
    Window body;
    size_t head = 0;
    if (auto err = Body(bz, bare, body, head, n)) return err;
    auto t = DecodeTime(body);
    if (t.err) {
      n = head + t.n;
      return t.err;
    }
    v = MakeTime<T>(t.t.seconds, t.t.nanos);
    n = bare ? t.n : head + body.size();
    return {};
  } else if constexpr (record::IsRecord<T>) {
    return Struct(cdc, bz, v, flags, bare, depth, n);
  } else {
    // The condition depends on T, so it fails the build only when this branch is instantiated for
    // a type that none of the others accept.
    static_assert(kAlwaysFalse<T>, "amino: unsupported type");
    return {};
  }
}

}  // namespace zyx::amino::dec
