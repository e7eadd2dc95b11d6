// Test helpers of the enrollment tests: the devplane, a keychain and session over an
// in-memory store, a device state in a temporary folder, and a little browser that talks
// to the loopback listener.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "app/account/device_state/device_state.h"
#include "app/account/enrollment/sign_in.h"
#include "app/account/secrets/secrets_testing.h"
#include "core/secrets/secret_store.h"
#include "tools/devplane/devplane.h"

namespace enrollment_testing {

constexpr const char* kSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

// Sends `bytes` to 127.0.0.1:port (closing the sending side after them) and reads the
// whole answer.
inline std::string exchange(int port, const std::string& bytes, bool half_close = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return "connect failed";
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  if (half_close) ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// The loopback port of a sign-in URL.
inline int port_of(const std::string& url) {
  const std::string marker = "127.0.0.1%3A";
  const std::size_t at = url.find(marker);
  if (at == std::string::npos) return 0;
  return std::stoi(url.substr(at + marker.size()));
}

inline std::string enrollment_answer_body(const std::string& extra = "") {
  return R"({"device_id":"0a1b2c3d-0000-4000-8000-000000000001","refresh_token":"rt-1","access_token":"at-1",)"
         R"("expires_in":3600,"enforcement_mode":"warn","collection_level":"usage","collection_enforced":true,)"
         R"("org_id":"5F0C7C1E-3B7A-4A39-9D43-2F7F1A9C0001","org_name":"Acme","user_email":"ann@acme.example",)"
         R"("user_locale":"de","user_role":"admin","otlp_port":4318)" +
         extra + "}";
}

struct Env {
  devplane::DevPlane plane;
  secrets::MemorySecretStore store;
  hello::FakeHello hello;
  keychain::Keychain chain{store, hello};
  session::SessionStore session{&chain};
  credentials_testing::TempFolder tmp;
  std::vector<std::optional<std::string>> producer_ids;
  device_state::Store device{[this] { return std::optional<std::filesystem::path>(tmp.path() / "device-state.json"); },
                             device_state::ProducerLink{[this](std::optional<std::string> id) { producer_ids.push_back(id); },
                                                        {}}};
  std::promise<std::string> opened;
  enrollment::Deps deps;

  explicit Env(bool complete_signin = false) : plane(devplane::DevPlane::Options{"127.0.0.1", 0, "", complete_signin}) {
    hello.set_availability(hello::HelloAvailability::device_not_present);
    plane.start();
    deps.session = &session;
    deps.device_state = &device;
    deps.keychain = &chain;
    deps.url_policy = control_url::Policy{{}, true};
    deps.opener = [this](const std::string& url) -> base::Status {
      opened.set_value(url);
      return {};
    };
  }
  std::string functions_url() const { return plane.base_url(); }
};

}  // namespace enrollment_testing
