#include "cli/user_path/user_path.h"

#include <fstream>
#include <sstream>

#include "base/unicode.h"
#include "base/utf8.h"

namespace shims {
namespace reg = platform::windows::registry;

namespace {

// Registry reads are refused above this size, as a value buffer would be.
constexpr std::uint64_t kMaxPathValueBytes = 131072;

std::string_view linux_form(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0, end = 0, pos = 0;
  bool seen_text = false;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const bool ws = base::unicode::is_white_space(base::utf8::decode(s, pos));
    if (!ws) {
      if (!seen_text) begin = at;
      seen_text = true;
      end = pos;
    }
  }
  return seen_text ? s.substr(begin, end - begin) : std::string_view{};
}

std::string_view trim_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::string join(const std::vector<std::string_view>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += ';';
    out += parts[i];
  }
  return out;
}

std::vector<std::string_view> kept_entries(std::string_view text, const std::vector<std::string>& forms) {
  std::vector<std::string_view> kept;
  for (auto e : split_entries(text))
    if (!names_any(e, forms)) kept.push_back(e);
  return kept;
}

// Writes `text` with the old type, or deletes the value when the text is empty.
base::Status store_user_path(std::string_view key, const std::string& text, bool expand) {
  return text.empty() ? delete_path_value(key) : write_path_value(key, PathValue{text, expand});
}

}  // namespace

bool same_path(std::string_view a, std::string_view b) {
  const std::string_view fa = linux_form(a);
  return !fa.empty() && fa == linux_form(b);
}

std::string normalise_path_entry(std::string_view entry) {
  std::string out(trim_quotes(trim_white_space(entry)));
  for (char& c : out)
    if (c == '/') c = '\\';
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return base::unicode::to_lower(out);
}

bool same_windows_path(std::string_view a, std::string_view b) {
  const std::string fa = normalise_path_entry(a);
  return !fa.empty() && fa == normalise_path_entry(b);
}

void broadcast_environment_change(std::string_view) {}

std::string user_path_name(std::string_view key) { return "HKCU\\" + std::string(key) + "\\Path"; }

base::Result<std::optional<PathValue>> read_path_value(reg::Hive hive, std::string_view subkey) {
  auto v = reg::get_value(hive, subkey, "Path");
  if (!v) return base::fail(v.error().message);
  if (!*v) return std::optional<PathValue>{};
  const reg::Value& value = **v;
  if (value.type != reg::ValueType::sz && value.type != reg::ValueType::expand_sz)
    return base::fail("the Path value is neither REG_SZ nor REG_EXPAND_SZ");
  if (reg::data_size(value) > kMaxPathValueBytes) return base::fail("more data is available");
  std::string text = value.text.substr(0, value.text.find('\0'));
  return std::optional<PathValue>{PathValue{base::utf8::lossy(text), value.type == reg::ValueType::expand_sz}};
}

base::Status write_path_value(std::string_view subkey, const PathValue& value) {
  if (utf16_units(value.text) + 1 >= (std::size_t{1} << 31)) return base::fail("the Path value is too long");
  auto r = reg::set_value(reg::Hive::current_user, subkey, "Path",
                          value.expand ? reg::Value::expand_sz(value.text) : reg::Value::sz(value.text));
  if (!r) return base::fail(r.error().message);
  return {};
}

base::Status delete_path_value(std::string_view subkey) {
  auto r = reg::delete_value(subkey, "Path");
  if (!r) return base::fail(r.error().message);
  return {};
}

std::vector<std::string_view> split_entries(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t end = text.find(';', pos);
    if (end == std::string_view::npos) {
      out.push_back(text.substr(pos));
      return out;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
}

bool names_any(std::string_view entry, const std::vector<std::string>& forms) {
  for (const auto& f : forms)
    if (same_windows_path(entry, f)) return true;
  return false;
}

std::string with_entry_first(std::string_view old_text, std::string_view entry, const std::vector<std::string>& forms) {
  const auto kept = kept_entries(old_text, forms);
  if (!old_text.empty() && !kept.empty()) return std::string(entry) + ";" + join(kept);
  return std::string(entry);
}

std::string with_entry_appended(std::string_view old_text, std::string_view entry,
                                const std::vector<std::string>& forms) {
  for (auto e : split_entries(old_text))
    if (names_any(e, forms)) return std::string(old_text);
  if (!old_text.empty()) return std::string(old_text) + ";" + std::string(entry);
  return std::string(entry);
}

std::string without_entries(std::string_view old_text, const std::vector<std::string>& forms) {
  return join(kept_entries(old_text, forms));
}

std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0, pos = 0;
  while (pos < text.size()) units += base::utf8::decode(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

base::Result<std::string> path_entry_text(std::string_view folder) {
  if (!base::utf8::valid(folder)) return base::fail(base::utf8::lossy(folder) + " is not a UTF-8 path");
  if (folder.find(';') != std::string_view::npos)
    return base::fail(std::string(folder) + " holds a ';' and cannot be a Path entry");
  return std::string(folder);
}

std::vector<std::string> entry_forms(const ShimsFolderForms& folder) {
  std::vector<std::string> forms{folder.text};
  if (folder.from_localappdata) forms.emplace_back(kLiteralShimsEntry);
  return forms;
}

StepOutcome put_shims_first_in_user_path(const ShimsFolderForms& folder, std::string_view key,
                                         const ChangeNotifier& notify) {
  const std::string name = user_path_name(key);
  auto old = read_path_value(reg::Hive::current_user, key);
  if (!old) return StepOutcome::failed("cannot read " + name + ": " + old.error().message);
  const auto forms = entry_forms(folder);
  const bool expand = !*old || (*old)->expand;
  const std::string entry = expand && folder.from_localappdata ? std::string(kLiteralShimsEntry) : folder.text;
  const std::string next = with_entry_first(*old ? (*old)->text : std::string(), entry, forms);
  if (*old && next == (*old)->text) return StepOutcome::unchanged();
  if (auto w = write_path_value(key, PathValue{next, expand}); !w)
    return StepOutcome::failed("cannot write " + name + ": " + w.error().message);
  if (notify) notify();
  return StepOutcome::changed();
}

StepOutcome remove_shims_from_user_path(const ShimsFolderForms& folder, std::string_view key,
                                        const ChangeNotifier& notify) {
  const std::string name = user_path_name(key);
  auto old = read_path_value(reg::Hive::current_user, key);
  if (!old) return StepOutcome::failed("cannot read " + name + ": " + old.error().message);
  if (!*old) return StepOutcome::unchanged();
  const std::string next = without_entries((*old)->text, entry_forms(folder));
  if (next == (*old)->text) return StepOutcome::unchanged();
  if (auto w = store_user_path(key, next, (*old)->expand); !w)
    return StepOutcome::failed("cannot write " + name + ": " + w.error().message);
  if (notify) notify();
  return StepOutcome::changed();
}

base::Result<bool> install_path(std::string_view folder, std::string_view key, const ChangeNotifier& notify) {
  auto entry = path_entry_text(folder);
  if (!entry) return std::unexpected(entry.error());
  const std::string name = user_path_name(key);
  auto old = read_path_value(reg::Hive::current_user, key);
  if (!old) return base::fail("cannot read " + name + ": " + old.error().message);
  const std::string next = with_entry_appended(*old ? (*old)->text : std::string(), *entry, {*entry});
  const bool expand = !*old || (*old)->expand;
  if (*old && next == (*old)->text) return false;
  if (utf16_units(next) > kMaxUserPathUnits)
    return base::fail(name + " would be longer than " + std::to_string(kMaxUserPathUnits) + " characters with " +
                      *entry + "; left as it is");
  if (auto w = write_path_value(key, PathValue{next, expand}); !w)
    return base::fail("cannot write " + name + ": " + w.error().message);
  if (notify) notify();
  return true;
}

base::Result<bool> uninstall_path(std::string_view folder, std::string_view key, const ChangeNotifier& notify) {
  auto entry = path_entry_text(folder);
  if (!entry) return std::unexpected(entry.error());
  const std::string name = user_path_name(key);
  auto old = read_path_value(reg::Hive::current_user, key);
  if (!old) return base::fail("cannot read " + name + ": " + old.error().message);
  if (!*old) return false;
  const std::string next = without_entries((*old)->text, {*entry});
  if (next == (*old)->text) return false;
  if (auto w = store_user_path(key, next, (*old)->expand); !w)
    return base::fail("cannot write " + name + ": " + w.error().message);
  if (notify) notify();
  return true;
}

std::string expand_env_refs(std::string_view text,
                            const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = text.find('%', pos);
    if (open == std::string_view::npos) {
      out += text.substr(pos);
      return out;
    }
    out += text.substr(pos, open - pos);
    const std::size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos || close == open + 1) {
      out += '%';
      pos = open + 1;
      continue;
    }
    if (auto v = lookup(text.substr(open + 1, close - open - 1))) {
      out += *v;
      pos = close + 1;
    } else {
      out += '%';
      pos = open + 1;
    }
  }
}

std::vector<std::string> path_entries_without_dir(std::string_view text, std::string_view folder_text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of(";:", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim_quotes(trim_white_space(text.substr(pos, end - pos)));
    if (!piece.empty() && !same_path(piece, folder_text)) out.emplace_back(piece);
    pos = end + 1;
  }
  return out;
}

std::optional<std::string> path_from_environment_file(std::string_view text) {
  std::optional<std::string> result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_white_space(text.substr(pos, end - pos));
    pos = end + 1;
    if (!line.starts_with("PATH=")) continue;
    line.remove_prefix(5);
    if (line.size() >= 2 && (line.front() == '"' || line.front() == '\'') && line.back() == line.front())
      line = line.substr(1, line.size() - 2);
    result = std::string(line);  // the last assignment wins
  }
  return result;
}

std::string machine_path_text(const std::function<std::optional<std::string>(std::string_view)>& lookup,
                              const std::string& etc_environment) {
  if (auto v = read_path_value(reg::Hive::local_machine, kMachinePathKey); v && *v)
    return (*v)->expand ? expand_env_refs((*v)->text, lookup) : (*v)->text;
  std::ifstream in(etc_environment, std::ios::binary);
  if (!in) return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return path_from_environment_file(ss.str()).value_or(std::string());
}

}  // namespace shims
