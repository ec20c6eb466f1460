#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace base {

// An error value: a message and an optional cause. Wrapping gives "context: inner message"
// and keeps the inner error reachable, so a caller can still find a typed detail (such as
// an API error) anywhere in the chain.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : message_(std::move(message)) {}

  // An error that carries a typed detail the caller may look for with Find<T>().
  template <class T>
  static Error WithDetail(std::string message, T detail) {
    Error e(std::move(message));
    e.detail_ = std::move(detail);
    return e;
  }

  // "context: inner message", with `inner` kept as the cause.
  static Error Wrap(std::string_view context, Error inner) {
    Error e(std::string(context) + ": " + inner.message_);
    e.cause_ = std::make_shared<const Error>(std::move(inner));
    return e;
  }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The first detail of type T in this error or its causes, or nullptr.
  template <class T>
  const T* Find() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (const T* d = std::any_cast<T>(&e->detail_)) return d;
    }
    return nullptr;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  std::any detail_;
};

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }
inline std::unexpected<Error> FailWrap(std::string_view context, Error inner) {
  return std::unexpected(Error::Wrap(context, std::move(inner)));
}

}  // namespace base

// Evaluates a Result expression; on error returns it from the enclosing function,
// otherwise yields the value (GCC statement expression).
#define QL_TRY(expr)                                                \
  ({                                                                \
    auto&& ql_try_result_ = (expr);                                 \
    if (!ql_try_result_) return std::unexpected(std::move(ql_try_result_).error()); \
    std::move(ql_try_result_).value();                              \
  })

// Like QL_TRY for Result<void>.
#define QL_TRY_VOID(expr)                                           \
  do {                                                              \
    auto&& ql_try_result_ = (expr);                                 \
    if (!ql_try_result_) return std::unexpected(std::move(ql_try_result_).error()); \
  } while (0)

// Like QL_TRY_VOID, wrapping the error with a context ("context: inner").
#define QL_TRY_WRAP(expr, context)                                  \
  do {                                                              \
    auto&& ql_try_result_ = (expr);                                 \
    if (!ql_try_result_)                                            \
      return std::unexpected(::base::Error::Wrap((context), std::move(ql_try_result_).error())); \
  } while (0)
