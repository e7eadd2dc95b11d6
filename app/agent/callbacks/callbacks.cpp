#include "app/agent/callbacks/callbacks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/utf8.h"

namespace managed_telemetry {

std::optional<std::string> read_text_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxTextFileBytes) {
    ::close(fd);
    return std::nullopt;
  }
  std::string text;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    if (text.size() > kMaxTextFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  if (!base::utf8::valid(text)) return std::nullopt;
  return text;
}

std::function<std::uint8_t(std::uint8_t)> install_locations_callback(services::Inventory& inventory) {
  return [&inventory](std::uint8_t tool) { return inventory.tool_install_locations(tool); };
}

std::string elevated_helper_outcome_text(const ElevatedHelperOutcome& outcome) {
  switch (outcome.kind) {
    case ElevatedHelperOutcome::Kind::exited: return "Exited(" + std::to_string(outcome.code) + ")";
    case ElevatedHelperOutcome::Kind::no_exit_code: return "NoExitCode";
    case ElevatedHelperOutcome::Kind::failed: return "Failed(" + std::to_string(outcome.code) + ")";
    case ElevatedHelperOutcome::Kind::not_started: return "NotStarted";
  }
  return "NotStarted";
}

}  // namespace managed_telemetry

namespace inventory {

int NameListClassifier::operator()(std::string_view name) const {
  if (std::find(first_.begin(), first_.end(), name) != first_.end()) return 0;
  if (std::find(second_.begin(), second_.end(), name) != second_.end()) return 1;
  return 2;
}

int NameListClassifier::classify_once(std::string_view name) && {
  const int answer = (*this)(name);
  std::vector<std::string>().swap(first_);
  std::vector<std::string>().swap(second_);
  return answer;
}

int constant_unknown(std::string_view) { return 2; }

NamePair empty_pair() { return NamePair{}; }

}  // namespace inventory

namespace rdl {

std::function<std::optional<std::string>()> access_token_callback(services::Session& session) {
  return [&session] { return session.access_token(); };
}

EventAdmissionCallbacks event_admission_callbacks(std::uint8_t level, policy::CategorySet blocked_categories) {
  EventAdmissionCallbacks cb;
  cb.policy = [level, blocked = std::move(blocked_categories)](std::string_view type) {
    return policy::allows_event_type(level, blocked, type);
  };
  cb.floor = [](std::string_view type) { return policy::floor_allows_event_type(type); };
  return cb;
}

}  // namespace rdl

namespace transcripts {

std::int64_t unix_now_secs(const base::Clock& clock) {
  const std::int64_t ms = clock.now_ms();
  return ms < 0 ? 0 : ms / 1000;
}

}  // namespace transcripts

namespace usage {

bool is_gemini_session_file(const std::filesystem::path& path) {
  const std::filesystem::path parent = path.parent_path();
  if (parent.empty() || !path.has_filename()) return false;
  if (parent.filename() != "chats") return false;
  const std::string name = path.filename().string();
  if (!base::utf8::valid(name)) return false;
  return name.size() >= 8 && name.starts_with("session-");
}

}  // namespace usage

namespace device_sync {

bool contains_record(std::span<const std::array<std::string, 4>> list, const RecordKey& key) {
  return std::any_of(list.begin(), list.end(), [&](const std::array<std::string, 4>& e) {
    return e[0] == key[0] && e[1] == key[1] && e[2] == key[2] && e[3] == key[3];
  });
}

}  // namespace device_sync
