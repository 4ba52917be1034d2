#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace mervox {

// What kind of failure an error is. Callers decide by the code, never by the
// text; the text is for the console line.
enum class ErrorCode {
  kFailed,             // none of the kinds below
  kInvalidArgument,    // the caller's input is not acceptable (a bad name, baud rate, URL)
  kNotFound,           // no such port, device, file, program or host
  kBusy,               // held by another program, or by the service itself
  kAccessDenied,       // the user may not use it
  kTimedOut,           // the other side did not answer in time
  kCancelled,          // the service stops, or the work was taken back
  kDeviceLost,         // an open device went away
  kClosed,             // the port or connection was closed on our side
  kIoError,            // a read, write or system call failed
  kResourceExhausted,  // too many threads, tasks or open files
};

// The code's name, for console lines and reports ("busy", "access denied").
std::string_view ErrorCodeName(ErrorCode code);

// An error value: what kind of failure, and a text for the console.
// Components return these instead of throwing across their boundaries.
struct Error {
  ErrorCode code = ErrorCode::kFailed;
  std::string message;
};

// Success, or an Error.
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
  Status(ErrorCode code, std::string message) : error_(Error{code, std::move(message)}) {}

  static Status Ok() { return Status(); }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // kFailed for success too; look at ok() first.
  ErrorCode code() const { return error_ ? error_->code : ErrorCode::kFailed; }
  bool Is(ErrorCode code) const { return error_ && error_->code == code; }
  const std::string& message() const {
    static const std::string kEmpty;
    return error_ ? error_->message : kEmpty;
  }
  // Precondition: !ok().
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};

// A value of type T, or an Error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::move(value)) {}      // NOLINT: implicit by design
  Result(Error error) : data_(std::move(error)) {}  // NOLINT: implicit by design
  // Precondition: !status.ok().
  Result(const Status& status) : data_(status.error()) {}  // NOLINT: implicit by design

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(data_); }
  const T& value() const& { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  T& operator*() & { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  ErrorCode code() const { return ok() ? ErrorCode::kFailed : std::get<1>(data_).code; }
  bool Is(ErrorCode code) const { return !ok() && std::get<1>(data_).code == code; }
  const std::string& message() const {
    static const std::string kEmpty;
    return ok() ? kEmpty : std::get<1>(data_).message;
  }
  Status status() const { return ok() ? Status() : Status(std::get<1>(data_)); }
  // Precondition: !ok(). The error as it is, to hand on to one's own caller.
  const Error& error() const { return std::get<1>(data_); }

 private:
  std::variant<T, Error> data_;
};

// The error of `failed` (a Status or Result that is not ok), its code kept,
// with `context` and ": " before its text:
// WithContext("cannot open COM3", found) -> "cannot open COM3: no such port".
template <class Failed>
Error WithContext(std::string_view context, const Failed& failed) {
  return Error{failed.code(), std::string(context) + ": " + failed.message()};
}

}  // namespace mervox
