#include "core/assets/local_models.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace assets {
namespace {

TEST(LocalModel, OllamaManifestTable) {
  struct Case {
    std::string_view text;
    std::optional<OllamaManifestSummary> want;
  };
  const std::vector<Case> cases = {
      {R"({"layers":[{"size":10},{"size":20}],"config":{"size":5,"digest":"sha256:ab"}})",
       OllamaManifestSummary{35, "sha256:ab"}},
      {R"({"layers":[{"size":"10"},{"size":20},{"size":-4},{"size":1.5},7],"config":{"size":"5"}})",
       OllamaManifestSummary{20, std::nullopt}},
      {R"({"layers":[],"config":{"digest":7}})", OllamaManifestSummary{0, std::nullopt}},
      {R"({"layers":[{"size":18446744073709551615},{"size":1}],"config":{"size":18446744073709551615}})",
       OllamaManifestSummary{18446744073709551615ull, std::nullopt}},
      {R"({"config":{"size":5,"digest":"sha256:ab"}})", std::nullopt},
      {R"({"layers":{"size":1}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_ollama_manifest(c.text), c.want) << c.text;
}

TEST(LocalModel, OllamaConfigAndBlobNames) {
  EXPECT_EQ(read_ollama_model_config(R"({"model_family":"llama","model_type":"8.0B","file_type":"Q4_0"})"),
            (OllamaModelFacts{"llama", "8.0B", "Q4_0"}));
  EXPECT_EQ(read_ollama_model_config(R"({"model_family":"","model_type":8,"file_type":"Q4_0"})"),
            (OllamaModelFacts{std::nullopt, std::nullopt, "Q4_0"}));
  EXPECT_EQ(read_ollama_model_config("{"), OllamaModelFacts{});
  EXPECT_EQ(read_ollama_model_config(R"({"model_family":")" + std::string(200, 'f') + "\"}").family,
            std::string(128, 'f'));

  struct Case {
    std::string_view digest;
    std::optional<std::string> want;
  };
  const std::vector<Case> cases = {
      {"sha256:0aF9", "sha256-0aF9"}, {"sha256:xyz", std::nullopt},      {"sha256:", std::nullopt},
      {"sha256:../../x", std::nullopt}, {"SHA256:ab", std::nullopt},     {"ab", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ollama_blob_name(c.digest), c.want) << c.digest;
}

TEST(LocalModel, OllamaModelNames) {
  struct Case {
    std::string_view registry, name_space, model, tag, want;
  };
  const std::vector<Case> cases = {
      {"registry.ollama.ai", "library", "llama3", "8b", "llama3:8b"},
      {"registry.ollama.ai", "team", "llama3", "8b", "team/llama3:8b"},
      {"hf.co", "library", "llama3", "8b", "hf.co/library/llama3:8b"},
      {"Registry.Ollama.Ai", "library", "m", "t", "Registry.Ollama.Ai/library/m:t"},
  };
  for (const Case& c : cases) EXPECT_EQ(ollama_model_name(c.registry, c.name_space, c.model, c.tag), c.want);
  EXPECT_EQ(kOllamaDefaultRegistry.size(), 18u);
  EXPECT_EQ(ollama_model_name("registry.ollama.ai", "library", std::string(200, 'm'), "t").size(), 128u);
}

TEST(LocalModel, GgufNameTable) {
  struct Case {
    std::string_view name;
    std::optional<std::string> size, quant;
  };
  const std::vector<Case> cases = {
      {"Meta-Llama-3-8B-Instruct-Q4_K_M", "8B", "Q4_K_M"},
      {"gemma-2-2b-it-IQ3_XXS", "2B", "IQ3_XXS"},
      {"qwen2.5-coder-7b-instruct-q8_0", "7B", "Q8_0"},
      {"phi-3-mini-4k-instruct-fp16", std::nullopt, "FP16"},
      {"SmolLM-135M-Instruct-Q8_0", std::nullopt, "Q8_0"},
      // A size with a decimal point is read whole (the form Ollama reports).
      {"Qwen2.5-1.5B-Instruct-Q5_K_S", "1.5B", "Q5_K_S"},
      {"model-0.5b.Q4_0", "0.5B", "Q4_0"},
      {"Llama-3.2-1B-Instruct-f16", "1B", "F16"},
      {"model-Q4_0_4_4", std::nullopt, "Q4_0"},
      {"x-Q", std::nullopt, std::nullopt},
      {"x-IQ", std::nullopt, std::nullopt},
      {"mixtral-8x7b-v0.1-Q5_K_M_L_S", std::nullopt, "Q5_K_M"},
      {"m-7B-13B-BF16-Q4", "7B", "BF16"},
      {"m--__  ..7B", "7B", std::nullopt},
      {"m-B-1.M-2.5-1.5M", std::nullopt, std::nullopt},
      {"m-1..5B", "5B", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto facts = parse_gguf_file_name(c.name);
    EXPECT_EQ(facts.parameter_size, c.size) << c.name;
    EXPECT_EQ(facts.quantization, c.quant) << c.name;
  }
}

TEST(LocalModel, Writer) {
  EXPECT_EQ(write_local_model_row(LocalModelRow{"ollama", "llama3:8b", "llama", "8.0B", "Q4_0", 4661224676u,
                                                "2025-01-02T03:04:05Z"}),
            R"({"runtime":"ollama","model_name":"llama3:8b","family":"llama","parameter_size":"8.0B",)"
            R"("quantization":"Q4_0","size_bytes":4661224676,"modified_at":"2025-01-02T03:04:05Z"})");
  EXPECT_EQ(write_local_model_row(LocalModelRow{"lm-studio", "m", {}, {}, {}, 18446744073709551615ull, {}}),
            R"({"runtime":"lm-studio","model_name":"m","size_bytes":18446744073709551615})");
}

}  // namespace
}  // namespace assets
