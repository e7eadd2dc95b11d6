#include "app/account/enrollment/sign_in.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "app/account/enrollment/loopback.h"
#include "app/account/token/verifier.h"
#include "core/logging/logging.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace enrollment {
namespace {

constexpr std::int64_t kOfferLinkAfterMs = 60'000;
constexpr std::int64_t kGiveUpAfterMs = 600'000;
constexpr std::int64_t kPollMs = 100;
constexpr std::int64_t kReadWindowMs = 5'000;
constexpr std::size_t kMaxLineBytes = 8191;

std::string os_text(int e) { return platform::os_error(e).error().message; }

std::string port_text(std::uint16_t port) { return "(loopback :" + std::to_string(port) + ")"; }

enum class ReadOutcome { line, none, error };
struct Read {
  ReadOutcome outcome;
  std::string line;
  std::string error;
};

// Reads the first line of a connection within 5 s of its acceptance.
Read read_request_line(int fd, const base::Clock& clock, std::int64_t accepted_ms) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return {ReadOutcome::error, {}, os_text(errno)};
  std::string bytes;
  char buf[8192];
  for (;;) {
    if (bytes.find('\n') != std::string::npos) return {ReadOutcome::line, request_line_of(bytes), {}};
    const std::int64_t left = kReadWindowMs - (clock.monotonic_ms() - accepted_ms);
    if (left <= 0 || bytes.size() > kMaxLineBytes) return {ReadOutcome::none, {}, {}};
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left / 1000);
    tv.tv_usec = static_cast<suseconds_t>((left % 1000) * 1000);
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return {ReadOutcome::error, {}, os_text(errno)};
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {ReadOutcome::none, {}, {}};
      return {ReadOutcome::error, {}, os_text(errno)};
    }
    if (n == 0) return {ReadOutcome::none, {}, {}};
    bytes.append(buf, static_cast<std::size_t>(n));
  }
}

std::expected<PolicyView, EnrollmentError> sign_in(std::string_view control_url, std::string_view functions_url,
                                                   Ownership ownership, const LinkCallback& on_link, const Deps& deps,
                                                   detail::Resolved& d) {
  // Credentials go only where they may.
  if (auto allowed = control_url::check(functions_url, d.url_policy); !allowed)
    return std::unexpected(EnrollmentError::network(allowed.error().message));

  // 1. Verifier, challenge and device key, before any socket.
  auto verifier = random_verifier([&](std::span<std::uint8_t> out) { return d.random(out); });
  if (!verifier) return std::unexpected(EnrollmentError::bind(verifier.error().message));
  const std::string challenge = code_challenge(*verifier);
  auto key = device_key::generate(d.random);
  if (!key) return std::unexpected(EnrollmentError::bind("the device key could not be made"));
  const std::string public_key = key->public_key_hex;

  // 2. The listener on 127.0.0.1, port chosen by the system.
  platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) return std::unexpected(EnrollmentError::bind(os_text(errno)));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.get(), 16) != 0)
    return std::unexpected(EnrollmentError::bind(os_text(errno)));
  socklen_t len = sizeof addr;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return std::unexpected(EnrollmentError::bind(os_text(errno)));
  const std::uint16_t port = ntohs(addr.sin_port);

  // 3. The sign-in URL, 4. opened in the browser.
  const std::string url = authorize_url(control_url, challenge, port);
  std::string control_base(trim_trailing_slashes(control_url));
  const auto opened = open_in_browser(url, d.opener);
  if (opened) {
    logging::info(kLogTarget, "enrollment: opened browser to " + std::string(control_url) + "/auth " + port_text(port));
  } else {
    logging::warn(kLogTarget, "enrollment: " + error_display(EnrollmentError::browser(opened.error().message)) +
                                  "; the window shows the sign-in link to open by hand " + port_text(port));
    if (on_link) on_link(false, url);
  }

  // 5. Polling without blocking.
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    const std::string e = os_text(errno);
    logging::error(kLogTarget, "enrollment: could not poll the loopback " + port_text(port) + ": " + e);
    return std::unexpected(EnrollmentError::bind(e));
  }

  // 6. Waiting for the browser.
  const std::int64_t start = d.clock.monotonic_ms();
  bool offered = false;
  for (;;) {
    const std::int64_t elapsed = d.clock.monotonic_ms() - start;
    if (elapsed >= kGiveUpAfterMs) {
      logging::warn(kLogTarget, "enrollment: no sign-in came back within 600 s " + port_text(port) + "; stopped waiting");
      return std::unexpected(EnrollmentError::timeout());
    }
    if (elapsed >= kOfferLinkAfterMs && !offered) {
      logging::info(kLogTarget, "enrollment: no sign-in after 60 s " + port_text(port) + "; the window offers the sign-in link");
      if (opened && on_link) on_link(true, url);
      offered = true;
    }
    platform::UniqueFd conn(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) {
      const int e = errno;
      if (e == EAGAIN || e == EWOULDBLOCK) {
        d.sleeper.sleep_ms(kPollMs, nullptr);
        continue;
      }
      if (e == ECONNRESET || e == ECONNABORTED || e == EINTR) continue;
      const std::string text = os_text(e);
      logging::error(kLogTarget, "enrollment: the loopback stopped accepting connections " + port_text(port) + ": " + text);
      return std::unexpected(EnrollmentError::bind(text));
    }

    // 7. One connection at a time.
    const Read read = read_request_line(conn.get(), d.clock, d.clock.monotonic_ms());
    if (read.outcome == ReadOutcome::none) {
      logging::info(kLogTarget, "enrollment: loopback connection without a request " + port_text(port));
      continue;
    }
    if (read.outcome == ReadOutcome::error) {
      logging::warn(kLogTarget, "enrollment: could not read a loopback connection " + port_text(port) + ": " + read.error);
      continue;
    }

    // 8. Classify, 9. answer others.
    const LoopbackRequest request = parse_callback(read.line);
    if (const auto* other = std::get_if<LoopbackRequest::Other>(&request.kind)) {
      logging::info(kLogTarget, "enrollment: loopback request " + (other->path.empty() ? std::string("(no path)") : other->path));
      write_not_found(conn.get());
      continue;
    }

    // 10. The callback.
    logging::info(kLogTarget, "enrollment: loopback request /callback");
    const auto& callback = std::get<LoopbackRequest::Callback>(request.kind);
    if (const auto* refusal = std::get_if<CallbackRefusal>(&callback.token_hash)) {
      write_redirect(conn.get(), control_base + "/desktop/enrollment-failed");
      return std::unexpected(EnrollmentError::callback(callback_error_text(*refusal)));
    }
    const std::string& token_hash = std::get<std::string>(callback.token_hash);
    auto result = register_device(functions_url, token_hash, *verifier, *key, public_key, ownership, deps);
    write_redirect(conn.get(), control_base + (result ? "/desktop/enrolled" : "/desktop/enrollment-failed"));
    return result;
  }
}

}  // namespace

std::expected<PolicyView, EnrollmentError> run_sign_in(std::string_view control_url, std::string_view functions_url,
                                                      Ownership ownership, const LinkCallback& on_link,
                                                      const Deps& deps) {
  detail::Resolved d = detail::resolve(deps);
  std::expected<PolicyView, EnrollmentError> result = std::unexpected(EnrollmentError::network("sign-in failed"));
  try {
    result = sign_in(control_url, functions_url, ownership, on_link, deps, d);
  } catch (const std::exception& ex) {
    result = std::unexpected(EnrollmentError::network(ex.what()));
  }
  if (!result) logging::error(kLogTarget, "enrollment failed: " + error_display(result.error()));
  return result;
}

}  // namespace enrollment
