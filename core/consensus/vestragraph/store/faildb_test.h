// A database for crash tests: it passes everything to the database it wraps
// until a given number of writes has been applied, then refuses every write
// ("disk gone") without applying it, as a process killed at that point would
// leave the database. A write is one Set, SetSync, Delete or DeleteSync, or
// one batch Write or WriteSync (a batch lands whole or not at all).
#pragma once

#include <memory>
#include <utility>

#include "libs/errors/errors.h"
#include "libs/state-db/cv-db/db.h"

namespace zyx::vestragraph::store::testing_support {

namespace cv_db = state_db::cv_db;

class FailAfterWritesDB final : public cv_db::DB {
 public:
  FailAfterWritesDB(cv_db::DBPtr inner, int allowed) : inner_(std::move(inner)), allowed_(allowed) {}

  int Applied() const { return applied_; }
  // n more writes pass from now on (the disk back, for a process that
  // carries on after a failed write).
  void AllowMore(int n) { allowed_ = applied_ + n; }

  errors::Error Close() override { return inner_->Close(); }
  errors::Error Delete(cv_db::ByteView key) override {
    return Gate([&] { return inner_->Delete(key); });
  }
  errors::Error DeleteSync(cv_db::ByteView key) override {
    return Gate([&] { return inner_->DeleteSync(key); });
  }
  errors::Result<cv_db::Bytes> Get(cv_db::ByteView key) override { return inner_->Get(key); }
  errors::Result<bool> Has(cv_db::ByteView key) override { return inner_->Has(key); }
  errors::Result<cv_db::IteratorPtr> Iterator(cv_db::ByteView start, cv_db::ByteView end) override {
    return inner_->Iterator(start, end);
  }
  cv_db::BatchPtr NewBatch() override { return std::make_unique<GatedBatch>(*this, inner_->NewBatch()); }
  errors::Error Print() override { return inner_->Print(); }
  errors::Result<cv_db::IteratorPtr> ReverseIterator(cv_db::ByteView start, cv_db::ByteView end) override {
    return inner_->ReverseIterator(start, end);
  }
  errors::Error Set(cv_db::ByteView key, cv_db::ByteView value) override {
    return Gate([&] { return inner_->Set(key, value); });
  }
  errors::Error SetSync(cv_db::ByteView key, cv_db::ByteView value) override {
    return Gate([&] { return inner_->SetSync(key, value); });
  }
  cv_db::Stats Stats() override { return inner_->Stats(); }

 private:
  template <class F>
  errors::Error Gate(F apply) {
    if (applied_ >= allowed_) return errors::Error::New("disk gone");
    ++applied_;
    return apply();
  }

  class GatedBatch final : public cv_db::Batch {
   public:
    GatedBatch(FailAfterWritesDB& db, cv_db::BatchPtr inner) : db_(db), inner_(std::move(inner)) {}
    void Delete(cv_db::ByteView key) override { inner_->Delete(key); }
    void Set(cv_db::ByteView key, cv_db::ByteView value) override { inner_->Set(key, value); }
    void Close() override { inner_->Close(); }
    errors::Error Write() override {
      return db_.Gate([&] { return inner_->Write(); });
    }
    errors::Error WriteSync() override {
      return db_.Gate([&] { return inner_->WriteSync(); });
    }

   private:
    FailAfterWritesDB& db_;
    cv_db::BatchPtr inner_;
  };

  cv_db::DBPtr inner_;
  int allowed_;
  int applied_ = 0;
};

}  // namespace zyx::vestragraph::store::testing_support
