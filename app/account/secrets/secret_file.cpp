#include "app/account/secrets/secret_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/device_key/crypto_util.h"
#include "core/logging/logging.h"
#include "platform/files.h"
#include "platform/identity.h"

namespace secret_file {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileName = "secrets.dat";
constexpr const char* kTmpName = "secrets.dat.tmp";
constexpr const char* kLostName = "secrets.dat.lost";
constexpr const char* kLostTmpName = "secrets.dat.lost.tmp";
constexpr const char* kCorruptName = "secrets.dat.corrupt";

std::unexpected<Failure> failure(int code, std::string text) { return std::unexpected(Failure{code, std::move(text), {}, {}}); }

std::unexpected<Failure> io_failure(const platform::Error& e) { return failure(kIo, io_text(e)); }

std::string errno_kind(int e) {
  switch (e) {
    case ENOENT: return "entity not found";
    case EACCES:
    case EPERM: return "permission denied";
    case EEXIST: return "entity already exists";
    case EINTR: return "operation interrupted";
    case EINVAL: return "invalid input parameter";
    case ENOSPC: return "no storage space";
    case EROFS: return "read-only filesystem or storage medium";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case ELOOP: return "filesystem loop or indirection limit (e.g. symlink loop)";
    case EBUSY: return "resource busy";
    case EAGAIN: return "operation would block";
    case ETIMEDOUT: return "timed out";
    case EFBIG: return "file too large";
    case ENAMETOOLONG: return "filename too long";
    case EXDEV: return "cross-device link or rename";
    case EMLINK: return "too many links";
    case EDQUOT: return "filesystem quota exceeded";
    case ENOMEM: return "out of memory";
    default: return "uncategorized error";
  }
}

std::uint64_t read_u64le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads the whole file, at most kMaxFileBytes + 1 bytes. Nothing when it does not exist.
std::expected<std::optional<crypto_util::Bytes>, Failure> read_bytes(const fs::path& dir, const char* name) {
  auto fd = owner_only_fs::open_file_below_root(dir, dir / name, owner_only_fs::Access::read);
  if (!fd) {
    if (fd.error().is_not_found()) return std::optional<crypto_util::Bytes>{};
    return io_failure(fd.error());
  }
  crypto_util::Bytes bytes;
  bytes.reserve(4096);
  std::uint8_t buf[16384];
  while (bytes.size() <= kMaxFileBytes) {
    const std::size_t want = std::min(sizeof buf, kMaxFileBytes + 1 - bytes.size());
    const ssize_t n = ::read(fd->get(), buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(platform::last_os_error().error());
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  return std::optional<crypto_util::Bytes>(std::move(bytes));
}

std::expected<void, Failure> write_new_file(const fs::path& dir, const char* name, std::span<const std::uint8_t> bytes) {
  auto fd = owner_only_fs::create_file_below_root(dir, dir / name);
  if (!fd) return io_failure(fd.error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd->get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_failure(platform::last_os_error().error());
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd->get()) != 0) return io_failure(platform::last_os_error().error());
  return {};
}

// Deletes a leftover file; its absence is fine.
std::expected<void, Failure> delete_leftover(const fs::path& dir, const char* name) {
  if (::unlink((dir / name).c_str()) == 0 || errno == ENOENT) return {};
  return io_failure(platform::last_os_error().error());
}

bool corrupt_code(const Failure& f) {
  switch (f.code) {
    case kNotThisFormat:
    case kBadContent:
    case kTooLarge: return true;
    case kUnprotectFailed: return f.status && *f.status == secret_protect::kBadData;
    default: return false;
  }
}

}  // namespace

std::string display(const Failure& f) { return "code " + std::to_string(f.code) + ": " + f.text; }

std::string io_text(const platform::Error& e) {
  std::string kind;
  switch (e.kind) {
    case platform::ErrorKind::os: kind = errno_kind(e.os_code); break;
    case platform::ErrorKind::invalid_input: kind = "invalid input parameter"; break;
    case platform::ErrorKind::not_found: kind = "entity not found"; break;
    case platform::ErrorKind::already_exists: kind = "entity already exists"; break;
    case platform::ErrorKind::invalid_data: kind = "invalid data"; break;
    case platform::ErrorKind::other: kind = "other error"; break;
  }
  std::string text = "I/O " + kind;
  if (e.kind == platform::ErrorKind::os) text += " (os error " + std::to_string(e.os_code) + ")";
  return text;
}

SecretFile::SecretFile() : SecretFile(Options{}) {}

SecretFile::SecretFile(Options options) : options_(std::move(options)) {
  if (!options_.state_dir) options_.state_dir = [] { return app_identity::local_state_dir(); };
  if (options_.protector == nullptr) options_.protector = &secret_protect::user_protector();
  if (options_.sleeper == nullptr) options_.sleeper = &base::real_sleeper();
}

std::optional<fs::path> SecretFile::state_dir() {
  std::call_once(dir_once_, [this] { dir_ = options_.state_dir(); });
  return dir_;
}

std::expected<std::optional<Content>, Failure> SecretFile::read_file() {
  auto dir = state_dir();
  if (!dir) return failure(kNoStateFolder, "no state folder");
  auto read = read_bytes(*dir, kFileName);
  if (!read) return std::unexpected(read.error());
  if (!*read) return std::optional<Content>{};
  const crypto_util::Bytes& bytes = **read;
  if (bytes.size() > kMaxFileBytes) return failure(kTooLarge, "beyond the size limit of the secret file");
  if (bytes.size() <= kHeaderBytes) return failure(kNotThisFormat, "not a secret file of this format (too short)");
  if (std::memcmp(bytes.data(), "MSEC", 4) != 0) return failure(kNotThisFormat, "not a secret file of this format (magic)");
  const std::uint16_t version = static_cast<std::uint16_t>(bytes[4] | (bytes[5] << 8));
  if (version != 1) return failure(kNotThisFormat, "not a secret file of this format (format version)");
  const std::uint64_t generation = read_u64le(bytes.data() + 6);

  auto plain = options_.protector->unprotect(std::span(bytes).subspan(kHeaderBytes));
  if (!plain) {
    const auto status = plain.error();
    if (secret_protect::is_lost_key(status))
      return std::unexpected(Failure{kKeyLost,
                                     "the key of the file is lost (status " + secret_protect::status_hex(status) +
                                         "), the next write replaces it",
                                     generation, status});
    return std::unexpected(
        Failure{kUnprotectFailed, "unprotect failed (status " + secret_protect::status_hex(status) + ")", generation, status});
  }
  crypto_util::SecretBytes plaintext(std::move(*plain));
  auto content = deserialize_content(
      std::string_view(reinterpret_cast<const char*>(plaintext.data()), plaintext.size()));
  if (!content)
    return std::unexpected(Failure{kBadContent, "the unprotected part is not the expected content", generation, {}});
  if (content->generation != generation)
    return std::unexpected(Failure{kNotThisFormat, "not a secret file of this format (the generation does not match the protected part)",
                                   generation, {}});
  return std::optional<Content>(std::move(*content));
}

std::expected<void, Failure> SecretFile::write_file(const Content& content) {
  auto dir = state_dir();
  if (!dir) return failure(kNoStateFolder, "no state folder");
  auto json = serialize_content(content);
  if (!json) return failure(kBadContent, "the unprotected part is not the expected content");
  auto blob = options_.protector->protect(crypto_util::as_bytes(*json));
  crypto_util::cleanse(*json);
  if (!blob) return failure(kProtectFailed, "protect failed (status " + secret_protect::status_hex(blob.error()) + ")");
  if (kHeaderBytes + blob->size() > kMaxFileBytes) return failure(kTooLarge, "beyond the size limit of the secret file");
  crypto_util::Bytes file = {'M', 'S', 'E', 'C', 1, 0};
  file.reserve(kHeaderBytes + blob->size());
  for (int i = 0; i < 8; ++i) file.push_back(static_cast<std::uint8_t>((content.generation >> (8 * i)) & 0xff));
  file.insert(file.end(), blob->begin(), blob->end());

  if (auto st = owner_only_fs::ensure_owner_only_folder(*dir, *dir); !st) return io_failure(st.error());
  if (auto st = delete_leftover(*dir, kTmpName); !st) return st;
  auto written = write_new_file(*dir, kTmpName, file);
  if (written) {
    if (auto replaced = secret_protect::replace_file(*dir / kTmpName, *dir / kFileName, *options_.sleeper); !replaced)
      written = io_failure(replaced.error());
  }
  if (!written) {
    ::unlink((*dir / kTmpName).c_str());
    return written;
  }
  return {};
}

std::expected<void, Failure> SecretFile::keep_lost_file(const fs::path& dir) {
  auto read = read_bytes(dir, kFileName);
  if (!read) return std::unexpected(read.error());
  if (!*read) return {};
  if (auto st = delete_leftover(dir, kLostTmpName); !st) return st;
  auto written = write_new_file(dir, kLostTmpName, **read);
  if (written) {
    if (auto replaced = secret_protect::replace_file(dir / kLostTmpName, dir / kLostName, *options_.sleeper); !replaced)
      written = io_failure(replaced.error());
  }
  if (!written) ::unlink((dir / kLostTmpName).c_str());
  return written;
}

std::expected<void, Failure> SecretFile::set_aside_corrupt(const fs::path& dir) {
  if (auto st = secret_protect::replace_file(dir / kFileName, dir / kCorruptName, *options_.sleeper); !st) {
    if (st.error().is_not_found()) return {};
    return io_failure(st.error());
  }
  return {};
}

std::expected<void, Failure> SecretFile::change(Change kind, std::string_view name, std::string_view value) {
  auto dir = state_dir();
  if (!dir) return failure(kNoStateFolder, "no state folder");
  Content content;
  bool lost = false, corrupt = false;
  std::optional<Failure> found_failure;
  {
    auto read = read_file();
    if (read) {
      if (*read) content = std::move(**read);
    } else if (read.error().code == kKeyLost) {
      lost = true;
      content.generation = read.error().generation.value_or(0);
      found_failure = read.error();
    } else if (corrupt_code(read.error())) {
      corrupt = true;
      content.generation = read.error().generation.value_or(0);
      found_failure = read.error();
    } else {
      return std::unexpected(read.error());
    }
  }
  if (kind == Change::put) {
    set_secret(content, name, value);
  } else if (content.secrets.erase(std::string(name)) == 0 && !lost && !corrupt) {
    return {};
  }
  if (lost) {
    logging::warn(kLogTarget, "secret file: the key of the file is lost, keeping it as " + std::string(kLostName) +
                                  " and replacing it (generation " + std::to_string(content.generation) + ")");
    if (auto kept = keep_lost_file(*dir); !kept) return kept;
  }
  if (corrupt) {
    logging::error(kLogTarget, "secret file: the file is corrupt (" + display(*found_failure) + "), keeping it as " +
                                   kCorruptName + " and starting a new one");
    if (auto kept = set_aside_corrupt(*dir); !kept) return kept;
  }
  if (content.generation == UINT64_MAX) return failure(kGenerationExhausted, "the generation is exhausted");
  ++content.generation;
  return write_file(content);
}

secrets::PutResult SecretFile::put(std::string_view name, std::string_view value) {
  if (name.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos)
    return std::unexpected(secrets::SecretFailure{kNulInput, "a name or value with a NUL character"});
  std::expected<void, Failure> r;
  {
    std::lock_guard lock(lock_);
    try {
      r = change(Change::put, name, value);
    } catch (const std::exception&) {
      r = failure(kIo, "I/O out of memory");
    }
  }
  if (!r) {
    logging::warn(kLogTarget, "secret file: store failed, " + display(r.error()));
    return std::unexpected(secrets::SecretFailure{r.error().code, r.error().text});
  }
  return {};
}

secrets::PutResult SecretFile::remove(std::string_view name) {
  std::expected<void, Failure> r;
  {
    std::lock_guard lock(lock_);
    try {
      r = change(Change::remove, name, {});
    } catch (const std::exception&) {
      r = failure(kIo, "I/O out of memory");
    }
  }
  if (!r) {
    logging::warn(kLogTarget, "secret file: delete failed, " + display(r.error()));
    return std::unexpected(secrets::SecretFailure{r.error().code, r.error().text});
  }
  return {};
}

secrets::GetResult SecretFile::get(std::string_view name) {
  std::optional<Failure> failed;
  std::optional<std::string> value;
  {
    std::lock_guard lock(lock_);
    try {
      auto read = read_file();
      if (!read) {
        failed = read.error();
      } else if (*read) {
        auto& secrets = (*read)->secrets;
        if (auto it = secrets.find(name); it != secrets.end()) value = std::string(it->second.view());
      }
    } catch (const std::exception&) {
      failed = Failure{kIo, "I/O out of memory", {}, {}};
    }
  }
  if (failed) {
    logging::warn(kLogTarget, "secret file: read failed, " + display(*failed));
    return std::unexpected(secrets::SecretFailure{failed->code, failed->text});
  }
  return value;
}

std::expected<std::optional<std::string>, secrets::SecretFailure> SecretFile::set_aside_unreadable() {
  std::lock_guard lock(lock_);
  auto dir = state_dir();
  if (!dir) return std::unexpected(secrets::SecretFailure{kNoStateFolder, "no state folder"});
  Failure why;
  try {
    auto read = read_file();
    if (read) return std::optional<std::string>{};
    why = read.error();
  } catch (const std::exception&) {
    return std::unexpected(secrets::SecretFailure{kIo, "I/O out of memory"});
  }
  char stamp[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (::gmtime_r(&now, &utc)) (void)std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const fs::path from = *dir / kFileName;
  for (int n = 1; n <= 100; ++n) {
    const fs::path to = *dir / (std::string(kFileName) + ".unreadable-" + stamp + (n > 1 ? "-" + std::to_string(n) : ""));
    // A second name first, then the old one goes: a file already there is never replaced.
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0) {
        const auto e = platform::last_os_error().error();
        ::unlink(to.c_str());
        return std::unexpected(secrets::SecretFailure{kIo, from.string() + ": " + io_text(e)});
      }
      logging::warn(kLogTarget, "secret file: " + from.string() + " could not be read (" + display(why) +
                                    "); kept as " + to.string() + ", a new one is started");
      return std::optional<std::string>(to.string());
    }
    if (errno == ENOENT) return std::optional<std::string>{};
    if (errno != EEXIST)
      return std::unexpected(secrets::SecretFailure{kIo, from.string() + ": " + io_text(platform::last_os_error().error())});
  }
  return std::unexpected(secrets::SecretFailure{kIo, from.string() + ": I/O entity already exists"});
}

int SecretFile::put_code(std::string_view name, std::string_view value) {
  auto r = put(name, value);
  return r ? kOk : r.error().code;
}

bool SecretFile::remove_ok(std::string_view name) { return remove(name).has_value(); }

SecretFile& process_file() {
  static SecretFile file;
  return file;
}

}  // namespace secret_file
