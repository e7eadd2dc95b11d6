// The running agent listens on "<runtime folder>/ai.welvi.tarvik-desktop-<SID>.instance", a
// Unix socket of mode 0600 whose peers must be of the agent's own uid. A client sends one
// message of at most 64 KiB and closes its side; the agent answers "ok", "refused" or
// "busy" (it made room for other clients: the client sends again).
//
// The agent reads all its clients at the same time, each under its own deadline, so a
// client that connects and sends nothing delays no other. A client whose message is there
// when it is taken is answered at once; past kMaxClients waiting at once, the oldest that
// has sent nothing (else the oldest) is told "busy" to make room.
//
// Messages: a JSON array of serialised morvenet URLs (deep links), or the JSON text "show"
// (a plain second start: bring the main window back).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "platform/unique_fd.h"
#include "platform/wake_fd.h"

namespace instance {

inline constexpr std::size_t kMaxMessage = 65536;
// Clients read at once (each holds at most kMaxMessage), and the socket's backlog.
inline constexpr std::size_t kMaxClients = 64;

inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kRefused = "refused";
inline constexpr std::string_view kBusy = "busy";

// "<runtime_dir>/ai.welvi.tarvik-desktop-<sid>.instance".
std::filesystem::path socket_path(const std::filesystem::path& runtime_dir, std::string_view sid);

struct ShowMain {
  bool operator==(const ShowMain&) const = default;
};
using Request = std::variant<ShowMain, std::vector<std::string>>;

std::string encode(const Request& request);
// None for anything but the two message forms.
std::optional<Request> decode(std::string_view message);

class Server {
 public:
  // Listens at `path`; only peers of `uid` are served.
  static base::Result<Server> listen(const std::filesystem::path& path, std::uint32_t uid);
  // Waits up to `wait` for one client and serves it: its message is read under `deadline`
  // and handed to `handler` when it decodes; false when no client came.
  bool serve_one(std::chrono::milliseconds wait, std::chrono::milliseconds deadline,
                 const std::function<void(const Request&)>& handler, const base::Clock& clock = base::system_clock());
  // Serves every client that comes until `stop` is signalled, each read under `deadline`
  // from its accept, without waking while none is there. Fails only when the listening
  // socket does.
  base::Status serve(const platform::WakeFd& stop, std::chrono::milliseconds deadline,
                     const std::function<void(const Request&)>& handler, const base::Clock& clock = base::system_clock());
  int fd() const { return fd_.get(); }

 private:
  Server(platform::UniqueFd fd, std::uint32_t uid) : fd_(std::move(fd)), uid_(uid) {}
  platform::UniqueFd fd_;
  std::uint32_t uid_;
};

// Sends `request` to the agent at `path` and waits up to `deadline` for its answer: "ok",
// or an error (nobody listens, refused, no answer in time). A "busy" answer sends the
// request again within the same deadline. A path too long for a socket address is reached
// through its folder (platform::pipe::socket_address), as the agent listens on it.
base::Status send(const std::filesystem::path& path, const Request& request, std::chrono::milliseconds deadline,
                  const base::Clock& clock = base::system_clock());

}  // namespace instance
