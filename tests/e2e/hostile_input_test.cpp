// The built agent against what an attacker would try: a spoofed or
// compromised server (redirects, an enormous answer, forged texts, an absurd
// interval), and a local user planting links among the agent's files. Each
// attack must fail, and the agent must carry on.
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/sandbox.h"
#include "support/stub_tools.h"
#include "support/test_certificates.h"
#include "support/test_server.h"

namespace halvane {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using testing::AgentSandbox;
using testing::RecordedRequest;
using testing::Reply;
using testing::StubTools;
using testing::TestServer;

const std::string kAgentId = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
const std::string kAgentPath = "/api/v1/agents/" + kAgentId;
const std::string kCommands = kAgentPath + "/commands";
const std::string kToken = "access-5d1e-keep-out-of-logs";
const std::string kRefreshToken = "refresh-77c0-keep-out-of-logs";

std::string configFor(const std::string& serverUrl, const std::string& interval = "300") {
  return R"({"server_url":")" + serverUrl + R"(","agent_id":")" + kAgentId + R"(","token":")" +
         kToken + R"(","refresh_token":")" + kRefreshToken + R"(","check_in_interval":)" +
         interval + "}";
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

bool isSymlink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class HostileInput : public ::testing::Test {
 protected:
  HostileInput() {
    // Sleeps of 300 s take 0.3 s; the jitter at most 29 ms.
    box.shortenSleeps(1000);
  }

  AgentSandbox::Process startAgent(const std::string& serverUrl,
                                   const AgentSandbox::Environment& env = {}) {
    config = configFor(serverUrl);
    box.writeEtcFile("ostrelle/config.json", config);
    return box.start({}, env);
  }

  // Stops an agent that must still be running; no attack may have ended it,
  // changed its identity or shown a token.
  AgentSandbox::Outcome stopRunningAgent(AgentSandbox::Process& agent) {
    EXPECT_TRUE(agent.running()) << agent.err();
    AgentSandbox::Outcome outcome = agent.stop();
    EXPECT_TRUE(outcome.exited) << "signal " << outcome.signal << "\n" << outcome.err;
    EXPECT_EQ(outcome.exitStatus, 0) << outcome.err;
    EXPECT_TRUE(outcome.err.ends_with(" 🛑 Received SIGTERM - agent stopped\n")) << outcome.err;
    EXPECT_EQ(box.readEtcFile("ostrelle/config.json"), config);
    for (const std::string& secret : {kToken, kRefreshToken}) {
      EXPECT_EQ(outcome.err.find(secret), std::string::npos) << outcome.err;
      EXPECT_EQ(outcome.out.find(secret), std::string::npos) << outcome.out;
    }
    return outcome;
  }

  TestServer server;
  AgentSandbox box;
  std::string config;
};

// A renewal answered with 307 to another host would hand it the refresh
// token: the redirect is refused, and the other host hears nothing.
TEST_F(HostileInput, ARenewalRedirectedElsewhereKeepsTheRefreshTokenHome) {
  TestServer elsewhere;
  elsewhere.setFallback(
      [](const RecordedRequest&) { return Reply::json(200, R"({"token":"stolen"})"); });
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("GET", kCommands, Reply::json(401, R"({"error":"token expired"})"));
  server.reply("POST", "/api/v1/agents/renew", Reply::redirect(307, elsewhere.url() + "/collect"));

  auto agent = startAgent(server.url());
  const std::string refused =
      " Check-in unsuccessful and token renewal failed: refresh token renewal failed: Post \"" +
      server.url() +
      "/api/v1/agents/renew\": refused a 307 redirect that would send the request body to "
      "another origin: " +
      elsewhere.url() + "/collect\n";
  ASSERT_TRUE(agent.waitForErr(refused, seconds(20))) << agent.err();
  const auto outcome = stopRunningAgent(agent);

  EXPECT_EQ(elsewhere.requestCount(), 0u);
  EXPECT_EQ(outcome.err.find("Retrying check-in"), std::string::npos);
}

// An https server cannot send the agent to plain http, where anyone on the
// way could answer with commands.
TEST_F(HostileInput, AnHttpsServerCannotSendTheAgentToPlainHttp) {
  testing::TestCertificates certificates;
  TestServer secure(
      TestServer::Tls{certificates.server().certFile, certificates.server().keyFile, {}});
  TestServer plain;
  plain.reply("GET", kCommands,
              Reply::json(200, R"({"commands":[{"id":"c1","type":"collect_specs"}]})"));
  secure.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  secure.reply("GET", kCommands, Reply::redirect(302, plain.url() + kCommands));

  auto agent = startAgent(secure.url(), {{"SSL_CERT_FILE", certificates.caFile()},
                                         {"https_proxy", std::nullopt},
                                         {"HTTPS_PROXY", std::nullopt},
                                         {"all_proxy", std::nullopt},
                                         {"ALL_PROXY", std::nullopt}});
  const std::string refused = " Check-in unsuccessful: Get \"" + secure.url() + kCommands +
                              "\": refused a redirect from https to " + plain.url() + kCommands +
                              "\n";
  ASSERT_TRUE(agent.waitForErr(refused, seconds(20))) << agent.err();
  const auto outcome = stopRunningAgent(agent);

  EXPECT_EQ(plain.requestCount(), 0u);
  EXPECT_EQ(outcome.err.find("Processing command"), std::string::npos) << outcome.err;
}

// A 63 MiB check-in answer, on a host that leaves the agent 1 GiB of address
// space: it is cut off at the server's limit; an answer just within the limit
// is read and refused; the agent goes on to its next command.
// An OpenSSL configuration that allows TLS 1.0 at the lowest security
// level, as one planted through OPENSSL_CONF would.
constexpr const char* kWeakOpensslConfig =
    "openssl_conf = openssl_init\n"
    "[openssl_init]\n"
    "ssl_conf = ssl_sect\n"
    "[ssl_sect]\n"
    "system_default = system_default_sect\n"
    "[system_default_sect]\n"
    "MinProtocol = TLSv1\n"
    "CipherString = DEFAULT@SECLEVEL=0\n";

// An environment weakened to allow TLS 1.0 and 1.1 does not take the agent
// below TLS 1.2: a server that speaks nothing newer is refused before it
// hears a word. TLS 1.2 still works under the same environment.
TEST_F(HostileInput, AWeakenedTlsConfigurationCannotTakeTheAgentBelowTls12) {
  testing::TestCertificates certificates;
  const std::string weakConfig = box.root() + "/weak-openssl.cnf";
  {
    std::ofstream out(weakConfig);
    out << kWeakOpensslConfig;
  }
  const AgentSandbox::Environment env = {{"SSL_CERT_FILE", certificates.caFile()},
                                         {"OPENSSL_CONF", weakConfig},
                                         {"https_proxy", std::nullopt},
                                         {"HTTPS_PROXY", std::nullopt},
                                         {"all_proxy", std::nullopt},
                                         {"ALL_PROXY", std::nullopt}};
  const std::string answer =
      R"({"agent_id":")" + kAgentId + R"(","token":"t","refresh_token":"r"})";
  const struct {
    const char* name;
    int maxVersion;
    bool registers;
  } cases[] = {
      {"TLS 1.0", TLS1_VERSION, false},
      {"TLS 1.1", TLS1_1_VERSION, false},
      {"TLS 1.2", TLS1_2_VERSION, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer secure(TestServer::Tls{.certFile = certificates.server().certFile,
                                      .keyFile = certificates.server().keyFile,
                                      .maxProtocolVersion = c.maxVersion});
    secure.reply("POST", "/api/v1/agents/register", Reply::json(200, answer));
    const auto run = box.run({"-register", "-server", secure.url()}, env);
    ASSERT_TRUE(run.exited);
    if (c.registers) {
      EXPECT_EQ(run.exitStatus, 0) << run.err;
      EXPECT_EQ(secure.requestCount(), 1u);
      continue;
    }
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    EXPECT_NE(
        run.err.find(" Registration failed:Post \"" + secure.url() + "/api/v1/agents/register\": "),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("protocol version"), std::string::npos) << run.err;
    EXPECT_EQ(secure.requestCount(), 0u);
  }
}

// SSLKEYLOGFILE in the agent's environment would have libcurl write the
// secrets of every TLS connection, the one carrying the tokens too, to a
// file of the environment's choosing: no such file is ever written.
TEST_F(HostileInput, TheEnvironmentCannotHaveTheTlsKeysLogged) {
  testing::TestCertificates certificates;
  TestServer secure(
      TestServer::Tls{certificates.server().certFile, certificates.server().keyFile, {}});
  secure.reply("POST", "/api/v1/agents/register",
               Reply::json(200, R"({"agent_id":")" + kAgentId + R"(","token":")" + kToken +
                                    R"(","refresh_token":")" + kRefreshToken + R"("})"));
  secure.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  secure.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  const std::string keyLog = box.root() + "/tls-keys.log";
  const AgentSandbox::Environment env = {{"SSL_CERT_FILE", certificates.caFile()},
                                         {"SSLKEYLOGFILE", keyLog},
                                         {"https_proxy", std::nullopt},
                                         {"HTTPS_PROXY", std::nullopt},
                                         {"all_proxy", std::nullopt},
                                         {"ALL_PROXY", std::nullopt}};

  const auto registered = box.run({"-register", "-server", secure.url()}, env);
  ASSERT_EQ(registered.exitStatus, 0) << registered.err;
  EXPECT_FALSE(fs::exists(keyLog));

  auto agent = box.start({}, env);
  ASSERT_TRUE(agent.waitForErr("Check-in successful", seconds(10))) << agent.err();
  agent.stop();
  EXPECT_FALSE(fs::exists(keyLog));
}

// The operator registered with a plain local server (as the built-in
// default is); while it is away, another local user's program listens on
// its port. It hears neither the registration nor a token, and the root
// loop takes no command from it.
TEST_F(HostileInput, AnotherUsersProgramOnTheLocalServersPortIsRefused) {
  TestServer squatter(TestServer::OwnedBy{65534});
  squatter.reply(
      "POST", "/api/v1/agents/register",
      Reply::json(200, R"({"agent_id":")" + kAgentId + R"(","token":"t","refresh_token":"r"})"));
  squatter.reply("GET", kCommands,
                 Reply::json(200, R"({"commands":[{"id":"c1","type":"install_updates",)"
                                  R"("params":{"package_type":"apt","p1":"rootkit-pkg"}}]})"));
  squatter.setFallback([](const RecordedRequest&) { return Reply::code(200); });
  const std::string refused =
      "refused: the listener on 127.0.0.1:" + std::to_string(squatter.port()) +
      " belongs to uid 65534 (nobody), not to root or to the agent's user";

  const auto registered =
      box.run({"-register"}, {{"HALVANE_SERVER_URL", squatter.url("localhost")}});
  EXPECT_EQ(registered.exitStatus, 1) << registered.err;
  EXPECT_NE(registered.err.find(" Registration failed:Post \"" + squatter.url("localhost") +
                                "/api/v1/agents/register\": " + refused + "\n"),
            std::string::npos)
      << registered.err;
  EXPECT_FALSE(box.readEtcFile("ostrelle/config.json").has_value());

  auto agent = startAgent(squatter.url());
  ASSERT_TRUE(agent.waitForErr(
      " Check-in unsuccessful: Get \"" + squatter.url() + kCommands + "\": " + refused + "\n",
      seconds(20)))
      << agent.err();
  const auto outcome = stopRunningAgent(agent);
  EXPECT_EQ(outcome.err.find("install"), std::string::npos) << outcome.err;
  EXPECT_EQ(squatter.connectionCount(), 0);
}

TEST_F(HostileInput, AnEnormousAnswerIsCutOffAndTheAgentGoesOn) {
  auto zeros = [](size_t bytes) {
    std::string text = "[0";
    text.reserve(bytes);
    while (text.size() + 3 <= bytes)
      text += ",0";
    return text + "]";
  };
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.replyOnce("GET", kCommands, Reply::json(200, zeros(size_t{63} << 20)));
  server.replyOnce("GET", kCommands, Reply::json(200, zeros(size_t{4} << 20)));
  server.reply("GET", kCommands,
               Reply::json(200, R"({"commands":[{"id":"c2","type":"collect_specs"}]})"));
  box.limitAddressSpace(size_t{1} << 30);

  auto agent = startAgent(server.url());
  ASSERT_TRUE(agent.waitForErr("Spec collection not yet implemented", seconds(30))) << agent.err();
  const auto outcome = stopRunningAgent(agent);

  const size_t cut = outcome.err.find(" Check-in unsuccessful: Get \"" + server.url() + kCommands +
                                      "\": response body larger than 4194304 bytes\n");
  ASSERT_NE(cut, std::string::npos) << outcome.err;
  const size_t refused =
      outcome.err.find(" Check-in unsuccessful: expected an object, found an array\n", cut);
  ASSERT_NE(refused, std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find(" Processing command: collect_specs (c2)\n", refused),
            std::string::npos);
}

// A command's id and type, and a name with a line in it, cannot forge a log
// or audit line, nor send an escape sequence to the terminal; the name that
// would have removed a package runs nothing.
TEST_F(HostileInput, TextsFromTheServerCannotForgeLinesOrRunAnything) {
  StubTools stubs;
  stubs.addPassThroughSudo();
  stubs.add("apt-get");
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  server.replyOnce(
      "GET", kCommands,
      Reply::json(200, R"({"commands":[)"
                       R"({"id":"c1\n2026/01/01 00:00:00 [AUDIT] forged","type":"collect_specs"},)"
                       R"({"id":"c2","type":"x\u001b[2J\r"},)"
                       R"({"id":"c3","type":"install_updates","params":)"
                       R"({"package_type":"apt","package_name":"qux-"}},)"
                       R"({"id":"c4","type":"install_updates","params":)"
                       R"({"package_type":"apt","package_name":"foo\n[AUDIT] Executing command: )"
                       R"(sudo /usr/bin/true"}}]})"));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));

  auto agent = startAgent(server.url());
  ASSERT_TRUE(agent.waitForErr("Processing command: install_updates (c4)", seconds(20)))
      << agent.err();
  ASSERT_TRUE(agent.waitForErr("Check-in successful - no new commands", seconds(20)));
  const auto outcome = stopRunningAgent(agent);

  EXPECT_NE(outcome.err.find(
                " Processing command: collect_specs (c1\\n2026/01/01 00:00:00 [AUDIT] forged)\n"),
            std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find(" Unknown command type: x\\x1b[2J\\r\n"), std::string::npos);
  EXPECT_NE(outcome.err.find(
                " Error installing updates: installation failed: invalid package name: qux-\n"),
            std::string::npos);
  EXPECT_NE(outcome.err.find(" Error installing updates: installation failed: invalid package "
                             "name: foo\\n[AUDIT] Executing command: sudo /usr/bin/true\n"),
            std::string::npos);
  for (const std::string* stream : {&outcome.err, &outcome.out}) {
    EXPECT_EQ(count(*stream, "\n2026/01/01 00:00:00 [AUDIT]"), 0u) << *stream;
    EXPECT_EQ(stream->find('\x1b'), std::string::npos);
    EXPECT_EQ(stream->find('\r'), std::string::npos);
  }
  EXPECT_EQ(outcome.out, "") << "no command ran, so no audit line";
  EXPECT_TRUE(stubs.calls().empty());
  size_t failedReports = 0;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path == kAgentPath + "/logs") {
      failedReports += request.body.find(R"("result":"failed")") != std::string::npos;
    }
  }
  EXPECT_EQ(failedReports, 2u);
}

// rpm naming no package ("package is not installed", whose words around the
// name overlap) once aborted the agent at every check-in of an RPM host (the
// reboot check asks rpm about the kernels) and every scan the server asked
// for, and systemd started it into the same crash. The check-in and the scan
// report, the loop goes on.
TEST_F(HostileInput, AServerScanSurvivesRpmNamingNoPackage) {
  StubTools stubs{StubTools::OtherTools::hide};
  stubs.add("dnf",
            "echo 'kernel.x86_64 5.14.0-362.18.1.el9_3 baseos'\n"
            "echo 'tzdata.noarch 2024a-1.el9 appstream'\n"
            "exit 100");
  stubs.prints("rpm", "package is not installed\n", 1);
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("POST", kAgentPath + "/updates", Reply::code(200));
  server.reply("POST", kAgentPath + "/logs", Reply::code(200));
  server.replyOnce("GET", kCommands,
                   Reply::json(200, R"({"commands":[{"id":"s1","type":"scan_updates"}]})"));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));

  auto agent = startAgent(server.url());
  ASSERT_TRUE(agent.waitForErr("Check-in successful - no new commands", seconds(20)))
      << agent.err();
  const auto outcome = stopRunningAgent(agent);

  EXPECT_NE(outcome.err.find(" ✓ Reported 2 updates to server\n"), std::string::npos)
      << outcome.err;
  size_t updateReports = 0;
  for (const RecordedRequest& request : server.requests()) {
    if (request.path != kAgentPath + "/updates") continue;
    ++updateReports;
    EXPECT_EQ(count(request.body, R"("current_version":"unknown")"), 2u) << request.body;
  }
  EXPECT_EQ(updateReports, 1u);
}

// An interval the size of int64_t overflowed the sleeps: eleven check-ins in a
// second, then silence. It is stored as a week, and the loop waits it out.
TEST_F(HostileInput, AnEndlessIntervalIsHeldToAWeek) {
  server.reply("POST", "/api/v1/agents/register",
               Reply::json(200, R"({"agent_id":")" + kAgentId + R"(","token":")" + kToken +
                                    R"(","refresh_token":")" + kRefreshToken +
                                    R"(","config":{"check_in_interval":9223372036854775807}})"));
  const auto registered = box.run({"-register", "-server", server.url()});
  ASSERT_EQ(registered.exitStatus, 0) << registered.err;
  EXPECT_NE(registered.out.find("⏱️  Check-in Interval: 604800s\n"), std::string::npos)
      << registered.out;
  EXPECT_NE(
      box.readEtcFile("ostrelle/config.json").value_or("").find("\"check_in_interval\": 604800,"),
      std::string::npos);

  // A file written by hand with it is read the same way.
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  config = configFor(server.url(), "9223372036854775807");
  box.writeEtcFile("ostrelle/config.json", config);
  auto agent = box.start({});
  ASSERT_TRUE(agent.waitForErr("Check-in successful - no new commands", seconds(10)))
      << agent.err();
  // A week takes 605 s here; three seconds show whether the loop waits.
  std::this_thread::sleep_for(seconds(3));
  const auto outcome = stopRunningAgent(agent);

  EXPECT_NE(outcome.err.find("⏱️  CHECK-IN INTERVAL: 604800s\n"), std::string::npos);
  size_t checkIns = 0;
  for (const RecordedRequest& request : server.requests())
    checkIns += request.path == kCommands;
  EXPECT_EQ(checkIns, 1u) << outcome.err;
}

// A password in the server URL is used, never printed: not in the
// registration summary, the loop's banner, nor -status.
TEST_F(HostileInput, APasswordInTheServerUrlisNeverPrinted) {
  server.reply(
      "POST", "/api/v1/agents/register",
      Reply::json(200, R"({"agent_id":")" + kAgentId + R"(","token":"t","refresh_token":"r"})"));
  server.reply("POST", kAgentPath + "/system-info", Reply::code(200));
  server.reply("GET", kCommands, Reply::json(200, R"({"commands":[]})"));
  const std::string withPassword =
      "http://operator:SECRET-PW@127.0.0.1:" + std::to_string(server.port());
  const std::string shown = "http://operator:***@127.0.0.1:" + std::to_string(server.port());

  const auto registered = box.run({"-register", "-server", withPassword});
  ASSERT_EQ(registered.exitStatus, 0) << registered.err;
  EXPECT_NE(registered.out.find("🌐 Server: " + shown + "\n"), std::string::npos) << registered.out;

  auto agent = box.start({});
  ASSERT_TRUE(agent.waitForErr("Check-in successful", seconds(10))) << agent.err();
  const auto looped = agent.stop();
  EXPECT_NE(looped.err.find("🌐 SERVER: " + shown + "\n"), std::string::npos) << looped.err;

  const auto status = box.run({"-status"});
  ASSERT_EQ(status.exitStatus, 0) << status.err;
  EXPECT_NE(status.out.find("Server: " + shown + "\n"), std::string::npos) << status.out;

  for (const auto* run : {&registered, &looped, &status}) {
    EXPECT_EQ(run->out.find("SECRET-PW"), std::string::npos) << run->out;
    EXPECT_EQ(run->err.find("SECRET-PW"), std::string::npos) << run->err;
  }
  // It is the configuration's to keep.
  EXPECT_NE(box.readEtcFile("ostrelle/config.json").value_or("").find(withPassword),
            std::string::npos);
}

// A "/", "?" or "#" in the password leaves a URL that does not parse: the
// password is still never printed, by the failed registration, -status or
// the cache that -scan writes.
TEST_F(HostileInput, APasswordThatBreaksTheUrlIsNeverPrintedEither) {
  StubTools stubs{StubTools::OtherTools::hide};
  const std::string hostPart = "@127.0.0.1:" + std::to_string(server.port());
  for (const char* cut : {"/", "?", "#"}) {
    const std::string url = "http://admin:s3cr" + std::string(cut) + "t-PW" + hostPart;
    SCOPED_TRACE(url);
    const auto registered = box.run({"-register", "-server", url});
    EXPECT_EQ(registered.exitStatus, 1) << registered.err;
    EXPECT_NE(registered.err.find(" Registration failed:Post \"http://admin:***" + hostPart +
                                  "/api/v1/agents/register\": "),
              std::string::npos)
        << registered.err;

    box.writeEtcFile("ostrelle/config.json", configFor(url));
    const auto scanned = box.run({"-scan"});
    EXPECT_EQ(scanned.exitStatus, 0) << scanned.err;
    const auto status = box.run({"-status"});
    EXPECT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_NE(status.out.find("Server: http://admin:***" + hostPart + "\n"), std::string::npos)
        << status.out;
    const std::string cache = box.readVarLibFile("ostrelle/last_scan.json").value_or("");
    EXPECT_NE(cache.find("\"server_url\": \"http://admin:***" + hostPart + "\""), std::string::npos)
        << cache;
    for (const std::string& shown :
         {registered.out, registered.err, scanned.out, scanned.err, status.out, status.err, cache})
      EXPECT_EQ(shown.find("t-PW"), std::string::npos) << shown;
  }
  EXPECT_EQ(server.requestCount(), 0u);
}

// A local user who owns the cache directory (the dedicated user of the
// packaging notes) plants a link to a file of root's: root's -scan neither
// reads nor writes through it, and says why.
TEST_F(HostileInput, ALinkPlantedInTheServiceUsersDirectoryIsNotWrittenThrough) {
  StubTools stubs{StubTools::OtherTools::hide};
  box.writeEtcFile("victim.conf", "root's own settings\n", 0644);
  const std::string cacheDir = box.varLibPath("ostrelle");
  fs::create_directories(cacheDir);
  ASSERT_EQ(::chown(cacheDir.c_str(), 4242, 4242), 0);
  const std::string planted = cacheDir + "/last_scan.json";
  ASSERT_EQ(::symlink("/etc/victim.conf", planted.c_str()), 0);
  ASSERT_EQ(::lchown(planted.c_str(), 4242, 4242), 0);

  const auto run = box.run({"-scan"});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  const std::string why =
      "/var/lib/ostrelle/last_scan.json: directory /var/lib/ostrelle belongs to uid 4242, not "
      "to root or to the file's owner\n";
  EXPECT_NE(
      run.out.find("⚠️  Warning: Failed to load cache: failed to read cache file: " + why),
      std::string::npos)
      << run.out;
  EXPECT_NE(
      run.out.find("⚠️  Warning: Failed to save cache: failed to write cache file: " + why),
      std::string::npos);
  EXPECT_EQ(box.readEtcFile("victim.conf"), "root's own settings\n");
  EXPECT_EQ(modeOf(box.etcPath("victim.conf")), 0644u);
  EXPECT_TRUE(isSymlink(planted));
}

// In a loosely-moded /etc/ostrelle anyone could have planted config.json: the
// agent does not use it, and registration writes no token anywhere.
TEST_F(HostileInput, ALooseConfigurationDirectoryIsRefused) {
  server.reply("POST", "/api/v1/agents/register",
               Reply::json(200, R"({"agent_id":")" + kAgentId + R"(","token":")" + kToken +
                                    R"(","refresh_token":")" + kRefreshToken + R"("})"));
  box.writeEtcFile("victim.conf", "{}", 0644);
  const std::string dir = box.etcPath("ostrelle");
  fs::create_directories(dir);
  ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
  ASSERT_EQ(::symlink("/etc/victim.conf", (dir + "/config.json").c_str()), 0);

  const auto run = box.run({"-register", "-server", server.url()});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_NE(run.err.find("Failed to load configuration:failed to read config: "
                         "/etc/ostrelle/config.json: directory /etc/ostrelle is writable by "
                         "group or others (mode 0777)\n"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(server.requestCount(), 0u);
  EXPECT_EQ(box.readEtcFile("victim.conf"), "{}");
  EXPECT_TRUE(isSymlink(dir + "/config.json"));
}

// Where only root could have put a link at config.json, it is read, but the
// tokens replace the link in a file of their own, not the 0644 file it named.
TEST_F(HostileInput, TheTokensNeverLandInTheFileALinkNames) {
  server.reply("POST", "/api/v1/agents/register",
               Reply::json(200, R"({"agent_id":")" + kAgentId + R"(","token":")" + kToken +
                                    R"(","refresh_token":")" + kRefreshToken + R"("})"));
  box.writeEtcFile("docker/daemon.json", "{}", 0644);
  fs::create_directories(box.etcPath("ostrelle"));
  const std::string link = box.etcPath("ostrelle/config.json");
  ASSERT_EQ(::symlink("/etc/docker/daemon.json", link.c_str()), 0);

  const auto run = box.run({"-register", "-server", server.url()});
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_FALSE(isSymlink(link));
  EXPECT_EQ(modeOf(link), 0600u);
  EXPECT_NE(box.readEtcFile("ostrelle/config.json").value_or("").find(kRefreshToken),
            std::string::npos);
  EXPECT_EQ(box.readEtcFile("docker/daemon.json"), "{}");
  EXPECT_EQ(modeOf(box.etcPath("docker/daemon.json")), 0644u);
}

}  // namespace
}  // namespace halvane
