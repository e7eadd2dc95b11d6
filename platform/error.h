// Errors of the platform layer.
//
// An error is either an operating-system error (the errno of the last failing call,
// carried unchanged) or an error kind with its own text. Callers test kinds, so the kinds
// are part of every helper's contract: the instance lock, for one, turns an
// "already exists" failure of a create into an open. `ReparsePoint` is the error of a
// path that goes through a symbolic link; it has kind `other` and names the path.
//
// `platform::Error` derives from `base::Error`, so a platform failure passes on as a
// base failure by plain conversion: `return std::unexpected<base::Error>(r.error());`.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <utility>

#include "base/result.h"

namespace platform {

enum class ErrorKind {
  os,              // `os_code` holds the errno of the failing call
  invalid_input,
  not_found,
  already_exists,
  invalid_data,
  other,
};

struct Error : base::Error {
  ErrorKind kind = ErrorKind::other;
  int os_code = 0;
  // Set for `ReparsePoint`; `path` then names the offending path.
  bool reparse_point = false;
  std::string path;

  // True for the kind "already exists" and for the system's own EEXIST.
  bool is_already_exists() const {
    return kind == ErrorKind::already_exists || (kind == ErrorKind::os && os_code == EEXIST);
  }
  // True for the kind "not found" and for the system's own ENOENT.
  bool is_not_found() const {
    return kind == ErrorKind::not_found || (kind == ErrorKind::os && os_code == ENOENT);
  }
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// An error of `kind` with the text `message`.
std::unexpected<Error> fail(ErrorKind kind, std::string message);

// The operating-system error `code` (an errno value): its text is the system's
// description in lower case followed by " (os error N)".
std::unexpected<Error> os_error(int code);

// os_error(errno), read at the call.
std::unexpected<Error> last_os_error();

// `ReparsePoint` for `path`: "<path> is a reparse point (a junction or a symbolic link);
// an owner-only path never goes through one".
std::unexpected<Error> reparse_point(std::string path);

}  // namespace platform
