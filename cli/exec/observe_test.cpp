#include "cli/exec/observe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/exec/exec_testing.h"

namespace exec {
namespace {

namespace fs = std::filesystem;
using exec_testing::env_value;
using exec_testing::read_text;
using exec_testing::ScopedEnv;
using exec_testing::TempDir;
using exec_testing::write_script;

// Which step of a test prep fails, and with what reason.
struct FailAt {
  enum Step { none, ca, leaf, bundle, proxy } step = none;
  std::string reason;
};

struct Journal {
  std::vector<std::string> calls;
  std::shared_ptr<const pipe_sink::RdlSink> sink;
  bool agent_had_ended_at_stop = false;
  int stops = 0;
};

class TestProxy final : public ObservedProxy {
 public:
  TestProxy(Journal& j, fs::path agent_done) : journal_(j), agent_done_(std::move(agent_done)) {}
  std::uint16_t port() const override { return 40123; }
  void stop() override {
    journal_.stops++;
    journal_.agent_had_ended_at_stop = fs::exists(agent_done_);
  }

 private:
  Journal& journal_;
  fs::path agent_done_;
};

// Succeeds at every step unless told otherwise; writes nothing.
class TestPrep final : public ObserverPrep {
 public:
  TestPrep(Journal& j, FailAt fail, fs::path agent_done) : journal_(j), fail_(std::move(fail)), done_(std::move(agent_done)) {}

  base::Result<fs::path> load_or_create_ca(const fs::path& ca_dir) override {
    journal_.calls.push_back("ca " + ca_dir.string());
    if (fail_.step == FailAt::ca) return base::fail(fail_.reason);
    ca_dir_ = ca_dir;
    return ca_dir / "ca.pem";
  }
  base::Status issue_leaf_certificate(const adapter_contract::AgentAdapter& a) override {
    journal_.calls.push_back("leaf " + a.agent);
    if (fail_.step == FailAt::leaf) return base::fail(fail_.reason);
    return {};
  }
  base::Result<fs::path> write_ca_bundle() override {
    journal_.calls.push_back("bundle");
    if (fail_.step == FailAt::bundle) return base::fail(fail_.reason);
    return ca_dir_ / "ca-bundle.pem";
  }
  base::Result<std::unique_ptr<ObservedProxy>> start_proxy(const adapter_contract::AgentAdapter& a,
                                                           std::shared_ptr<const pipe_sink::RdlSink> sink) override {
    journal_.calls.push_back("proxy " + a.agent);
    journal_.sink = std::move(sink);
    if (fail_.step == FailAt::proxy) return base::fail(fail_.reason);
    return std::make_unique<TestProxy>(journal_, done_);
  }

 private:
  Journal& journal_;
  FailAt fail_;
  fs::path done_;
  fs::path ca_dir_;
};

class ObservedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    agent_ = write_script(tmp_.path() / "bin" / "claude",
                          "/usr/bin/env > \"$0.env\"\nprintf '%s\\n' \"$@\" > \"$0.args\"\n: > \"$0.done\"\nexit 3\n");
  }

  struct Outcome {
    int code;
    std::string err, env;
  };

  Outcome run(const std::string& agent_name, FailAt fail, const EnvPairs& extra = {}) {
    auto adapter = adapter_contract::find_adapter(agent_name);
    EXPECT_TRUE(adapter);
    TestPrep prep(journal_, fail, agent_.string() + ".done");
    const launch::LaunchPlan plan{agent_.string(), {"--version"}, std::nullopt};
    testing::internal::CaptureStderr();
    const int code = observe_agent(agent_name, *adapter, plan, extra, prep);
    Outcome o{code, testing::internal::GetCapturedStderr(), read_text(agent_.string() + ".env")};
    EXPECT_EQ(read_text(agent_.string() + ".args"), "--version\n");
    return o;
  }

  TempDir tmp_;
  fs::path home_ = tmp_.sub("home");
  fs::path agent_;
  Journal journal_;
  ScopedEnv cli_home_{"MORVENET_CLI_HOME", home_.string()};
  ScopedEnv no_ssl_{"SSL_CERT_FILE", std::nullopt};
  ScopedEnv no_node_{"NODE_EXTRA_CA_CERTS", std::nullopt};
  ScopedEnv no_proxy_{"HTTPS_PROXY", std::nullopt};
};

TEST_F(ObservedRun, TheAgentGetsTheProxyAndTheCertificateOfItsLever) {
  ScopedEnv rdl("TARVIK_CLI_RDL_SOCKET", "\\\\.\\pipe\\custom");
  ScopedEnv on("TARVIK_CLI_NO_RDL", std::nullopt);
  auto o = run("claude", {}, {{"PATH", "/shims-filtered"}, {"MORVENET_SHIM_ACTIVE", "1"}});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "morvenet: observing claude \u2192 api.anthropic.com:443\n");
  EXPECT_EQ(env_value(o.env, "HTTPS_PROXY"), "http://127.0.0.1:40123");
  EXPECT_EQ(env_value(o.env, "https_proxy"), "http://127.0.0.1:40123");
  EXPECT_EQ(env_value(o.env, "NODE_EXTRA_CA_CERTS"), (home_ / "ca" / "ca.pem").string());
  EXPECT_EQ(env_value(o.env, "SSL_CERT_FILE"), std::nullopt);
  EXPECT_EQ(env_value(o.env, "PATH"), "/shims-filtered");
  EXPECT_EQ(env_value(o.env, "MORVENET_SHIM_ACTIVE"), "1");
  EXPECT_EQ(journal_.calls, (std::vector<std::string>{"ca " + (home_ / "ca").string(), "leaf claude", "proxy claude"}));
  ASSERT_TRUE(journal_.sink);
  EXPECT_EQ(*journal_.sink, (pipe_sink::RdlSink{pipe_sink::RdlSink::Kind::pipe, "\\\\.\\pipe\\custom"}));
  EXPECT_EQ(journal_.stops, 1);
  EXPECT_TRUE(journal_.agent_had_ended_at_stop);
}

TEST_F(ObservedRun, SslCertFileAgentsGetTheBundleWrittenForThisRun) {
  ScopedEnv off("TARVIK_CLI_NO_RDL", "");
  auto o = run("codex", {});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "morvenet: observing codex \u2192 api.openai.com:443, chatgpt.com:443\n");
  EXPECT_EQ(env_value(o.env, "SSL_CERT_FILE"), (home_ / "ca" / "ca-bundle.pem").string());
  EXPECT_EQ(env_value(o.env, "NODE_EXTRA_CA_CERTS"), std::nullopt);
  EXPECT_EQ(journal_.calls,
            (std::vector<std::string>{"ca " + (home_ / "ca").string(), "leaf codex", "bundle", "proxy codex"}));
  // TARVIK_CLI_NO_RDL present, even empty: no sink.
  EXPECT_EQ(journal_.sink, nullptr);
}

TEST_F(ObservedRun, APreparationThatFailsStartsTheAgentDirectly) {
  struct Case {
    const char* agent;
    FailAt fail;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"claude", {FailAt::ca, "cannot create the CA folder"}, "cannot observe claude (cannot create the CA folder)"},
      {"claude", {FailAt::leaf, "the CA key\r\ndoes not match\nits certificate"},
       "cannot observe claude (the CA key  does not match its certificate)"},
      {"codex", {FailAt::bundle, "no system roots"}, "cannot observe codex (no system roots)"},
      {"gemini", {FailAt::proxy, "the proxy cannot listen on 127.0.0.1: address in use"},
       "cannot observe gemini (the proxy cannot listen on 127.0.0.1: address in use)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    journal_ = Journal{};
    auto o = run(c.agent, c.fail, {{"PATH", "/filtered"}});
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.err, "morvenet: " + c.line + "; starting it directly\n");
    EXPECT_EQ(env_value(o.env, "HTTPS_PROXY"), std::nullopt);
    EXPECT_EQ(env_value(o.env, "https_proxy"), std::nullopt);
    EXPECT_EQ(env_value(o.env, "NODE_EXTRA_CA_CERTS"), std::nullopt);
    EXPECT_EQ(env_value(o.env, "SSL_CERT_FILE"), std::nullopt);
    EXPECT_EQ(env_value(o.env, "PATH"), "/filtered");
    EXPECT_EQ(journal_.stops, 0);
  }
}

TEST_F(ObservedRun, NoHomeFolderIsAReasonToo) {
  ScopedEnv empty("MORVENET_CLI_HOME", "");
  ScopedEnv profile("USERPROFILE", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  auto o = run("claude", {});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(o.err, "morvenet: cannot observe claude (no MORVENET_CLI_HOME and no home folder); starting it directly\n");
  EXPECT_TRUE(journal_.calls.empty());
}

TEST_F(ObservedRun, AnAgentThatCannotStartStillStopsTheProxy) {
  auto adapter = adapter_contract::find_adapter("claude");
  ASSERT_TRUE(adapter);
  TestPrep prep(journal_, {}, tmp_.path() / "never");
  testing::internal::CaptureStderr();
  const int code = observe_agent("claude", *adapter, {"claude", {}, std::nullopt}, {}, prep);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 127);
  EXPECT_EQ(err,
            "morvenet: observing claude \u2192 api.anthropic.com:443\n"
            "morvenet: failed to exec 'claude': no such file or directory (os error 2)\n");
  EXPECT_EQ(journal_.stops, 1);
}

TEST(CliHomeDir, PrefersTheToolsOwnVariableThenTheProfileFolders) {
  struct Case {
    std::optional<std::string> cli_home, userprofile, home;
    std::optional<fs::path> want;
  };
  const std::vector<Case> cases = {
      {"/x/cli", "/p", "/h", fs::path("/x/cli")},
      {"", "/p", "/h", fs::path("/p/.morvenet-cli")},
      {std::nullopt, "", "/h", fs::path("/h/.morvenet-cli")},
      {std::nullopt, std::nullopt, "/h", fs::path("/h/.morvenet-cli")},
      {"", "", "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv a("MORVENET_CLI_HOME", c.cli_home), b("USERPROFILE", c.userprofile), h("HOME", c.home);
    EXPECT_EQ(cli_home_dir(), c.want) << c.cli_home.value_or("-") << " " << c.userprofile.value_or("-") << " "
                                      << c.home.value_or("-");
  }
}

TEST(ChildEnvironment, ProxyTwiceThenTheLever) {
  auto codex = adapter_contract::find_adapter("codex");
  ASSERT_TRUE(codex);
  {
    ScopedEnv a("NO_PROXY", std::nullopt), b("no_proxy", "");
    EXPECT_EQ(child_environment(8080, "/h/ca/ca-bundle.pem", *codex),
              (EnvPairs{{"HTTPS_PROXY", "http://127.0.0.1:8080"},
                        {"https_proxy", "http://127.0.0.1:8080"},
                        {"SSL_CERT_FILE", "/h/ca/ca-bundle.pem"},
                        {"NO_PROXY", "localhost,127.0.0.1,::1"},
                        {"no_proxy", "localhost,127.0.0.1,::1"}}));
  }
  {
    // The user's own exceptions stay.
    ScopedEnv a("NO_PROXY", ".corp.example"), b("no_proxy", "intranet");
    const EnvPairs env = child_environment(8080, "/h/ca/ca-bundle.pem", *codex);
    EXPECT_EQ(env[3], (std::pair<std::string, std::string>{"NO_PROXY", ".corp.example,localhost,127.0.0.1,::1"}));
    EXPECT_EQ(env[4], (std::pair<std::string, std::string>{"no_proxy", "intranet,localhost,127.0.0.1,::1"}));
  }
  EXPECT_EQ(child_environment(1, "/h/\xff/ca.pem", *adapter_contract::find_adapter("claude"))[2],
            (std::pair<std::string, std::string>{"NODE_EXTRA_CA_CERTS", "/h/\xEF\xBF\xBD/ca.pem"}));
}

}  // namespace
}  // namespace exec
