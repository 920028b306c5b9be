#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace halvane::testing {

// The testbed's real container registry (tests/testbed/docker/registry.sh):
// TLS with a throw-away CA on 127.0.0.1 and a free port, in a fresh
// directory under /tmp, stopped and removed again by the destructor. Every
// script call is bounded in time. Throws std::runtime_error, with the
// script's output or the missing tool, when it cannot be set up.
class TestbedRegistry {
 public:
  TestbedRegistry();
  ~TestbedRegistry();
  TestbedRegistry(const TestbedRegistry&) = delete;
  TestbedRegistry& operator=(const TestbedRegistry&) = delete;

  // "127.0.0.1:PORT".
  const std::string& host() const { return host_; }
  // The CA that signed the registry's certificate.
  const std::string& caFile() const { return caFile_; }
  const std::string& directory() const { return directory_; }
  // Where push-images.sh keeps its work: the image archive among others.
  std::string workDirectory() const { return directory_ + "/images"; }

  // Pushes the testbed's images (push-images.sh), or with `update` a new
  // testbed/app:latest, and returns the variables of digests.env
  // (APP_V1_DIGEST, LIST_AMD64_ID, ...).
  std::map<std::string, std::string> pushImages(bool update = false);

 private:
  ScopedEnv env_;
  std::string root_;
  std::string directory_;
  std::string host_;
  std::string caFile_;
};

// The testbed's private Docker Engine (dockerd.sh), trusting the registry's
// CA, on a socket in a fresh short directory under /tmp; stopped and removed
// by the destructor. Needs root. Throws std::runtime_error when it cannot be
// set up.
class TestbedEngine {
 public:
  explicit TestbedEngine(const TestbedRegistry& registry);
  ~TestbedEngine();
  TestbedEngine(const TestbedEngine&) = delete;
  TestbedEngine& operator=(const TestbedEngine&) = delete;

  // "unix:///tmp/.../engine/docker.sock".
  std::string dockerHost() const { return "unix://" + directory_ + "/docker.sock"; }

  // Runs the docker tool against this Engine (with the Engine's own
  // /etc/docker) and returns its output; throws when it fails.
  std::string docker(const std::vector<std::string>& args);

 private:
  std::string root_;
  std::string directory_;
  std::string configDirectory_;
};

}  // namespace halvane::testing
