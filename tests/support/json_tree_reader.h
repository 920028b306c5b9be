#pragma once

// The JSON reader as it was before reading went straight into the records:
// nlohmann's tree is built first (members kept in document order, duplicates
// included), then walked by the records' field descriptions. Kept as the
// oracle of the differential tests of platform/json.h's reader.

#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/json.h"

namespace halvane::testing::tree {

using json::Tag;
using json::Value;
using json::detail::Integer;
using json::detail::IsMap;
using json::detail::IsOptional;
using json::detail::IsVector;

// A parsed document: like nlohmann::ordered_json, but every member is kept in
// document order, duplicates included, so that the later of two wins.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct MemberList : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
  using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
  using Base::Base;
  T& operator[](const Key& key) {
    auto& members = static_cast<typename Base::Container&>(*this);
    // Growing one by one would copy every key (they are const) four times
    // over in a record of a dozen members.
    if (members.capacity() == 0) members.reserve(8);
    members.emplace_back(key, T());
    return members.back().second;
  }
};

using Document = nlohmann::basic_json<MemberList>;

// Parses text; `wholeText` demands exactly one value, otherwise the first
// value is taken and what follows it is ignored.
Result<Document> parse(std::string_view text, bool wholeText);

// Converts a parsed value into an arbitrary value, numbers becoming doubles.
Value toValue(const Document& node);

// "a string", "the number 1.5", ... for error messages.
std::string describe(const Document& node);

// Reading keeps the path of the member being read for error messages.
class Path {
 public:
  void push(std::string_view key);
  void pushIndex(size_t index);
  void pop(size_t size) { text_.resize(size); }
  size_t size() const { return text_.size(); }
  Error mismatch(std::string_view expected, const Document& found) const;
  Error invalid(const Error& cause) const;

 private:
  std::string text_;
};

Status readInteger(const Document& node, int64_t& out, Path& path, int64_t min, int64_t max);
Status readUnsigned(const Document& node, uint64_t& out, Path& path, uint64_t max);

template <class T>
Status read(const Document& node, T& out, Path& path) {
  if (node.is_null()) {
    // null leaves scalars as they are and empties lists, maps and optionals.
    if constexpr (IsOptional<T>::value || IsVector<T>::value || IsMap<T>::value ||
                  std::same_as<T, json::ObjectText> || std::same_as<T, json::CompactObject>) {
      out = T{};
    }
    return {};
  }
  if constexpr (std::same_as<T, bool>) {
    if (!node.is_boolean()) return std::unexpected(path.mismatch("a boolean", node));
    out = node.template get<bool>();
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    int64_t n = 0;
    auto ok =
        readInteger(node, n, path, std::numeric_limits<T>::min(), std::numeric_limits<T>::max());
    if (!ok) return ok;
    out = static_cast<T>(n);
  } else if constexpr (Integer<T>) {
    uint64_t n = 0;
    auto ok = readUnsigned(node, n, path, std::numeric_limits<T>::max());
    if (!ok) return ok;
    out = static_cast<T>(n);
  } else if constexpr (std::floating_point<T>) {
    if (!node.is_number()) return std::unexpected(path.mismatch("a number", node));
    out = static_cast<T>(node.template get<double>());
  } else if constexpr (std::same_as<T, std::string>) {
    if (!node.is_string()) return std::unexpected(path.mismatch("a string", node));
    out = node.template get_ref<const std::string&>();
  } else if constexpr (std::same_as<T, Uuid> || std::same_as<T, Timestamp>) {
    if (!node.is_string()) return std::unexpected(path.mismatch("a string", node));
    const auto& text = node.template get_ref<const std::string&>();
    auto parsed = [&] {
      if constexpr (std::same_as<T, Uuid>) {
        return Uuid::parse(text);
      } else {
        return parseRfc3339(text);
      }
    }();
    if (!parsed) return std::unexpected(path.invalid(parsed.error()));
    out = *parsed;
  } else if constexpr (std::same_as<T, Value>) {
    out = toValue(node);
  } else if constexpr (std::same_as<T, json::ObjectText>) {
    // The object's members, then their text.
    json::Object members;
    auto ok = read(node, members, path);
    if (!ok) return ok;
    auto text = json::ObjectText::fromMembers(members);
    if (!text) return std::unexpected(text.error());
    out = std::move(*text);
  } else if constexpr (std::same_as<T, json::CompactObject>) {
    json::Object members;
    auto ok = read(node, members, path);
    if (!ok) return ok;
    out = std::move(members);
  } else if constexpr (IsOptional<T>::value) {
    typename T::value_type inner{};
    auto ok = read(node, inner, path);
    if (!ok) return ok;
    out = std::move(inner);
  } else if constexpr (IsVector<T>::value) {
    if (!node.is_array()) return std::unexpected(path.mismatch("an array", node));
    T items;
    items.reserve(node.size());
    for (size_t i = 0; i < node.size(); ++i) {
      const size_t mark = path.size();
      path.pushIndex(i);
      auto ok = read(node[i], items.emplace_back(), path);
      if (!ok) return ok;
      path.pop(mark);
    }
    out = std::move(items);
  } else if constexpr (IsMap<T>::value) {
    if (!node.is_object()) return std::unexpected(path.mismatch("an object", node));
    T items;
    for (const auto& [k, item] : node.items()) {
      const size_t mark = path.size();
      path.push(k);
      typename T::mapped_type value{};
      auto ok = read(item, value, path);
      if (!ok) return ok;
      items.insert_or_assign(k, std::move(value));
      path.pop(mark);
    }
    out = std::move(items);
  } else {
    static_assert(json::Described<T>, "type has no JSON description");
    if (!node.is_object()) return std::unexpected(path.mismatch("an object", node));
    const auto fields = jsonFields(Tag<T>{});
    for (const auto& member : node.items()) {
      // Named references rather than a structured binding: the lambdas below
      // capture them, which clang accepts only from version 16 on.
      const std::string& k = member.key();
      const Document& item = member.value();
      // An exact name wins over one that differs only in letter case, which
      // is looked for only when there is none.
      int chosen = -1;
      int index = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (chosen < 0 && f.key == k) chosen = index;
                  ++index;
                }(),
                ...);
          },
          fields);
      index = 0;
      if (chosen < 0) {
        std::apply(
            [&](const auto&... f) {
              (
                  [&] {
                    if (chosen < 0 && text::equalsIgnoringCase(f.key, k)) chosen = index;
                    ++index;
                  }(),
                  ...);
            },
            fields);
      }
      if (chosen < 0) continue;
      Status ok;
      index = 0;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (index++ != chosen) return;
                  const size_t mark = path.size();
                  path.push(f.key);
                  ok = read(item, out.*(f.member), path);
                  if (ok) path.pop(mark);
                }(),
                ...);
          },
          fields);
      if (!ok) return ok;
    }
  }
  return {};
}

template <class T>
Result<T> decode(std::string_view text, bool wholeText) {
  auto doc = parse(text, wholeText);
  if (!doc) return std::unexpected(doc.error());
  T out{};
  Path path;
  auto ok = read(*doc, out, path);
  if (!ok) return std::unexpected(ok.error());
  return out;
}

// Decodes like json::decodeDocument (wholeText) or json::decodeFirstValue.
template <class T>
Result<T> decodeWithTree(std::string_view text, bool wholeText) {
  return decode<T>(text, wholeText);
}

}  // namespace halvane::testing::tree
