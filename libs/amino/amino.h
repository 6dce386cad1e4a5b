// The amino binary codec: include this header to encode and decode the
// binary form. Registering types (RegisterConcrete, RegisterInterface) is in
// libs/amino/json/register.h, where a registered type gets the operations of
// both the binary and the JSON form. See codec.h for the registry and how
// values are held, traits.h for the C++ kinds the form covers.
//
//   struct Msg : Tx { ... ZYX_RECORD(Msg, "bank.Msg", F(&Msg::from, "From", "from"), ...); };
//   cdc.RegisterInterface<Tx>();
//   cdc.RegisterConcrete<Msg>("bank/Msg");
//   errors::Result<Bytes> bz = cdc.MarshalBinaryLengthPrefixed(msg);
//   Msg back;
//   errors::Error err = cdc.UnmarshalBinaryLengthPrefixed(bz.value, &back);
#pragma once

#include <algorithm>
#include <string>

#include "libs/amino/codec.h"
#include "libs/amino/decode.h"
#include "libs/amino/encode.h"
#include "libs/amino/out_of_line.h"
#include "libs/amino/traits.h"
#include "libs/format/format.h"
#include "libs/record/record.h"

namespace zyx::amino {

// The time body without its length (seconds as field 1, nanoseconds as
// field 2, each left out at 0), or an error beginning "invalid time: ".
template <IsTime T>
errors::Error EncodeTime(Bytes& out, const T& t) {
  return enc::Time(out, TimeToUnix(t));
}
// Reads a time body; the whole window is the body.
template <IsTime T>
Decoded<T> DecodeTime(Window bz) {
  auto r = dec::DecodeTime(bz);
  if (r.err) return {T{}, r.n, r.err};
  return {MakeTime<T>(r.t.seconds, r.t.nanos), r.n, {}};
}

namespace detail {

// A record field of floating-point type needs the unsafe option.
template <class T, bool kOutOfLine = HasOutOfLineCodec<T>>
void CheckType() {
  if constexpr (kOutOfLine) {
    T::ZyxAminoCheckType();
  } else if constexpr (record::IsRecord<T>) {
    record::ForEachField<T>([](const auto& f) {
      using M = std::remove_cvref_t<decltype(f.Get(std::declval<const T&>()))>;
      if constexpr (std::is_floating_point_v<M>) {
        if (!f.unsafe()) {
          throw errors::Panic(format::Sprintf(
              "floating-point types are unsafe for amino: field %v of %v needs the unsafe option", f.name,
              record::TypeName<T>()));
        }
      }
    });
  }
}

// Enters T and the types it holds as met, stopping at types already known.
template <class T, bool kOutOfLine = HasOutOfLineCodec<Stripped<T>>>
void Walk(Codec& cdc) {
  using U = Stripped<T>;
  if constexpr (IsInterfaceSlot<U>) {
    return;  // interfaces are entered only by registration
  } else if constexpr (kOutOfLine) {
    U::ZyxAminoWalk(cdc);
  } else {
    CheckType<U>();
    if (!cdc.EnterMet(typeid(U))) return;
    if constexpr (HasMarshalAmino<U>) Walk<MarshalRepr<U>>(cdc);
    if constexpr (HasUnmarshalAmino<U>) Walk<UnmarshalRepr<U>>(cdc);
    if constexpr (record::IsNewtype<U>) {
      Walk<record::Underlying<U>>(cdc);
    } else if constexpr (IsList<U>) {
      Walk<typename traits::Vec<U>::Elem>(cdc);
    } else if constexpr (IsArray<U>) {
      Walk<typename traits::Arr<U>::Elem>(cdc);
    } else if constexpr (record::IsRecord<U>) {
      record::ForEachField<U>([&](const auto& f) {
        using M = std::remove_cvref_t<decltype(f.Get(std::declval<const U&>()))>;
        Walk<M>(cdc);
      });
    }
  }
}

// The length-prefixed body after the prefix check of a registered concrete
// type; shared by the bare and length-prefixed readers.
template <class T>
errors::Error UnmarshalBare(const Codec& cdc, Window bz, T* ptr) {
  if (ptr == nullptr) throw errors::Panic("Unmarshal expects a pointer");
  using U = Stripped<T>;
  if constexpr (!IsInterfaceSlot<U>) {
    cdc.MeetType<U>();
    if (const TypeInfo* reg = cdc.ConcreteByType(typeid(U)); reg != nullptr) {
      const auto& prefix = reg->disfix.prefix;
      const Bytes want(prefix.begin(), prefix.end());
      if (bz.size() < 4) {
        return format::Errorf(
            "UnmarshalBinaryBare expected to read prefix bytes %X (since it is registered concrete) but got %X", want,
            dec::Hex(bz));
      }
      if (!std::equal(prefix.begin(), prefix.end(), bz.begin())) {
        return format::Errorf(
            "UnmarshalBinaryBare expected to read prefix bytes %X (since it is registered concrete) but got %X...",
            want, dec::Hex(bz.first(4)));
      }
      bz = bz.subspan(4);
    }
  }
  size_t n = 0;
  if (auto err = dec::Value(cdc, bz, *ptr, 0, 1, true, 0, n)) {
    return errors::Wrap(err, format::Sprintf("unmarshal to %v failed after %d bytes (%v): %X", record::TypeName<U>(), n,
                                             err, dec::Hex(bz)));
  }
  if (n < bz.size()) {
    return format::Errorf("unmarshal to %v didn't read all bytes. Expected to read %v, only read %v: %X",
                          record::TypeName<U>(), bz.size(), n, dec::Hex(bz));
  }
  return {};
}

}  // namespace detail

template <class T>
void Codec::MeetType() const {
  using U = Stripped<T>;
  if constexpr (!IsInterfaceSlot<U>) Meet(typeid(U), &detail::Walk<U>);
}

template <class T>
const TypeInfo* Codec::MetConcreteInfo() const {
  static_assert(!IsInterfaceSlot<Stripped<T>>);
  // The last outcome on this thread. The epoch is read before the look-ups,
  // so that a registration made while they run leaves the outcome unused.
  struct Last {
    uint64_t codec = 0;  // no codec's id
    uint64_t epoch = 0;
    const TypeInfo* info = nullptr;
  };
  thread_local Last last;
  const uint64_t epoch = epoch_.load(std::memory_order_acquire);
  if (last.codec == id_ && last.epoch == epoch) return last.info;
  MeetType<T>();
  const TypeInfo* info = ConcreteByType(typeid(Stripped<T>));
  last = Last{id_, epoch, info};
  return info;
}

template <class T>
errors::Result<Bytes> Codec::MarshalBinaryBare(const T& v) const {
  using U = Stripped<T>;
  const U* pv = Deref(v);
  if (pv == nullptr) {
    throw errors::Panic("MarshalBinaryBare cannot marshal a nil pointer directly. Try wrapping in a struct?");
  }
  // Encode into this thread's reusable buffer (a representation operation
  // that encodes again gets a buffer of its own), then copy out the exact
  // bytes: large values then cost one allocation, not one per doubling.
  thread_local Bytes scratch;
  thread_local bool scratch_busy = false;
  Bytes local;
  const bool use_scratch = !scratch_busy;
  Bytes& out = use_scratch ? scratch : local;
  out.clear();
  struct Release {
    bool active;
    ~Release() {
      if (!active) return;
      scratch_busy = false;
      if (scratch.capacity() > (size_t{4} << 20)) Bytes().swap(scratch);  // keep no huge buffer
    }
  } release{use_scratch};
  if (use_scratch) scratch_busy = true;
  if constexpr (!IsInterfaceSlot<U>) {
    MeetType<U>();
    if (const TypeInfo* reg = ConcreteByType(typeid(U)); reg != nullptr) {
      out.insert(out.end(), reg->disfix.prefix.begin(), reg->disfix.prefix.end());
    }
  }
  if (auto err = enc::Value(*this, out, *pv, 0, 1, true)) return errors::Result<Bytes>(err);
  if (!use_scratch) return errors::Result<Bytes>(std::move(local));
  return errors::Result<Bytes>(Bytes(out.begin(), out.end()));
}

template <class T>
Bytes Codec::MustMarshalBinaryBare(const T& v) const {
  return errors::Must(MarshalBinaryBare(v));
}

template <class T>
errors::Result<Bytes> Codec::MarshalBinaryLengthPrefixed(const T& v) const {
  auto bare = MarshalBinaryBare(v);
  if (bare.err) return bare;
  Bytes out;
  out.reserve(bare.value.size() + 10);
  EncodeUvarint(out, bare.value.size());
  out.insert(out.end(), bare.value.begin(), bare.value.end());
  return errors::Result<Bytes>(std::move(out));
}

template <class T>
Bytes Codec::MustMarshalBinaryLengthPrefixed(const T& v) const {
  return errors::Must(MarshalBinaryLengthPrefixed(v));
}

template <class T>
errors::Result<int64_t> Codec::MarshalBinaryLengthPrefixedWriter(Writer& w, const T& v) const {
  auto bz = MarshalBinaryLengthPrefixed(v);
  if (bz.err) return errors::Result<int64_t>(0, bz.err);
  auto r = w.Write(bz.value);
  return errors::Result<int64_t>(static_cast<int64_t>(r.value), r.err);
}

template <class T>
errors::Error Codec::UnmarshalBinaryBare(Window bz, T* ptr) const {
  return detail::UnmarshalBare(*this, bz, ptr);
}

template <class T>
void Codec::MustUnmarshalBinaryBare(Window bz, T* ptr) const {
  errors::Must(UnmarshalBinaryBare(bz, ptr));
}

template <class T>
errors::Error Codec::UnmarshalBinaryLengthPrefixed(Window bz, T* ptr) const {
  if (bz.empty()) return errors::Error::New("UnmarshalBinaryLengthPrefixed cannot decode empty bytes");
  RawVarint r = ReadUvarint(bz);
  if (r.n < 0) return format::Errorf("Error reading msg byte-length prefix: got code %v", r.n);
  const size_t head = static_cast<size_t>(r.n);  // 0 when the prefix does not end: length 0
  const uint64_t len = r.n == 0 ? 0 : r.value;
  const size_t have = bz.size() - head;
  if (have < len) {
    return format::Errorf(
        "Not enough bytes to read in UnmarshalBinaryLengthPrefixed, want %v more bytes but only have %v", len, have);
  }
  if (have > len) {
    return format::Errorf(
        "Bytes left over in UnmarshalBinaryLengthPrefixed, should read %v more bytes but have %v", len, have);
  }
  return UnmarshalBinaryBare(bz.subspan(head), ptr);
}

template <class T>
void Codec::MustUnmarshalBinaryLengthPrefixed(Window bz, T* ptr) const {
  errors::Must(UnmarshalBinaryLengthPrefixed(bz, ptr));
}

template <class T>
errors::Result<int64_t> Codec::UnmarshalBinaryLengthPrefixedReader(Reader& r, T* ptr, int64_t max_size) const {
  using R = errors::Result<int64_t>;
  if (max_size < 0) throw errors::Panic("maxSize cannot be negative.");
  uint8_t prefix[10];
  int64_t plen = 0;
  for (;;) {
    if (plen == 10) break;
    auto got = r.Read(std::span<uint8_t>(prefix + plen, 1));
    if (got.err) return R(plen, got.err);
    if (got.value == 0) continue;
    const uint8_t b = prefix[plen++];
    if ((b & 0x80) == 0) break;
    if (max_size > 0 && plen >= max_size) {
      return R(plen,
               format::Errorf("Read overflow, maxSize is %v but uvarint(length-prefix) is itself greater than maxSize.",
                              max_size));
    }
  }
  RawVarint lv = ReadUvarint(Window(prefix, static_cast<size_t>(plen)));
  if (lv.n <= 0) return R(plen, errors::Error::New("invalid length prefix: varint overflows a 64-bit integer"));
  const uint64_t len = lv.value;
  if (max_size > 0) {
    if (len > static_cast<uint64_t>(max_size)) {
      return R(plen,
               format::Errorf("Read overflow, maxSize is %v but this amino binary object is %v bytes.", max_size, len));
    }
    if (len > static_cast<uint64_t>(max_size - plen)) {
      return R(plen, format::Errorf(
                         "Read overflow, maxSize is %v but this length-prefixed amino binary object is %v+%v bytes.",
                         max_size, plen, len));
    }
  }
  if (len >= (uint64_t{1} << 63)) {
    return R(plen, errors::Error::New("Read overflow, this implementation can't read this because, why would anyone "
                                      "have this much data? Hello from 2018."));
  }
  // Read in bounded chunks: memory follows the bytes actually delivered, not
  // the announced length.
  constexpr size_t kChunk = 64 * 1024;
  Bytes buf;
  while (buf.size() < len) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, len - buf.size()));
    const size_t at = buf.size();
    buf.resize(at + want);
    size_t filled = 0;
    while (filled < want) {
      auto got = r.Read(std::span<uint8_t>(buf.data() + at + filled, want - filled));
      if (got.err) {
        return R(plen, got.err.Is(ErrEOF()) ? ErrUnexpectedEOF() : got.err);
      }
      filled += got.value;
    }
  }
  return R(plen + static_cast<int64_t>(len), UnmarshalBinaryBare(buf, ptr));
}

}  // namespace zyx::amino
