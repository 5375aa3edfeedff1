// Errors as values. An Error is either empty (no error) or points to an immutable error
// object with a text and an optional cause. Kinds of error (status errors, error lists,
// the not-ready error) derive from ErrorBase and are found again with As<T>().
// Error and Expected are [[nodiscard]]: a dropped result is a compiler warning; where ignoring
// one is meant (best-effort cleanup), say so with a (void) cast.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace utils {

class Error;

// The object behind a non-empty Error. Derive from it for errors with a kind of their own.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string Message() const = 0;
  // The error this one wraps, or an empty Error.
  virtual const Error* Cause() const { return nullptr; }
};

class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorBase> e) : e_(std::move(e)) {}

  // A plain error with a fixed text.
  static Error New(std::string message);

  explicit operator bool() const { return e_ != nullptr; }
  bool ok() const { return e_ == nullptr; }
  // The error's text; empty for no error.
  std::string Message() const { return e_ ? e_->Message() : std::string(); }
  // The wrapped cause, or an empty Error.
  Error Unwrap() const;
  const ErrorBase* get() const { return e_.get(); }

  // The first error in the chain (this one, then its causes) of kind T, or nullptr.
  template <class T>
  const T* As() const {
    for (const Error* cur = this; cur && *cur; cur = cur->e_->Cause()) {
      if (auto* t = dynamic_cast<const T*>(cur->e_.get())) return t;
    }
    return nullptr;
  }
  // Whether `target` is this error or one of its causes (same object).
  bool Is(const Error& target) const;

 private:
  std::shared_ptr<const ErrorBase> e_;
};

// "message: cause". Unwraps to the cause. An empty cause gives an empty Error.
Error Wrap(const Error& cause, std::string message);
// An error whose text is `message` and which unwraps to `cause` (the text already holds the cause).
Error WithCause(std::string message, const Error& cause);

// A value or an error, as functions that can fail return them.
template <class T>
class [[nodiscard]] Expected {
 public:
  Expected(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Expected(Error err) : v_(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  // The error; empty when a value is held.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace utils
