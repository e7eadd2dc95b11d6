#include "core/device/posture.h"

#include <gtest/gtest.h>

#include <map>

namespace device {
namespace {

// The values a complete probe prints, one section per key.
const std::map<std::string, std::string> kOkValues = {
    {"bios", R"({"serial_number":"SN-1"})"},
    {"product", R"({"uuid":"4c4c4544-0031-3510-8051-b2c04f4d3532"})"},
    {"computer_system",
     R"({"dns_host_name":"box","name":"box","manufacturer":"Acme","model":"X1","total_physical_memory":17179869184})"},
    {"processor", R"({"name":"Core","cores":8,"architecture":9})"},
    {"os", R"({"caption":"Debian","version":"12","current_build":"6.1.0","last_boot_unix":1700000000})"},
    {"disk", R"({"sizes":[512110190592]})"},
    {"adapters", R"({"adapters":[{"name":"eth0","media":"802.3","mac":"52:54:00:12:34:56","primary":true}]})"},
    {"bitlocker", R"({"protection_status":1})"},
    {"secure_boot", R"({"enabled":false})"},
    {"defender", R"({"realtime_protection":true})"},
    {"firewall", R"({"profiles":[true,true,true]})"},
    {"mdm", R"({"enrollments":[]})"},
    {"admin", R"({"is_admin":true})"},
    {"windows_update", R"({"no_auto_update":0})"},
    {"screen_lock", R"({"enabled":true})"},
};

// A document with every section ok except those given (a section's whole JSON object, or
// "" to leave the key out).
std::string doc(const std::map<std::string, std::string>& overrides = {}) {
  std::string out = R"({"v":1,"sources":{)";
  bool first = true;
  for (const auto& [key, value] : kOkValues) {
    std::string section = R"({"status":"ok","value":)" + value + "}";
    if (auto it = overrides.find(key); it != overrides.end()) section = it->second;
    if (section.empty()) continue;
    if (!first) out += ',';
    first = false;
    out += '"' + key + "\":" + section;
  }
  return out + "}}";
}

std::string ok_value(std::string_view value) { return R"({"status":"ok","value":)" + std::string(value) + "}"; }
const std::string kDenied = R"({"status":"denied"})";
const std::string kError = R"({"status":"error"})";

TEST(ParsePosture, CompleteDocumentIsOkEverywhereAndAvailable) {
  auto p = parse_posture(doc());
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->bios.ok() && p->product.ok() && p->computer_system.ok() && p->processor.ok() && p->os.ok() &&
              p->disk.ok() && p->adapters.ok() && p->bitlocker.ok() && p->secure_boot.ok() && p->defender.ok() &&
              p->firewall.ok() && p->mdm.ok() && p->admin.ok() && p->windows_update.ok() && p->screen_lock.ok());
  EXPECT_EQ(posture_level(*p), PostureStatus::available);
  EXPECT_EQ(p->computer_system.value->total_physical_memory, 17179869184u);
  EXPECT_EQ(p->os.value->last_boot_unix, 1700000000);
  EXPECT_EQ(p->adapters.value->adapters.at(0).primary, true);
}

TEST(ParsePosture, EmptySourcesGiveErrorsAndDegraded) {
  auto p = parse_posture(R"({"v":1,"sources":{}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bios.status, SectionStatus::error);
  EXPECT_EQ(p->windows_update.status, SectionStatus::error);
  EXPECT_EQ(posture_level(*p), PostureStatus::degraded);
}

TEST(ParsePosture, UnusableDocuments) {
  const std::string sources = doc().substr(std::string(R"({"v":1,)").size() - 1);  // ,"sources":{...}}
  for (const std::string& text : {
           std::string(),
           std::string("   "),
           R"({"v":2)" + sources,
           R"({"v":1.0)" + sources,
           R"({"v":"1")" + sources,
           R"({"v":true)" + sources,
           R"({"v":-1)" + sources,
           std::string(R"({"sources":{}})"),
           std::string(R"({"v":1})"),
           std::string(R"({"v":1,"sources":[]})"),
           std::string(R"([{"v":1,"sources":{}}])"),
           doc() + "x",
           doc() + "{}",
           std::string(R"({"v":1,"v":1,"sources":{}})"),
           std::string(R"({"v":1,"sources":{"bios":)") + kDenied + ",\"bios\":" + kDenied + "}}",
           std::string(R"({"v":1,"sources":{})"),
       }) {
    EXPECT_FALSE(parse_posture(text)) << text;
  }
}

TEST(ParsePosture, LeadingSpaceAndByteOrderMarksAreRead) {
  for (const std::string& text : {
           " \n\xEF\xBB\xBF" + doc(),
           "\xEF\xBB\xBF\xEF\xBB\xBF" + doc(),
           "\xE2\x80\x83" + doc() + "\r\n\xC2\xA0",  // em space before, no-break space after
           doc() + " \t\r\n",
           "\f" + doc(),
           " \n\xEF\xBB\xBF\f" + doc(),  // white space after a byte order mark too
           "\xEF\xBB\xBF \xEF\xBB\xBF\n" + doc(),
       }) {
    EXPECT_TRUE(parse_posture(text)) << text;
  }
  EXPECT_EQ(parse_posture("\f" + doc()), parse_posture(" \n\xEF\xBB\xBF\f" + doc() + " \t"));
}

struct LevelCase {
  std::map<std::string, std::string> overrides;
  PostureStatus want;
};

TEST(PostureLevel, SecuritySectionsOnly) {
  const std::vector<LevelCase> cases = {
      {{{"secure_boot", kDenied}}, PostureStatus::permission_denied},
      {{{"mdm", kError}, {"firewall", kDenied}}, PostureStatus::permission_denied},
      {{{"windows_update", kError}}, PostureStatus::degraded},
      {{{"bios", kDenied}}, PostureStatus::available},
      {{{"disk", kDenied}}, PostureStatus::available},
      {{{"screen_lock", kDenied}}, PostureStatus::available},
      {{{"bitlocker", kDenied},
        {"secure_boot", kError},
        {"defender", kError},
        {"firewall", kError},
        {"mdm", kError},
        {"admin", kError},
        {"windows_update", kError}},
       PostureStatus::permission_denied},
      {{{"admin", ""}}, PostureStatus::degraded},
  };
  for (const auto& c : cases) {
    auto p = parse_posture(doc(c.overrides));
    ASSERT_TRUE(p);
    EXPECT_EQ(posture_level(*p), c.want) << doc(c.overrides);
  }
}

struct SectionCase {
  std::string key;
  std::string section;
  SectionStatus want;
};

TEST(ParsePosture, EachSectionFailsAlone) {
  const std::vector<SectionCase> cases = {
      {"admin", R"({"status":"Denied"})", SectionStatus::error},
      {"admin", R"({"status":"ok "})", SectionStatus::error},
      {"admin", R"({"status":"OK","value":{"is_admin":true}})", SectionStatus::error},
      {"admin", R"({"status":"ok"})", SectionStatus::error},
      {"admin", R"({"status":1})", SectionStatus::error},
      {"admin", R"({"value":{"is_admin":true}})", SectionStatus::error},
      {"admin", R"("ok")", SectionStatus::error},
      {"admin", R"({"status":"denied","value":{"is_admin":true}})", SectionStatus::denied},
      {"admin", R"({"status":"ok","status":"ok","value":{"is_admin":true}})", SectionStatus::error},
      {"admin", ok_value(R"({"is_admin":"true"})"), SectionStatus::error},
      {"admin", ok_value(R"({"is_admin":null})"), SectionStatus::ok},
      {"admin", ok_value(R"("yes")"), SectionStatus::error},
      {"disk", ok_value(R"({"sizes":null})"), SectionStatus::error},
      {"disk", ok_value(R"({})"), SectionStatus::ok},
      {"disk", ok_value(R"({"sizes":[1,null]})"), SectionStatus::error},
      {"disk", ok_value(R"({"sizes":[-1]})"), SectionStatus::error},
      {"disk", ok_value(R"({"sizes":[1.5]})"), SectionStatus::error},
      {"disk", ok_value(R"({"sizes":[18446744073709551615]})"), SectionStatus::ok},
      {"disk", ok_value(R"({"sizes":[18446744073709551616]})"), SectionStatus::error},
      {"adapters", ok_value(R"({"adapters":[{"name":"a","primary":null}]})"), SectionStatus::error},
      {"adapters", ok_value(R"({"adapters":[{"name":"a"}]})"), SectionStatus::ok},
      {"adapters", ok_value(R"({"adapters":[["a","802.3","aa:bb:cc:dd:ee:ff",true]]})"), SectionStatus::ok},
      {"adapters", ok_value(R"({"adapters":[["a","802.3","aa:bb:cc:dd:ee:ff"]]})"), SectionStatus::error},
      {"processor", ok_value(R"({"cores":4294967296})"), SectionStatus::error},
      {"processor", ok_value(R"({"cores":-1})"), SectionStatus::error},
      {"processor", ok_value(R"({"cores":4294967295,"architecture":9})"), SectionStatus::ok},
      {"processor", ok_value(R"({"cores":1e1})"), SectionStatus::error},
      {"processor", ok_value(R"(["Core",4,9])"), SectionStatus::ok},
      {"product", ok_value(R"({"uuid":"a","uuid":"b"})"), SectionStatus::error},
      {"product", ok_value(R"({"uuid":"a","other":[1,2,{"x":1}]})"), SectionStatus::ok},
      {"os", ok_value(R"({"last_boot_unix":-9223372036854775808})"), SectionStatus::ok},
      {"os", ok_value(R"({"last_boot_unix":9223372036854775808})"), SectionStatus::error},
      {"windows_update", ok_value(R"({"no_auto_update":null})"), SectionStatus::ok},
      {"mdm", ok_value(R"({"enrollments":[{"state":1,"provider_id":"x"},{}]})"), SectionStatus::ok},
      {"mdm", ok_value(R"({"enrollments":[null]})"), SectionStatus::error},
  };
  for (const auto& c : cases) {
    auto p = parse_posture(doc({{c.key, c.section}}));
    ASSERT_TRUE(p) << c.section;
    const std::map<std::string, SectionStatus> got = {
        {"admin", p->admin.status},     {"disk", p->disk.status}, {"adapters", p->adapters.status},
        {"processor", p->processor.status}, {"product", p->product.status}, {"os", p->os.status},
        {"windows_update", p->windows_update.status}, {"mdm", p->mdm.status}};
    EXPECT_EQ(got.at(c.key), c.want) << c.key << " " << c.section;
    // The neighbours stay ok.
    EXPECT_TRUE(p->bios.ok()) << c.section;
    EXPECT_TRUE(p->firewall.ok()) << c.section;
  }
}

TEST(ParsePosture, DecodedValues) {
  auto p = parse_posture(doc({{"windows_update", ok_value(R"({"no_auto_update":null})")},
                              {"adapters", ok_value(R"({"adapters":[{"name":"a"}]})")},
                              {"disk", ok_value("{}")}}));
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->windows_update.value->no_auto_update);
  EXPECT_EQ(p->adapters.value->adapters.at(0).primary, false);
  EXPECT_TRUE(p->disk.value->sizes.empty());
}

TEST(ParsePosture, NestingBeyondTheLimitFailsTheDocument) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  EXPECT_FALSE(parse_posture(doc({{"admin", ok_value(R"({"x":)" + deep + "}")}})));
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_posture(doc({{"admin", ok_value(R"({"x":)" + fine + "}")}})));
}

}  // namespace
}  // namespace device
