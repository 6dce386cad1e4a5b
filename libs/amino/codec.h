// The amino `Codec`: the registry of interfaces and of the concrete types
// that may stand behind them, each under a registered name ("zyx/PubKeyEd25519")
// from which 3 disambiguation and 4 prefix bytes are derived.
//
// How values are held:
//   - A record, newtype or interface is described with libs/record.
//   - An interface value is a std::shared_ptr<I> (or std::shared_ptr<const I>)
//     to an abstract class I declared with ZYX_INTERFACE; null is the empty
//     interface. Concrete types implement I by deriving from it publicly.
//   - A pointer field is a std::optional<T>, std::shared_ptr<T> or
//     std::unique_ptr<T> of a non-interface T.
//
//   amino::Codec cdc;
//   cdc.RegisterInterface<crypto::PubKey>();
//   cdc.RegisterConcrete<ed25519::PubKeyEd25519>("zyx/PubKeyEd25519");
//   cdc.Seal();
//   Bytes bz = cdc.MustMarshalBinaryBare(key);           // libs/amino/amino.h
//
// The registration and type-information errors of the system's own code
// throw errors::Panic with the texts callers rely on; lookups return errors.
//
// Type information is cached per codec and type: the first encode or decode
// of a type enters it (and every type its records, lists and pointers hold)
// under the write lock; later lookups take only the shared lock, and each
// thread keeps a memo of the positive answers it got (dropped whenever a
// registration happens), so steady-state encoding and decoding take no lock
// at all. Nothing observable depends on which path answered.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libs/amino/primitives.h"
#include "libs/errors/errors.h"

namespace zyx::amino {

// Disambiguation and prefix bytes of a registered name (SHA-256 of the name,
// leading zero bytes skipped before either group).
struct Disfix {
  DisambBytes disamb{};
  PrefixBytes prefix{};
  DisfixBytes Bytes() const;
};
Disfix NameToDisfix(std::string_view name);
// The same rule over a given digest (32 bytes).
Disfix DigestToDisfix(std::span<const uint8_t> digest);

struct InterfaceOptions {
  std::vector<std::string> priority;
  bool always_disambiguate = false;
};

class Codec;
struct TypeInfo;

// A byte source: Read fills some of buf and returns the count (at least 1),
// or an error (ErrEOF at the end of the stream).
class Reader {
 public:
  virtual ~Reader() = default;
  virtual errors::Result<size_t> Read(std::span<uint8_t> buf) = 0;
};
// A byte sink: Write returns the count written and an error.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual errors::Result<size_t> Write(Window bz) = 0;
};
using errors::ErrEOF;
using errors::ErrUnexpectedEOF;
struct JsonOps;  // defined by the JSON codec (libs/amino/json)

// Operations of a registered concrete type, compiled where it is registered,
// through which values whose type is known only at run time (interface
// values) are written, read and made.
struct ConcreteOps {
  // Writes the value bare under the given option flags and field number.
  errors::Error (*encode_bare)(const Codec&, Bytes& out, const void* obj, uint32_t flags, uint32_t num, int depth);
  // Reads the value bare from the window; sets *n to the bytes consumed.
  errors::Error (*decode_bare)(const Codec&, Window bz, void* obj, uint32_t flags, uint32_t num, int depth, size_t* n);
  // A new zero value.
  std::shared_ptr<void> (*make)();
  // The concrete type itself (implements-checks).
  const std::type_info* type;
  // For PrintTypes: "0x%X" of the size, or "variable".
  std::string (*length_cell)();
  // Filled when the JSON codec is compiled in.
  const JsonOps* json = nullptr;
};

// Operations of a registered interface.
struct InterfaceOps {
  // The interface class itself (implements-checks).
  const std::type_info* type;
};

struct TypeInfo {
  std::type_index type = typeid(void);
  std::string name;  // printed name ("ed25519.PubKeyEd25519")
  bool is_interface = false;

  // Concrete types.
  bool registered = false;
  bool pointer_preferred = false;
  std::string reg_name;
  Disfix disfix;
  const ConcreteOps* ops = nullptr;

  // Interfaces.
  InterfaceOptions iface_options;
  std::vector<DisfixBytes> priority;
  const InterfaceOps* iface_ops = nullptr;
  // Implementers grouped by prefix, each group in registration order.
  std::map<PrefixBytes, std::vector<const TypeInfo*>> implementers;
  // Byte offset from a concrete object to its interface subobject.
  std::unordered_map<const TypeInfo*, std::ptrdiff_t> upcast;

  DisfixBytes GetDisfix() const { return disfix.Bytes(); }
};

class Codec {
 public:
  Codec();
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  // ---- registration (templates defined in libs/amino/amino.h) ----
  // An interface class declared with ZYX_INTERFACE.
  template <class I>
  void RegisterInterface(const InterfaceOptions* options = nullptr);
  // A described record or newtype T, or T* for the pointer-preferred form.
  template <class T>
  void RegisterConcrete(std::string name);

  // ---- binary form (templates defined in libs/amino/amino.h) ----
  template <class T>
  errors::Result<Bytes> MarshalBinaryBare(const T& v) const;
  template <class T>
  Bytes MustMarshalBinaryBare(const T& v) const;
  template <class T>
  errors::Result<Bytes> MarshalBinaryLengthPrefixed(const T& v) const;
  template <class T>
  Bytes MustMarshalBinaryLengthPrefixed(const T& v) const;
  // Writes the length-prefixed form in one write: the sink's count and error,
  // or 0 and the encoding error.
  template <class T>
  errors::Result<int64_t> MarshalBinaryLengthPrefixedWriter(Writer& w, const T& v) const;

  template <class T>
  errors::Error UnmarshalBinaryBare(Window bz, T* ptr) const;
  template <class T>
  void MustUnmarshalBinaryBare(Window bz, T* ptr) const;
  template <class T>
  errors::Error UnmarshalBinaryLengthPrefixed(Window bz, T* ptr) const;
  template <class T>
  void MustUnmarshalBinaryLengthPrefixed(Window bz, T* ptr) const;
  // Reads one length-prefixed value from a stream (the prefix one byte per
  // read). maxSize 0 means no limit; the bytes are then read in bounded
  // chunks, so memory follows the bytes actually present. Returns the count
  // of bytes read from the stream.
  template <class T>
  errors::Result<int64_t> UnmarshalBinaryLengthPrefixedReader(Reader& r, T* ptr, int64_t max_size) const;

  // Enters T (and the types it holds) as met by an encode or decode.
  template <class T>
  void MeetType() const;
  // MeetType<T>() and then ConcreteByType(typeid(T)), for a T that is no
  // interface slot: what writing a value of T looks up first. The outcome
  // is kept per thread for T and reused while no registration comes after.
  template <class T>
  const TypeInfo* MetConcreteInfo() const;

  // The erased registration steps the templates call.
  void RegisterInterfaceErased(std::type_index type, std::string name, const InterfaceOps* ops,
                               const InterfaceOptions* options);
  void RegisterConcreteErased(std::type_index type, std::string type_name, std::string reg_name, bool pointer_preferred,
                              const ConcreteOps* ops, const std::function<void()>& check_type);
  Codec& Seal();
  bool Sealed() const;

  // Writes the table of registered concrete types.
  errors::Error PrintTypes(const std::function<errors::Error(std::string_view)>& write) const;

  // Lookups (return errors; never panic).
  errors::Result<const TypeInfo*> InterfaceInfo(std::type_index type, std::string_view printed_name) const;
  const TypeInfo* ConcreteByType(std::type_index type) const;  // nullptr when not registered
  errors::Result<const TypeInfo*> FromPrefix(const TypeInfo& iface, const PrefixBytes& prefix) const;
  errors::Result<const TypeInfo*> FromDisfix(const DisfixBytes& disfix) const;
  errors::Result<const TypeInfo*> FromName(std::string_view name) const;
  // Whether a registered concrete type implements the interface, and the
  // interface pointer for an object of it.
  static void* Upcast(const TypeInfo& iface, const TypeInfo& concrete, void* obj, bool* ok);

  // Enters a type met by an encode or decode (with the types it holds:
  // `walk` reports each to `enter`) when it is not known yet. Shared lock when
  // known; write lock to enter.
  void Meet(std::type_index type, void (*walk)(Codec&)) const;
  // Used by the walks, under the write lock: enters one type if new,
  // returning false when it was already known (the walk then stops there).
  bool EnterMet(std::type_index type);

  // Whether a value of the registered concrete type needs disambiguation
  // bytes inside the interface.
  static bool NeedsDisamb(const TypeInfo& iface, const TypeInfo& concrete);

 private:
  void CheckConflicts(const TypeInfo& iface) const;  // throws Panic
  void StoreTypeInfo(std::unique_ptr<TypeInfo> ti);  // throws Panic

  // Per-thread memo of positive lookups (type information is never removed
  // or replaced once stored), so hot paths skip the shared lock.
  // Entries made before the latest registration are not used.
  enum class Memo : uint8_t { kMet, kInterface, kConcrete, kPrefix };
  const TypeInfo* Memoized(Memo kind, std::type_index type, uint64_t extra = 0) const;
  void Memoize(Memo kind, std::type_index type, const TypeInfo* info, uint64_t extra = 0) const;

  const uint64_t id_;               // distinguishes codecs in the per-thread memo
  std::atomic<uint64_t> epoch_{0};  // bumped by every registration
  mutable std::shared_mutex mtx_;
  bool sealed_ = false;
  std::unordered_map<std::type_index, std::unique_ptr<TypeInfo>> type_infos_;
  std::unordered_set<std::type_index> met_;     // unregistered types met through encode/decode
  std::unordered_set<std::type_index> walked_;  // types whose held types have been entered
  std::vector<TypeInfo*> interface_infos_;
  std::vector<TypeInfo*> concrete_infos_;
  std::map<DisfixBytes, TypeInfo*> disfix_to_info_;
  std::unordered_map<std::string, TypeInfo*> name_to_info_;
  std::vector<std::unique_ptr<TypeInfo>> rejected_;  // refused by StoreTypeInfo, still referenced
};

// Readable name of a C++ type known only through typeid.
std::string DemangledName(const std::type_info& t);

}  // namespace zyx::amino
