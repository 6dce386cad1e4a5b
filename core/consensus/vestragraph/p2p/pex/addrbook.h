// The address book: every peer address the node hears of, kept in 256 new
// buckets (never connected) and 64 old buckets (connected at least once),
// placed by a keyed hash of the address's network group so that no one
// network or informant can fill the book; random picks to dial, random
// selections to share, and a JSON file that survives restarts.
//
//   auto book = pex::NewAddrBook(config.AddrBookFile(), config.AddrBookStrict);
//   book->Start();                                  // loads the file, saves every 120 s
//   if (auto err = book->AddAddress(addr, src)) ...  // ErrAddrBook* kinds
//   auto pick = book->PickAddress(30);               // 30 % bias towards new entries
//   book->Stop();                                    // saves once more
//
// One mutex guards the whole book, the file write included; every
// operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/consensus/vestragraph/p2p/addrbook.h"
#include "core/consensus/vestragraph/p2p/netaddress.h"
#include "core/consensus/vestragraph/p2p/pex/known_address.h"
#include "libs/errors/errors.h"
#include "libs/rand/random.h"
#include "libs/service/service.h"
#include "libs/time/time.h"

namespace zyx::vestragraph::p2p::pex {

inline constexpr int kNewBucketCount = 256;
inline constexpr int kOldBucketCount = 64;
inline constexpr int kNewBucketsPerGroup = 32;
inline constexpr int kOldBucketsPerGroup = 4;
inline constexpr int kMaxNewBucketsPerAddress = 4;
inline constexpr int kBucketSize = 64;  // more than this triggers expiry or refusal
inline constexpr int kNeedAddressThreshold = 1000;
inline constexpr int kGetSelectionPercent = 23;
inline constexpr int kMinGetSelection = 32;
inline constexpr int kMaxGetSelection = 250;
inline constexpr int64_t kDumpAddressIntervalSeconds = 120;

// The service methods are declared here again so that one override in an
// implementation serves both this interface and service::BaseService.
class AddrBook : public p2p::AddrBook {
 public:
  // p2p::AddrBook: AddAddress, AddOurAddress, HasAddress, MarkGood,
  // OurAddress, RemoveAddress, Save.
  virtual void AddPrivateIDs(const std::vector<std::string>& ids) = 0;
  virtual bool Empty() = 0;
  virtual std::vector<NetAddress> GetSelection() = 0;
  virtual std::vector<NetAddress> GetSelectionWithBias(int biasTowardsNewAddrs) = 0;
  virtual bool IsGood(const NetAddress& addr) = 0;
  virtual bool IsRunning() const = 0;
  virtual void MarkAttempt(const NetAddress& addr) = 0;
  virtual void MarkBad(const NetAddress& addr) = 0;
  virtual bool NeedMoreAddrs() = 0;
  virtual errors::Error OnReset() = 0;
  virtual errors::Error OnStart() = 0;
  virtual void OnStop() = 0;
  virtual std::optional<NetAddress> PickAddress(int biasTowardsNewAddrs) = 0;
  virtual sync::Signal Quit() const = 0;
  virtual errors::Error Reset() = 0;
  virtual void SetLogger(log::Logger l) = 0;
  virtual int Size() = 0;
  virtual errors::Error Start() = 0;
  virtual errors::Error Stop() = 0;
  virtual std::string String() const = 0;
};

using AddrBookPtr = std::shared_ptr<AddrBook>;

// The time the book stamps attempts and successes with (the wall clock in
// the local zone by default).
using NowFunc = std::function<time::Time()>;

class addrBook final : public service::BaseService, public AddrBook {
 public:
  addrBook(std::string filePath, bool routabilityStrict);
  ~addrBook() override;

  errors::Error AddAddress(const NetAddress& addr, const NetAddress& src) override;
  void AddOurAddress(const NetAddress& addr) override;
  bool OurAddress(const NetAddress& addr) override;
  void AddPrivateIDs(const std::vector<std::string>& ids) override;
  void RemoveAddress(const NetAddress& addr) override;
  void MarkBad(const NetAddress& addr) override { RemoveAddress(addr); }
  bool HasAddress(const NetAddress& addr) override;
  bool IsGood(const NetAddress& addr) override;
  void MarkAttempt(const NetAddress& addr) override;
  void MarkGood(const ID& id) override;
  int Size() override;
  bool Empty() override { return Size() == 0; }
  bool NeedMoreAddrs() override { return Size() < kNeedAddressThreshold; }
  std::optional<NetAddress> PickAddress(int biasTowardsNewAddrs) override;
  std::vector<NetAddress> GetSelection() override;
  std::vector<NetAddress> GetSelectionWithBias(int biasTowardsNewAddrs) override;
  void Save() override;

  // Loads the file (an unreadable or undecodable file, or a bucket type
  // other than 1 or 2 in it, is fatal: errors::Panic), then starts the
  // save routine.
  errors::Error OnStart() override;
  void OnStop() override;

  bool IsRunning() const override { return BaseService::IsRunning(); }
  errors::Error OnReset() override { return BaseService::OnReset(); }
  sync::Signal Quit() const override { return BaseService::Quit(); }
  errors::Error Reset() override { return BaseService::Reset(); }
  void SetLogger(log::Logger l) override { BaseService::SetLogger(std::move(l)); }
  errors::Error Start() override { return BaseService::Start(); }
  errors::Error Stop() override { return BaseService::Stop(); }
  std::string String() const override { return BaseService::String(); }

  const std::string& FilePath() const { return filePath_; }
  // Blocks until the save routine has ended.
  void Wait();
  // Replaces the clock (before start; tests).
  void SetNow(NowFunc now) { now_ = std::move(now); }

  // What tests and diagnostics look at, under the lock.
  struct Snapshot {
    std::string key;
    int nNew = 0;
    int nOld = 0;
    std::vector<knownAddress> entries;  // by node ID
    std::vector<size_t> newBucketSizes;
    std::vector<size_t> oldBucketSizes;
  };
  Snapshot Inspect();

  // The group a bucket is chosen by, and the buckets of the scheme.
  std::string groupKey(const NetAddress& na) const;
  int calcNewBucket(const NetAddress& addr, const NetAddress& src) const;
  int calcOldBucket(const NetAddress& addr) const;

 private:
  using Entry = std::shared_ptr<knownAddress>;
  using Bucket = std::map<std::string, Entry>;

  errors::Error addAddressLocked(const NetAddress& addr, const NetAddress& src);
  void addToNewBucket(const Entry& ka, int bucketIdx);
  bool addToOldBucket(const Entry& ka, int bucketIdx);
  void removeFromBucket(const Entry& ka, uint8_t bucketType, int bucketIdx);
  void removeFromAllBuckets(const Entry& ka);
  void expireNew(int bucketIdx);
  void moveToOld(const Entry& ka);
  Entry pickOldest(uint8_t bucketType, int bucketIdx);
  std::vector<NetAddress> randomPickAddresses(uint8_t bucketType, int num);
  Bucket& bucket(uint8_t bucketType, int bucketIdx);
  int sizeLocked() const;
  void checkSizeLocked() const;
  void saveLocked();
  void loadFromFile();
  void saveRoutine();

  std::mutex mtx_;
  rand::Rand rand_;
  std::set<std::string> ourAddrs_;
  std::set<ID> privateIDs_;
  std::map<ID, Entry> addrLookup_;
  std::vector<Bucket> bucketsOld_;
  std::vector<Bucket> bucketsNew_;
  int nOld_ = 0;
  int nNew_ = 0;
  std::string filePath_;
  std::string key_;
  bool routabilityStrict_;
  NowFunc now_;
  std::thread saver_;
  std::mutex saverMu_;
};

std::shared_ptr<addrBook> NewAddrBook(std::string filePath, bool routabilityStrict);

}  // namespace zyx::vestragraph::p2p::pex
