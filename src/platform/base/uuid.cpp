/*
 * Converts identifiers between text and 16 bytes, and draws random ones. Parsing first uses the
 * text length to pick a form and strip its wrapping, then decodes hex pairs in one loop shared by
 * all forms. Malformed text and system failures come back as error results.
 */
#include "platform/base/uuid.h"

#include <cerrno>

#include <fmt/format.h>
#include <sys/random.h>

namespace halvane {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `text` is lower-cased, so `prefix` must already be lower case or its capitals never match.
bool iequalsPrefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char a = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
    if (a != prefix[i]) return false;
  }
  return true;
}

}  // namespace

Result<Uuid> Uuid::parse(std::string_view text) {
  std::string_view body = text;
  bool hyphens = true;
  // The lengths are distinct: 36 plain, 38 = 36 + 2 braces, 45 = 9 + 36, 32 without hyphens. Past
  // this switch, `body` holds exactly 36 or 32 characters, which keeps the fixed indexes below in
  // range.
  switch (text.size()) {
    case 36:
      break;
    case 38:
      if (text.front() != '{' || text.back() != '}')
        return fail(ErrorKind::invalidInput, "invalid UUID format");
      body = text.substr(1, 36);
      break;
    case 45:
      if (!iequalsPrefix(text, "urn:uuid:")) {
        return fail(ErrorKind::invalidInput, "invalid urn prefix: \"{}\"", text.substr(0, 9));
      }
      body = text.substr(9);
      break;
    case 32:
      hyphens = false;
      break;
    default:
      return fail(ErrorKind::invalidInput, "invalid UUID length: {}", text.size());
  }
  if (hyphens && (body[8] != '-' || body[13] != '-' || body[18] != '-' || body[23] != '-')) {
    return fail(ErrorKind::invalidInput, "invalid UUID format");
  }
  std::array<uint8_t, 16> bytes{};
  size_t pos = 0;
  for (auto& byte : bytes) {
    // After four bytes `pos` is 8, so it steps over the hyphen to 9.
    if (hyphens && (pos == 8 || pos == 13 || pos == 18 || pos == 23)) ++pos;
    const int hi = hexValue(body[pos]);
    const int lo = hexValue(body[pos + 1]);
    if (hi < 0 || lo < 0) return fail(ErrorKind::invalidInput, "invalid UUID format");
    byte = static_cast<uint8_t>(hi << 4 | lo);
    pos += 2;
  }
  return Uuid(bytes);
}

Result<Uuid> Uuid::random() {
  std::array<uint8_t, 16> bytes{};
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues from `got`.
  while (got < bytes.size()) {
    const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failOs("reading random bytes", errno);
    }
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10: 0xff turns into 0xbf.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return Uuid(bytes);
}

std::string Uuid::toString() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes_[i] >> 4];
    out += kHex[bytes_[i] & 0x0f];
  }
  return out;
}

bool Uuid::isNil() const {
  for (uint8_t b : bytes_) {
    if (b != 0) return false;
  }
  return true;
}

}  // namespace halvane
