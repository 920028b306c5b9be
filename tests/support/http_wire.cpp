#include "support/http_wire.h"

#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "platform/base/text.h"
#include "platform/http/http_status.h"

namespace halvane::testing {

namespace {

// Tested before each further read, so the buffer can pass the limit by what one read adds.
constexpr std::size_t kMaxHead = 1 << 20;

std::string_view trimmed(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t");
  // Blank text has to leave here: substr with npos as its start would throw.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Compares whole list items, so "closed" does not match "close", while "Upgrade, Close" does once
// the blank after the comma is trimmed.
bool containsToken(std::string_view list, std::string_view token) {
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    if (text::equalsIgnoringCase(trimmed(list.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Reads until buffer holds at least `size` bytes.
bool fill(ServerStream& stream, std::string& buffer, std::size_t size) {
  while (buffer.size() < size) {
    if (!stream.readMore(buffer)) return false;
  }
  return true;
}

// Expects the head without its closing blank line. "GET /a?b=1 HTTP/1.1" gives target "/a?b=1",
// path "/a" and query "b=1"; a request line with fewer than two spaces is refused.
bool parseHead(std::string_view head, RecordedRequest& request) {
  std::size_t lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  std::size_t first = requestLine.find(' ');
  std::size_t second = requestLine.rfind(' ');
  if (first == std::string_view::npos || second == first) return false;
  request.method = requestLine.substr(0, first);
  request.target = requestLine.substr(first + 1, second - first - 1);
  request.version = requestLine.substr(second + 1);
  std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);

  // Each round first drops the line handled before. The last field has no line break after it, so
  // lineEnd becomes npos there and the loop ends once that field is added.
  while (lineEnd != std::string_view::npos) {
    head.remove_prefix(lineEnd + 2);
    lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    request.headers.add(std::string(line.substr(0, colon)),
                        std::string(trimmed(line.substr(colon + 1))));
  }
  return true;
}

}  // namespace

std::optional<RecordedRequest> readRequest(ServerStream& stream, std::string& buffer) {
  std::size_t headEnd;
  while ((headEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (buffer.size() > kMaxHead || !stream.readMore(buffer)) return std::nullopt;
  }
  RecordedRequest request;
  if (!parseHead(std::string_view(buffer.data(), headEnd), request)) return std::nullopt;

  std::size_t end = headEnd + 4;
  // The clients under test send bodies of known length only.
  if (request.headers.contains("Transfer-Encoding")) return std::nullopt;
  if (request.headers.contains("Content-Length")) {
    std::string length = request.header("Content-Length");
    std::size_t size = 0;
    auto [ptr, ec] = std::from_chars(length.data(), length.data() + length.size(), size);
    // The number must fill the whole field: "12a" stops early at the "a", and an empty or
    // overflowing value sets ec.
    if (ec != std::errc() || ptr != length.data() + length.size()) return std::nullopt;
    if (!fill(stream, buffer, end + size)) return std::nullopt;
    request.body = buffer.substr(end, size);
    end += size;
  }
  // The copy must come before the erase, which leaves just the bytes of a following request.
  request.raw = buffer.substr(0, end);
  buffer.erase(0, end);
  return request;
}

bool closesAfter(const RecordedRequest& request) {
  std::string connection = request.header("Connection");
  if (request.version == "HTTP/1.0") return !containsToken(connection, "keep-alive");
  return containsToken(connection, "close");
}

std::string formatReply(const Reply& reply, const RecordedRequest& request, bool close) {
  std::string_view reason = reply.reason.empty() ? httpReasonPhrase(reply.status) : reply.reason;
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
  for (const auto& field : reply.headers)
    out += fmt::format("{}: {}\r\n", field.name, field.value);
  // Replies with these statuses end at the blank line, so they get neither a computed length nor a
  // body.
  const bool bodyless = reply.status < 200 || reply.status == 204 || reply.status == 304;
  if (!bodyless && !reply.headers.contains("Content-Length") &&
      !reply.headers.contains("Transfer-Encoding")) {
    out += fmt::format("Content-Length: {}\r\n", reply.body.size());
  }
  if (close && !reply.headers.contains("Connection")) out += "Connection: close\r\n";
  out += "\r\n";
  // A HEAD reply carries the length of the body it leaves out.
  if (!bodyless && request.method != "HEAD") out += reply.body;
  return out;
}

}  // namespace halvane::testing
