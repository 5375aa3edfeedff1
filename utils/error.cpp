/*
 * Defines the two concrete error objects, a plain text and a text with a cause, and the operations
 * that walk an error chain. Is and As follow ErrorBase::Cause from error to error until they reach
 * a null cause or an empty Error.
 */
#include "utils/error.h"

namespace utils {
namespace {

class TextError final : public ErrorBase {
 public:
  explicit TextError(std::string m) : m_(std::move(m)) {}
  std::string Message() const override { return m_; }

 private:
  std::string m_;
};

class WrappedError final : public ErrorBase {
 public:
  WrappedError(std::string m, Error cause) : m_(std::move(m)), cause_(std::move(cause)) {}
  std::string Message() const override { return m_; }
  const Error* Cause() const override { return &cause_; }

 private:
  std::string m_;
  Error cause_;
};

}  // namespace

Error Error::New(std::string message) { return Error(std::make_shared<TextError>(std::move(message))); }

Error Error::Unwrap() const {
  if (!e_) return Error();
  const Error* c = e_->Cause();
  return c ? *c : Error();
}

bool Error::Is(const Error& target) const {
  // Compares identity, not text: it matches only when the same shared object is in the chain, so
  // an equal message from a separate Error::New does not match.
  for (const Error* cur = this; cur && *cur; cur = cur->e_->Cause()) {
    if (cur->e_ == target.e_) return true;
  }
  return false;
}

// The wrapper's own text already contains the cause's text, so Wrap(Error::New("x"), "read") reads
// "read: x".
Error Wrap(const Error& cause, std::string message) {
  if (!cause) return Error();
  std::string text = std::move(message);
  text += ": ";
  text += cause.Message();
  return Error(std::make_shared<WrappedError>(std::move(text), cause));
}

// Unlike Wrap, this gives a non-empty error even when the cause is empty.
Error WithCause(std::string message, const Error& cause) {
  return Error(std::make_shared<WrappedError>(std::move(message), cause));
}

}  // namespace utils
