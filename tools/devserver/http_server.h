#pragma once

#include <string>

#include <httplib.h>

namespace halvane::devserver {

// An httplib server that also reads the body of GET requests. The agent's
// check-in is a GET whose body carries its metrics; httplib reads bodies only
// for POST, PUT, PATCH and DELETE, and would take the unread body for the
// start of the next request on the same connection. This server hands a GET
// with a body to the POST handlers of the same path, marked so that they can
// tell it from a real POST (see originalMethod).
class HttpServer : public httplib::Server {
 public:
  // "GET" for a GET that came with a body, otherwise the request's method.
  static std::string originalMethod(const httplib::Request& request);

  // Whether a POST handler is looking at a GET that came with a body.
  static bool isGetWithBody(const httplib::Request& request);

 private:
  // Serves the requests of one connection; the same keep-alive rules as
  // httplib's own loop.
  bool process_and_close_socket(socket_t sock) override;
};

}  // namespace halvane::devserver
