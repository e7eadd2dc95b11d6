#include "core/update/tar_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "core/update/update_testing.h"

namespace update::tar {
namespace {

using namespace update::testing;

class Collect final : public Sink {
 public:
  base::Status begin(const Entry& e) override {
    current_ = e.name;
    files_[e.name] = e.kind == Entry::Kind::folder ? "<dir>" : "";
    return {};
  }
  base::Status data(std::string_view b) override {
    files_[current_] += b;
    return {};
  }
  base::Status end() override { return {}; }
  std::map<std::string, std::string> files_;

 private:
  std::string current_;
};

base::Status read_package(const fs::path& p, Sink& sink, Limits limits = {}) {
  std::FILE* f = std::fopen(p.c_str(), "rb");
  if (!f) return base::fail("cannot open");
  const ReadFn read = [f](char* buf, std::size_t n) -> std::optional<std::size_t> { return std::fread(buf, 1, n, f); };
  auto st = read_gzip_tar(read, sink, limits);
  std::fclose(f);
  return st;
}

// A tar made by Python's tarfile, for entries that tar itself will not write.
fs::path crafted(const fs::path& dir, const std::string& name, const std::string& entries_py) {
  const fs::path out = dir / (name + ".tar.gz");
  const std::string py =
      "import tarfile,io\n"
      "t=tarfile.open('" + out.string() + "','w:gz',format=tarfile.PAX_FORMAT)\n"
      "def f(n,d=b'x'):\n i=tarfile.TarInfo(n); i.size=len(d); t.addfile(i,io.BytesIO(d))\n"
      "def l(n,k):\n i=tarfile.TarInfo(n); i.type=k; i.linkname='target'; t.addfile(i)\n" +
      entries_py + "\nt.close()\n";
  write_all(dir / (name + ".py"), py);
  EXPECT_TRUE(sh("python3 " + quote((dir / (name + ".py")).string())));
  return out;
}

TEST(UpdateInstallTar, ReadsAPackageOfTheRealTar) {
  TempDir dir;
  const fs::path pkg = make_package(dir.path(), "0.1.130");
  Collect c;
  ASSERT_TRUE(read_package(pkg, c));
  EXPECT_EQ(c.files_["manifest.json"], R"({"name":"tarvik-desktop","version":"0.1.130"})");
  EXPECT_EQ(c.files_["lib"], "<dir>");
  EXPECT_EQ(c.files_["lib/data.txt"], "data of 0.1.130\n");
  EXPECT_EQ(c.files_["tarvik_desktop"], "#!/bin/sh\necho 0.1.130\n");
}

TEST(UpdateInstallTar, LongNamesThroughPax) {
  TempDir dir;
  const std::string long_name = "a/" + std::string(150, 'n') + "/" + std::string(120, 'm');
  const fs::path pkg = crafted(dir.path(), "long", "f('" + long_name + "', b'long')");
  Collect c;
  ASSERT_TRUE(read_package(pkg, c));
  EXPECT_EQ(c.files_[long_name], "long");
}

TEST(UpdateInstallTar, RefusedPackages) {
  TempDir dir;
  struct Case {
    std::string name, entries, error;
  };
  const Case cases[] = {
      {"dotdot", "f('../x')", "the package holds a name with ..: ../x"},
      {"inner-dotdot", "f('a/../../x')", "the package holds a name with ..: a/../../x"},
      {"absolute", "f('/etc/x')", "the package holds an absolute name: /etc/x"},
      {"symlink", "f('a'); l('b', tarfile.SYMTYPE)", "the package holds a link: b"},
      {"hardlink", "l('b', tarfile.LNKTYPE)", "the package holds a link: b"},
      {"fifo", "i=tarfile.TarInfo('p'); i.type=tarfile.FIFOTYPE; t.addfile(i)",
       "the package holds an entry that is neither a file nor a folder: p"},
  };
  for (const auto& c : cases) {
    Collect sink;
    auto st = read_package(crafted(dir.path(), c.name, c.entries), sink);
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().message, c.error) << c.name;
  }
}

TEST(UpdateInstallTar, Bounds) {
  TempDir dir;
  const fs::path pkg = crafted(dir.path(), "big", "f('a', b'x'*600); f('b', b'y'*600)");
  Collect c;
  auto st = read_package(pkg, c, Limits{1000, 10});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "the package's files exceed 1000 bytes");
  Collect d;
  st = read_package(pkg, d, Limits{10000, 1});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message, "the package holds too many entries");

  // A package cut short and bytes that are no gzip stream.
  const std::string whole = read_all(pkg);
  write_all(dir.path() / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  Collect e;
  EXPECT_FALSE(read_package(dir.path() / "cut.tar.gz", e));
  write_all(dir.path() / "plain", "MZ not a tar");
  Collect f;
  EXPECT_FALSE(read_package(dir.path() / "plain", f));
}

TEST(UpdateInstallTar, CleanNames) {
  EXPECT_EQ(clean_name("./a/./b/"), "a/b");
  EXPECT_EQ(clean_name("."), "");
  EXPECT_FALSE(clean_name(".."));
  EXPECT_FALSE(clean_name("/a"));
}

}  // namespace
}  // namespace update::tar
