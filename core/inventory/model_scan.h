// The local model walk of the asset scan: the models Ollama keeps below its models folder
// (manifests by registry, namespace, model and tag, configuration blobs by digest) and the
// GGUF files LM Studio keeps by publisher and model. The records and their readers over
// texts are core/assets/local_models.h.
//
// Folders and files that are symbolic links are not entered or read; manifests and blobs
// are read only up to 8,388,608 bytes; model files are never opened, only listed.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/assets/local_models.h"

namespace inventory {

namespace fs = std::filesystem;

// OLLAMA_MODELS when it is an absolute path (whether or not it exists), else
// `.ollama/models` in the profile folder.
fs::path ollama_models_folder(const fs::path& profile, std::optional<std::string_view> ollama_models_env);

// One row per tag file below `models_folder`/manifests that holds a manifest, in
// registry, namespace, model and tag order (each level by name).
std::vector<assets::LocalModelRow> ollama_model_rows(const fs::path& models_folder);

// One row per GGUF file (extension "gguf" in any case) of each publisher's model folders
// below `.lmstudio/models` and then `.cache/lm-studio/models` of the profile folder.
std::vector<assets::LocalModelRow> lm_studio_model_rows(const fs::path& profile);

}  // namespace inventory
