#include "platform/identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/utf8.h"
#include "platform/known_folders.h"
#include "platform/linux/fs_util.h"
#include "platform/unique_fd.h"

namespace platform::pipe {
namespace {

constexpr std::size_t kHeaderLength = 8;  // revision, count, 6-byte authority
constexpr std::uint8_t kMaxSubAuthorities = 15;

// The length a well-formed SID header describes, or 0 when the header is not one.
std::size_t described_length(std::span<const std::uint8_t> sid) {
  if (sid.size() < kHeaderLength) return 0;
  if (sid[0] != 1 || sid[1] > kMaxSubAuthorities) return 0;
  return kHeaderLength + 4u * sid[1];
}

platform::Error invalid_data(const char* message) { return platform::fail(platform::ErrorKind::invalid_data, message).error(); }

}  // namespace

platform::Result<SidBytes> copy_sid(std::span<const std::uint8_t> sid) {
  if (sid.data() == nullptr) return std::unexpected(invalid_data("not a valid SID"));
  if (sid.size() < 1 || sid.size() > SidBytes::kMaxLength) return std::unexpected(invalid_data("SID length out of range"));
  if (described_length(sid) != sid.size()) return std::unexpected(invalid_data("not a valid SID"));
  SidBytes out;
  std::memcpy(out.data_.data(), sid.data(), sid.size());
  out.length_ = sid.size();
  return out;
}

platform::Result<AlignedSid> sid_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderLength || bytes.size() > SidBytes::kMaxLength)
    return std::unexpected(invalid_data("SID length out of range"));
  AlignedSid words = bytes_to_aligned_words(bytes);
  std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(words.data()), words.size() * 4);
  if (described_length(view) != bytes.size()) return std::unexpected(invalid_data("not a valid SID"));
  return words;
}

std::vector<std::uint32_t> bytes_to_aligned_words(std::span<const std::uint8_t> bytes) {
  std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
  if (!bytes.empty()) std::memcpy(words.data(), bytes.data(), bytes.size());
  return words;
}

platform::Status bool_result(int ok) {
  if (ok == 0) return platform::last_os_error();
  return {};
}

platform::Result<std::u16string> to_wide_nul(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return platform::fail(platform::ErrorKind::invalid_input, "a NUL in the pipe name");
  std::u16string out;
  out.reserve(text.size() + 1);
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp = base::utf8::decode(text, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  out.push_back(u'\0');
  return out;
}

bool has_interior_nul(std::u16string_view units) { return units.find(u'\0') != std::u16string_view::npos; }

}  // namespace platform::pipe

namespace platform {

namespace {

pipe::SidBytes make_sid(std::uint8_t authority, std::initializer_list<std::uint32_t> subs) {
  std::array<std::uint8_t, pipe::SidBytes::kMaxLength> buf{};
  buf[0] = 1;
  buf[1] = static_cast<std::uint8_t>(subs.size());
  buf[7] = authority;  // the 48-bit authority is big-endian
  std::size_t at = 8;
  for (std::uint32_t s : subs) {  // sub-authorities are little-endian
    buf[at++] = static_cast<std::uint8_t>(s);
    buf[at++] = static_cast<std::uint8_t>(s >> 8);
    buf[at++] = static_cast<std::uint8_t>(s >> 16);
    buf[at++] = static_cast<std::uint8_t>(s >> 24);
  }
  return *pipe::copy_sid(std::span<const std::uint8_t>(buf.data(), at));
}

}  // namespace

pipe::SidBytes sid_for_uid(std::uint32_t uid) {
  if (uid == 0) return local_system_sid();
  return make_sid(22, {1, uid});
}

pipe::SidBytes local_system_sid() { return make_sid(5, {18}); }

std::string sid_to_string(const pipe::SidBytes& sid) {
  auto b = sid.bytes();
  std::string out = "S-" + std::to_string(b[0]) + "-";
  std::uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | b[i];
  if (authority >> 32) {
    char hex[20];
    std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
    out += hex;
  } else {
    out += std::to_string(authority);
  }
  for (std::size_t i = 0; i < b[1]; ++i) {
    std::size_t at = 8 + 4 * i;
    std::uint32_t s = std::uint32_t(b[at]) | std::uint32_t(b[at + 1]) << 8 | std::uint32_t(b[at + 2]) << 16 |
                      std::uint32_t(b[at + 3]) << 24;
    out += "-" + std::to_string(s);
  }
  return out;
}

}  // namespace platform

namespace platform::windows::util {

platform::Result<pipe::SidBytes> current_user_sid() { return platform::sid_for_uid(::geteuid()); }

platform::Result<std::string> wide_to_string(const char16_t* text) {
  if (text == nullptr) return platform::fail(platform::ErrorKind::invalid_data, "no string");
  constexpr std::size_t kMaxUnits = 32767;
  std::size_t n = 0;
  while (n < kMaxUnits && text[n] != u'\0') ++n;
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = text[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= n || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
        return platform::fail(platform::ErrorKind::invalid_data, "not UTF-16");
      u = 0x10000 + ((u - 0xD800) << 10) + (char32_t(text[++i]) - 0xDC00);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return platform::fail(platform::ErrorKind::invalid_data, "not UTF-16");
    }
    base::utf8::append(out, u);
  }
  return out;
}

}  // namespace platform::windows::util

namespace app_identity {

namespace fs = std::filesystem;

std::optional<fs::path> local_state_dir() {
  auto base = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::local_app_data);
  if (!base) return std::nullopt;
  return *base / std::string(kAppIdentifier);
}

platform::Result<std::string> per_user_object_name() {
  auto sid = platform::windows::util::current_user_sid();
  if (!sid) return std::unexpected(sid.error());
  return std::string(kAppIdentifier) + "-" + platform::sid_to_string(*sid);
}

std::string scoped_credential_name(std::string_view name) {
  if (name.size() >= kAppIdentifier.size() && name.substr(0, kAppIdentifier.size()) == kAppIdentifier)
    return std::string(kAppIdentifier) + std::string(name.substr(kAppIdentifier.size()));
  return std::string(name);
}

fs::path mac_support_dir(const fs::path& home) {
  return home / "Library/Application Support" / std::string(kAppIdentifier);
}

namespace {

// Opens `path` as a folder without following a symbolic link in its last step and
// tells whether it is ours with mode 0700.
struct FolderCheck {
  platform::UniqueFd fd;
  struct stat st {};
  bool owner_only = false;
};

platform::Result<FolderCheck> check_folder(const std::string& path) {
  FolderCheck c;
  std::string p = platform::linux_fs::strip_trailing_slashes(path);
  // O_PATH: the check needs no read access, so a folder of another user is described
  // (and refused) rather than failing with EACCES.
  c.fd.reset(::open(p.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!c.fd) return platform::last_os_error();
  if (::fstat(c.fd.get(), &c.st) != 0) return platform::last_os_error();
  c.owner_only = S_ISDIR(c.st.st_mode) && c.st.st_uid == ::geteuid() && (c.st.st_mode & 07777) == 0700;
  return c;
}

}  // namespace

namespace detail {

namespace {

// `dir`, made with mode 0700 when missing, refused unless it is a real folder that the
// current user owns with mode 0700.
platform::Result<fs::path> own_folder(const fs::path& dir) {
  const unsigned uid = ::geteuid();
  bool created = ::mkdir(dir.c_str(), 0700) == 0;
  if (!created && errno != EEXIST) return platform::last_os_error();
  auto refused = [&] {
    return platform::fail(platform::ErrorKind::other,
                          "the runtime folder " + dir.string() + " is not a folder of the current user with mode 0700");
  };
  auto c = check_folder(dir.string());
  if (!c) {
    if (c.error().os_code == ELOOP || c.error().os_code == ENOTDIR) return refused();
    return std::unexpected(c.error());
  }
  if (created && S_ISDIR(c->st.st_mode) && c->st.st_uid == uid) {
    // Our own new folder: the umask or a default ACL of the parent may have changed it.
    platform::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return platform::last_os_error();
    if (st.st_dev != c->st.st_dev || st.st_ino != c->st.st_ino) return refused();
    if (auto r = platform::linux_fs::make_owner_only(fd.get(), st, uid, 0700); !r) return std::unexpected(r.error());
    return dir;
  }
  if (!c->owner_only) return refused();
  return dir;
}

}  // namespace

platform::Result<fs::path> runtime_dir_from(std::optional<std::string_view> xdg_runtime_dir,
                                            const fs::path& fallback_parent,
                                            const std::optional<fs::path>& state_dir) {
  if (xdg_runtime_dir && !xdg_runtime_dir->empty() && xdg_runtime_dir->front() == '/') {
    std::string xdg(*xdg_runtime_dir);
    auto c = check_folder(xdg);
    if (c && c->owner_only) return fs::path(xdg);
  }
  const unsigned uid = ::geteuid();
  auto shared = own_folder(fallback_parent / (std::string(kAppIdentifier) + "-" + std::to_string(uid)));
  if (shared || !state_dir) return shared;
  // Another user may take the shared folder's name first (or leave something else in its
  // place); the folder below the user's own state folder is out of their reach. Only a
  // state folder that exists already is used: it is the agent that makes it.
  auto state = check_folder(state_dir->string());
  if (!state || !state->owner_only) return shared;
  auto own = own_folder(*state_dir / "run");
  if (own) return own;
  return shared;
}

}  // namespace detail

platform::Result<fs::path> runtime_dir() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  return detail::runtime_dir_from(xdg ? std::optional<std::string_view>(xdg) : std::nullopt, "/tmp",
                                  local_state_dir());
}

}  // namespace app_identity
