// Local model records: one `LocalModelRow` per model that a local runtime keeps in the
// user's profile: Ollama (manifests naming content-addressed blobs) and LM Studio (GGUF
// files). The readers here take the facts from an Ollama manifest, an Ollama model
// configuration blob and a GGUF file name; the walk of the models folders belongs to the
// inventory scan. All functions are pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace assets {

inline constexpr std::size_t kMaxModelText = 128;

// The folder of Ollama's public model library below `manifests` (its host) and the
// library's own namespace: models from there are named without either.
inline constexpr std::string_view kOllamaDefaultRegistry = "registry.ollama.ai";
inline constexpr std::string_view kOllamaLibraryNamespace = "library";

struct LocalModelRow {
  std::string runtime;
  std::string model_name;
  std::optional<std::string> family;
  std::optional<std::string> parameter_size;
  std::optional<std::string> quantization;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> modified_at;
  bool operator==(const LocalModelRow&) const = default;
};

struct OllamaManifestSummary {
  std::uint64_t size_bytes = 0;
  std::optional<std::string> config_digest;
  bool operator==(const OllamaManifestSummary&) const = default;
};

struct OllamaModelFacts {
  std::optional<std::string> family;
  std::optional<std::string> parameter_size;
  std::optional<std::string> quantization;
  bool operator==(const OllamaModelFacts&) const = default;
};

struct GgufNameFacts {
  std::optional<std::string> parameter_size;
  std::optional<std::string> quantization;
  bool operator==(const GgufNameFacts&) const = default;
};

// The summed sizes (layers and config; non-negative integers only, saturating at the u64
// maximum) and the config digest of a manifest; nothing unless it is JSON with a `layers`
// array.
std::optional<OllamaManifestSummary> read_ollama_manifest(std::string_view text);

// model_family, model_type and file_type of a configuration blob, each when a non-empty
// string, at most 128 characters.
OllamaModelFacts read_ollama_model_config(std::string_view text);

// The blob file name ("sha256-" and the hex digits) of a config digest "sha256:<hex>";
// nothing for any other text.
std::optional<std::string> ollama_blob_name(std::string_view config_digest);

// "<model>:<tag>" below the default registry's library, "<namespace>/<model>:<tag>" below
// the default registry, "<registry>/<namespace>/<model>:<tag>" otherwise; at most 128
// characters.
std::string ollama_model_name(std::string_view registry, std::string_view name_space, std::string_view model,
                              std::string_view tag);

// Parameter size ("8B", "1.5B") and quantization ("Q4_K_M", "IQ3_XXS", "FP16") of a GGUF
// file name without its extension.
GgufNameFacts parse_gguf_file_name(std::string_view name);

std::string write_local_model_row(const LocalModelRow& row);

}  // namespace assets
