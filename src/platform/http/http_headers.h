#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace halvane {

// The header fields of an HTTP request or response, in the order given.
// Names are looked up without regard to letter case; a name may repeat.
class HttpHeaders {
 public:
  struct Field {
    std::string name;
    std::string value;

    friend bool operator==(const Field&, const Field&) = default;
  };

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Field> fields);
  explicit HttpHeaders(std::vector<Field> fields);

  // Appends a field; fields of the same name already present stay.
  void add(std::string name, std::string value);
  // Removes every field of that name.
  void remove(std::string_view name);

  // True when a field of that name is present (its value may be empty).
  bool contains(std::string_view name) const;
  // The value of the first field of that name; empty when there is none.
  std::string value(std::string_view name) const;

  const std::vector<Field>& fields() const { return fields_; }
  std::size_t size() const { return fields_.size(); }
  bool empty() const { return fields_.empty(); }
  auto begin() const { return fields_.begin(); }
  auto end() const { return fields_.end(); }

  friend bool operator==(const HttpHeaders&, const HttpHeaders&) = default;

 private:
  std::vector<Field> fields_;
};

}  // namespace halvane
