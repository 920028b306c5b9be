#pragma once

// A dev server on a free loopback port with its state in a temporary
// directory and a clock the test moves, driven over HTTP as the agent would.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <stdlib.h>

#include "devserver/admin_client.h"
#include "devserver/devserver.h"
#include "devserver/options.h"
#include "devserver/state.h"
#include "model/records.h"
#include "platform/json/json.h"

namespace halvane::devserver::testing {

// The lock lets the test move the time while the server's thread may be reading it.
class FakeClock : public Clock {
 public:
  Timestamp now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // Time stands still between calls. Advancing by kTokenLifetime takes the initial 1'700'000'000
  // to 1'700'000'600.
  void advance(Duration d) {
    std::lock_guard lock(mutex_);
    now_ = now_ + d;
  }

 private:
  mutable std::mutex mutex_;
  Timestamp now_ = Timestamp::fromUnix(1'700'000'000);
};

// The id is kept as text because it goes straight into request paths and admin arguments.
struct Agent {
  std::string id;
  std::string token;
  std::string refreshToken;
};

class DevServerFixture : public ::testing::Test {
 protected:
  static constexpr auto kTokenLifetime = std::chrono::minutes(10);
  static constexpr int64_t kCheckInInterval = 42;

  DevServerFixture() {
    // mkdtemp() replaces the X's in place, so it needs a writable buffer rather than a constant.
    std::string pattern = (std::filesystem::temp_directory_path() / "devserver-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    statePath_ = dir_ + "/state.json";
  }

  ~DevServerFixture() override {
    // The server must be down before its directory is removed, and the thread joined before its
    // destructor runs, since destroying a joinable std::thread ends the process.
    stop();
    std::filesystem::remove_all(dir_);
  }

  void SetUp() override { start(); }

  // Call this only while no server is running, because assigning to a joinable thread_ ends the
  // process. A failed ASSERT leaves only this function, with server_ still null, so url() and
  // client() must not be used after it.
  void start() {
    auto server = DevServer::open(ServerOptions{
        .host = "127.0.0.1",
        .port = 0,
        .store = StoreOptions{.statePath = statePath_,
                              .tokenLifetime = kTokenLifetime,
                              .checkInInterval = kCheckInInterval,
                              .clock = &clock_},
        .refusedReports = refusedReports_,
        .log =
            [this](std::string_view line) {
              // Lines can arrive on the server's thread while the test calls logLines().
              std::lock_guard lock(logMutex_);
              log_.emplace_back(line);
            },
    });
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    // The thread gets the raw pointer and never touches server_ itself, so the object has to live
    // until the join in stop().
    thread_ = std::thread([s = server_.get()] { s->run(); });
  }

  // Does nothing when already stopped, so a test may call it before the destructor does. The join
  // comes before the reset because run() still uses the object until it returns.
  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
  }

  // Port 0 is requested again, so the port may differ: take url() and client() afresh afterwards.
  void restart() {
    stop();
    start();
  }

  std::vector<std::string> logLines() {
    std::lock_guard lock(logMutex_);
    return log_;
  }

  std::string url() const { return fmt::format("http://127.0.0.1:{}", server_->port()); }

  httplib::Client client() const {
    httplib::Client c("127.0.0.1", server_->port());
    c.set_read_timeout(10);
    return c;
  }

  // Options for the admin commands against this server.
  Options adminOptions(std::vector<std::string> arguments) const {
    Options options;
    options.statePath = statePath_;
    options.serverUrl = url();
    options.arguments = std::move(arguments);
    return options;
  }

  std::string adminToken() const {
    auto state = loadState(statePath_);
    EXPECT_TRUE(state) << state.error().message;
    return state ? state->adminToken : std::string();
  }

  // Uses a new client for each request; call sendOn() to send several through one client.
  httplib::Result send(const std::string& method, const std::string& path, const std::string& token,
                       std::optional<std::string> body = std::nullopt) {
    httplib::Client c = client();
    return sendOn(c, method, path, token, std::move(body));
  }

  static httplib::Result sendOn(httplib::Client& c, const std::string& method,
                                const std::string& path, const std::string& token,
                                std::optional<std::string> body = std::nullopt) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    // An empty token sends no Authorization header at all, which is how registerAgent() makes its
    // request.
    if (!token.empty()) request.set_header("Authorization", "Bearer " + token);
    // An empty string still counts as a body and sets the content type; only nullopt leaves both
    // out.
    if (body) {
      request.body = *body;
      request.set_header("Content-Type", "application/json");
    }
    return c.send(request);
  }

  Agent registerAgent(const std::string& hostname = "host-a") {
    auto body = json::encode(model::RegisterRequest{.hostname = hostname, .osType = "linux"});
    auto res = send("POST", "/api/v1/agents/register", "", *body);
    EXPECT_TRUE(res);
    if (!res) return {};
    EXPECT_EQ(res->status, 200) << res->body;
    auto decoded = json::decodeDocument<model::RegisterResponse>(res->body);
    EXPECT_TRUE(decoded) << res->body;
    if (!decoded) return {};
    return {decoded->agentId.toString(), decoded->token, decoded->refreshToken};
  }

  // A check-in; with metrics it is a GET with a body, as the agent sends it.
  Result<model::CommandsResponse> checkIn(
      const Agent& agent, std::optional<model::SystemMetrics> metrics = std::nullopt) {
    std::optional<std::string> body;
    if (metrics) body = *json::encode(*metrics);
    auto res = send("GET", "/api/v1/agents/" + agent.id + "/commands", agent.token, body);
    if (!res) return fail("no answer: {}", httplib::to_string(res.error()));
    if (res->status != 200) return fail("{} {}", res->status, res->body);
    return json::decodeDocument<model::CommandsResponse>(res->body);
  }

  // Queues a command through the admin interface, as `queue` does.
  model::Command queue(const Agent& agent, const std::string& type,
                       std::vector<std::string> params = {}) {
    std::vector<std::string> arguments{agent.id, type};
    arguments.insert(arguments.end(), params.begin(), params.end());
    auto text = queueThroughServer(adminOptions(std::move(arguments)));
    EXPECT_TRUE(text) << text.error().message;
    if (!text) return {};
    auto command = json::decodeDocument<model::Command>(*text);
    EXPECT_TRUE(command) << *text;
    return command ? *command : model::Command{};
  }

  // One agent's stored state through the admin interface, as `show` does.
  AgentState show(const Agent& agent) {
    auto text = showThroughServer(adminOptions({agent.id}));
    EXPECT_TRUE(text) << text.error().message;
    if (!text) return {};
    auto state = json::decodeDocument<AgentState>(*text);
    EXPECT_TRUE(state) << *text;
    return state ? *state : AgentState{};
  }

  FakeClock clock_;
  // Report kinds the server refuses from its next start().
  std::vector<std::string> refusedReports_;
  std::string dir_;
  std::string statePath_;

 private:
  std::unique_ptr<DevServer> server_;
  std::thread thread_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace halvane::devserver::testing
