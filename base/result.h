// Failures are values: every fallible operation returns Result<T>, whose error is a
// lower-case English sentence without a final period.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace base {

struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// Result of an operation that has no value besides success.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace base
