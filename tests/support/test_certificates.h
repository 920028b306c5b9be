#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace halvane::testing {

// A certificate and its private key, as PEM files.
struct CertificateFiles {
  std::string certFile;
  std::string keyFile;
};

// A throw-away certificate authority and certificates signed by it, in a
// fresh temporary directory that goes with the object. Throws
// std::runtime_error when OpenSSL or the file system fails.
class TestCertificates {
 public:
  TestCertificates();
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  // The CA certificate (PEM), for CURLOPT_CAINFO or SSL_CERT_FILE.
  const std::string& caFile() const { return caFile_; }
  // A directory holding the CA certificate under its subject hash, the way
  // OpenSSL looks certificates up (CURLOPT_CAPATH or SSL_CERT_DIR).
  const std::string& caDirectory() const { return caDirectory_; }
  // A server certificate for 127.0.0.1 and localhost.
  const CertificateFiles& server() const { return server_; }
  // A client certificate, for servers that ask for one.
  const CertificateFiles& client() const { return client_; }

  // A further server certificate, valid for the alternative names given as
  // OpenSSL writes them ("IP:127.0.0.1", "DNS:localhost").
  CertificateFiles issueServer(std::string_view name, const std::vector<std::string>& altNames);

 private:
  struct Authority;
  std::string directory_;
  std::string caFile_;
  std::string caDirectory_;
  CertificateFiles server_;
  CertificateFiles client_;
  std::unique_ptr<Authority> authority_;
};

}  // namespace halvane::testing
