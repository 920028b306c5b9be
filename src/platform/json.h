#pragma once

// JSON for the agent's records: one declarative description per record (its
// members, their keys and whether they are left out when empty) drives both
// reading and writing.
//
// A record takes part by defining, in its own namespace,
//
//   constexpr auto jsonFields(json::Tag<MyRecord>) {
//     return std::tuple{json::field("name", &MyRecord::Name),
//                       json::field("size", &MyRecord::Size, json::Omit::whenEmpty)};
//   }
//
// Writing: members in the declared order; a member marked Omit::whenEmpty is
// left out when it is false, zero, empty text, an absent optional, or an
// absent or empty list or map; every other absent optional, list or map is
// null; map keys in ascending byte order; the usual escapes plus <, >, &,
// U+2028 and U+2029 as \u escapes and invalid UTF-8 as \ufffd; numbers in the
// shortest form that reads back exactly; a non-finite number fails.
//
// Reading: members in any order; names matched exactly or else regardless of
// ASCII letter case; unknown members ignored; missing or null members keep
// their zero values; a value of the wrong kind fails the whole read; of two
// members with the same name the later wins; integer members refuse fractions
// and exponent forms; numbers inside arbitrary values become doubles.

#include <concepts>
#include <cstdint>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/uuid.h"

namespace halvane::json {

// An arbitrary JSON value, as held in maps of "text to any". Objects keep
// their keys sorted.
using Value = nlohmann::json;
// A map from text to arbitrary values.
using Object = std::map<std::string, Value>;

enum class Omit { never, whenEmpty };

template <class Record, class Member>
struct Field {
  std::string_view key;
  Member Record::*member;
  Omit omit;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view key, Member Record::*member,
                                      Omit omit = Omit::never) {
  return {key, member, omit};
}

template <class T>
struct Tag {};

template <class T>
concept Described = requires {
  jsonFields(Tag<T>{});
};

enum class Style { compact, indented };

namespace detail {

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

class Writer {
 public:
  explicit Writer(Style style) : style_(style) {}

  void null() { out_ += "null"; }
  void boolean(bool b) { out_ += b ? "true" : "false"; }
  void integer(int64_t n);
  void unsignedInteger(uint64_t n);
  void number(double d);
  void string(std::string_view s);
  void value(const Value& v);

  void beginObject() { begin('{'); }
  void key(std::string_view k);
  void endObject() { end('}'); }
  void beginArray() { begin('['); }
  void element();
  void endArray() { end(']'); }

  void setError(Error e) {
    if (!error_) error_ = std::move(e);
  }
  const std::optional<Error>& error() const { return error_; }
  std::string take() { return std::move(out_); }

 private:
  void begin(char open);
  void end(char close);
  void newline();

  Style style_;
  std::string out_;
  std::vector<int> counts_;  // members or elements written at each open level
  std::optional<Error> error_;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class V, class C, class A>
struct IsMap<std::map<std::string, V, C, A>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::same_as<T, bool>) {
    return !v;
  } else if constexpr (Integer<T> || std::floating_point<T>) {
    return v == 0;
  } else if constexpr (std::same_as<T, std::string>) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    if (!v) return true;
    if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value) {
      return v->empty();
    }
    return false;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value) {
    return v.empty();
  } else if constexpr (std::same_as<T, Value>) {
    return v.is_null();
  } else {
    return false;  // records, time stamps and identifiers are never empty
  }
}

template <class T>
void write(Writer& w, const T& v) {
  if constexpr (std::same_as<T, bool>) {
    w.boolean(v);
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    w.integer(v);
  } else if constexpr (Integer<T>) {
    w.unsignedInteger(v);
  } else if constexpr (std::floating_point<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (std::same_as<T, std::string>) {
    w.string(v);
  } else if constexpr (std::same_as<T, Uuid>) {
    w.string(v.toString());
  } else if constexpr (std::same_as<T, Timestamp>) {
    auto text = formatRFC3339Nano(v);
    if (!text) {
      w.setError(text.error());
      w.null();
    } else {
      w.string(*text);
    }
  } else if constexpr (std::same_as<T, Value>) {
    w.value(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      write(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (IsVector<T>::value) {
    w.beginArray();
    for (const auto& item : v) {
      w.element();
      write(w, item);
    }
    w.endArray();
  } else if constexpr (IsMap<T>::value) {
    w.beginObject();
    for (const auto& [k, item] : v) {
      w.key(k);
      write(w, item);
    }
    w.endObject();
  } else {
    static_assert(Described<T>, "type has no JSON description");
    w.beginObject();
    std::apply(
        [&](const auto&... fields) {
          (
              [&] {
                const auto& member = v.*(fields.member);
                if (fields.omit == Omit::whenEmpty && isEmpty(member)) return;
                w.key(fields.key);
                write(w, member);
              }(),
              ...);
        },
        jsonFields(Tag<T>{}));
    w.endObject();
  }
}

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
    if constexpr (IsOptional<T>::value || IsVector<T>::value || IsMap<T>::value) out = T{};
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
        return parseRFC3339(text);
      }
    }();
    if (!parsed) return std::unexpected(path.invalid(parsed.error()));
    out = *parsed;
  } else if constexpr (std::same_as<T, Value>) {
    out = toValue(node);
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
    static_assert(Described<T>, "type has no JSON description");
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
  // A text whose tree or record does not fit in the memory left fails as
  // this one read, never as the process.
  try {
    auto doc = parse(text, wholeText);
    if (!doc) return std::unexpected(doc.error());
    T out{};
    Path path;
    auto ok = read(*doc, out, path);
    if (!ok) return std::unexpected(ok.error());
    return out;
  } catch (const std::bad_alloc&) {
    return fail("out of memory reading {} bytes of JSON", text.size());
  } catch (const std::length_error&) {
    return fail("out of memory reading {} bytes of JSON", text.size());
  }
}

}  // namespace detail

// Serialises a value: compact for request bodies, two-space indentation for
// files and the export. Fails for non-finite numbers and unwritable times.
template <class T>
Result<std::string> encode(const T& value, Style style = Style::compact) {
  detail::Writer w(style);
  detail::write(w, value);
  if (w.error()) return std::unexpected(*w.error());
  return w.take();
}

// The deepest nesting of arrays and objects that reading accepts. Reading,
// copying and writing a value recurse once per level, so a hostile answer
// nested deeper would exhaust the stack; it fails with "exceeded max depth
// ..." instead.
inline constexpr size_t kMaxNestingDepth = 1000;

// Both decoders fail with "out of memory reading N bytes of JSON" when the
// text's tree or record cannot be allocated, rather than ending the process.

// Decodes a document that must hold exactly one JSON value (files).
template <class T>
Result<T> decodeDocument(std::string_view text) {
  return detail::decode<T>(text, true);
}

// Decodes the first JSON value of the text and ignores what follows (HTTP
// response bodies).
template <class T>
Result<T> decodeFirstValue(std::string_view text) {
  return detail::decode<T>(text, false);
}

// The shortest text that reads back as the same double, plain decimal for
// 1e-6 <= |x| < 1e21 and exponent form outside; fails for NaN and infinities.
Result<std::string> formatNumber(double d);

// The string as a quoted JSON text with the escapes described above.
std::string quote(std::string_view s);

}  // namespace halvane::json
