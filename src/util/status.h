#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace mervox {

// An error value: what went wrong, as a text for the console. Components
// return these instead of throwing across their boundaries.
struct Error {
  std::string message;
};

// Success, or an Error.
class Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design

  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& message() const {
    static const std::string kEmpty;
    return error_ ? error_->message : kEmpty;
  }

 private:
  std::optional<Error> error_;
};

// A value of type T, or an Error.
template <class T>
class Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT: implicit by design

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& message() const {
    static const std::string kEmpty;
    return ok() ? kEmpty : std::get<1>(data_).message;
  }
  Status status() const { return ok() ? Status() : Status(std::get<1>(data_)); }

 private:
  std::variant<T, Error> data_;
};

}  // namespace mervox
