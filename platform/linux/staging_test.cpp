#include "platform/staging.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace platform::staging {
namespace {

struct Tmp {
  Tmp() {
    std::string t = (fs::temp_directory_path() / "tarvik-staging-XXXXXX").string();
    path = ::mkdtemp(t.data());
  }
  ~Tmp() { fs::remove_all(path); }
  fs::path path;
};

std::string read(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdateInstallStaging, StageWriteAndExchange) {
  Tmp tmp;
  const fs::path install = tmp.path / "app";
  fs::create_directories(install);
  std::ofstream(install / "old") << "old";

  auto stage = make_beside(install);
  ASSERT_TRUE(stage) << stage.error().message;
  EXPECT_EQ(stage->parent_path(), tmp.path);
  EXPECT_TRUE(stage->filename().string().starts_with(".app.update-"));
  struct stat st{};
  ASSERT_EQ(::stat(stage->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ASSERT_TRUE(make_folder(*stage, "tree/lib"));
  auto fd = create_file(*stage / "tree", "lib/x", 0755);
  ASSERT_TRUE(fd);
  ASSERT_TRUE(write_all(fd->get(), "new"));
  fd->reset();
  EXPECT_FALSE(create_file(*stage / "tree", "lib/x", 0644));  // never over an existing file
  EXPECT_FALSE(create_file(*stage / "tree", "../escape", 0644));
  EXPECT_FALSE(make_folder(*stage / "tree", "a/../../b"));

  ASSERT_TRUE(exchange(install, *stage / "tree"));
  EXPECT_EQ(read(install / "lib/x"), "new");
  EXPECT_EQ(read(*stage / "tree" / "old"), "old");
  EXPECT_FALSE(exchange(install, tmp.path / "missing"));

  remove_tree(*stage);
  EXPECT_FALSE(fs::exists(*stage));
}

TEST(UpdateInstallStaging, NamesAreUnpredictable) {
  Tmp tmp;
  fs::create_directories(tmp.path / "app");
  auto a = make_beside(tmp.path / "app"), b = make_beside(tmp.path / "app");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace platform::staging
