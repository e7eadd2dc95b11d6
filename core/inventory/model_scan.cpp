#include "core/inventory/model_scan.h"

#include <algorithm>

#include "base/time_text.h"
#include "base/utf8.h"
#include "core/assets/text.h"
#include "core/inventory/readers.h"
#include "core/inventory/skill_scan.h"
#include "platform/log_dir.h"
#include "platform/read_file.h"

namespace inventory {
namespace {

namespace log_dir = platform::log_dir;

// The regular files of a folder (links and other kinds left out), by name.
std::vector<log_dir::Entry> regular_files(const fs::path& folder) {
  std::vector<log_dir::Entry> out;
  auto entries = log_dir::list(folder);
  if (!entries) return out;
  for (auto& e : *entries)
    if (e.kind == log_dir::EntryKind::regular) out.push_back(std::move(e));
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

std::optional<std::string> modified_at(const log_dir::Entry& entry) {
  if (entry.mtime_secs <= 0) return std::nullopt;
  return usage::format_utc_timestamp(entry.mtime_secs);
}

std::optional<std::string> read_unlinked_text(const fs::path& path) {
  auto text = platform::read_file_bounded(path, kMaxSmallFileBytes, platform::Follow::no_links,
                                          platform::Require::regular_file);
  if (!text || !base::utf8::valid(*text)) return std::nullopt;
  return text;
}

bool has_gguf_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot > 0 && assets::text::ascii_lower(name.substr(dot + 1)) == "gguf";
}

}  // namespace

fs::path ollama_models_folder(const fs::path& profile, std::optional<std::string_view> ollama_models_env) {
  if (ollama_models_env && !ollama_models_env->empty() && ollama_models_env->front() == '/')
    return fs::path(std::string(*ollama_models_env));
  return profile / ".ollama" / "models";
}

std::vector<assets::LocalModelRow> ollama_model_rows(const fs::path& models_folder) {
  std::vector<assets::LocalModelRow> rows;
  for (const fs::path& registry : list_subfolders(models_folder / "manifests")) {
    for (const fs::path& name_space : list_subfolders(registry)) {
      for (const fs::path& model : list_subfolders(name_space)) {
        for (const log_dir::Entry& tag : regular_files(model)) {
          const auto text = read_unlinked_text(model / tag.name);
          if (!text) continue;
          const auto manifest = assets::read_ollama_manifest(*text);
          if (!manifest) continue;
          assets::OllamaModelFacts facts;
          if (manifest->config_digest) {
            if (const auto blob = assets::ollama_blob_name(*manifest->config_digest)) {
              if (const auto config = read_small_file(models_folder / "blobs" / *blob))
                facts = assets::read_ollama_model_config(*config);
            }
          }
          assets::LocalModelRow row;
          row.runtime = "ollama";
          row.model_name = assets::ollama_model_name(last_component_text(registry), last_component_text(name_space),
                                                     last_component_text(model), log_dir::path_key(fs::path(tag.name)));
          row.family = facts.family;
          row.parameter_size = facts.parameter_size;
          row.quantization = facts.quantization;
          row.size_bytes = manifest->size_bytes;
          row.modified_at = modified_at(tag);
          rows.push_back(std::move(row));
        }
      }
    }
  }
  return rows;
}

std::vector<assets::LocalModelRow> lm_studio_model_rows(const fs::path& profile) {
  std::vector<assets::LocalModelRow> rows;
  for (const fs::path& root : {profile / ".lmstudio" / "models", profile / ".cache" / "lm-studio" / "models"}) {
    for (const fs::path& publisher : list_subfolders(root)) {
      for (const fs::path& model : list_subfolders(publisher)) {
        for (const log_dir::Entry& file : regular_files(model)) {
          const std::string name = log_dir::path_key(fs::path(file.name));
          if (!has_gguf_extension(name)) continue;
          const std::string stem = name.substr(0, name.rfind('.'));
          const auto facts = assets::parse_gguf_file_name(stem);
          assets::LocalModelRow row;
          row.runtime = "lm-studio";
          row.model_name = assets::text::cut_chars(stem, assets::kMaxModelText);
          row.parameter_size = facts.parameter_size;
          row.quantization = facts.quantization;
          row.size_bytes = file.size;
          row.modified_at = modified_at(file);
          rows.push_back(std::move(row));
        }
      }
    }
  }
  return rows;
}

}  // namespace inventory
