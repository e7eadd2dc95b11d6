#include "platform/error.h"

#include <cstring>

namespace platform {

std::unexpected<Error> fail(ErrorKind kind, std::string message) {
  Error e;
  e.message = std::move(message);
  e.kind = kind;
  return std::unexpected<Error>(std::move(e));
}

std::unexpected<Error> os_error(int code) {
  char buf[256];
  // GNU strerror_r: returns a pointer to the text, which may or may not be `buf`.
  const char* text = ::strerror_r(code, buf, sizeof buf);
  std::string message = text ? text : "unknown error";
  if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = static_cast<char>(message[0] - 'A' + 'a');
  message += " (os error " + std::to_string(code) + ")";
  Error e;
  e.message = std::move(message);
  e.kind = ErrorKind::os;
  e.os_code = code;
  return std::unexpected<Error>(std::move(e));
}

std::unexpected<Error> last_os_error() { return os_error(errno); }

std::unexpected<Error> reparse_point(std::string path) {
  Error e;
  e.message = path + " is a reparse point (a junction or a symbolic link); an owner-only path never goes through one";
  e.kind = ErrorKind::other;
  e.reparse_point = true;
  e.path = std::move(path);
  return std::unexpected<Error>(std::move(e));
}

}  // namespace platform
