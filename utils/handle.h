// An owning pointer to an object of a C library that a function of that library releases:
//
//   utils::Handle<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
//   utils::Handle<curl_slist, utils::libcurl::SlistFreeAll> headers;
//
// A std::unique_ptr whose deleter calls `Free` (its result, if any, is dropped) on a non-null
// pointer, at no size cost over a raw pointer.
#pragma once

#include <memory>

namespace utils {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

template <class T, auto Free>
using Handle = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace utils
