#include "providers-sdk/v1/upstream/sysinfo.h"

#include <gtest/gtest.h>

namespace upstream {
namespace {

TEST(XInfoHeader, Cases) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{}, ""},
      {{{"PN", "linux"}}, "PN/linux"},
      {{{"b", "y z"}, {"a", "x"}}, "a/x b/y-z"},
      {{{"my os", "v 1"}}, "my-os/v-1"},
      {{{"vesk", ""}, {"PN", "linux"}, {"build", ""}}, "PN/linux build/ vesk/"},
      {{{"k", "tab\tstays"}}, "k/tab\tstays"},
  };
  for (const auto& [info, want] : cases) EXPECT_EQ(XInfoHeader(info), want);
  EXPECT_EQ(sanitizeString(" a  b "), "-a--b-");
}

dravon::Header headerOf(const dravon::ClientPluginPtr& p) { return p->GetHeader("body"); }

TEST(SysInfoHeader, WithoutSystemInformation) {
  const auto h = headerOf(sysInfoHeader({}, std::nullopt));
  dravon::Header want;
  want.Set("User-Agent", "PN/linux build/ vesk/");
  want.Set("Kelvor-Features", "");
  EXPECT_EQ(h, want);
  EXPECT_FALSE(h.Has("Kelvor-PlatformID"));

  EXPECT_EQ(headerOf(sysInfoHeader(vesk::DefaultFeatures(), std::nullopt)).Get("Kelvor-Features"), "BwkKCw4=");
}

TEST(SysInfoHeader, WithSystemInformation) {
  struct Case {
    const char* name;
    SystemInfo info;
    std::string user_agent;
  };
  const SystemInfo full{"debian", "12", "x86_64", "10.0.0.5", "fw-01", "//platformid.test/x", "fortios provider",
                        "1.2.3", "b42"};
  SystemInfo no_version = full;
  no_version.ProductVersion = "";
  SystemInfo no_build = full;
  no_build.Build = "";
  SystemInfo no_platform;
  const Case cases[] = {
      {"full", full, "HN/fw-01 IP/10.0.0.5 PA/x86_64 PN/debian PR/12 build/b42 fortios-provider/1.2.3"},
      {"product without version", no_version, "HN/fw-01 IP/10.0.0.5 PA/x86_64 PN/debian PR/12 build/b42 vesk/"},
      {"no build", no_build, "HN/fw-01 IP/10.0.0.5 PA/x86_64 PN/debian PR/12 build/ fortios-provider/1.2.3"},
      {"empty record", no_platform, "HN/ IP/ PA/ PN/linux PR/ build/ vesk/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto h = headerOf(sysInfoHeader({7}, c.info));
    EXPECT_EQ(h.size(), 3u);
    EXPECT_EQ(h.Get("User-Agent"), c.user_agent);
    EXPECT_EQ(h.Get("Kelvor-Features"), "Bw==");
    // Present also when empty, held under its canonical name.
    ASSERT_TRUE(h.Has("Kelvor-PlatformID"));
    EXPECT_EQ(h.Get("Kelvor-Platformid"), c.info.PlatformID);
  }
}

TEST(DefaultDravonPlugins, RequestIDThenCustomHeaders) {
  const auto a = DefaultDravonPlugins({}, std::nullopt);
  const auto b = DefaultDravonPlugins({}, std::nullopt);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0]->GetName(), "Request Scope Plugin");
  EXPECT_EQ(a[1]->GetName(), "Custom Header Plugin");
  EXPECT_NE(a[0]->GetHeader("").Get("X-Request-ID"), b[0]->GetHeader("").Get("X-Request-ID"));
  EXPECT_EQ(a[1]->GetHeader("").Get("User-Agent"), "PN/linux build/ vesk/");
}

TEST(SystemInfoSource, UnsetUntilSet) {
  EXPECT_FALSE(ReadSystemInfo().has_value());
  SetSystemInfoSource([] {
    SystemInfo info;
    info.PlatformName = "debian";
    return std::optional<SystemInfo>(info);
  });
  ASSERT_TRUE(ReadSystemInfo().has_value());
  EXPECT_EQ(ReadSystemInfo()->PlatformName, "debian");
  SetSystemInfoSource(nullptr);
  EXPECT_FALSE(ReadSystemInfo().has_value());
}

}  // namespace
}  // namespace upstream
