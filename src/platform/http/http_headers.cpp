#include "platform/http/http_headers.h"

#include <algorithm>
#include <utility>

#include "platform/base/text.h"

namespace halvane {

HttpHeaders::HttpHeaders(std::initializer_list<Field> fields) : fields_(fields) {}

HttpHeaders::HttpHeaders(std::vector<Field> fields) : fields_(std::move(fields)) {}

void HttpHeaders::add(std::string name, std::string value) {
  fields_.push_back(Field{std::move(name), std::move(value)});
}

void HttpHeaders::remove(std::string_view name) {
  std::erase_if(fields_, [name](const Field& f) { return text::equalsIgnoringCase(f.name, name); });
}

bool HttpHeaders::contains(std::string_view name) const {
  return std::ranges::any_of(
      fields_, [name](const Field& f) { return text::equalsIgnoringCase(f.name, name); });
}

std::string HttpHeaders::value(std::string_view name) const {
  for (const Field& f : fields_) {
    if (text::equalsIgnoringCase(f.name, name)) return f.value;
  }
  return {};
}

}  // namespace halvane
