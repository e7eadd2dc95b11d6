#include "core/inventory/model_scan.h"

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/inventory/test_tree.h"

namespace inventory {
namespace {

using testing::TempTree;

void set_mtime(const fs::path& path, std::int64_t secs) {
  const utimbuf times{static_cast<time_t>(secs), static_cast<time_t>(secs)};
  ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

TEST(LocalModelScan, OllamaModelsFolder) {
  EXPECT_EQ(ollama_models_folder("/home/dev", std::nullopt), fs::path("/home/dev/.ollama/models"));
  EXPECT_EQ(ollama_models_folder("/home/dev", "/data/ollama"), fs::path("/data/ollama"));
  EXPECT_EQ(ollama_models_folder("/home/dev", "relative/models"), fs::path("/home/dev/.ollama/models"));
  EXPECT_EQ(ollama_models_folder("/home/dev", ""), fs::path("/home/dev/.ollama/models"));
}

TEST(LocalModelScan, OllamaManifestsAndBlobs) {
  TempTree t;
  const std::string digest(64, 'a');
  const std::string manifest = R"({"layers":[{"size":10},{"size":20}],"config":{"size":5,"digest":"sha256:)" + digest + R"("}})";
  t.write("m/manifests/registry.ollama.ai/library/llama3/8b", manifest);
  t.write("m/blobs/sha256-" + digest, R"({"model_family":"llama","model_type":"8.0B","file_type":"Q4_0"})");
  t.write("m/manifests/registry.ollama.ai/team/llama3/8b", R"({"layers":[],"config":{"digest":"sha256:xyz"}})");
  t.write("m/manifests/hf.co/bartowski/qwen/latest", R"({"layers":[{"size":"7"}]})");
  t.write("m/manifests/registry.ollama.ai/library/broken/x", R"({"config":{"digest":"sha256:aa"}})");
  t.write("m/manifests/registry.ollama.ai/library/broken/y", "not json");
  t.write("outside/manifest", manifest);
  fs::create_symlink(t / "outside/manifest", t / "m/manifests/registry.ollama.ai/library/llama3/linked");
  fs::create_directory_symlink(t / "outside", t / "m/manifests/registry.ollama.ai/library/via-link");
  set_mtime(t / "m/manifests/registry.ollama.ai/library/llama3/8b", 1'700'000'000);

  const auto rows = ollama_model_rows(t / "m");
  std::vector<std::string> written;
  for (const auto& r : rows) written.push_back(assets::write_local_model_row(r));
  ASSERT_EQ(written.size(), 3u);
  EXPECT_TRUE(written[0].starts_with(R"({"runtime":"ollama","model_name":"hf.co/bartowski/qwen:latest","size_bytes":0,)")) << written[0];
  EXPECT_EQ(written[1], R"({"runtime":"ollama","model_name":"llama3:8b","family":"llama","parameter_size":"8.0B",)"
                        R"("quantization":"Q4_0","size_bytes":35,"modified_at":"2023-11-14T22:13:20Z"})");
  EXPECT_TRUE(written[2].starts_with(R"({"runtime":"ollama","model_name":"team/llama3:8b","size_bytes":0,)")) << written[2];
  EXPECT_TRUE(ollama_model_rows(t / "absent").empty());
}

TEST(LocalModelScan, LmStudioGgufFiles) {
  TempTree t;
  t.write("home/.lmstudio/models/lmstudio-community/Qwen/Qwen2.5-1.5B-Instruct-Q5_K_S.GGUF", "12345");
  t.write("home/.lmstudio/models/lmstudio-community/Qwen/notes.txt", "x");
  t.folder("home/.lmstudio/models/lmstudio-community/Qwen/dir.gguf");
  t.write("home/.cache/lm-studio/models/meta/llama/Meta-Llama-3-8B-Instruct-Q4_K_M.gguf", "");
  t.write("home/.lmstudio/models/loose.gguf", "not in a model folder");
  set_mtime(t / "home/.cache/lm-studio/models/meta/llama/Meta-Llama-3-8B-Instruct-Q4_K_M.gguf", 86'400);
  const auto rows = lm_studio_model_rows(t / "home");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].model_name, "Qwen2.5-1.5B-Instruct-Q5_K_S");
  EXPECT_EQ(rows[0].parameter_size, "1.5B");
  EXPECT_EQ(rows[0].size_bytes, 5u);
  EXPECT_EQ(assets::write_local_model_row(rows[1]),
            R"({"runtime":"lm-studio","model_name":"Meta-Llama-3-8B-Instruct-Q4_K_M","parameter_size":"8B",)"
            R"("quantization":"Q4_K_M","size_bytes":0,"modified_at":"1970-01-02T00:00:00Z"})");
}

}  // namespace
}  // namespace inventory
