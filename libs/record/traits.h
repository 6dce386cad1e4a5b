// Recognisers for the standard containers the codecs, the formatter and the
// record descriptor look through: the one copy of each. Standard library
// only, so any package (the formatter below the record layer too) may
// include it.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace zyx::record {

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {
  using Elem = T;
};

template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {
  using Elem = T;
  static constexpr std::size_t size = N;
};

template <class T>
struct IsStdOptional : std::false_type {};
template <class T>
struct IsStdOptional<std::optional<T>> : std::true_type {
  using Elem = T;
};

template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {
  using Elem = T;
};

template <class T>
struct IsStdMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsStdMap<std::map<K, V, C, A>> : std::true_type {};

// The three spellings of "a pointer field": std::optional, std::shared_ptr
// and std::unique_ptr.
template <class T>
struct IsPtrLike : std::false_type {};
template <class T>
struct IsPtrLike<std::optional<T>> : std::true_type {
  using Elem = T;
};
template <class T>
struct IsPtrLike<std::shared_ptr<T>> : std::true_type {
  using Elem = T;
};
template <class T, class D>
struct IsPtrLike<std::unique_ptr<T, D>> : std::true_type {
  using Elem = T;
};

}  // namespace zyx::record
