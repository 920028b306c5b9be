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
//
// Records are filled straight from the events of nlohmann's streaming (SAX)
// parser, with no tree in between; its error texts are the ones reported.

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/error.h"
#include "platform/base/text.h"
#include "platform/base/time.h"
#include "platform/base/uuid.h"

namespace halvane::json {

// An arbitrary JSON value, as held in maps of "text to any". Objects keep
// their keys sorted.
using Value = nlohmann::json;
// A map from text to arbitrary values.
using Object = std::map<std::string, Value>;

namespace detail {
class Reader;
bool beginObjectText(void* target, Reader& reader);
struct CompactObjectAccess;
// An nlohmann exception's message without its "[json.exception...] " tag.
std::string withoutExceptionTag(const char* what);
}  // namespace detail

// A JSON object kept as its compact text and read into an Object when used:
// a fraction of the map's size, for members that are many and seldom read
// (the parameters of every command in an answer). Reading takes and refuses
// exactly what an Object takes and refuses, and members() gives the Object
// that reading would have made; the text keeps the members in document order,
// duplicates included, with every number as the double reading makes of it.
// It is written as that Object would be.
class ObjectText {
 public:
  ObjectText() = default;

  // The text of these members; fails for a number that JSON cannot write
  // (NaN, infinities).
  static Result<ObjectText> fromMembers(const Object& members);

  // The members; fails only when memory runs out.
  Result<Object> members() const;

  const std::string& text() const { return text_; }

 private:
  friend bool detail::beginObjectText(void* target, detail::Reader& reader);

  std::string text_ = "{}";
};

// A map from text to arbitrary values, read and written exactly as an Object
// is, that holds a lone member with a text value without a map: the metadata
// of every package update ({"architecture": "amd64"}) would otherwise cost a
// map node and the value's own allocation for each of thousands of updates.
// A lone text member is always held that way, so two equal maps compare
// equal whichever way they were made.
class CompactObject {
 public:
  CompactObject() = default;
  // Takes an Object's place, as in `.metadata = json::Object{...}`.
  CompactObject(Object members);
  CompactObject(std::string key, std::string text);

  bool empty() const;
  size_t size() const;
  // The members as an Object, for reading them one by one.
  Object members() const;
  // Adds the member unless one of that name is there, as Object::emplace.
  void emplace(std::string key, Value value);

  // The lone text member, when that is what it holds.
  const std::string* loneKey() const;
  const std::string* loneText() const;
  // The members when they are not one text member.
  const Object* map() const { return std::get_if<Object>(&members_); }

  bool operator==(const CompactObject& other) const = default;
  bool operator==(const Object& other) const { return members() == other; }

 private:
  friend struct detail::CompactObjectAccess;

  struct LoneText {
    std::string key;
    std::string text;
    bool operator==(const LoneText& other) const = default;
  };

  // An Object that is one text member becomes a LoneText.
  void settle();

  std::variant<Object, LoneText> members_;
};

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

// A list that reading takes and refuses exactly as it would a std::vector<T>,
// element by element with the same errors, but does not keep: only the
// number of elements stays (and, in `last`, the last one read). For a reader
// that must agree with a full read of a document without holding what it
// does not need. It has no written form.
template <class T>
struct CheckedList {
  size_t size = 0;
  T last{};
};

namespace detail {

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
struct IsCheckedList : std::false_type {};
template <class T>
struct IsCheckedList<CheckedList<T>> : std::true_type {};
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
    if constexpr (IsVector<typename T::value_type>::value || IsMap<typename T::value_type>::value ||
                  std::same_as<typename T::value_type, CompactObject>) {
      return v->empty();
    }
    return false;
  } else if constexpr (IsVector<T>::value || IsMap<T>::value || std::same_as<T, CompactObject>) {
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
    auto text = formatRfc3339Nano(v);
    if (!text) {
      w.setError(text.error());
      w.null();
    } else {
      w.string(*text);
    }
  } else if constexpr (std::same_as<T, Value>) {
    w.value(v);
  } else if constexpr (std::same_as<T, ObjectText>) {
    auto members = v.members();
    if (!members) {
      w.setError(members.error());
      w.null();
    } else {
      write(w, *members);
    }
  } else if constexpr (std::same_as<T, CompactObject>) {
    if (const std::string* key = v.loneKey()) {
      w.beginObject();
      w.key(*key);
      w.string(*v.loneText());
      w.endObject();
    } else {
      write(w, *v.map());
    }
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

// Reading goes straight from the parser's events into the record: no tree is
// built in between. A table of functions per type (ValueRules) says what a
// value of that type does with each kind of event; containers being filled
// sit on the reader's stack of frames, each knowing which of its members or
// elements is being read, which also gives the path of an error.

// A number as the text wrote it: a literal with a minus sign is signed, one
// without unsigned, one with a fraction or exponent floating.
struct Number {
  enum class Kind { signedInteger, unsignedInteger, floating };
  Kind kind = Kind::unsignedInteger;
  int64_t signedValue = 0;
  uint64_t unsignedValue = 0;
  double floatingValue = 0;

  double asDouble() const;
};

// A string value; `movable`, when set, may be moved from.
struct Text {
  std::string_view view;
  std::string* movable = nullptr;

  std::string take() const { return movable != nullptr ? std::move(*movable) : std::string(view); }
};

class Reader;

// What a value of one type does with each kind of event. Each returns false
// after recording an error in the reader.
struct ValueRules {
  void (*null)(void* target);
  bool (*boolean)(void* target, bool value, Reader& reader);
  bool (*number)(void* target, const Number& value, Reader& reader);
  bool (*string)(void* target, const Text& value, Reader& reader);
  bool (*beginObject)(void* target, Reader& reader);
  bool (*beginArray)(void* target, Reader& reader);
};

// Where the next value goes; no rules: it is read and dropped.
struct Slot {
  void* target = nullptr;
  const ValueRules* rules = nullptr;
};

struct Frame;

// A container being filled: a record, a map, a list, or an object or array
// inside an arbitrary value.
struct ContainerRules {
  enum class Kind { record, map, array };
  Kind kind;
  // Objects: the slot of the member named `key`.
  Slot (*member)(Frame& frame, std::string_view key);
  // Arrays: a slot for the next element.
  Slot (*element)(Frame& frame);
  // When set, called as the container closes.
  void (*end)(Frame& frame);
};

struct Frame {
  void* container = nullptr;
  const ContainerRules* rules = nullptr;
  Slot member;                 // objects: the slot chosen by the last name
  std::string_view fieldName;  // records: the declared name of that member
  std::string key;             // maps: the name as the document wrote it
  size_t index = 0;            // arrays: the element being read
};

// Receives the events of one document in order and fills the record. After
// the first error it only counts nesting, so that an error of the text that
// comes later (bad syntax, too deep) is still the one reported, as it would
// be had the whole text been parsed before reading.
class Reader {
 public:
  Reader(void* root, const ValueRules& rules) : root_{root, &rules} {}

  // Each returns false when reading must stop: the nesting is too deep.
  bool null();
  bool boolean(bool value);
  bool number(const Number& value);
  bool string(const Text& value);
  bool beginObject();
  bool key(std::string_view name);
  bool endObject();
  bool beginArray();
  bool endArray();

  bool tooDeep() const { return tooDeep_; }
  const std::optional<Error>& error() const { return error_; }
  // The reading's outcome once the events are over.
  Status outcome() const;

  // For the rules.
  void push(void* container, const ContainerRules& rules);
  bool mismatch(std::string_view expected, std::string_view found);
  bool invalid(const Error& cause);

 private:
  Slot next();
  bool enter();
  // Enters an object or array: its slot, without rules when its content is
  // passed over (after an error, inside an ignored value); none when the
  // nesting is too deep.
  std::optional<Slot> enterContainer();
  std::string path() const;

  Slot root_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  size_t skipping_ = 0;  // levels of an ignored member's value still open
  bool tooDeep_ = false;
  std::optional<Error> error_;
};

// "the number 1.5" and the like, for error messages.
std::string describe(const Number& n);

template <class T>
constexpr std::string_view expectedKind() {
  if constexpr (std::same_as<T, bool>) {
    return "a boolean";
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    return "an integer";
  } else if constexpr (Integer<T>) {
    return "an unsigned integer";
  } else if constexpr (std::floating_point<T>) {
    return "a number";
  } else if constexpr (std::same_as<T, std::string> || std::same_as<T, Uuid> ||
                       std::same_as<T, Timestamp>) {
    return "a string";
  } else if constexpr (IsOptional<T>::value) {
    return expectedKind<typename T::value_type>();
  } else if constexpr (IsVector<T>::value || IsCheckedList<T>::value) {
    return "an array";
  } else {
    return "an object";  // maps and records; arbitrary values take anything
  }
}

template <class T>
const ValueRules& rulesFor();

// Null leaves scalars and records as they are and empties lists, maps (an
// object's text too) and optionals.
template <class T>
void onNull(void* target) {
  if constexpr (IsOptional<T>::value || IsVector<T>::value || IsCheckedList<T>::value ||
                IsMap<T>::value || std::same_as<T, ObjectText> || std::same_as<T, CompactObject>) {
    *static_cast<T*>(target) = T{};
  }
}

template <class T>
bool onBoolean(void* target, bool value, Reader& reader) {
  T& out = *static_cast<T*>(target);
  if constexpr (std::same_as<T, bool> || std::same_as<T, Value>) {
    out = value;
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return onBoolean<typename T::value_type>(&out.emplace(), value, reader);
  } else {
    return reader.mismatch(expectedKind<T>(), "a boolean");
  }
}

template <class T>
bool onNumber(void* target, const Number& n, Reader& reader) {
  using Kind = Number::Kind;
  T& out = *static_cast<T*>(target);
  if constexpr (Integer<T> && std::is_signed_v<T>) {
    if (n.kind == Kind::unsignedInteger) {
      if (n.unsignedValue > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return reader.invalid(Error{fmt::format("the number {} is too large", n.unsignedValue)});
      }
      out = static_cast<T>(n.unsignedValue);
      return true;
    }
    if (n.kind == Kind::signedInteger) {
      if (n.signedValue < std::numeric_limits<T>::min() ||
          n.signedValue > std::numeric_limits<T>::max()) {
        return reader.invalid(Error{fmt::format("the number {} is out of range", n.signedValue)});
      }
      out = static_cast<T>(n.signedValue);
      return true;
    }
    return reader.mismatch(expectedKind<T>(), describe(n));
  } else if constexpr (Integer<T>) {
    if (n.kind != Kind::unsignedInteger) {
      return reader.mismatch(expectedKind<T>(), describe(n));
    }
    if (n.unsignedValue > std::numeric_limits<T>::max()) {
      return reader.invalid(Error{fmt::format("the number {} is too large", n.unsignedValue)});
    }
    out = static_cast<T>(n.unsignedValue);
    return true;
  } else if constexpr (std::floating_point<T>) {
    out = static_cast<T>(n.asDouble());
    return true;
  } else if constexpr (std::same_as<T, Value>) {
    out = n.asDouble();
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return onNumber<typename T::value_type>(&out.emplace(), n, reader);
  } else {
    return reader.mismatch(expectedKind<T>(), describe(n));
  }
}

template <class T>
bool onString(void* target, const Text& text, Reader& reader) {
  T& out = *static_cast<T*>(target);
  if constexpr (std::same_as<T, std::string> || std::same_as<T, Value>) {
    out = text.take();
    return true;
  } else if constexpr (std::same_as<T, Uuid> || std::same_as<T, Timestamp>) {
    auto parsed = [&] {
      if constexpr (std::same_as<T, Uuid>) {
        return Uuid::parse(text.view);
      } else {
        return parseRfc3339(text.view);
      }
    }();
    if (!parsed) return reader.invalid(parsed.error());
    out = *parsed;
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return onString<typename T::value_type>(&out.emplace(), text, reader);
  } else {
    return reader.mismatch(expectedKind<T>(), "a string");
  }
}

template <class F>
struct FieldMember;
template <class Record, class Member>
struct FieldMember<Field<Record, Member>> {
  using type = Member;
};

// The members of a record, looked up by name: exactly, or else regardless of
// letter case.
template <class T>
struct RecordMembers {
  struct Entry {
    std::string_view name;
    const ValueRules* rules;
    void* (*locate)(void* record);
  };

  static constexpr auto kFields = jsonFields(Tag<T>{});

  template <size_t I>
  static Entry entry() {
    using Member =
        typename FieldMember<std::remove_cv_t<std::tuple_element_t<I, decltype(kFields)>>>::type;
    return Entry{std::get<I>(kFields).key, &rulesFor<Member>(), [](void* record) -> void* {
                   return &(static_cast<T*>(record)->*(std::get<I>(kFields).member));
                 }};
  }

  template <size_t... I>
  static std::array<Entry, sizeof...(I)> make(std::index_sequence<I...>) {
    return {entry<I>()...};
  }

  static const auto& entries() {
    static const auto table =
        make(std::make_index_sequence<std::tuple_size_v<decltype(kFields)>>());
    return table;
  }

  static Slot member(Frame& frame, std::string_view key) {
    const auto& table = entries();
    const Entry* chosen = nullptr;
    for (const Entry& entry : table) {
      if (entry.name == key) {
        chosen = &entry;
        break;
      }
    }
    if (chosen == nullptr) {
      for (const Entry& entry : table) {
        if (text::equalsIgnoringCase(entry.name, key)) {
          chosen = &entry;
          break;
        }
      }
    }
    if (chosen == nullptr) return {};
    frame.fieldName = chosen->name;
    return {chosen->locate(frame.container), chosen->rules};
  }

  static constexpr ContainerRules kRules{ContainerRules::Kind::record, &member, nullptr, nullptr};
};

// A map from text: a later member of the same name replaces the earlier.
template <class T>
struct MapMembers {
  static Slot member(Frame& frame, std::string_view key) {
    auto& map = *static_cast<T*>(frame.container);
    frame.key.assign(key);
    auto placed = map.insert_or_assign(frame.key, typename T::mapped_type{});
    return {&placed.first->second, &rulesFor<typename T::mapped_type>()};
  }

  static constexpr ContainerRules kRules{ContainerRules::Kind::map, &member, nullptr, nullptr};
};

// Reads a CompactObject as the map it stands for, a later member of the same
// name replacing the earlier, and settles it once the object closes.
struct CompactObjectAccess {
  static bool begin(CompactObject& out, Reader& reader) {
    out.members_ = Object{};
    reader.push(&out, kRules);
    return true;
  }
  static Slot member(Frame& frame, std::string_view key) {
    auto& out = *static_cast<CompactObject*>(frame.container);
    frame.key.assign(key);
    auto placed = std::get<Object>(out.members_).insert_or_assign(frame.key, Value{});
    return {&placed.first->second, &rulesFor<Value>()};
  }
  static void end(Frame& frame) { static_cast<CompactObject*>(frame.container)->settle(); }

  static constexpr ContainerRules kRules{ContainerRules::Kind::map, &member, nullptr, &end};
};

template <class T>
struct ListElements {
  static Slot element(Frame& frame) {
    auto& list = *static_cast<T*>(frame.container);
    list.emplace_back();
    frame.index = list.size() - 1;
    return {&list.back(), &rulesFor<typename T::value_type>()};
  }

  static constexpr ContainerRules kRules{ContainerRules::Kind::array, nullptr, &element, nullptr};
};

// Each element read into the same place: what it held before does not change
// what reading accepts or refuses.
template <class T>
struct CheckedElements {
  static Slot element(Frame& frame) {
    auto& list = *static_cast<T*>(frame.container);
    frame.index = list.size++;
    return {&list.last, &rulesFor<decltype(list.last)>()};
  }

  static constexpr ContainerRules kRules{ContainerRules::Kind::array, nullptr, &element, nullptr};
};

// Objects and arrays inside an arbitrary value.
extern const ContainerRules kValueObjectRules;
extern const ContainerRules kValueArrayRules;

template <class T>
bool onBeginObject(void* target, Reader& reader) {
  T& out = *static_cast<T*>(target);
  if constexpr (std::same_as<T, Value>) {
    out = Value::object();
    reader.push(&out, kValueObjectRules);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return onBeginObject<typename T::value_type>(&out.emplace(), reader);
  } else if constexpr (IsMap<T>::value) {
    out.clear();
    reader.push(&out, MapMembers<T>::kRules);
    return true;
  } else if constexpr (std::same_as<T, ObjectText>) {
    return beginObjectText(target, reader);
  } else if constexpr (std::same_as<T, CompactObject>) {
    return CompactObjectAccess::begin(out, reader);
  } else if constexpr (Described<T>) {
    // Read into the record as it stands: a record given twice is merged.
    reader.push(&out, RecordMembers<T>::kRules);
    return true;
  } else {
    return reader.mismatch(expectedKind<T>(), "an object");
  }
}

template <class T>
bool onBeginArray(void* target, Reader& reader) {
  T& out = *static_cast<T*>(target);
  if constexpr (std::same_as<T, Value>) {
    out = Value::array();
    reader.push(&out, kValueArrayRules);
    return true;
  } else if constexpr (IsOptional<T>::value) {
    return onBeginArray<typename T::value_type>(&out.emplace(), reader);
  } else if constexpr (IsVector<T>::value) {
    out.clear();
    reader.push(&out, ListElements<T>::kRules);
    return true;
  } else if constexpr (IsCheckedList<T>::value) {
    out.size = 0;
    reader.push(&out, CheckedElements<T>::kRules);
    return true;
  } else {
    return reader.mismatch(expectedKind<T>(), "an array");
  }
}

template <class T>
const ValueRules& rulesFor() {
  static_assert(std::same_as<T, bool> || Integer<T> || std::floating_point<T> ||
                    std::same_as<T, std::string> || std::same_as<T, Uuid> ||
                    std::same_as<T, Timestamp> || std::same_as<T, Value> ||
                    std::same_as<T, ObjectText> || std::same_as<T, CompactObject> ||
                    IsOptional<T>::value || IsVector<T>::value || IsMap<T>::value || Described<T>,
                "type has no JSON description");
  static constexpr ValueRules kRules{&onNull<T>,   &onBoolean<T>,     &onNumber<T>,
                                     &onString<T>, &onBeginObject<T>, &onBeginArray<T>};
  return kRules;
}

// Appends the string as quote() writes it.
void appendQuoted(std::string& out, std::string_view s);

// Feeds the reader from nlohmann's parser, which reports syntax errors with
// its own texts ("parse error at line 1, column 2: ..."). `wholeText`
// demands exactly one value, otherwise the first is read and the rest ignored.
Status readStreaming(std::string_view text, bool wholeText, Reader& reader);

template <class T>
Result<T> decode(std::string_view text, bool wholeText) {
  // A text whose record does not fit in the memory left fails as this one
  // read, never as the process.
  try {
    T out{};
    Reader reader(&out, rulesFor<T>());
    if (auto ok = readStreaming(text, wholeText, reader); !ok) return std::unexpected(ok.error());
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
