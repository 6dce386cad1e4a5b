// cmap::CMap<V>: a text-keyed table guarded by one lock.
//
// Every operation holds the lock for its whole run; Keys and Values return
// copies that stay valid after it is released.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace zyx::cmap {

template <class V>
class CMap {
 public:
  void Set(const std::string& key, V value) {
    std::lock_guard<std::mutex> lk(l_);
    m_.insert_or_assign(key, std::move(value));
  }
  // None when absent.
  std::optional<V> Get(const std::string& key) const {
    std::lock_guard<std::mutex> lk(l_);
    auto it = m_.find(key);
    if (it == m_.end()) return std::nullopt;
    return it->second;
  }
  bool Has(const std::string& key) const {
    std::lock_guard<std::mutex> lk(l_);
    return m_.count(key) != 0;
  }
  void Delete(const std::string& key) {
    std::lock_guard<std::mutex> lk(l_);
    m_.erase(key);
  }
  size_t Size() const {
    std::lock_guard<std::mutex> lk(l_);
    return m_.size();
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(l_);
    m_ = {};
  }
  // Copies, in no fixed order.
  std::vector<std::string> Keys() const {
    std::lock_guard<std::mutex> lk(l_);
    std::vector<std::string> keys;
    keys.reserve(m_.size());
    for (const auto& [k, v] : m_) keys.push_back(k);
    return keys;
  }
  std::vector<V> Values() const {
    std::lock_guard<std::mutex> lk(l_);
    std::vector<V> values;
    values.reserve(m_.size());
    for (const auto& [k, v] : m_) values.push_back(v);
    return values;
  }

 private:
  mutable std::mutex l_;
  std::unordered_map<std::string, V> m_;
};

}  // namespace zyx::cmap
