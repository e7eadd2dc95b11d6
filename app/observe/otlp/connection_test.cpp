#include "app/observe/otlp/connection.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "app/observe/otlp/test_support.h"
#include "platform/process.h"

namespace otlp {
namespace {

using base::Json;
using testing::FakeNeighbours;

class ProcessRecords : public ::testing::Test {
 protected:
  std::vector<rdl::otlp::OtlpRecord> decode(const std::string& json) {
    auto r = rdl::otlp::decode_logs(json, false);
    EXPECT_TRUE(r);
    return r ? std::move(*r) : std::vector<rdl::otlp::OtlpRecord>{};
  }
  void run(const std::string& json) { process_records(decode(json), n.peer, shared); }

  FakeNeighbours n;
  std::shared_ptr<const Ports> ports = n.ports();
  ReceiverShared shared{ports, {}, 4318};
};

TEST_F(ProcessRecords, EmitsMappedEventsWithTheirSourceRef) {
  run(testing::api_request_json("req_1"));
  auto evs = n.events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].event_type, "ai.model_request.completed");
  ASSERT_TRUE(evs[0].source_ref);
  EXPECT_TRUE(base::json_equal(*evs[0].source_ref, Json{{"peer_verified", false}, {"runtime", "claude-code"}}));
  EXPECT_FALSE(evs[0].account_email_domain);
  ASSERT_EQ(n.anomalies.size(), 1u);
  EXPECT_EQ(n.anomalies[0], (std::pair<std::string, std::uint64_t>{"otlp_unverified_peer_records", 1}));
  EXPECT_EQ(n.sources_asked, std::vector<std::string>{"otel.claude_code"});

  n.verified = true;
  run(testing::api_request_json("req_2"));
  evs = n.events();
  ASSERT_EQ(evs.size(), 2u);
  EXPECT_EQ((*evs[1].source_ref)["peer_verified"], true);
  EXPECT_EQ(n.anomalies.size(), 1u);  // nothing unverified this time
}

TEST_F(ProcessRecords, AccountFromAVerifiedPeersAttribute) {
  n.verified = true;
  run(testing::api_request_json("req_1", "Dev@Corp.Example."));
  n.admit = false;
  run(testing::api_request_json("req_2", "Dev@Corp.Example."));
  auto evs = n.events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].account_email_domain, "corp.example");
  ASSERT_EQ(shared.hourly.buckets.size(), 1u);
  EXPECT_TRUE(shared.hourly.buckets.begin()->second.key.account.starts_with("corp.example.#"))
      << shared.hourly.buckets.begin()->second.key.account;
}

TEST_F(ProcessRecords, AnUnverifiedPeerDoesNotChooseItsAccount) {
  n.accounts = {{"claude-code", "one@tool.example"}, {"codex", "other@x.example"}, {"claude-code", std::nullopt}};
  run(testing::api_request_json("req_1", "boss@victim.example"));
  auto evs = n.events();
  ASSERT_EQ(evs.size(), 1u);
  EXPECT_EQ(evs[0].account_email_domain, "tool.example");
}

TEST_F(ProcessRecords, AccountsCache) {
  n.accounts = {{"claude-code", "a@one.example"}, {"claude-code", "a@one.example"}};
  run(testing::api_request_json("req_1"));
  EXPECT_EQ(n.events().back().account_email_domain, "one.example");
  // Two different e-mails for the tool: none; the list is reloaded only after 60 s.
  n.accounts.push_back({"claude-code", "b@two.example"});
  run(testing::api_request_json("req_2"));
  EXPECT_EQ(n.events().back().account_email_domain, "one.example");
  EXPECT_EQ(n.account_loads, 1);
  n.clock.advance_ms(60'001);
  run(testing::api_request_json("req_3"));
  EXPECT_FALSE(n.events().back().account_email_domain);
  EXPECT_EQ(n.account_loads, 2);
}

TEST_F(ProcessRecords, EmailAttributeLookup) {
  n.verified = true;
  const std::string head = R"({"resourceLogs":[{"resource":{"attributes":[{"key":"user.email","value":{"stringValue":"r@res.example"}}]},
     "scopeLogs":[{"logRecords":[{"body":{"stringValue":"claude_code.api_request"},"attributes":[)";
  const std::string tail = "]}]}]}]}";
  run(head + R"({"key":"request_id","value":{"stringValue":"a"}})" + tail);
  EXPECT_EQ(n.events().back().account_email_domain, "res.example");
  // The record's own key, when present but not a usable text, hides the resource's.
  run(head + R"({"key":"request_id","value":{"stringValue":"b"}},{"key":"user.email","value":{"intValue":5}})" + tail);
  EXPECT_FALSE(n.events().back().account_email_domain);
  run(head + R"({"key":"request_id","value":{"stringValue":"c"}},{"key":"user.email","value":{"stringValue":"nobody"}})" +
      tail);
  EXPECT_FALSE(n.events().back().account_email_domain);
}

TEST_F(ProcessRecords, Routing) {
  // Not admitted one by one: only the hourly sums.
  n.admit = false;
  run(testing::api_request_json("req_1"));
  EXPECT_TRUE(n.events().empty());
  ASSERT_EQ(shared.hourly.buckets.size(), 1u);
  EXPECT_EQ(shared.hourly.buckets.begin()->second.sums.requests, 1);
  EXPECT_EQ(shared.hourly.buckets.begin()->second.key.account, "unknown");
  // A source that is off: nowhere.
  n.source_on = false;
  run(testing::api_request_json("req_2"));
  EXPECT_TRUE(n.events().empty());
  EXPECT_EQ(shared.hourly.buckets.begin()->second.sums.requests, 1);
  // Another event type is emitted even when the policy would not admit it.
  n.source_on = true;
  run(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"body":{"stringValue":"claude_code.user_prompt"},
      "attributes":[{"key":"prompt_length","value":{"intValue":4}},{"key":"session.id","value":{"stringValue":"s"}}]}]}]}]})");
  ASSERT_EQ(n.events().size(), 1u);
  EXPECT_EQ(n.events()[0].event_type, "ai.prompt.submitted");
  // A record no rule maps is skipped.
  run(R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[{"body":{"stringValue":"claude_code.hook_registered"}}]}]}]})");
  EXPECT_EQ(n.events().size(), 1u);
}

// Codex's completed-stream records and Gemini CLI's responses carry no request id; two
// requests of one session and model within one second (a tool-calling turn) are still two
// requests, one by one and in the hourly sums, while a record delivered again is one.
TEST_F(ProcessRecords, RequestsWithoutIdInOneSecondCountApart) {
  struct Tool {
    const char* name;
    std::string (*record)(const char* at, int input, int output);
    std::int64_t first_output, second_output;  // as the events report them
  };
  const Tool tools[] = {
      {"codex",
       [](const char* at, int input, int output) {
         return std::string(R"({"key":"event.name","value":{"stringValue":"codex.sse_event"}},)"
                            R"({"key":"event.kind","value":{"stringValue":"response.completed"}},)"
                            R"({"key":"conversation.id","value":{"stringValue":"conv-1"}},)"
                            R"({"key":"model","value":{"stringValue":"gpt-stub"}},)"
                            R"({"key":"event.timestamp","value":{"stringValue":")") +
                at + R"("}},{"key":"input_token_count","value":{"intValue":)" + std::to_string(input) +
                R"(}},{"key":"output_token_count","value":{"intValue":)" + std::to_string(output) + "}}";
       },
       14, 24},
      {"gemini",
       [](const char* at, int input, int output) {
         return std::string(R"({"key":"event.name","value":{"stringValue":"gemini_cli.api_response"}},)"
                            R"({"key":"session.id","value":{"stringValue":"g-1"}},)"
                            R"({"key":"model","value":{"stringValue":"gemini-stub"}},)"
                            R"({"key":"thoughts_token_count","value":{"intValue":1}},)"
                            R"({"key":"event.timestamp","value":{"stringValue":")") +
                at + R"("}},{"key":"input_token_count","value":{"intValue":)" + std::to_string(input) +
                R"(}},{"key":"output_token_count","value":{"intValue":)" + std::to_string(output) + "}}";
       },
       15, 25},
  };
  auto logs = [](const std::vector<std::string>& records) {
    std::string out = R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[)";
    for (std::size_t i = 0; i < records.size(); ++i)
      out += (i ? "," : "") + std::string(R"({"attributes":[)") + records[i] + "]}";
    return out + "]}]}]}";
  };
  for (const Tool& t : tools) {
    SCOPED_TRACE(t.name);
    const std::string first = t.record("2026-01-02T03:04:05.120Z", 1021, 14);
    const std::string second = t.record("2026-01-02T03:04:05.870Z", 2021, 24);
    n.admit = true;
    const std::size_t before = n.events().size();
    run(logs({first, second}));
    auto evs = n.events();
    ASSERT_EQ(evs.size(), before + 2);
    ASSERT_TRUE(evs[before].dedupe_key && evs[before + 1].dedupe_key);
    EXPECT_NE(*evs[before].dedupe_key, *evs[before + 1].dedupe_key);
    EXPECT_EQ(evs[before].attributes.at("gen_ai.usage.output_tokens"), t.first_output);
    EXPECT_EQ(evs[before + 1].attributes.at("gen_ai.usage.output_tokens"), t.second_output);

    ReceiverShared rollup{ports, {}, 4318};
    n.admit = false;
    process_records(decode(logs({first, second, first})), n.peer, rollup);
    ASSERT_EQ(rollup.hourly.buckets.size(), 1u);
    const auto& sums = rollup.hourly.buckets.begin()->second.sums;
    EXPECT_EQ(sums.requests, 2);
    EXPECT_EQ(sums.input, 1021 + 2021);
    EXPECT_EQ(sums.output, t.first_output + t.second_output);
  }
}

TEST_F(ProcessRecords, DroppedWithoutDeviceIdOrForAnotherUser) {
  n.device_id.reset();
  run(testing::api_request_json("req_1"));
  EXPECT_TRUE(n.events().empty());
  n.device_id = "dev-1";
  n.peer.uid = n.peer.uid.value() + 1;
  run(testing::api_request_json("req_2"));
  n.peer.uid.reset();
  run(testing::api_request_json("req_3"));
  EXPECT_TRUE(n.events().empty());
  EXPECT_TRUE(n.anomalies.empty());
  n.peer.uid = static_cast<std::uint32_t>(::geteuid());
  run(testing::api_request_json("req_4"));
  EXPECT_EQ(n.events().size(), 1u);
}

TEST(LoopbackPeer, AddressCheck) {
  sockaddr_storage s{};
  auto v4 = [&](const char* text) {
    s = {};
    auto& in = reinterpret_cast<sockaddr_in&>(s);
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &in.sin_addr);
    return is_loopback_peer(s);
  };
  EXPECT_TRUE(v4("127.0.0.1"));
  EXPECT_TRUE(v4("127.255.0.2"));
  EXPECT_FALSE(v4("10.0.0.1"));
  EXPECT_FALSE(v4("128.0.0.1"));
  s = {};
  auto& in6 = reinterpret_cast<sockaddr_in6&>(s);
  in6.sin6_family = AF_INET6;
  in6.sin6_addr = in6addr_loopback;
  EXPECT_TRUE(is_loopback_peer(s));
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &in6.sin6_addr);
  EXPECT_FALSE(is_loopback_peer(s));
}

// A real connection to a listening socket of this process, the accepted end kept open.
struct Pair {
  platform::UniqueFd listener, client, server;
  std::uint16_t server_port = 0, client_port = 0;
};
Pair make_pair(std::uint32_t client_address = INADDR_LOOPBACK) {
  Pair p;
  p.listener = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(p.listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::listen(p.listener.get(), 4);
  socklen_t len = sizeof a;
  ::getsockname(p.listener.get(), reinterpret_cast<sockaddr*>(&a), &len);
  p.server_port = ntohs(a.sin_port);
  p.client = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in c{};
  c.sin_family = AF_INET;
  c.sin_addr.s_addr = htonl(client_address);
  ::bind(p.client.get(), reinterpret_cast<sockaddr*>(&c), sizeof c);
  ::connect(p.client.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
  len = sizeof c;
  ::getsockname(p.client.get(), reinterpret_cast<sockaddr*>(&c), &len);
  p.client_port = ntohs(c.sin_port);
  p.server = platform::UniqueFd(::accept4(p.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return p;
}

TEST(LoopbackPeer, OwnerLookupNeverAnswersTheAgentItself) {
  Pair p = make_pair();
  ASSERT_TRUE(p.server);
  EXPECT_EQ(loopback_peer_pid(p.client_port, p.server_port, false), (std::pair<bool, std::uint32_t>{false, 0}));
  EXPECT_EQ(loopback_peer_pid(p.client_port, p.server_port, true),
            (std::pair<bool, std::uint32_t>{true, platform::process::current_process_id()}));
  // The reverse direction is the server's own socket, not a client.
  EXPECT_EQ(loopback_peer_pid(p.server_port, p.client_port + 1, true).first, false);

  PeerIdentity id = identify_peer(0x7f000001, p.client_port, p.server_port);
  EXPECT_EQ(id.uid, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(id.pid, 0u);
  EXPECT_FALSE(id.image);
}

TEST(LoopbackPeer, ChildProcessIsFoundAndAnotherAddressOnlyByUser) {
  Pair p = make_pair();
  ASSERT_TRUE(p.server);
  // A child holding the client end, while this process lets go of it.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char c;
    (void)::read(ready[0], &c, 1);
    ::_exit(0);
  }
  p.client.reset();
  PeerIdentity id = identify_peer(0x7f000001, p.client_port, p.server_port);
  EXPECT_EQ(id.pid, static_cast<std::uint32_t>(child));
  EXPECT_TRUE(id.image);
  EXPECT_EQ(id.uid, static_cast<std::uint32_t>(::geteuid()));
  (void)::write(ready[1], "x", 1);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);

  Pair q = make_pair(0x7f000002);
  ASSERT_TRUE(q.server);
  id = identify_peer(0x7f000002, q.client_port, q.server_port);
  EXPECT_EQ(id.uid, static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(id.pid, 0u);
}

}  // namespace
}  // namespace otlp
