/*
 * Forwards each store call to the database and passes the outcome through errors::Must, which
 * gives back the result or throws. Iterators are wrapped so that they share ownership of the
 * database and can outlive the store that made them. Both CacheWrap forms hand the new store a
 * shared pointer to this one, so a DBStore must itself be owned by a shared_ptr, as NewDBStore
 * arranges.
 */
#include "framework/chain-app/store/cachekv/db_store.h"

#include "framework/chain-app/store/cachekv/cachekv.h"
#include "framework/chain-app/store/tracekv/tracekv.h"

namespace zyx::sdk::store::cachekv {
namespace {

// Holds the database while its iterator lives; the iterator goes first.
class KeepAliveIterator final : public types::Iterator {
 public:
  KeepAliveIterator(state_db::cv_db::DBPtr db, types::IteratorPtr it) : db_(std::move(db)), it_(std::move(it)) {}
  // The explicit reset keeps the iterator from outliving the database even if the order of the
  // members is changed.
  ~KeepAliveIterator() override { it_.reset(); }

  void Close() override { it_->Close(); }
  std::pair<types::Bytes, types::Bytes> Domain() const override { return it_->Domain(); }
  errors::Error Error() override { return it_->Error(); }
  types::Bytes Key() override { return it_->Key(); }
  void Next() override { it_->Next(); }
  bool Valid() override { return it_->Valid(); }
  types::Bytes Value() override { return it_->Value(); }
  // The database's own views and walk, not the copies the defaults make.
  types::ByteView KeyView() override { return it_->KeyView(); }
  types::ByteView ValueView() override { return it_->ValueView(); }
  bool Entry(types::ByteView& key, types::ByteView& value) override { return it_->Entry(key, value); }
  bool NextEntry(types::ByteView& key, types::ByteView& value) override { return it_->NextEntry(key, value); }
  // Overridden like the other view calls, so the wrapper adds only one forwarding call for a whole
  // walk rather than one for each pair.
  void Walk(Visitor visit) override { it_->Walk(visit); }

 private:
  state_db::cv_db::DBPtr db_;
  types::IteratorPtr it_;
};

}  // namespace

DBStore::DBStore(state_db::cv_db::DBPtr db, types::StoreType type) : db_(std::move(db)), type_(type) {
  // Checked once here, so the other methods use db_ without testing it.
  if (!db_) throw errors::Panic("dbstore: nil database");
}

std::shared_ptr<DBStore> NewDBStore(state_db::cv_db::DBPtr db, types::StoreType type) {
  return std::make_shared<DBStore>(std::move(db), type);
}

types::Bytes DBStore::Get(types::ByteView key) { return errors::Must(db_->Get(key)); }
bool DBStore::Has(types::ByteView key) { return errors::Must(db_->Has(key)); }
void DBStore::Set(types::ByteView key, types::ByteView value) { errors::Must(db_->Set(key, value)); }
void DBStore::Delete(types::ByteView key) { errors::Must(db_->Delete(key)); }

types::IteratorPtr DBStore::Iterator(types::ByteView start, types::ByteView end) {
  return std::make_unique<KeepAliveIterator>(db_, errors::Must(db_->Iterator(start, end)));
}

types::IteratorPtr DBStore::ReverseIterator(types::ByteView start, types::ByteView end) {
  return std::make_unique<KeepAliveIterator>(db_, errors::Must(db_->ReverseIterator(start, end)));
}

types::CacheWrapPtr DBStore::CacheWrap() { return NewStore(shared_from_this()); }

types::CacheWrapPtr DBStore::CacheWrapWithTrace(types::TraceWriterPtr writer,
                                                std::optional<types::TraceContext> context) {
  // The trace store sits between the new cache and this store, so it sees the reads the cache
  // misses and the changes its Write sends down, but not reads answered from the cache.
  return NewStore(tracekv::NewStore(shared_from_this(), std::move(writer), std::move(context)));
}

}  // namespace zyx::sdk::store::cachekv
