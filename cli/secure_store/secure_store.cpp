#include "cli/secure_store/secure_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/utf8.h"
#include "platform/files.h"
#include "platform/secret_protect.h"

namespace secure_store {
namespace fs = std::filesystem;

namespace {

// Zeroes `bytes` over its whole capacity before it goes.
void wipe(Bytes& bytes) {
  bytes.resize(bytes.capacity());
  if (!bytes.empty()) ::explicit_bzero(bytes.data(), bytes.size());
  bytes.clear();
}

base::Result<Bytes> protector_result(secret_protect::ProtectResult r) {
  if (!r) return base::fail("the data protection failed with status " + secret_protect::status_hex(r.error()));
  return std::move(*r);
}

base::Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(platform::last_os_error().error().message);
    if (n == 0) return base::fail("failed to write whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

base::Result<Bytes> read_all(int fd) {
  Bytes out;
  std::uint8_t buf[8192];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return base::fail(platform::last_os_error().error().message);
    if (n == 0) return out;
    out.insert(out.end(), buf, buf + n);
  }
}

}  // namespace

StoreOps production_ops() {
  return StoreOps{[]() -> base::Result<platform::pipe::SidBytes> {
                    auto sid = platform::windows::util::current_user_sid();
                    if (!sid) return base::fail(sid.error().message);
                    return *sid;
                  },
                  protect_bytes, unprotect_bytes};
}

base::Result<Bytes> protect_bytes(std::span<const std::uint8_t> data) {
  return protector_result(secret_protect::user_protector().protect(data));
}

base::Result<Bytes> unprotect_bytes(std::span<const std::uint8_t> blob) {
  return protector_result(secret_protect::user_protector().unprotect(blob));
}

base::Status restrict_dir_to_owner(const StoreOps& ops, const fs::path& folder) {
  if (auto sid = ops.user_sid(); !sid)
    return base::fail("cannot read the Windows user SID (" + sid.error().message +
                      "): the CA folder cannot be restricted to this user");
  if (auto r = owner_only_fs::ensure_owner_only_folder(folder, folder); !r)
    return base::fail("the CA folder " + folder.string() + ": " + r.error().message);
  return {};
}

base::Status write_protected_file(const StoreOps& ops, const fs::path& root, const fs::path& path,
                                  std::span<const std::uint8_t> data) {
  const std::string frame = "cannot write the CA key " + path.string() + ": ";
  auto blob = ops.protect(data);
  if (!blob) return base::fail(frame + blob.error().message);
  auto fd = owner_only_fs::create_file_below_root(root, path);
  if (!fd) return base::fail(frame + fd.error().message);

  // From here on the file is ours: a failure removes it.
  auto check = [&]() -> base::Status {
    if (auto w = write_all(fd->get(), *blob); !w) return w;
    if (::fsync(fd->get()) != 0) return base::fail(platform::last_os_error().error().message);
    fd->reset();
    auto back = owner_only_fs::open_file_below_root(root, path, owner_only_fs::Access::read);
    if (!back) return base::fail(back.error().message);
    auto bytes = read_all(back->get());
    if (!bytes) return std::unexpected(bytes.error());
    auto plain = ops.unprotect(*bytes);
    if (!plain) return std::unexpected(plain.error());
    const bool same = plain->size() == data.size() && std::equal(plain->begin(), plain->end(), data.begin());
    wipe(*plain);
    if (!same) return base::fail("the protected key does not read back");
    return {};
  };
  if (auto r = check(); !r) {
    fd->reset();
    ::unlink(path.c_str());
    return base::fail(frame + r.error().message);
  }
  return {};
}

base::Result<std::string> read_protected_file(const StoreOps& ops, const fs::path& path) {
  const std::string frame = "cannot read the CA key " + path.string() + ": ";
  auto fd = owner_only_fs::open_no_follow(path, owner_only_fs::Access::read);
  if (!fd) return base::fail(frame + fd.error().message);
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return base::fail(frame + platform::last_os_error().error().message);
  if (!S_ISREG(st.st_mode)) return base::fail(frame + "not a regular file");
  if (st.st_uid != ::geteuid()) return base::fail(frame + "the file belongs to another user");
  if ((st.st_mode & 07777) != 0600) return base::fail(frame + "the file is not 0600");
  auto bytes = read_all(fd->get());
  if (!bytes) return base::fail(frame + bytes.error().message);
  auto plain = ops.unprotect(*bytes);
  if (!plain) return base::fail(frame + plain.error().message);
  const std::string_view view(reinterpret_cast<const char*>(plain->data()), plain->size());
  if (!base::utf8::valid(view)) {
    wipe(*plain);
    return base::fail(frame + "not text");
  }
  std::string text(view);
  wipe(*plain);
  return text;
}

}  // namespace secure_store
