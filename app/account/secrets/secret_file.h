// The secret file `secrets.dat` in the state folder: the agent's few secrets (the session
// record, the device key, the event queue key) as named texts.
//
//   offset 0   "MSEC"
//   offset 4   format version 1 (u16 LE)
//   offset 6   generation (u64 LE), raised by one on every write
//   offset 14  the protected part: the content (content.h) sealed for the user by the
//              data protection (platform/secret_protect.h)
//
// At most 1,048,576 bytes. Every change reads the file afresh and rewrites it whole through
// `secrets.dat.tmp` (created new, owner-only, flushed, renamed over the file); files are
// opened below the state folder without following links. A file whose key is lost is kept
// as `secrets.dat.lost` and replaced by the next write; a corrupt file is set aside as
// `secrets.dat.corrupt` by the next write (logged at Error), so it never blocks the store.
// Any other file that cannot be read is left alone until the user enrolls again, which
// keeps it as `secrets.dat.unreadable-<UTC time>` (`set_aside_unreadable`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/account/secrets/content.h"
#include "base/clock.h"
#include "core/secrets/secret_store.h"
#include "platform/secret_protect.h"

namespace secret_file {

inline constexpr std::string_view kLogTarget = "tarvik_desktop_lib::secret_file";
inline constexpr std::size_t kMaxFileBytes = 1'048'576;
inline constexpr std::size_t kHeaderBytes = 14;

inline constexpr int kOk = 0;
inline constexpr int kNulInput = -1;
inline constexpr int kNoStateFolder = -3001;
inline constexpr int kIo = -3002;
inline constexpr int kNotThisFormat = -3003;
inline constexpr int kUnprotectFailed = -3004;
inline constexpr int kBadContent = -3005;
inline constexpr int kProtectFailed = -3006;
inline constexpr int kTooLarge = -3007;
inline constexpr int kGenerationExhausted = -3008;
inline constexpr int kKeyLost = -3009;

struct Failure {
  int code = 0;
  std::string text;
  // A lost key (-3009) or a corrupt file with a readable header: the header's generation.
  std::optional<std::uint64_t> generation;
  // For -3004: the data protection's status.
  std::optional<secret_protect::Status32> status;
};

// "code " + code + ": " + text.
std::string display(const Failure& failure);

// The -3002 text of a platform error: "I/O " + the error kind (e.g. "entity not found")
// + " (os error N)" when it carries a system error number.
std::string io_text(const platform::Error& error);

class SecretFile final : public secrets::SecretStore {
 public:
  struct Options {
    // Resolves the state folder; called once, on the first operation.
    std::function<std::optional<std::filesystem::path>()> state_dir;
    secret_protect::Protector* protector = nullptr;  // default: the user's protector
    base::Sleeper* sleeper = nullptr;               // default: the real sleeper
  };

  SecretFile();  // the state folder of app_identity and the user's protector
  explicit SecretFile(Options options);

  // The plain read: the stored text, nothing, or the failure (logged at Warn).
  secrets::GetResult get(std::string_view name) override;
  // secret_file::put: code 0, or the failure (logged at Warn).
  secrets::PutResult put(std::string_view name, std::string_view value) override;
  // secret_file::remove.
  secrets::PutResult remove(std::string_view name) override;

  // Renames a file that cannot be read to `secrets.dat.unreadable-<yyyymmddThhmmssZ>`
  // (with "-2", "-3", … when that name is taken; an existing file is never replaced),
  // logged at Warn; its path, or nothing when the file reads or does not exist. A failure's
  // text begins with the file's path.
  std::expected<std::optional<std::string>, secrets::SecretFailure> set_aside_unreadable() override;

  int put_code(std::string_view name, std::string_view value);
  bool remove_ok(std::string_view name);

  // Whole-file operations (the store lock is not taken: callers hold it or are tests).
  std::expected<std::optional<Content>, Failure> read_file();
  std::expected<void, Failure> write_file(const Content& content);
  std::optional<std::filesystem::path> state_dir();

 private:
  enum class Change { put, remove };
  std::expected<void, Failure> change(Change kind, std::string_view name, std::string_view value);
  std::expected<void, Failure> keep_lost_file(const std::filesystem::path& dir);
  std::expected<void, Failure> set_aside_corrupt(const std::filesystem::path& dir);

  Options options_;
  std::once_flag dir_once_;
  std::optional<std::filesystem::path> dir_;
  std::mutex lock_;
};

// The process's secret file.
SecretFile& process_file();

}  // namespace secret_file
