/*
 * Keeps peer addresses as shared entries, each filed by ID in addrLookup_ and referenced from
 * hash-chosen buckets, and hands out random ones. An entry starts in new buckets through
 * AddAddress, moves to a single old bucket through MarkGood, and can fall back to new when a later
 * promotion finds that bucket full. The lookup map, the buckets, each entry's own bucket list and
 * the counters nNew_ and nOld_ must change together, since picking relies on the counters. Public
 * operations take mtx_, which is not recursive, so the private helpers assume it is held and must
 * not call back into them.
 */
#include "core/consensus/vestragraph/p2p/pex/addrbook.h"

#include <algorithm>
#include <cmath>

#include "core/consensus/vestragraph/p2p/pex/errors.h"
#include "libs/crypto/random.h"
#include "libs/format/format.h"

namespace zyx::vestragraph::p2p::pex {

namespace {

std::string entryText(const knownAddress& ka) {
  std::string buckets;
  for (int idx : ka.Buckets) buckets += (buckets.empty() ? "" : " ") + std::to_string(idx);
  return format::Sprintf("&{%v %v [%s] %d %d %v %v}", ka.Addr, ka.Src, buckets, ka.Attempts,
                         static_cast<int>(ka.BucketType), ka.LastAttempt, ka.LastSuccess);
}

int clampBias(int bias) { return std::clamp(bias, 0, 100); }

// An address with nothing set stands for a missing one.
bool isUnset(const NetAddress& na) { return na.ID.empty() && na.IP.empty() && na.Port == 0; }

}  // namespace

// Both bucket vectors get their full count of empty buckets up front, because bucket() indexes
// them with at() and never grows them.
addrBook::addrBook(std::string filePath, bool routabilityStrict)
    : BaseService(log::Logger(), "AddrBook", this),
      bucketsOld_(kOldBucketCount),
      bucketsNew_(kNewBucketCount),
      filePath_(std::move(filePath)),
      key_(crypto::CRandHex(24)),
      routabilityStrict_(routabilityStrict),
      now_([] { return time::WallNow().Local(); }) {}

// Stop tells the save routine to end and Wait blocks until it has, because that thread must not
// outlive the members it uses.
addrBook::~addrBook() {
  if (IsRunning()) (void)Stop();  // nothing to report from a destructor
  Wait();
}

std::shared_ptr<addrBook> NewAddrBook(std::string filePath, bool routabilityStrict) {
  return std::make_shared<addrBook>(std::move(filePath), routabilityStrict);
}

addrBook::Bucket& addrBook::bucket(uint8_t bucketType, int bucketIdx) {
  if (bucketType == kBucketTypeNew) return bucketsNew_.at(static_cast<size_t>(bucketIdx));
  if (bucketType == kBucketTypeOld) return bucketsOld_.at(static_cast<size_t>(bucketIdx));
  throw errors::Panic("unexpected bucketType");
}

int addrBook::sizeLocked() const { return nNew_ + nOld_; }

void addrBook::checkSizeLocked() const {
  if (sizeLocked() < 0) {
    throw errors::Panic(
        format::Sprintf("Addrbook size %d (new: %d + old: %d) is less than 0", sizeLocked(), nNew_, nOld_));
  }
}

// ---------------------------------------------------------------- adding

errors::Error addrBook::AddAddress(const NetAddress& addr, const NetAddress& src) {
  std::lock_guard<std::mutex> lk(mtx_);
  return addAddressLocked(addr, src);
}

errors::Error addrBook::addAddressLocked(const NetAddress& addr, const NetAddress& src) {
  Logger.Debug("start addAddress", {"addr", addr.String(), ",src", src.String()});
  // The first check that applies decides the error. Private peers are matched by ID alone, our own
  // addresses by their whole text.
  if (isUnset(addr) || isUnset(src)) return ErrAddrBookNilAddr{addr, src};
  if (auto err = addr.Valid()) return ErrAddrBookInvalidAddr{addr, err};
  if (privateIDs_.count(addr.ID)) return ErrAddrBookPrivate{addr};
  if (privateIDs_.count(src.ID)) return ErrAddrBookPrivateSrc{src};
  if (ourAddrs_.count(addr.String())) return ErrAddrBookSelf{addr};
  if (routabilityStrict_ && !addr.Routable()) return ErrAddrBookNonRoutable{addr};

  Entry ka;
  if (auto it = addrLookup_.find(addr.ID); it != addrLookup_.end()) {
    ka = it->second;
    if (ka->isOld() && ka->Addr.String() == addr.String()) return {};
    if (static_cast<int>(ka->Buckets.size()) >= kMaxNewBucketsPerAddress) return {};
    // Each further reference is half as likely as the one before.
    const int64_t factor = 2 * static_cast<int64_t>(ka->Buckets.size());
    // Int63n draws from 0 up to factor - 1, and only 0 goes on: with 1, 2 or 3 buckets held the
    // chance is 1 in 2, 1 in 4 or 1 in 6. A peer that many sources repeat thus gains buckets
    // slowly.
    if (rand_.Int63n(factor) != 0) return {};
  } else {
    ka = std::make_shared<knownAddress>();
    ka->Addr = addr;
    ka->Src = src;
    // Stamping a fresh entry as if just tried keeps pickOldest from choosing it ahead of entries
    // that have waited longer.
    ka->LastAttempt = now_();
  }
  addToNewBucket(ka, calcNewBucket(addr, src));
  Logger.Debug(" end addAddress", {"book.size", sizeLocked()});
  return {};
}

void addrBook::addToNewBucket(const Entry& ka, int bucketIdx) {
  if (ka->isOld()) {
    Logger.Error(
        "Failed Sanity Check! Cant add old address to new bucket", {"ka", entryText(*ka), "bucket", bucketIdx});
    return;
  }
  const std::string key = ka->Addr.String();
  Bucket& b = bucket(kBucketTypeNew, bucketIdx);
  if (b.count(key)) return;
  // The test is for more than 64, so the 65th entry still goes in and the 66th first expires one;
  // a bucket settles at 65.
  if (static_cast<int>(b.size()) > kBucketSize) {
    Logger.Info("new bucket is full, expiring new");
    expireNew(bucketIdx);
  }
  b[key] = ka;
  // nNew_ counts entries, not references, so it rises only with the first bucket.
  if (ka->addBucketRef(bucketIdx) && ka->Buckets.size() == 1) nNew_++;
  addrLookup_[ka->ID()] = ka;
}

// The entry must already be typed old and hold no bucket, which is why moveToOld clears its
// references and switches the type first. False for a full bucket leaves the entry unfiled, and
// the caller has to make room.
bool addrBook::addToOldBucket(const Entry& ka, int bucketIdx) {
  if (ka->isNew()) {
    Logger.Error(format::Sprintf("Cannot add new address to old bucket: %v", entryText(*ka)));
    return false;
  }
  if (!ka->Buckets.empty()) {
    Logger.Error(format::Sprintf("Cannot add already old address to another old bucket: %v", entryText(*ka)));
    return false;
  }
  const std::string key = ka->Addr.String();
  Bucket& b = bucket(kBucketTypeOld, bucketIdx);
  if (b.count(key)) return true;
  if (static_cast<int>(b.size()) > kBucketSize) return false;
  b[key] = ka;
  if (ka->addBucketRef(bucketIdx) && ka->Buckets.size() == 1) nOld_++;
  addrLookup_[ka->ID()] = ka;
  return true;
}

// ---------------------------------------------------------------- removing

void addrBook::removeFromBucket(const Entry& ka, uint8_t bucketType, int bucketIdx) {
  if (ka->BucketType != bucketType) {
    Logger.Error(format::Sprintf("Bucket type mismatch: %v", entryText(*ka)));
    return;
  }
  bucket(bucketType, bucketIdx).erase(ka->Addr.String());
  // An entry may sit in up to four new buckets; it leaves the counter and the lookup map only when
  // its last reference goes.
  if (ka->removeBucketRef(bucketIdx) == 0) {
    if (bucketType == kBucketTypeNew) {
      nNew_--;
    } else {
      nOld_--;
    }
    addrLookup_.erase(ka->ID());
  }
}

void addrBook::removeFromAllBuckets(const Entry& ka) {
  const std::string key = ka->Addr.String();
  // The bucket kind is read from the entry, so a caller changing BucketType must do so after this
  // call.
  for (int idx : ka->Buckets) bucket(ka->BucketType, idx).erase(key);
  ka->Buckets.clear();
  if (ka->isNew()) {
    nNew_--;
  } else {
    nOld_--;
  }
  addrLookup_.erase(ka->ID());
}

// Makes room for one entry: the first bad one in map order goes, or failing that the one with the
// earliest LastAttempt. Only the reference in this bucket is dropped, so an entry also filed
// elsewhere stays in the book.
void addrBook::expireNew(int bucketIdx) {
  const time::Time now = now_();
  Bucket& b = bucket(kBucketTypeNew, bucketIdx);
  for (const auto& [text, ka] : b) {
    if (ka->isBad(now)) {
      Logger.Info(format::Sprintf("expiring bad address %v", text));
      const Entry bad = ka;  // the map slot goes away below
      removeFromBucket(bad, kBucketTypeNew, bucketIdx);
      // Leaving at once matters, as the erase has invalidated the iterator behind this loop.
      return;
    }
  }
  if (Entry oldest = pickOldest(kBucketTypeNew, bucketIdx)) removeFromBucket(oldest, kBucketTypeNew, bucketIdx);
}

addrBook::Entry addrBook::pickOldest(uint8_t bucketType, int bucketIdx) {
  Entry oldest;
  for (const auto& [text, ka] : bucket(bucketType, bucketIdx)) {
    if (!oldest || ka->LastAttempt < oldest->LastAttempt) oldest = ka;
  }
  return oldest;
}

void addrBook::RemoveAddress(const NetAddress& addr) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = addrLookup_.find(addr.ID);
  if (it == addrLookup_.end()) return;
  // A copy, not a reference, because the removal erases the map slot that it came from.
  const Entry ka = it->second;
  Logger.Info("Remove address from book", {"addr", addr.String()});
  removeFromAllBuckets(ka);
}

// ---------------------------------------------------------------- marks

void addrBook::MarkGood(const ID& id) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = addrLookup_.find(id);
  if (it == addrLookup_.end()) return;
  const Entry ka = it->second;
  ka->markGood(now_());
  if (ka->isNew()) moveToOld(ka);
}

void addrBook::MarkAttempt(const NetAddress& addr) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = addrLookup_.find(addr.ID);
  if (it == addrLookup_.end()) return;
  it->second->markAttempt(now_());
}

// Works in a fixed order: drop the new references while the type is still new, switch the type,
// then file the entry in one old bucket. If 65 are already there, demoting one leaves 64, so the
// second try fits. The demotion may in turn expire an entry from the new bucket it lands in.
void addrBook::moveToOld(const Entry& ka) {
  if (ka->isOld()) {
    Logger.Error(format::Sprintf("Cannot promote address that is already old %v", entryText(*ka)));
    return;
  }
  if (ka->Buckets.empty()) {
    Logger.Error(format::Sprintf("Cannot promote address that isn't in any new buckets %v", entryText(*ka)));
    return;
  }
  removeFromAllBuckets(ka);
  ka->BucketType = kBucketTypeOld;
  const int oldIdx = calcOldBucket(ka->Addr);
  if (addToOldBucket(ka, oldIdx)) return;
  // The bucket is full: the entry tried longest ago goes back to new.
  if (Entry oldest = pickOldest(kBucketTypeOld, oldIdx)) {
    removeFromBucket(oldest, kBucketTypeOld, oldIdx);
    oldest->BucketType = kBucketTypeNew;
    addToNewBucket(oldest, calcNewBucket(oldest->Addr, oldest->Src));
  }
  if (!addToOldBucket(ka, oldIdx)) {
    Logger.Error(format::Sprintf("Could not re-add ka %v to oldBucketIdx %v", entryText(*ka), oldIdx));
  }
}

// ---------------------------------------------------------------- queries

void addrBook::AddOurAddress(const NetAddress& addr) {
  std::lock_guard<std::mutex> lk(mtx_);
  Logger.Info("Add our address to book", {"addr", addr.String()});
  ourAddrs_.insert(addr.String());
}

bool addrBook::OurAddress(const NetAddress& addr) {
  std::lock_guard<std::mutex> lk(mtx_);
  return ourAddrs_.count(addr.String()) != 0;
}

void addrBook::AddPrivateIDs(const std::vector<std::string>& ids) {
  std::lock_guard<std::mutex> lk(mtx_);
  // Only later AddAddress calls heed these IDs; entries already in the book stay.
  privateIDs_.insert(ids.begin(), ids.end());
}

bool addrBook::HasAddress(const NetAddress& addr) {
  std::lock_guard<std::mutex> lk(mtx_);
  return addrLookup_.count(addr.ID) != 0;
}

bool addrBook::IsGood(const NetAddress& addr) {
  std::lock_guard<std::mutex> lk(mtx_);
  auto it = addrLookup_.find(addr.ID);
  return it != addrLookup_.end() && it->second->isOld();
}

int addrBook::Size() {
  std::lock_guard<std::mutex> lk(mtx_);
  return sizeLocked();
}

// ---------------------------------------------------------------- picking

std::optional<NetAddress> addrBook::PickAddress(int biasTowardsNewAddrs) {
  std::lock_guard<std::mutex> lk(mtx_);
  checkSizeLocked();
  if (sizeLocked() == 0) return std::nullopt;
  const int bias = clampBias(biasTowardsNewAddrs);
  // The square roots soften the difference in numbers. With 100 old, 25 new and bias 30 the
  // weights are 10 * 70 = 700 and 5 * 30 = 150, so an old entry is picked when 850 * r < 700,
  // about 82 % of the time.
  const double oldCorrelation = std::sqrt(static_cast<double>(nOld_)) * (100.0 - bias);
  const double newCorrelation = std::sqrt(static_cast<double>(nNew_)) * bias;
  const bool pickOld = (newCorrelation + oldCorrelation) * rand_.Float64() < oldCorrelation;
  // Without this check the loop below would never end for a kind with no entries.
  if ((pickOld && nOld_ == 0) || (!pickOld && nNew_ == 0)) return std::nullopt;
  std::vector<Bucket>& buckets = pickOld ? bucketsOld_ : bucketsNew_;
  // Every counted entry sits in a bucket of its kind, so this ends.
  for (;;) {
    const Bucket& b = buckets[static_cast<size_t>(rand_.Intn(static_cast<int64_t>(buckets.size())))];
    if (b.empty()) continue;
    auto it = b.begin();
    std::advance(it, rand_.Intn(static_cast<int64_t>(b.size())));
    return it->second->Addr;
  }
}

namespace {
// The share is 23 % with a floor of 32, or the whole book if smaller, and a ceiling of 250: 10
// gives 10, 100 gives 32, 1000 gives 230, 2000 gives 250.
int selectionSize(int size) {
  return std::min(kMaxGetSelection, std::max(std::min(kMinGetSelection, size), size * kGetSelectionPercent / 100));
}
}  // namespace

std::vector<NetAddress> addrBook::GetSelection() {
  std::lock_guard<std::mutex> lk(mtx_);
  checkSizeLocked();
  const int size = sizeLocked();
  if (size == 0) return {};
  std::vector<NetAddress> all;
  all.reserve(addrLookup_.size());
  for (const auto& [id, ka] : addrLookup_) all.push_back(ka->Addr);
  const int n = std::min(selectionSize(size), static_cast<int>(all.size()));
  // A partial shuffle: step i swaps in a random element from position i onwards, so the first n
  // are a random draw without repeats and the rest need no shuffling.
  for (int i = 0; i < n; ++i) {
    const auto j = static_cast<size_t>(rand::Intn(static_cast<int64_t>(all.size()) - i) + i);
    std::swap(all[static_cast<size_t>(i)], all[j]);
  }
  all.resize(static_cast<size_t>(n));
  return all;
}

std::vector<NetAddress> addrBook::GetSelectionWithBias(int biasTowardsNewAddrs) {
  std::lock_guard<std::mutex> lk(mtx_);
  checkSizeLocked();
  const int size = sizeLocked();
  if (size == 0) return {};
  const int bias = clampBias(biasTowardsNewAddrs);
  const int n = selectionSize(size);
  // Too few old entries raise the new share: with n = 32, bias 30 and 4 old, round(9.6) = 10 loses
  // to 32 - 4 = 28. Too few new ones are made up by the old side below.
  const int wantedNew = std::max(static_cast<int>(std::round(bias / 100.0 * n)), n - nOld_);
  std::vector<NetAddress> selection = randomPickAddresses(kBucketTypeNew, wantedNew);
  std::vector<NetAddress> old = randomPickAddresses(kBucketTypeOld, n - static_cast<int>(selection.size()));
  selection.insert(selection.end(), std::make_move_iterator(old.begin()), std::make_move_iterator(old.end()));
  return selection;
}

std::vector<NetAddress> addrBook::randomPickAddresses(uint8_t bucketType, int num) {
  std::vector<Bucket>* buckets = nullptr;
  if (bucketType == kBucketTypeNew) {
    buckets = &bucketsNew_;
  } else if (bucketType == kBucketTypeOld) {
    buckets = &bucketsOld_;
  } else {
    throw errors::Panic("unexpected bucketType");
  }
  std::vector<const knownAddress*> all;
  for (const Bucket& b : *buckets) {
    for (const auto& [text, ka] : b) all.push_back(ka.get());
  }
  for (size_t i = all.size(); i > 1; --i) {
    std::swap(all[i - 1], all[static_cast<size_t>(rand::Intn(static_cast<int64_t>(i)))]);
  }
  std::vector<NetAddress> selection;
  std::set<std::string> taken;
  for (const knownAddress* ka : all) {
    // An entry filed in several new buckets turns up once for each, so repeats are skipped by
    // address text.
    if (!taken.insert(ka->Addr.String()).second) continue;
    selection.push_back(ka->Addr);
    if (static_cast<int>(selection.size()) >= num) break;
  }
  return selection;
}

// ---------------------------------------------------------------- inspection

addrBook::Snapshot addrBook::Inspect() {
  std::lock_guard<std::mutex> lk(mtx_);
  Snapshot s;
  s.key = key_;
  s.nNew = nNew_;
  s.nOld = nOld_;
  // Entries are copied so that the caller can read them after the lock is released.
  for (const auto& [id, ka] : addrLookup_) s.entries.push_back(*ka);
  for (const Bucket& b : bucketsNew_) s.newBucketSizes.push_back(b.size());
  for (const Bucket& b : bucketsOld_) s.oldBucketSizes.push_back(b.size());
  return s;
}

}  // namespace zyx::vestragraph::p2p::pex
