// The file-backed registry stand-in (see platform/registry.h).
//
// Hive file: {"format":"tarvik-registry/1","keys":[{"path":..,"values":[{"name":..,
// "type":..,"data":..}]}]}, one record per key in tree order (parents first). Data of
// REG_SZ and REG_EXPAND_SZ is a text, of REG_MULTI_SZ a list of texts, of REG_DWORD an
// integer, of REG_BINARY lower-case hexadecimal text.
#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "base/json.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "platform/fd_io.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/unique_fd.h"

namespace platform::windows::registry {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFormat = "tarvik-registry/1";
constexpr std::string_view kFolder = "ai.welvi.tarvik-desktop";
// Windows allows 512 levels of keys; deeper paths are refused (and bound every walk).
constexpr std::size_t kMaxDepth = 512;

struct NamedValue {
  std::string name;
  Value value;
};

struct Key {
  std::string name;
  std::vector<NamedValue> values;
  std::map<std::string, std::unique_ptr<Key>> subkeys;  // by folded name

  std::unique_ptr<Key> clone() const {
    auto k = std::make_unique<Key>();
    k->name = name;
    k->values = values;
    for (const auto& [folded, sub] : subkeys) k->subkeys.emplace(folded, sub->clone());
    return k;
  }
};

std::string fold(std::string_view s) { return base::unicode::to_lower(s); }

// UTF-16 units of valid UTF-8 text.
std::uint64_t utf16_units(std::string_view s) {
  std::uint64_t n = 0;
  std::size_t pos = 0;
  while (pos < s.size()) n += base::utf8::decode(s, pos) >= 0x10000 ? 2 : 1;
  return n;
}

std::string up_to_nul(const std::string& s) { return s.substr(0, s.find('\0')); }

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    std::size_t end = path.find('\\', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) parts.emplace_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::unexpected<platform::Error> invalid_input(std::string text) {
  return platform::fail(platform::ErrorKind::invalid_input, std::move(text));
}
std::unexpected<platform::Error> more_data() {
  return platform::fail(platform::ErrorKind::other, "more data is available");
}
std::unexpected<platform::Error> wrong_type() {
  return platform::fail(platform::ErrorKind::invalid_data, "the value is not of the requested type");
}

// --- where the hives live ---

std::mutex g_root_mu;
std::optional<fs::path> g_root;

struct HiveFiles {
  fs::path file;
  fs::path folder;
  std::optional<fs::path> trusted_root;  // the owner-only chain starts here (current user)
};

std::optional<HiveFiles> files_of(Hive hive) {
  std::optional<fs::path> root;
  {
    std::lock_guard lock(g_root_mu);
    root = g_root;
  }
  const char* name = hive == Hive::current_user ? "hkcu.json" : "hklm.json";
  if (root) {
    return HiveFiles{*root / name, *root, hive == Hive::current_user ? std::optional<fs::path>(*root) : std::nullopt};
  }
  using platform::windows::util::KnownFolder;
  const auto base = platform::windows::util::known_folder_path(
      hive == Hive::current_user ? KnownFolder::roaming_app_data : KnownFolder::program_data);
  if (!base) return std::nullopt;
  const fs::path folder = *base / kFolder / "registry";
  // The owner-only chain starts at the agent's own folder: the user's configuration folder
  // above it keeps its mode.
  return HiveFiles{folder / name, folder,
                   hive == Hive::current_user ? std::optional<fs::path>(*base / kFolder) : std::nullopt};
}

mode_t file_mode(Hive hive) { return hive == Hive::current_user ? 0600 : 0644; }

// --- reading and writing hive files ---

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> unhex(std::string_view s) {
  if (s.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]);
    const int lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
  }
  return out;
}

std::optional<ValueType> type_from_name(std::string_view name) {
  for (ValueType t : {ValueType::sz, ValueType::expand_sz, ValueType::binary, ValueType::dword, ValueType::multi_sz}) {
    if (type_name(t) == name) return t;
  }
  return std::nullopt;
}

base::Json value_json(const NamedValue& v) {
  base::Json j = base::Json::object();
  j["name"] = v.name;
  j["type"] = std::string(type_name(v.value.type));
  switch (v.value.type) {
    case ValueType::sz:
    case ValueType::expand_sz: j["data"] = v.value.text; break;
    case ValueType::multi_sz: j["data"] = v.value.texts; break;
    case ValueType::dword: j["data"] = v.value.dword; break;
    case ValueType::binary: j["data"] = hex(v.value.bytes); break;
  }
  return j;
}

std::optional<NamedValue> value_from_json(const base::Json& j) {
  const std::string* name = base::find_string(j, "name");
  const std::string* type = base::find_string(j, "type");
  const base::Json* data = base::find_member(j, "data");
  if (!name || !type || !data) return std::nullopt;
  const auto t = type_from_name(*type);
  if (!t) return std::nullopt;
  NamedValue v{*name, Value{}};
  v.value.type = *t;
  switch (*t) {
    case ValueType::sz:
    case ValueType::expand_sz:
      if (!data->is_string()) return std::nullopt;
      v.value.text = data->get<std::string>();
      break;
    case ValueType::multi_sz:
      if (!data->is_array()) return std::nullopt;
      for (const auto& e : *data) {
        if (!e.is_string()) return std::nullopt;
        v.value.texts.push_back(e.get<std::string>());
      }
      break;
    case ValueType::dword:
      if (!data->is_number_unsigned() && !(data->is_number_integer() && data->get<std::int64_t>() >= 0)) {
        return std::nullopt;
      }
      if (data->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
      v.value.dword = static_cast<std::uint32_t>(data->get<std::uint64_t>());
      break;
    case ValueType::binary: {
      if (!data->is_string()) return std::nullopt;
      auto bytes = unhex(data->get_ref<const std::string&>());
      if (!bytes) return std::nullopt;
      v.value.bytes = std::move(*bytes);
      break;
    }
  }
  return v;
}

NamedValue* find_value(Key& key, std::string_view name) {
  const std::string f = fold(name);
  for (auto& v : key.values)
    if (fold(v.name) == f) return &v;
  return nullptr;
}
const NamedValue* find_value(const Key& key, std::string_view name) {
  return find_value(const_cast<Key&>(key), name);
}

const Key* find_key(const Key& root, const std::vector<std::string>& parts) {
  const Key* k = &root;
  for (const auto& p : parts) {
    auto it = k->subkeys.find(fold(p));
    if (it == k->subkeys.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

Key& create_path(Key& root, const std::vector<std::string>& parts) {
  Key* k = &root;
  for (const auto& p : parts) {
    auto [it, inserted] = k->subkeys.try_emplace(fold(p));
    if (inserted) {
      it->second = std::make_unique<Key>();
      it->second->name = p;
    }
    k = it->second.get();
  }
  return *k;
}

void write_keys(const Key& key, const std::string& path, base::Json& out) {
  base::Json rec = base::Json::object();
  rec["path"] = path;
  base::Json values = base::Json::array();
  for (const auto& v : key.values) values.push_back(value_json(v));
  rec["values"] = std::move(values);
  out.push_back(std::move(rec));
  for (const auto& [folded, sub] : key.subkeys) write_keys(*sub, path.empty() ? sub->name : path + "\\" + sub->name, out);
}

std::string serialize(const Key& root) {
  base::Json keys = base::Json::array();
  write_keys(root, "", keys);
  base::Json doc = base::Json::object();
  doc["format"] = std::string(kFormat);
  doc["keys"] = std::move(keys);
  return base::dump_compact(doc);
}

platform::Result<std::unique_ptr<Key>> parse_tree(std::string_view text, const fs::path& file) {
  const auto bad = [&] {
    return platform::fail(platform::ErrorKind::invalid_data, "the registry file " + file.string() + " is not valid");
  };
  auto doc = base::parse_strict(text, 8);
  if (!doc || !doc->is_object()) return bad();
  const std::string* format = base::find_string(*doc, "format");
  const base::Json* keys = base::find_member(*doc, "keys");
  if (!format || *format != kFormat || !keys || !keys->is_array()) return bad();
  auto root = std::make_unique<Key>();
  for (const auto& rec : *keys) {
    const std::string* path = base::find_string(rec, "path");
    const base::Json* values = base::find_member(rec, "values");
    if (!path || !values || !values->is_array()) return bad();
    const auto parts = split_path(*path);
    if (parts.size() > kMaxDepth) return bad();
    Key& key = create_path(*root, parts);
    for (const auto& vj : *values) {
      auto v = value_from_json(vj);
      if (!v || find_value(key, v->name)) return bad();
      key.values.push_back(std::move(*v));
    }
  }
  return root;
}

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  std::int64_t mtime_ns = 0;
  off_t size = 0;
  bool operator==(const FileId&) const = default;
};

struct CachedTree {
  fs::path file;
  FileId id;
  std::shared_ptr<const Key> tree;
};

std::mutex g_cache_mu;
std::map<Hive, CachedTree> g_cache;

// The hive's tree as its file holds it now; an empty tree when the file is missing.
platform::Result<std::shared_ptr<const Key>> load(Hive hive, const fs::path& file) {
  platform::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return std::make_shared<const Key>();
    if (errno == ELOOP) return platform::reparse_point(file.string());
    return platform::last_os_error();
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return platform::last_os_error();
  const uid_t me = ::geteuid();
  const bool owner_ok = st.st_uid == me || (hive == Hive::local_machine && st.st_uid == 0);
  if (!S_ISREG(st.st_mode) || !owner_ok || (st.st_mode & 022) != 0) {
    return platform::fail(platform::ErrorKind::invalid_data,
                          "the registry file " + file.string() + " is not a file of its owner alone to write");
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxHiveFileBytes) {
    return platform::fail(platform::ErrorKind::invalid_data, "the registry file " + file.string() + " is too large");
  }
  const FileId id{st.st_dev, st.st_ino, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                  st.st_size};
  {
    std::lock_guard lock(g_cache_mu);
    auto it = g_cache.find(hive);
    if (it != g_cache.end() && it->second.file == file && it->second.id == id) return it->second.tree;
  }
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::last_os_error();
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  auto tree = parse_tree(text, file);
  if (!tree) return std::unexpected(tree.error());
  std::shared_ptr<const Key> shared(std::move(*tree));
  std::lock_guard lock(g_cache_mu);
  g_cache[hive] = CachedTree{file, id, shared};
  return shared;
}

// Replaces `file` with `bytes`: "<name>.tmp" written with `mode`, synced, renamed over the
// file, then the folder synced.
platform::Status replace_file(const fs::path& file, std::string_view bytes, mode_t mode) {
  platform::UniqueFd dir(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dir) return errno == ELOOP ? platform::reparse_point(file.parent_path().string()) : platform::last_os_error();
  const std::string name = file.filename().string();
  const std::string tmp = name + ".tmp";
  platform::UniqueFd fd(::openat(dir.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return errno == ELOOP ? platform::reparse_point((file.parent_path() / tmp).string()) : platform::last_os_error();
  if (::fchmod(fd.get(), mode) != 0) return platform::last_os_error();
  if (auto st = write_all(fd.get(), bytes); !st) return st;
  if (::fsync(fd.get()) != 0) return platform::last_os_error();
  fd.reset();
  if (::renameat(dir.get(), tmp.c_str(), dir.get(), name.c_str()) != 0) return platform::last_os_error();
  if (::fsync(dir.get()) != 0) return platform::last_os_error();
  return {};
}

platform::Status ensure_folder(Hive hive, const HiveFiles& files) {
  if (files.trusted_root) return owner_only_fs::ensure_owner_only_folder(*files.trusted_root, files.folder);
  // The machine hive: readable by every user, whatever the umask.
  std::error_code ec;
  const bool made = fs::create_directories(files.folder, ec);
  if (ec) return platform::os_error(ec.value());
  if (made && ::chmod(files.folder.c_str(), 0755) != 0) return platform::last_os_error();
  (void)hive;
  return {};
}

// Runs `change` on a copy of the hive's current tree under the hive's lock; the file is
// replaced when `change` answers true.
template <class F>
platform::Status modify(Hive hive, F&& change) {
  const auto files = files_of(hive);
  if (!files) return platform::fail(platform::ErrorKind::not_found, "the registry folder is unknown (no home folder)");
  if (auto st = ensure_folder(hive, *files); !st) return st;
  const fs::path lock_path = files->folder / (files->file.stem().string() + ".lock");
  platform::UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, file_mode(hive)));
  if (!lock) return errno == ELOOP ? platform::reparse_point(lock_path.string()) : platform::last_os_error();
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return platform::last_os_error();
  }
  auto current = load(hive, files->file);
  if (!current) return std::unexpected(current.error());
  std::unique_ptr<Key> tree = (*current)->clone();
  auto changed = change(*tree);
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return {};
  if (auto st = replace_file(files->file, serialize(*tree), file_mode(hive)); !st) return st;
  // The next read parses the new file once; nothing stale survives in the cache.
  std::lock_guard cache_lock(g_cache_mu);
  g_cache.erase(hive);
  return {};
}

platform::Result<std::shared_ptr<const Key>> read_hive(Hive hive) {
  const auto files = files_of(hive);
  if (!files) return std::make_shared<const Key>();
  return load(hive, files->file);
}

platform::Status check_texts(const Value& value) {
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 31;
  const auto fits = [&](const std::string& t) { return utf16_units(t) + 1 < kLimit; };
  if ((value.type == ValueType::sz || value.type == ValueType::expand_sz) && !fits(value.text)) {
    return invalid_input("value too long");
  }
  for (const auto& t : value.texts)
    if (!fits(t)) return invalid_input("value too long");
  return {};
}

Value cleaned(const Value& value) {
  Value v = value;
  v.text = base::utf8::lossy(v.text);
  for (auto& t : v.texts) t = base::utf8::lossy(t);
  return v;
}

platform::Result<std::vector<std::string>> key_parts(std::string_view key_path) {
  auto parts = split_path(key_path);
  if (parts.size() > kMaxDepth) return invalid_input("the key path is too deep");
  for (auto& p : parts) p = base::utf8::lossy(p);
  return parts;
}

bool writes(Access access) {
  const auto bits = static_cast<std::uint32_t>(access);
  return (bits & (static_cast<std::uint32_t>(Access::set_value) | static_cast<std::uint32_t>(Access::create_sub_key))) != 0;
}

// Whether this process may change the hive: its folder, or the nearest folder above it
// that exists, is writable.
platform::Status may_write(Hive hive) {
  const auto files = files_of(hive);
  if (!files) return platform::fail(platform::ErrorKind::not_found, "the registry folder is unknown (no home folder)");
  fs::path p = files->folder;
  std::error_code ec;
  while (!p.empty() && !fs::exists(p, ec)) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  if (::access(p.c_str(), W_OK) != 0) return platform::last_os_error();
  return {};
}

}  // namespace

std::string_view type_name(ValueType type) {
  switch (type) {
    case ValueType::sz: return "REG_SZ";
    case ValueType::expand_sz: return "REG_EXPAND_SZ";
    case ValueType::binary: return "REG_BINARY";
    case ValueType::dword: return "REG_DWORD";
    case ValueType::multi_sz: return "REG_MULTI_SZ";
  }
  return "REG_SZ";
}

std::uint64_t data_size(const Value& value) {
  switch (value.type) {
    case ValueType::sz:
    case ValueType::expand_sz: return (utf16_units(value.text) + 1) * 2;
    case ValueType::multi_sz: {
      std::uint64_t units = 1;
      for (const auto& t : value.texts) units += utf16_units(t) + 1;
      return units * 2;
    }
    case ValueType::dword: return 4;
    case ValueType::binary: return value.bytes.size();
  }
  return 0;
}

platform::Status set_value(Hive hive, std::string_view key_path, std::optional<std::string_view> value_name,
                           const Value& value) {
  if (auto st = check_texts(value); !st) return st;
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  const std::string name = base::utf8::lossy(value_name.value_or(""));
  const Value v = cleaned(value);
  return modify(hive, [&](Key& root) -> platform::Result<bool> {
    Key& key = create_path(root, *parts);
    if (NamedValue* existing = find_value(key, name)) {
      if (existing->value == v) return false;  // as it is: the hive file is not written again
      existing->value = v;
    } else {
      key.values.push_back(NamedValue{name, v});
    }
    return true;
  });
}

platform::Status set_string_value(Hive hive, std::string_view key_path, std::optional<std::string_view> value_name,
                                  std::string_view text) {
  return set_value(hive, key_path, value_name, Value::sz(std::string(text)));
}

platform::Status create_key(Hive hive, std::string_view key_path) {
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  return modify(hive, [&](Key& root) -> platform::Result<bool> {
    if (find_key(root, *parts)) return false;
    create_path(root, *parts);
    return true;
  });
}

platform::Result<std::optional<Value>> get_value(Hive hive, std::string_view key_path,
                                                 std::optional<std::string_view> value_name) {
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  auto tree = read_hive(hive);
  if (!tree) return std::unexpected(tree.error());
  const Key* key = find_key(**tree, *parts);
  if (!key) return std::optional<Value>();
  const NamedValue* v = find_value(*key, value_name.value_or(""));
  if (!v) return std::optional<Value>();
  return std::optional<Value>(v->value);
}

platform::Result<std::optional<std::string>> get_string_value(Hive hive, std::string_view key_path) {
  auto v = get_value(hive, key_path, std::nullopt);
  if (!v) return std::unexpected(v.error());
  if (!*v) return std::optional<std::string>();
  if ((*v)->type != ValueType::sz) return wrong_type();
  if (data_size(**v) > kMaxStringBytes) return more_data();
  return std::optional<std::string>(up_to_nul((*v)->text));
}

platform::Result<std::optional<std::vector<std::uint8_t>>> get_binary_value(std::string_view key_path,
                                                                             std::string_view value_name) {
  auto v = get_value(Hive::current_user, key_path, value_name);
  if (!v) return std::unexpected(v.error());
  if (!*v || (*v)->type != ValueType::binary) return std::optional<std::vector<std::uint8_t>>();
  if ((*v)->bytes.size() > kMaxBinaryBytes) return more_data();
  return std::optional<std::vector<std::uint8_t>>((*v)->bytes);
}

platform::Result<std::vector<std::pair<std::string, std::string>>> list_string_values(Hive hive,
                                                                                      std::string_view key_path) {
  std::vector<std::pair<std::string, std::string>> out;
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  auto tree = read_hive(hive);
  if (!tree) return std::unexpected(tree.error());
  const Key* key = find_key(**tree, *parts);
  if (!key) return out;
  for (const auto& v : key->values) {
    if (utf16_units(v.name) >= kValueNameUnits) continue;
    if (data_size(v.value) > kMaxStringBytes) continue;
    if (v.value.type != ValueType::sz) continue;
    out.emplace_back(v.name, up_to_nul(v.value.text));
  }
  return out;
}

platform::Result<std::vector<std::string>> list_subkeys(Hive hive, std::string_view key_path) {
  std::vector<std::string> out;
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  auto tree = read_hive(hive);
  if (!tree) return std::unexpected(tree.error());
  const Key* key = find_key(**tree, *parts);
  if (!key) return out;
  for (const auto& [folded, sub] : key->subkeys) {
    if (utf16_units(sub->name) >= kSubkeyNameUnits) continue;
    out.push_back(sub->name);
  }
  return out;
}

platform::Status delete_value(std::string_view key_path, std::string_view value_name) {
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  // Nothing to delete: no file is written (and no folder made).
  auto tree = read_hive(Hive::current_user);
  if (tree) {
    const Key* key = find_key(**tree, *parts);
    if (!key || !find_value(*key, value_name)) return {};
  }
  return modify(Hive::current_user, [&](Key& root) -> platform::Result<bool> {
    Key* key = const_cast<Key*>(find_key(root, *parts));
    if (!key) return false;
    const std::string f = fold(value_name);
    const auto before = key->values.size();
    std::erase_if(key->values, [&](const NamedValue& v) { return fold(v.name) == f; });
    return key->values.size() != before;
  });
}

platform::Status delete_tree(Hive hive, std::string_view key_path) {
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  if (parts->empty()) return invalid_input("the hive root cannot be deleted");
  auto tree = read_hive(hive);
  if (tree && !find_key(**tree, *parts)) return {};
  return modify(hive, [&](Key& root) -> platform::Result<bool> {
    std::vector<std::string> parent_parts(parts->begin(), parts->end() - 1);
    Key* parent = const_cast<Key*>(find_key(root, parent_parts));
    if (!parent) return false;
    return parent->subkeys.erase(fold(parts->back())) > 0;
  });
}

platform::Result<std::optional<OpenKey>> open_key(Hive hive, std::string_view key_path, Access access) {
  auto parts = key_parts(key_path);
  if (!parts) return std::unexpected(parts.error());
  auto tree = read_hive(hive);
  if (!tree) return std::unexpected(tree.error());
  if (!find_key(**tree, *parts)) return std::optional<OpenKey>();
  if (writes(access)) {
    if (auto st = may_write(hive); !st) return std::unexpected(st.error());
  }
  // The path as the tree spells it.
  std::string spelled;
  const Key* k = tree->get();
  for (const auto& p : *parts) {
    k = k->subkeys.find(fold(p))->second.get();
    if (!spelled.empty()) spelled += '\\';
    spelled += k->name;
  }
  return std::optional<OpenKey>(OpenKey{hive, std::move(spelled), access});
}

void set_root(std::optional<std::filesystem::path> root) {
  {
    std::lock_guard lock(g_root_mu);
    g_root = std::move(root);
  }
  std::lock_guard lock(g_cache_mu);
  g_cache.clear();
}

std::optional<std::filesystem::path> hive_file(Hive hive) {
  const auto files = files_of(hive);
  if (!files) return std::nullopt;
  return files->file;
}

}  // namespace platform::windows::registry
