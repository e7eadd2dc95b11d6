#include "platform/secret_protect.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/files.h"
#include "platform/known_folders.h"

namespace secret_protect {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 4> kBlobMagic = {'T', 'V', 'D', 'P'};
constexpr std::array<std::uint8_t, 4> kKeyMagic = {'T', 'V', 'M', 'K'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kKeyIdSize = 16;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
constexpr std::size_t kBlobHeader = 4 + 2 + kKeyIdSize;  // 22
constexpr std::size_t kKeyFileSize = 4 + 2 + kKeyIdSize + kKeySize;  // 54
constexpr const char* kKeyFile = "master.key";
constexpr const char* kCorruptKeyFile = "master.key.corrupt";
constexpr std::uint64_t kMaxInput = 0xFFFFFFFFull;  // 4 GiB and more is refused

// The user's master key, cleared when released.
struct MasterKey {
  std::array<std::uint8_t, kKeyIdSize> id{};
  std::array<std::uint8_t, kKeySize> key{};
  ~MasterKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

enum class KeyRead { ok, missing, invalid, refused };

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xff));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

Bytes associated_data(std::span<const std::uint8_t> header, std::uint32_t uid) {
  Bytes ad(header.begin(), header.end());
  for (int i = 0; i < 4; ++i) ad.push_back(static_cast<std::uint8_t>((uid >> (8 * i)) & 0xff));
  return ad;
}

bool read_exact_bounded(int fd, Bytes& out, std::size_t limit) {
  std::uint8_t buf[128];
  while (out.size() <= limit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.insert(out.end(), buf, buf + n);
  }
  return true;  // over the limit: the caller sees the size
}

KeyRead read_key(const fs::path& folder, std::uint32_t uid, MasterKey& key) {
  auto fd = owner_only_fs::open_file_below_root(folder, folder / kKeyFile, owner_only_fs::Access::read);
  if (!fd) return fd.error().is_not_found() ? KeyRead::missing : KeyRead::refused;
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid) return KeyRead::refused;
  if ((st.st_mode & 077) != 0 && ::fchmod(fd->get(), 0600) != 0) return KeyRead::refused;
  Bytes bytes;
  const bool ok = read_exact_bounded(fd->get(), bytes, kKeyFileSize);
  KeyRead result = KeyRead::invalid;
  if (!ok) {
    result = KeyRead::refused;
  } else if (bytes.size() == kKeyFileSize && std::equal(kKeyMagic.begin(), kKeyMagic.end(), bytes.begin()) &&
             bytes[4] == (kVersion & 0xff) && bytes[5] == (kVersion >> 8)) {
    std::memcpy(key.id.data(), bytes.data() + 6, kKeyIdSize);
    std::memcpy(key.key.data(), bytes.data() + 6 + kKeyIdSize, kKeySize);
    result = KeyRead::ok;
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return result;
}

bool write_all_and_sync(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0;
}

void sync_folder(const fs::path& folder) {
  auto dir = owner_only_fs::open_no_follow(folder, owner_only_fs::Access::read);
  if (dir) (void)::fsync(dir->get());
}

// Creates a new master key in `folder` (made owner-only first) and links it into place
// without replacing an existing key file; a key another process published meanwhile wins.
KeyRead create_key(const fs::path& folder, std::uint32_t uid, MasterKey& key) {
  if (!owner_only_fs::ensure_owner_only_folder(folder, folder)) return KeyRead::refused;
  MasterKey fresh;
  std::array<std::uint8_t, 8> tag{};
  if (RAND_bytes(fresh.id.data(), static_cast<int>(fresh.id.size())) != 1 ||
      RAND_bytes(fresh.key.data(), static_cast<int>(fresh.key.size())) != 1 ||
      RAND_bytes(tag.data(), static_cast<int>(tag.size())) != 1)
    return KeyRead::refused;
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", tag[0], tag[1], tag[2], tag[3], tag[4],
                tag[5], tag[6], tag[7]);
  const fs::path tmp = folder / (std::string(kKeyFile) + suffix);
  Bytes bytes(kKeyMagic.begin(), kKeyMagic.end());
  put_u16(bytes, kVersion);
  bytes.insert(bytes.end(), fresh.id.begin(), fresh.id.end());
  bytes.insert(bytes.end(), fresh.key.begin(), fresh.key.end());
  bool written = false;
  {
    auto fd = owner_only_fs::create_file_below_root(folder, tmp);
    if (fd) written = write_all_and_sync(fd->get(), bytes);
  }
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!written) {
    ::unlink(tmp.c_str());
    return KeyRead::refused;
  }
  const int linked = ::link(tmp.c_str(), (folder / kKeyFile).c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0 && link_errno != EEXIST) return KeyRead::refused;
  sync_folder(folder);
  return read_key(folder, uid, key);
}

}  // namespace

bool is_lost_key(Status32 status) { return status == kBadKey || status == kBadKeyState || status == kBadKeyset; }

std::string status_hex(Status32 status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(status));
  return buf;
}

MasterKeyProtector::MasterKeyProtector(fs::path key_folder, std::uint32_t uid)
    : folder_(std::move(key_folder)), uid_(uid) {}

ProtectResult MasterKeyProtector::protect(std::span<const std::uint8_t> plaintext) {
  if (plaintext.size() >= kMaxInput || plaintext.size() > static_cast<std::size_t>(INT_MAX))
    return std::unexpected(kInvalidArg);
  if (folder_.empty()) return std::unexpected(kFail);
  MasterKey key;
  KeyRead r = read_key(folder_, uid_, key);
  if (r == KeyRead::invalid) {
    // Not a key of this format: keep it aside and start a new one.
    std::error_code ec;
    fs::rename(folder_ / kKeyFile, folder_ / kCorruptKeyFile, ec);
    if (ec) return std::unexpected(kAccessDenied);
    r = KeyRead::missing;
  }
  if (r == KeyRead::missing) r = create_key(folder_, uid_, key);
  if (r != KeyRead::ok) return std::unexpected(r == KeyRead::invalid ? kBadKeyState : kAccessDenied);

  Bytes blob(kBlobMagic.begin(), kBlobMagic.end());
  put_u16(blob, kVersion);
  blob.insert(blob.end(), key.id.begin(), key.id.end());
  std::array<std::uint8_t, kNonceSize> nonce{};
  if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) return std::unexpected(kFail);
  const Bytes ad = associated_data(std::span(blob).first(kBlobHeader), uid_);
  blob.insert(blob.end(), nonce.begin(), nonce.end());
  const std::size_t start = blob.size();
  blob.resize(start + plaintext.size() + kTagSize);

  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1;
  if (ok && !plaintext.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), blob.data() + start, &len, plaintext.data(), static_cast<int>(plaintext.size())) == 1;
    total = len;
  }
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), blob.data() + start + total, &len) == 1;
  total += ok ? len : 0;
  ok = ok && static_cast<std::size_t>(total) == plaintext.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, blob.data() + start + total) == 1;
  if (!ok) {
    OPENSSL_cleanse(blob.data(), blob.size());
    return std::unexpected(kFail);
  }
  return blob;
}

ProtectResult MasterKeyProtector::unprotect(std::span<const std::uint8_t> blob) {
  if (blob.size() >= kMaxInput || blob.size() > static_cast<std::size_t>(INT_MAX)) return std::unexpected(kInvalidArg);
  if (blob.size() < kBlobHeader + kNonceSize + kTagSize || !std::equal(kBlobMagic.begin(), kBlobMagic.end(), blob.begin()) ||
      blob[4] != (kVersion & 0xff) || blob[5] != (kVersion >> 8))
    return std::unexpected(kBadData);
  if (folder_.empty()) return std::unexpected(kFail);
  MasterKey key;
  const KeyRead r = read_key(folder_, uid_, key);
  if (r == KeyRead::missing || r == KeyRead::invalid) return std::unexpected(kBadKeyset);
  if (r != KeyRead::ok) return std::unexpected(kAccessDenied);
  if (!std::equal(key.id.begin(), key.id.end(), blob.begin() + 6)) return std::unexpected(kBadKeyset);

  const Bytes ad = associated_data(blob.first(kBlobHeader), uid_);
  const std::uint8_t* nonce = blob.data() + kBlobHeader;
  const std::size_t start = kBlobHeader + kNonceSize;
  const std::size_t n = blob.size() - start - kTagSize;
  Bytes out(n);
  std::array<std::uint8_t, kTagSize> tag{};
  std::memcpy(tag.data(), blob.data() + start + n, kTagSize);
  std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
  int len = 0, total = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, key.key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, ad.data(), static_cast<int>(ad.size())) == 1;
  if (ok && n > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), out.data(), &len, blob.data() + start, static_cast<int>(n)) == 1;
    total = len;
  }
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, tag.data()) == 1 &&
       EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return std::unexpected(kBadData);
  }
  out.resize(static_cast<std::size_t>(total + len));
  return out;
}

std::optional<fs::path> user_key_folder() {
  auto base = platform::windows::util::known_folder_path(platform::windows::util::KnownFolder::local_app_data);
  if (!base) return std::nullopt;
  return *base / "ai.welvi.tarvik-desktop.protect";
}

namespace {
class UserProtector final : public Protector {
 public:
  ProtectResult protect(std::span<const std::uint8_t> plaintext) override {
    auto folder = user_key_folder();
    if (!folder) return std::unexpected(kFail);
    return MasterKeyProtector(*folder, static_cast<std::uint32_t>(::geteuid())).protect(plaintext);
  }
  ProtectResult unprotect(std::span<const std::uint8_t> blob) override {
    auto folder = user_key_folder();
    if (!folder) return std::unexpected(kFail);
    return MasterKeyProtector(*folder, static_cast<std::uint32_t>(::geteuid())).unprotect(blob);
  }
};
}  // namespace

Protector& user_protector() {
  static UserProtector p;
  return p;
}

namespace detail {

platform::Status replace_file_with(const fs::path& from, const fs::path& to, base::Sleeper& sleeper, RenameAt rename_at) {
  if (from.parent_path() != to.parent_path()) return platform::fail(platform::ErrorKind::invalid_input, "both files must lie in one folder");
  auto dir = owner_only_fs::open_no_follow(to.parent_path(), owner_only_fs::Access::read);
  if (!dir) return std::unexpected(dir.error());
  static constexpr std::int64_t kWaits[] = {50, 100, 200};
  const std::string f = from.filename().string(), t = to.filename().string();
  for (int attempt = 0;; ++attempt) {
    if (rename_at(dir->get(), f.c_str(), t.c_str()) == 0) break;
    const int e = errno;
    if ((e != EBUSY && e != EACCES) || attempt == 3) return platform::os_error(e);
    sleeper.sleep_ms(kWaits[attempt], nullptr);
  }
  (void)::fsync(dir->get());
  return {};
}

}  // namespace detail

platform::Status replace_file(const fs::path& from, const fs::path& to, base::Sleeper& sleeper) {
  return detail::replace_file_with(from, to, sleeper, [](int dir_fd, const char* a, const char* b) {
    return ::renameat(dir_fd, a, dir_fd, b);
  });
}

}  // namespace secret_protect
