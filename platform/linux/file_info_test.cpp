#include "platform/file_info.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "platform/fake_file_info.h"
#include "platform/linux/test_support.h"

namespace platform::windows::file_info {
namespace {

using testing::FakeProvider;
using testing::StringTable;
using testing::build_version_resource;
using testing::to_utf16;

// Small stand-ins of the catalogue's rules, enough to see which inputs the identity
// steps pass on.
class FakeCatalogue final : public Catalogue {
 public:
  std::optional<std::string> publisher_from_subject(std::string_view subject) const override {
    if (!subject.starts_with("CN=")) return std::nullopt;
    return std::string(subject.substr(3, subject.find(',') - 3));
  }
  std::optional<std::string> slug_by_package_family(std::string_view path,
                                                    std::optional<std::string_view> publisher) const override {
    if (!publisher || path.find("/Family.App_abc/") == std::string_view::npos) return std::nullopt;
    return "Family.App_abc";
  }
  AppIdentity match_package_family_name(std::optional<std::string_view> candidate,
                                        std::optional<std::string_view> product, std::string_view file_name,
                                        std::optional<std::string_view> publisher) const override {
    std::string name;
    if (candidate) {
      name = *candidate;
    } else if (product) {
      name = *product;
    } else {
      for (char c : file_name) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return AppIdentity{name, publisher ? std::optional<std::string>(*publisher) : std::nullopt};
  }
  bool has_app(std::string_view name, std::optional<std::string_view>) const override { return known.contains(std::string(name)); }
  std::optional<std::string> match_installed_app(std::string_view family, int origin,
                                                 std::optional<std::string_view> signer, std::string_view,
                                                 std::optional<std::string_view> install) const override {
    return std::string(family) + "|" + std::to_string(origin) + "|" + std::string(signer.value_or("-")) + "|" +
           std::string(install.value_or("-"));
  }
  std::set<std::string> known;
};

std::vector<std::uint8_t> resource_of(std::vector<StringTable> tables, std::optional<std::vector<std::uint32_t>> tr) {
  return build_version_resource(tables, tr);
}

TEST(VersionResource, QueriesWalkBlocksWithoutCaseAndStayInsideTheData) {
  const auto data = resource_of({StringTable{0x0409, 0x04B0, {{"ProductName", u"Claude"}, {"FileVersion", u"1.2"}}}},
                                std::vector<std::uint32_t>{0x04B00409, 0x04E40407});
  auto root = query_version_value(data, "\\", 1);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->size(), 52u);
  EXPECT_EQ((*root)[0], 0xBD);
  auto tr = query_version_value(data, "\\varfileinfo\\TRANSLATION", 1);
  ASSERT_TRUE(tr);
  EXPECT_EQ(*tr, (std::vector<std::uint8_t>{0x09, 0x04, 0xB0, 0x04, 0x07, 0x04, 0xE4, 0x04}));
  auto name = query_version_value(data, "\\StringFileInfo\\040904b0\\ProductName", 2);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->size(), 14u);  // six units and the NUL
  EXPECT_FALSE(query_version_value(data, "\\StringFileInfo\\040904B0\\CompanyName", 2));
  EXPECT_FALSE(query_version_value(data, "\\StringFileInfo\\04070000\\ProductName", 2));

  // Damaged data: cut anywhere, the reader never reads past the end.
  for (std::size_t cut = 0; cut < data.size(); cut += 7) {
    std::vector<std::uint8_t> part(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(cut));
    (void)query_version_value(part, "\\StringFileInfo\\040904B0\\ProductName", 2);
    (void)product_name_from_resource(part);
  }
  // A value length that reaches past the data gives none.
  auto bad = data;
  const auto text = query_version_value(data, "\\StringFileInfo\\040904B0\\FileVersion", 2);
  ASSERT_TRUE(text);
  // The last block is FileVersion inside the string table; enlarge its value length.
  std::vector<std::uint8_t> pattern;
  for (char16_t u : std::u16string(u"FileVersion")) testing::put16(pattern, static_cast<std::uint16_t>(u));
  const auto found = std::search(bad.begin(), bad.end(), pattern.begin(), pattern.end());
  ASSERT_NE(found, bad.end());
  const auto at = static_cast<std::size_t>(found - bad.begin()) - 6;
  bad[at + 2] = 0xFF;
  bad[at + 3] = 0x7F;
  EXPECT_FALSE(query_version_value(bad, "\\StringFileInfo\\040904B0\\FileVersion", 2));
}

TEST(VersionResource, ProductNameByTranslationsThenTheFixedEntries) {
  struct Case {
    const char* what;
    std::vector<StringTable> tables;
    std::optional<std::vector<std::uint32_t>> translations;
    std::optional<std::string> product;
  };
  const std::u16string unpaired{u'A', static_cast<char16_t>(0xD800)};
  const Case cases[] = {
      {"listed translation", {{0x0407, 0x04E4, {{"ProductName", u"Kodex"}}}}, std::vector<std::uint32_t>{0x04E40407},
       "Kodex"},
      {"only under 0409/04E4 while another language is listed",
       {{0x0409, 0x04E4, {{"ProductName", u"Cursor"}}}},
       std::vector<std::uint32_t>{0x04E40407},
       "Cursor"},
      {"no translation block", {{0x0409, 0x04B0, {{"ProductName", u"Ollama"}}}}, std::nullopt, "Ollama"},
      {"first listed translation wins",
       {{0x0409, 0x04B0, {{"ProductName", u"English"}}}, {0x0407, 0x04B0, {{"ProductName", u"Deutsch"}}}},
       std::vector<std::uint32_t>{0x04B00407, 0x04B00409},
       "Deutsch"},
      {"blanks count as missing", {{0x0409, 0x04B0, {{"ProductName", u" \t\u3000 "}}}}, std::nullopt, std::nullopt},
      {"trimmed", {{0x0409, 0x04B0, {{"ProductName", u"  Claude \u00A0"}}}}, std::nullopt, "Claude"},
      {"invalid UTF-16 is skipped for the next entry",
       {{0x0407, 0x04B0, {{"ProductName", unpaired}}}, {0x0409, 0x04E4, {{"ProductName", u"Next"}}}},
       std::vector<std::uint32_t>{0x04B00407},
       "Next"},
      {"no string tables", {}, std::vector<std::uint32_t>{0x04B00409}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(product_name_from_resource(resource_of(c.tables, c.translations)), c.product) << c.what;
  }
  EXPECT_EQ(product_name_from_resource(std::vector<std::uint8_t>{}), std::nullopt);
}

class FileInfoTest : public ::testing::Test {
 protected:
  fs::path make_file(const std::string& name, const std::string& content = "x") {
    const fs::path p = dir_.path() / name;
    std::ofstream(p) << content;
    return p;
  }
  platform::testing::TempDir dir_;
  std::shared_ptr<FakeProvider> provider_ = std::make_shared<FakeProvider>();
  std::shared_ptr<FakeCatalogue> catalogue_ = std::make_shared<FakeCatalogue>();
};

TEST_F(FileInfoTest, VersionAndSignerFacts) {
  FileInfo info(provider_, catalogue_);
  const fs::path both = make_file("claude.exe");
  const fs::path signed_only = make_file("signed.exe");
  const fs::path unsigned_file = make_file("plain.exe");
  provider_->add(both, "Claude", "CN=Anthropic, PBC, O=Anthropic, C=US");
  provider_->add(signed_only, std::nullopt, "CN=OpenAI");
  provider_->add(unsigned_file, "Plain", std::nullopt);
  EXPECT_EQ(info.read_version_info(both), (VersionAndSigner{"Claude", "Anthropic"}));
  EXPECT_EQ(info.read_version_info(signed_only), (VersionAndSigner{std::nullopt, "OpenAI"}));
  EXPECT_EQ(info.read_version_info(unsigned_file), (VersionAndSigner{"Plain", std::nullopt}));
  EXPECT_EQ(info.read_version_info(dir_.path()), std::nullopt);          // a folder
  EXPECT_EQ(info.read_version_info(dir_.path() / "gone"), std::nullopt);  // missing
  // An oversized resource gives no product name.
  const fs::path huge = make_file("huge.exe");
  provider_->set_resource(huge, std::vector<std::uint8_t>(kMaxVersionResourceBytes + 1, 0));
  EXPECT_EQ(info.read_version_info(huge), (VersionAndSigner{}));
  // The Linux provider knows nothing, and no catalogue means no publisher.
  FileInfo bare(linux_provider());
  EXPECT_EQ(bare.read_version_info(both), (VersionAndSigner{}));
  EXPECT_EQ(bare.identify_executable(both), std::nullopt);
}

TEST_F(FileInfoTest, CacheHitsUntilTheFileChanges) {
  FileInfo info(provider_, catalogue_);
  const fs::path p = make_file("tool.exe", "one");
  provider_->add(p, "Tool", "CN=Maker");
  ASSERT_TRUE(info.read_version_info(p));
  ASSERT_TRUE(info.read_version_info(p));
  EXPECT_EQ(provider_->version_reads, 1);
  // A new modification time re-reads.
  provider_->add(p, "Tool 2", "CN=Maker");
  const auto later = fs::last_write_time(p) + std::chrono::seconds(5);
  fs::last_write_time(p, later);
  EXPECT_EQ(info.read_version_info(p)->product_name, "Tool 2");
  EXPECT_EQ(provider_->version_reads, 2);
  // So does a new size with the same time.
  provider_->add(p, "Tool 3", "CN=Maker");
  std::ofstream(p) << "longer content";
  fs::last_write_time(p, later);
  EXPECT_EQ(info.read_version_info(p)->product_name, "Tool 3");
  EXPECT_EQ(provider_->version_reads, 3);
  EXPECT_EQ(info.cache_size(), 1u);
}

TEST_F(FileInfoTest, The513thExecutableEvictsTheLeastRecentlyUsed) {
  FileInfo info(provider_, catalogue_);
  std::vector<fs::path> files;
  for (int i = 0; i < 513; ++i) files.push_back(make_file("f" + std::to_string(i)));
  for (int i = 0; i < 512; ++i) ASSERT_TRUE(info.read_version_info(files[i]));
  EXPECT_EQ(provider_->version_reads, 512);
  ASSERT_TRUE(info.read_version_info(files[0]));  // now more recent than files[1]
  EXPECT_EQ(provider_->version_reads, 512);
  ASSERT_TRUE(info.read_version_info(files[512]));
  EXPECT_EQ(info.cache_size(), 512u);
  EXPECT_EQ(provider_->version_reads, 513);
  ASSERT_TRUE(info.read_version_info(files[0]));  // still cached
  EXPECT_EQ(provider_->version_reads, 513);
  ASSERT_TRUE(info.read_version_info(files[1]));  // evicted: read again
  EXPECT_EQ(provider_->version_reads, 514);
}

TEST_F(FileInfoTest, ProcessImageOfThisProcessAndPackages) {
  FileInfo info(provider_, catalogue_);
  const auto me = static_cast<std::uint32_t>(::getpid());
  auto image = info.process_image(me);
  ASSERT_TRUE(image);
  EXPECT_EQ(fs::canonical(image->image_path),
            fs::canonical(fs::path(TARVIK_TEST_BINARY_DIR) / "platform" / "tarvik_platform_tests"));
  EXPECT_EQ(image->package_family_name, std::nullopt);
  EXPECT_EQ(image->package_full_name, std::nullopt);
  EXPECT_EQ(provider_->full_name_asks, 0);  // unpackaged: the full name is never asked
  EXPECT_EQ(info.process_image_path(me), image->image_path);
  EXPECT_EQ(process_image(me)->image_path, image->image_path);  // the process's instance

  provider_->set_package(me, {"Family.App_abc", "Family.App_1.0_x64__abc", 3, "/opt/apps/Family"});
  image = info.process_image(me);
  EXPECT_EQ(image->package_family_name, "Family.App_abc");
  EXPECT_EQ(image->package_full_name, "Family.App_1.0_x64__abc");
  // A family name longer than the system's buffer limit is none.
  provider_->set_package(me, {std::string(1024, 'f'), "full", 0, std::nullopt});
  EXPECT_EQ(info.process_image(me)->package_family_name, std::nullopt);
  EXPECT_EQ(info.process_image(0x7FFFFFF0u), std::nullopt);
}

TEST_F(FileInfoTest, AProcessOfAnotherUserGivesNone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string problem = platform::testing::run_as_user(65534, [] {
    if (process_image(1)) return std::string("the image of another user's process was read");
    if (describe_process(1)) return std::string("another user's process was described");
    if (!process_image(static_cast<std::uint32_t>(::getpid()))) return std::string("own image not read");
    return std::string();
  });
  EXPECT_EQ(problem, "");
}

TEST_F(FileInfoTest, DescribeProcess) {
  FileInfo info(provider_, catalogue_);
  EXPECT_EQ(info.describe_process(std::uint32_t{1} << 31), std::nullopt);
  EXPECT_EQ(describe_process(std::uint32_t{1} << 31), std::nullopt);
  EXPECT_EQ(info.describe_process(0xFFFFFFFFu), std::nullopt);
  const auto me = static_cast<std::uint32_t>(::getpid());
  auto d = info.describe_process(me);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->identity_name, "tarvik_platform_tests");
  EXPECT_EQ(d->identity_publisher, std::nullopt);
  EXPECT_EQ(d->process_id, me);

  const fs::path exe = info.process_image(me)->image_path;
  provider_->add(exe, "Platform Tests", "CN=Tarvik");
  FileInfo fresh(provider_, catalogue_);
  d = fresh.describe_process(me);
  EXPECT_EQ(*d, (ProcessDescription{"Platform Tests", "Tarvik", "Platform Tests", me}));

  // A packaged process: the family is the candidate and the catalogue picks the publisher.
  provider_->set_package(me, {"Family.App_abc", "Family.App_1.0_x64__abc", 3, "/opt/apps/Family"});
  d = fresh.describe_process(me);
  EXPECT_EQ(d->identity_name, "Family.App_abc");
  EXPECT_EQ(d->identity_publisher, "Family.App_abc|3|Tarvik|/opt/apps/Family");
  provider_->set_package(me, {"Family.App_abc", std::nullopt, 3, std::nullopt});
  EXPECT_EQ(fresh.describe_process(me)->identity_publisher, "Family.App_abc|0|Tarvik|-");
}

TEST_F(FileInfoTest, UnpackagedCandidateOnlyWhenTheCatalogueDoesNotKnowTheApp) {
  FileInfo info(provider_, catalogue_);
  const fs::path folder = dir_.path() / "Family.App_abc";
  fs::create_directory(folder);
  const fs::path exe = folder / "app.exe";
  std::ofstream(exe) << "x";
  provider_->add(exe, "Family App", "CN=Maker");
  EXPECT_EQ(info.identify_executable(exe), (AppIdentity{"Family.App_abc", "Maker"}));
  catalogue_->known.insert("Family App");
  FileInfo again(provider_, catalogue_);
  EXPECT_EQ(again.identify_executable(exe), (AppIdentity{"Family App", "Maker"}));
  // Without a publisher there is no candidate.
  provider_->add(exe, "Family App", std::nullopt);
  catalogue_->known.clear();
  FileInfo unsigned_info(provider_, catalogue_);
  EXPECT_EQ(unsigned_info.identify_executable(exe), (AppIdentity{"Family App", std::nullopt}));
  EXPECT_EQ(info.identify_executable(dir_.path() / "missing.exe"), std::nullopt);
}

TEST_F(FileInfoTest, SignerSubjectAndPackageOrigin) {
  FileInfo info(provider_, catalogue_);
  const fs::path p = make_file("s.exe");
  provider_->add(p, std::nullopt, "CN=Maker");
  EXPECT_EQ(info.signer_subject(p), (std::vector<std::uint8_t>{'C', 'N', '=', 'M', 'a', 'k', 'e', 'r'}));
  EXPECT_EQ(info.signer_subject(dir_.path() / "other"), std::nullopt);
  EXPECT_EQ(platform::windows::util::authenticode_signer_subject(p), std::nullopt);  // the Linux provider
  provider_->set_package(1, {"F", "Full", 6, std::nullopt});
  EXPECT_EQ(info.package_origin("Full"), 6);
  EXPECT_EQ(info.package_origin(std::string_view("Fu\0ll", 5)), 0);
  provider_->set_package(2, {"G", "Odd", 9, std::nullopt});
  EXPECT_EQ(info.package_origin("Odd"), 0);
}

}  // namespace
}  // namespace platform::windows::file_info
