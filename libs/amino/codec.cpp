#include "libs/amino/codec.h"

#include <array>

#include <cxxabi.h>
#include <sodium.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "libs/amino/deferred_codec.h"
#include "libs/amino/known_disfixes.h"
#include "libs/format/format.h"

namespace zyx::amino {

namespace {
Bytes ToBytes(std::span<const uint8_t> s) { return Bytes(s.begin(), s.end()); }
}  // namespace

DisfixBytes Disfix::Bytes() const {
  DisfixBytes out{};
  std::copy(disamb.begin(), disamb.end(), out.begin());
  std::copy(prefix.begin(), prefix.end(), out.begin() + 3);
  return out;
}

Disfix DigestToDisfix(std::span<const uint8_t> digest) {
  Disfix d;
  size_t i = 0;
  while (i < digest.size() && digest[i] == 0) ++i;
  for (size_t k = 0; k < 3 && i < digest.size(); ++k) d.disamb[k] = digest[i++];
  while (i < digest.size() && digest[i] == 0) ++i;
  for (size_t k = 0; k < 4 && i < digest.size(); ++k) d.prefix[k] = digest[i++];
  return d;
}

Disfix NameToDisfix(std::string_view name) {
  // libsodium's SHA-256 (the same digest as OpenSSL's): registration runs
  // at every start-up, and OpenSSL's libcrypto is opened only by the first
  // call that needs it (libs/crypto/libcrypto).
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  return DigestToDisfix(digest);
}

namespace {
// The disfix of a name given to a registration, hashed once for the
// process: the same names are registered in many codecs (every package's
// codec takes the key types), and their SHA-256 was a tenth of the client's
// start-up. Only registered names are kept, so the table is bounded by the
// program's own registrations. The names every start registers are looked
// up in a list worked out ahead (libs/amino/known_disfixes.h).
Disfix RegisteredNameDisfix(const std::string& name) {
  if (const Disfix* listed = FindKnownDisfix(name)) return *listed;
  static std::mutex mu;
  static std::unordered_map<std::string, Disfix> known;
  std::lock_guard<std::mutex> lock(mu);
  auto it = known.find(name);
  if (it == known.end()) it = known.emplace(name, NameToDisfix(name)).first;
  return it->second;
}
}  // namespace

std::string DemangledName(const std::type_info& t) {
  int status = 0;
  char* s = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  std::string out = (status == 0 && s != nullptr) ? s : t.name();
  std::free(s);
  return out;
}

namespace {
uint64_t NextCodecId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

struct MemoKey {
  uint64_t codec;
  std::type_index type;
  uint64_t extra;
  uint8_t kind;
  bool operator==(const MemoKey&) const = default;
};
struct MemoHash {
  size_t operator()(const MemoKey& k) const noexcept {
    return std::hash<std::type_index>()(k.type) ^ (k.codec * 0x9E3779B97F4A7C15ull) ^
           (k.extra * 0xC2B2AE3D27D4EB4Full) ^ k.kind;
  }
};
struct MemoEntry {
  const TypeInfo* info;
  uint64_t epoch;
};
// A marker for "met" entries, which have no TypeInfo of their own.
const TypeInfo* MetMarker() {
  static const TypeInfo marker;
  return &marker;
}
std::unordered_map<MemoKey, MemoEntry, MemoHash>& ThreadMemo() {
  thread_local std::unordered_map<MemoKey, MemoEntry, MemoHash> memo;
  return memo;
}
}  // namespace

Codec::Codec() : id_(NextCodecId()) {}

namespace {
// Codecs made by MakeCodecOnFirstUse, kept beside the codecs rather than in
// them. Each entry point of a codec looks whether it waits for its
// registrations: while none waits (the count is 0) that is one load, and
// otherwise a few loads of slots no one writes then, so codecs used on many
// threads do not contend for it.
struct DeferredBuild {
  const Codec* cdc;
  void (*build)(Codec&);
  std::once_flag once;
};
constexpr int kDeferredSlots = 8;
std::atomic<int> g_unbuilt{0};
std::atomic<const Codec*> g_unbuilt_slots[kDeferredSlots];  // the codecs still waiting
struct DeferredBuilds {
  std::mutex mu;
  std::vector<DeferredBuild*> entries;  // the waiting codecs' builds
};
DeferredBuilds& Deferred() {
  static auto* d = new DeferredBuilds();  // never destroyed: codecs may be released at exit
  return *d;
}
// The codec whose registrations this thread is making: its own
// registrations go straight through.
thread_local const Codec* t_building = nullptr;

// Under Deferred().mu: the codec no longer waits.
void StopWaiting(const Codec* cdc) {
  for (auto& slot : g_unbuilt_slots) {
    if (slot.load(std::memory_order_relaxed) == cdc) slot.store(nullptr, std::memory_order_release);
  }
  g_unbuilt.fetch_sub(1, std::memory_order_release);
}

void BuildDeferred(const Codec* cdc) {
  if (t_building == cdc) return;
  DeferredBuild* entry = nullptr;
  {
    std::lock_guard lock(Deferred().mu);
    for (DeferredBuild* d : Deferred().entries) {
      if (d->cdc == cdc) entry = d;
    }
  }
  if (entry == nullptr) return;  // built meanwhile (its entry lives until the codec is destroyed)
  // noexcept: a refused registration terminates here, with the panic's
  // text; threads meeting the codec meanwhile wait for the build.
  std::call_once(entry->once, [entry]() noexcept {
    const Codec* outer = t_building;
    t_building = entry->cdc;
    entry->build(const_cast<Codec&>(*entry->cdc));
    t_building = outer;
    std::lock_guard lock(Deferred().mu);
    std::erase(Deferred().entries, entry);
    StopWaiting(entry->cdc);
  });
}

// Runs the codec's deferred registrations unless they have run.
inline void Built(const Codec* cdc) {
  if (g_unbuilt.load(std::memory_order_acquire) == 0) return;
  for (const auto& slot : g_unbuilt_slots) {
    if (slot.load(std::memory_order_acquire) == cdc) {
      BuildDeferred(cdc);
      return;
    }
  }
}
}  // namespace

std::shared_ptr<Codec> MakeCodecOnFirstUse(void (*build)(Codec&)) {
  auto cdc = std::make_unique<Codec>();
  auto entry = std::make_unique<DeferredBuild>(cdc.get(), build);
  {
    std::lock_guard lock(Deferred().mu);
    for (auto& slot : g_unbuilt_slots) {
      if (slot.load(std::memory_order_relaxed) != nullptr) continue;
      Deferred().entries.push_back(entry.get());
      g_unbuilt.fetch_add(1, std::memory_order_acq_rel);
      slot.store(cdc.get(), std::memory_order_release);
      return std::shared_ptr<Codec>(cdc.release(), [entry = entry.release()](Codec* c) {
        {
          std::lock_guard lock(Deferred().mu);
          // Still listed: destroyed before its first use.
          if (std::erase(Deferred().entries, entry) != 0) StopWaiting(c);
        }
        delete entry;
        delete c;
      });
    }
  }
  // Every slot taken by codecs still waiting: this one is made at once.
  build(*cdc);
  return std::shared_ptr<Codec>(std::move(cdc));
}

namespace {
// In front of each thread's memo: a few of its entries found by the type's
// name pointer, which one type always has, so that a hit neither hashes the
// type's name nor compares it. Two types never share a name pointer; a type
// reached through two (a library's copy) only misses here. Each bucket
// holds two entries, the newest first, so that two keys that meet in one
// bucket do not push each other out on every lookup.
struct FrontEntry {
  uint64_t codec = 0;  // codec ids start at 1: 0 is an empty slot
  const char* name = nullptr;
  uint64_t extra = 0;
  uint8_t kind = 0;
  MemoEntry entry{};

  bool Is(uint64_t c, const char* n, uint64_t x, uint8_t k) const {
    return codec == c && name == n && extra == x && kind == k;
  }
};
constexpr size_t kFrontBuckets = 32;
using FrontBucket = std::array<FrontEntry, 2>;

FrontBucket& FrontBucketOf(uint64_t codec, const char* name, uint64_t extra, uint8_t kind) {
  thread_local std::array<FrontBucket, kFrontBuckets> front;
  uint64_t h = reinterpret_cast<uintptr_t>(name) ^ (codec * 0x9E3779B97F4A7C15ull) ^ (extra * 0xC2B2AE3D27D4EB4Full) ^
               (uint64_t{kind} << 3);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 32;
  return front[h % kFrontBuckets];
}

void KeepInFront(FrontBucket& b, const FrontEntry& e) {
  if (!b[0].Is(e.codec, e.name, e.extra, e.kind)) b[1] = b[0];
  b[0] = e;
}

}  // namespace

const TypeInfo* Codec::Memoized(Memo kind, std::type_index type, uint64_t extra) const {
  const uint64_t epoch = epoch_.load(std::memory_order_acquire);
  const auto k = static_cast<uint8_t>(kind);
  FrontBucket& b = FrontBucketOf(id_, type.name(), extra, k);
  for (const FrontEntry& f : b) {
    if (f.Is(id_, type.name(), extra, k) && f.entry.epoch == epoch) return f.entry.info;
  }
  auto& memo = ThreadMemo();
  auto it = memo.find(MemoKey{id_, type, extra, k});
  if (it == memo.end() || it->second.epoch != epoch) return nullptr;
  KeepInFront(b, FrontEntry{id_, type.name(), extra, k, it->second});
  return it->second.info;
}

void Codec::Memoize(Memo kind, std::type_index type, const TypeInfo* info, uint64_t extra) const {
  const MemoEntry e{info, epoch_.load(std::memory_order_acquire)};
  const auto k = static_cast<uint8_t>(kind);
  ThreadMemo()[MemoKey{id_, type, extra, k}] = e;
  KeepInFront(FrontBucketOf(id_, type.name(), extra, k), FrontEntry{id_, type.name(), extra, k, e});
}

void Codec::RegisterInterfaceErased(std::type_index type, std::string name, const InterfaceOps* ops,
                                    const InterfaceOptions* options) {
  Built(this);
  {
    std::unique_lock lock(mtx_);
    if (sealed_) throw errors::Panic("codec sealed");
  }
  auto ti = std::make_unique<TypeInfo>();
  ti->type = type;
  ti->name = std::move(name);
  ti->is_interface = true;
  ti->iface_ops = ops;
  if (options != nullptr) {
    ti->iface_options = *options;
    for (const auto& p : options->priority) ti->priority.push_back(RegisteredNameDisfix(p).Bytes());
  }

  std::unique_lock lock(mtx_);
  for (TypeInfo* c : concrete_infos_) {
    bool ok = false;
    std::shared_ptr<void> sample = c->ops->make();
    void* up = Upcast(*ti, *c, sample.get(), &ok);
    if (!ok) continue;
    ti->implementers[c->disfix.prefix].push_back(c);
    ti->upcast[c] = static_cast<char*>(up) - static_cast<char*>(sample.get());
  }
  CheckConflicts(*ti);
  StoreTypeInfo(std::move(ti));
}

void Codec::RegisterConcreteErased(std::type_index type, std::string type_name, std::string reg_name,
                                   bool pointer_preferred, const ConcreteOps* ops,
                                   const std::function<void()>& check_type) {
  Built(this);
  {
    std::unique_lock lock(mtx_);
    if (sealed_) throw errors::Panic("codec sealed");
  }
  if (check_type) check_type();
  auto ti = std::make_unique<TypeInfo>();
  ti->type = type;
  ti->name = std::move(type_name);
  ti->registered = true;
  ti->pointer_preferred = pointer_preferred;
  ti->reg_name = std::move(reg_name);
  ti->disfix = RegisteredNameDisfix(ti->reg_name);
  ti->ops = ops;

  std::unique_lock lock(mtx_);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  std::shared_ptr<void> sample = ops->make();
  for (TypeInfo* iface : interface_infos_) {
    bool ok = false;
    void* up = Upcast(*iface, *ti, sample.get(), &ok);
    if (!ok) continue;
    auto& group = iface->implementers[ti->disfix.prefix];
    const auto saved = group;
    group.push_back(ti.get());
    try {
      CheckConflicts(*iface);
    } catch (...) {
      if (saved.empty()) {
        iface->implementers.erase(ti->disfix.prefix);
      } else {
        iface->implementers[ti->disfix.prefix] = saved;
      }
      throw;
    }
    iface->upcast[ti.get()] = static_cast<char*>(up) - static_cast<char*>(sample.get());
  }
  StoreTypeInfo(std::move(ti));
}

// Whether a concrete type implements an interface, and where in it the
// interface sits, is asked of the C++ run-time's own matcher, the one a
// handler `catch (I*)` runs for a thrown `T*`: only a public, unambiguous
// base matches, and the object pointer comes back adjusted to that base. A
// throw and a catch would give the same answer for the price of an
// unwinding (a thousand of them were half of the client's start-up); the
// matcher alone costs a walk of T's bases, less than a look-up in a table
// of the pairs already asked would.
#if !defined(__GLIBCXX__)
#error "the implements-check asks libstdc++'s std::type_info::__do_catch"
#endif
void* Codec::Upcast(const TypeInfo& iface, const TypeInfo& concrete, void* obj, bool* ok) {
  void* out = obj;
  // `outer` 1: the thrown object itself, as for a thrown pointer's target.
  *ok = iface.iface_ops->type->__do_catch(concrete.ops->type, &out, 1);
  return *ok ? out : nullptr;
}

void Codec::CheckConflicts(const TypeInfo& iface) const {
  for (const auto& [prefix, group] : iface.implementers) {
    if (group.size() < 2) continue;
    for (const TypeInfo* t : group) {
      const DisfixBytes d = t->GetDisfix();
      bool in_priority = false;
      for (const auto& p : iface.priority) in_priority = in_priority || p == d;
      if (!in_priority) {
        throw errors::Panic(format::Sprintf("%v conflicts with %v other(s). Add it to the priority list for %v.",
                                            t->name, group.size() - 1, iface.name));
      }
    }
  }
}

void Codec::StoreTypeInfo(std::unique_ptr<TypeInfo> ti) {
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  if (type_infos_.count(ti->type) != 0 || met_.count(ti->type) != 0) {
    const std::string name = ti->name;
    // Interfaces may already list it as an implementer: keep it alive.
    rejected_.push_back(std::move(ti));
    throw errors::Panic(format::Sprintf("TypeInfo already exists for %v", name));
  }
  TypeInfo* raw = ti.get();
  type_infos_.emplace(raw->type, std::move(ti));
  if (raw->is_interface) {
    interface_infos_.push_back(raw);
    return;
  }
  concrete_infos_.push_back(raw);
  const DisfixBytes d = raw->GetDisfix();
  auto it = disfix_to_info_.find(d);
  if (it != disfix_to_info_.end()) {
    throw errors::Panic(format::Sprintf("disfix <%X> already registered for %v", ToBytes(d), it->second->name));
  }
  disfix_to_info_.emplace(d, raw);
  name_to_info_.emplace(raw->reg_name, raw);
}

Codec& Codec::Seal() {
  Built(this);
  std::unique_lock lock(mtx_);
  sealed_ = true;
  return *this;
}

bool Codec::Sealed() const {
  Built(this);
  std::shared_lock lock(mtx_);
  return sealed_;
}

errors::Error Codec::PrintTypes(const std::function<errors::Error(std::string_view)>& write) const {
  Built(this);
  std::shared_lock lock(mtx_);
  if (auto err = write("| Type | Name | Prefix | Length | Notes |\n")) return err;
  if (auto err = write("| ---- | ---- | ------ | ----- | ------ |\n")) return err;
  for (const TypeInfo* t : concrete_infos_) {
    std::string_view bare = t->name;
    if (auto dot = bare.rfind('.'); dot != std::string_view::npos) bare.remove_prefix(dot + 1);
    while (!bare.empty() && bare.front() == '*') bare.remove_prefix(1);
    (void)write("| ");
    const std::string prefix = "0x" + format::Sprintf("%X", ToBytes(t->disfix.prefix));
    const std::string length = t->ops->length_cell();
    for (std::string_view part :
         {bare, std::string_view(" | "), std::string_view(t->reg_name), std::string_view(" | "),
          std::string_view(prefix), std::string_view(" | "), std::string_view(length), std::string_view(" | ")}) {
      if (auto err = write(part)) return err;
    }
    (void)write(" |\n");
  }
  return {};
}

errors::Result<const TypeInfo*> Codec::InterfaceInfo(std::type_index type, std::string_view printed_name) const {
  Built(this);
  if (const TypeInfo* m = Memoized(Memo::kInterface, type)) return errors::Result<const TypeInfo*>(m);
  const TypeInfo* found = nullptr;
  {
    std::shared_lock lock(mtx_);
    auto it = type_infos_.find(type);
    if (it != type_infos_.end() && it->second->is_interface) found = it->second.get();
  }
  if (found == nullptr) {
    return errors::Result<const TypeInfo*>(format::Errorf("Unregistered interface %v", printed_name));
  }
  Memoize(Memo::kInterface, type, found);
  return errors::Result<const TypeInfo*>(found);
}

const TypeInfo* Codec::ConcreteByType(std::type_index type) const {
  Built(this);
  if (const TypeInfo* m = Memoized(Memo::kConcrete, type)) return m == MetMarker() ? nullptr : m;
  const TypeInfo* found = nullptr;
  bool known = false;
  {
    std::shared_lock lock(mtx_);
    auto it = type_infos_.find(type);
    if (it != type_infos_.end()) {
      known = true;
      if (it->second->registered) found = it->second.get();
    } else {
      // A type met by an encode or decode can no longer be registered, so
      // "not registered" is final for it.
      known = met_.count(type) != 0;
    }
  }
  if (known) Memoize(Memo::kConcrete, type, found != nullptr ? found : MetMarker());
  return found;
}

errors::Result<const TypeInfo*> Codec::FromPrefix(const TypeInfo& iface, const PrefixBytes& prefix) const {
  const uint64_t key =
      (uint64_t{prefix[0]} << 24) | (uint64_t{prefix[1]} << 16) | (uint64_t{prefix[2]} << 8) | prefix[3];
  if (const TypeInfo* m = Memoized(Memo::kPrefix, iface.type, key)) return errors::Result<const TypeInfo*>(m);
  std::shared_lock lock(mtx_);
  auto it = iface.implementers.find(prefix);
  if (it == iface.implementers.end() || it->second.empty()) {
    return errors::Result<const TypeInfo*>(format::Errorf("unrecognized prefix bytes %X", ToBytes(prefix)));
  }
  if (it->second.size() > 1) {
    return errors::Result<const TypeInfo*>(format::Errorf(
        "conflicting concrete types registered for %X: e.g. %v and %v", ToBytes(prefix), it->second[0]->name,
        it->second[1]->name));
  }
  const TypeInfo* found = it->second[0];
  lock.unlock();
  Memoize(Memo::kPrefix, iface.type, found, key);
  return errors::Result<const TypeInfo*>(found);
}

errors::Result<const TypeInfo*> Codec::FromDisfix(const DisfixBytes& disfix) const {
  Built(this);
  std::shared_lock lock(mtx_);
  auto it = disfix_to_info_.find(disfix);
  if (it == disfix_to_info_.end()) {
    return errors::Result<const TypeInfo*>(
        format::Errorf("unrecognized disambiguation+prefix bytes %X", ToBytes(disfix)));
  }
  return errors::Result<const TypeInfo*>(static_cast<const TypeInfo*>(it->second));
}

errors::Result<const TypeInfo*> Codec::FromName(std::string_view name) const {
  Built(this);
  std::shared_lock lock(mtx_);
  auto it = name_to_info_.find(std::string(name));
  if (it == name_to_info_.end()) {
    return errors::Result<const TypeInfo*>(format::Errorf("unrecognized concrete type name %s", name));
  }
  return errors::Result<const TypeInfo*>(static_cast<const TypeInfo*>(it->second));
}

bool Codec::NeedsDisamb(const TypeInfo& iface, const TypeInfo& concrete) {
  if (iface.iface_options.always_disambiguate) return true;
  auto it = iface.implementers.find(concrete.disfix.prefix);
  return it != iface.implementers.end() && it->second.size() > 1;
}

void Codec::Meet(std::type_index type, void (*walk)(Codec&)) const {
  Built(this);
  if (Memoized(Memo::kMet, type) != nullptr) return;
  {
    std::shared_lock lock(mtx_);
    if (walked_.count(type) != 0) {
      lock.unlock();
      Memoize(Memo::kMet, type, MetMarker());
      return;
    }
  }
  auto& self = const_cast<Codec&>(*this);
  {
    std::unique_lock lock(self.mtx_);
    walk(self);
  }
  Memoize(Memo::kMet, type, MetMarker());
}

bool Codec::EnterMet(std::type_index type) {
  if (!walked_.insert(type).second) return false;
  // A registered type is walked too (the types it holds are met through
  // it), but only unregistered ones count as met.
  if (type_infos_.count(type) == 0) met_.insert(type);
  return true;
}

}  // namespace zyx::amino
