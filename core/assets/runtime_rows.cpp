#include "core/assets/runtime_rows.h"

#include <algorithm>
#include <span>

#include "core/assets/json_out.h"
#include "core/assets/text.h"
#include "core/catalog/catalog.h"

namespace assets {
namespace {

enum class Test { contains, begins };

struct MethodRule {
  Test test;
  std::span<const std::string_view> texts;
  std::string_view method;
};

constexpr std::string_view kNpm[] = {"/node_modules/", "/.nvm/", "/.npm", "/.volta/", "/.bun/"};
constexpr std::string_view kBrewPrefixesMacos[] = {"/opt/homebrew/", "/usr/local/Cellar/", "/usr/local/bin/"};
constexpr std::string_view kBrewPrefixesLinux[] = {"/opt/homebrew/", "/usr/local/Cellar/", "/home/linuxbrew/.linuxbrew/"};
constexpr std::string_view kBrewFolders[] = {"/Homebrew/"};
constexpr std::string_view kBrewFoldersLinux[] = {"/Homebrew/", "/.linuxbrew/"};
constexpr std::string_view kApp[] = {".app/"};
constexpr std::string_view kNative[] = {"/.local/", "/.claude/local", "/.cursor/", "/.codex/", "/.gemini/"};

constexpr MethodRule kRulesMacos[] = {
    {Test::contains, kNpm, "npm"},         {Test::begins, kBrewPrefixesMacos, "brew"},
    {Test::contains, kBrewFolders, "brew"}, {Test::contains, kApp, "app"},
    {Test::contains, kNative, "native"},
};
// On Linux /usr/local/bin is where npm's default global prefix and the install scripts
// put programs, and Homebrew lives below the linuxbrew user's or a user's .linuxbrew.
constexpr MethodRule kRulesLinux[] = {
    {Test::contains, kNpm, "npm"},              {Test::begins, kBrewPrefixesLinux, "brew"},
    {Test::contains, kBrewFoldersLinux, "brew"}, {Test::contains, kApp, "app"},
    {Test::contains, kNative, "native"},
};

std::optional<std::string> method_by(std::span<const MethodRule> rules, std::string_view path) {
  for (const MethodRule& rule : rules) {
    for (std::string_view t : rule.texts) {
      const bool hit = rule.test == Test::contains ? path.find(t) != std::string_view::npos : path.starts_with(t);
      if (hit) return std::string(rule.method);
    }
  }
  return std::nullopt;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

void write_tool_list(std::string& out, std::string_view name, const std::optional<std::vector<std::string>>& list) {
  if (list) json_out::list(out, name, *list, false);
}

}  // namespace

std::optional<std::string> install_method_macos(std::string_view display_path) { return method_by(kRulesMacos, display_path); }

std::optional<std::string> install_method(std::string_view display_path) {
  if constexpr (std::string_view(TARVIK_PLATFORM_WORD) == "macos") return method_by(kRulesMacos, display_path);
  return method_by(kRulesLinux, display_path);
}

std::string home_relative_path(std::string_view path, std::string_view profile) {
  while (!profile.empty() && profile.back() == '/') profile.remove_suffix(1);
  if (!profile.empty() && path.starts_with(profile) && (path.size() == profile.size() || path[profile.size()] == '/'))
    return "~" + std::string(path.substr(profile.size()));
  for (std::string_view root : {std::string_view("/Users/"), std::string_view("/home/")}) {
    if (!path.starts_with(root)) continue;
    const std::size_t slash = path.find('/', root.size());
    if (slash == std::string_view::npos) return "~";
    return "~/" + std::string(path.substr(slash + 1));
  }
  return std::string(path);
}

std::optional<std::string> parse_version_text(std::string_view output) {
  if (output.empty()) return std::nullopt;
  std::string_view line = output.substr(0, output.find('\n'));
  if (line.size() < output.size() && line.ends_with('\r')) line.remove_suffix(1);
  std::size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && is_blank(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !is_blank(line[pos])) ++pos;
    std::string_view piece = line.substr(start, pos - start);
    while (piece.starts_with('v')) piece.remove_prefix(1);
    // A version that ends a sentence ("GitHub Copilot CLI 1.0.102.") ends before its
    // punctuation.
    while (!piece.empty() && std::string_view(".,;:!?").find(piece.back()) != std::string_view::npos)
      piece.remove_suffix(1);
    if (!piece.empty() && piece.front() >= '0' && piece.front() <= '9' && piece.find('.') != std::string_view::npos)
      return text::cut_chars(piece, kMaxVersionText);
  }
  return std::nullopt;
}

bool is_cursor_install(std::string_view file_name, std::optional<std::string_view> product_name,
                       std::optional<std::string_view> publisher) {
  if (file_name == "Cursor.app") return true;
  if (!product_name || !publisher) return false;
  const auto& names = catalog::init_sorted_names_for_slug();
  if (!std::binary_search(names.begin(), names.end(), *product_name)) return false;
  const catalog::CatalogMatch match = catalog::find_app_by_name_and_publisher(*product_name, *publisher);
  const auto* found = std::get_if<catalog::Catalogued>(&match);
  return found && catalog::slug_for_name(found->row.key) == "cursor";
}

bool is_linux_cursor_install(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "cursor" && slash != std::string_view::npos) {
    const std::string_view folder = path.substr(0, slash);
    const std::string_view parent = folder.substr(folder.rfind('/') + 1);
    return parent == "cursor" || parent == "Cursor";
  }
  constexpr std::string_view kEnding = ".AppImage";
  if (name.size() < 6 + kEnding.size() || !name.ends_with(kEnding) || (name[0] != 'C' && name[0] != 'c') ||
      name.substr(1, 5) != "ursor")
    return false;
  const std::string_view rest = name.substr(6, name.size() - 6 - kEnding.size());
  return rest.empty() || (rest.front() == '-' && rest.size() > 1);
}

std::optional<std::string> appimage_version(std::string_view file_name) {
  constexpr std::string_view kEnding = ".AppImage";
  if (!file_name.ends_with(kEnding)) return std::nullopt;
  std::string_view stem = file_name.substr(0, file_name.size() - kEnding.size());
  const std::size_t dash = stem.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  std::string_view piece = stem.substr(dash + 1);
  piece = piece.substr(0, piece.find('-'));
  if (piece.empty() || piece.front() < '0' || piece.front() > '9' || piece.find('.') == std::string_view::npos)
    return std::nullopt;
  return text::cut_chars(piece, kMaxVersionText);
}

RuntimeRow new_runtime_row(std::string_view runtime, std::string_view display_path, const AgentSettingsSummary& summary) {
  RuntimeRow row;
  row.runtime = std::string(runtime);
  row.binary_path = std::string(display_path);
  row.install_method = install_method(display_path);
  row.telemetry_configured = summary.telemetry_configured;
  row.hooks_configured = summary.hooks_configured;
  row.permission_mode_default = summary.permission_mode_default;
  row.sandbox_mode = summary.sandbox_mode;
  row.approval_policy = summary.approval_policy;
  row.auth_method = summary.auth_method;
  row.default_model = summary.default_model;
  row.allowed_tools = summary.allowed_tools;
  row.denied_tools = summary.denied_tools;
  return row;
}

std::string write_runtime_row(const RuntimeRow& row) {
  std::string out;
  json_out::open(out, "runtime", row.runtime);
  json_out::optional(out, "version", row.version);
  json_out::optional(out, "install_method", row.install_method);
  json_out::member(out, "binary_path", row.binary_path);
  json_out::list(out, "config_paths", row.config_paths, true);
  json_out::optional(out, "telemetry_configured", row.telemetry_configured);
  json_out::optional(out, "hooks_configured", row.hooks_configured);
  json_out::optional(out, "managed_settings_sha256", row.managed_settings_sha256);
  json_out::optional(out, "permission_mode_default", row.permission_mode_default);
  json_out::optional(out, "sandbox_mode", row.sandbox_mode);
  json_out::optional(out, "approval_policy", row.approval_policy);
  json_out::optional(out, "auth_method", row.auth_method);
  json_out::optional(out, "default_model", row.default_model);
  write_tool_list(out, "allowed_tools", row.allowed_tools);
  write_tool_list(out, "denied_tools", row.denied_tools);
  out += '}';
  return out;
}

}  // namespace assets
