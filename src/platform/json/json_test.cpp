/*
 * Pins the text that records are written as, and the records and error messages that text is read
 * into. A record type takes part through a jsonFields overload, whose tuple names its members,
 * sets their order and marks those left out when empty; encode and the two decode functions work
 * from that. Many read tests write the result again with encode and compare one string, so they
 * lean on the layout the write tests establish. The later tests hold ObjectText and CompactObject
 * against a plain Object read from the same text. Tests share the record types but no values.
 */
#include "platform/json/json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace halvane::json {
namespace {

// With flag left out when false, an Inner of zero values writes as {"name":""}, which lets a test
// tell a present record from an absent one.
struct Inner {
  std::string name;
  bool flag = false;
};

// The Tag parameter has no name because it carries nothing but the type that selects this
// overload.
constexpr auto jsonFields(Tag<Inner>) {
  return std::tuple{field("name", &Inner::name), field("flag", &Inner::flag, Omit::whenEmpty)};
}

// A record with one member of every kind the agent's records use.
struct Sample {
  // Without a left-out rule, an empty text is still written, as "text":"".
  std::string text;
  int64_t count = 0;
  uint64_t size = 0;
  double ratio = 0;
  bool on = false;
  Uuid id;
  Timestamp when;
  // The optional separates absent from empty: no value writes null, an empty vector writes [].
  std::optional<std::vector<std::string>> list;
  std::optional<Object> meta;
  std::map<std::string, std::string> labels;
  std::optional<Inner> child;
  // Not optional, so it cannot be absent: it writes [] when empty, and a null read into it leaves
  // it empty.
  std::vector<Inner> children;
  // Left out when empty, so expected texts end with children unless a test sets this member.
  std::string skipped;
};

// The tuple's order is the order of the written text, whatever order the members were read in.
// Moving an entry or changing its Omit rule changes the strings expected by many tests below.
constexpr auto jsonFields(Tag<Sample>) {
  using S = Sample;
  return std::tuple{field("text", &S::text),
                    field("count", &S::count),
                    field("size", &S::size, Omit::whenEmpty),
                    field("ratio", &S::ratio, Omit::whenEmpty),
                    field("on", &S::on),
                    field("id", &S::id),
                    field("when", &S::when),
                    field("list", &S::list),
                    field("meta", &S::meta),
                    field("labels", &S::labels, Omit::whenEmpty),
                    field("child", &S::child, Omit::whenEmpty),
                    field("children", &S::children),
                    field("skipped", &S::skipped, Omit::whenEmpty)};
}

// Members marked Omit::whenEmpty vanish at 0, 0.0, an empty map, an absent optional and an empty
// string. Those without the mark stay: the absent optionals list and meta write null, while the
// plain vector children writes [].
TEST(JsonWrite, ZeroRecordWritesEveryMemberNotLeftOut) {
  EXPECT_EQ(encode(Sample{}).value(),
            R"({"text":"","count":0,"on":false,"id":"00000000-0000-0000-0000-000000000000",)"
            R"("when":"0001-01-01T00:00:00Z","list":null,"meta":null,"children":[]})");
}

// Map keys sort by byte value, so meta is given as z, a, m but written a, m, z, and K1 comes
// before k2 because capitals precede small letters. The record's own members are not sorted. The
// false flag inside children is left out while the true one in child is written.
TEST(JsonWrite, FilledRecordKeepsDeclaredOrderAndSortsMapKeys) {
  Sample s;
  s.text = "x";
  s.count = -3;
  // The largest uint64_t. A double cannot hold it exactly, so the expected digits show that typed
  // integers are not written by way of one.
  s.size = 18446744073709551615u;
  s.ratio = 0.5;
  s.on = true;
  // Upper-case digits are accepted here and come out in lower case.
  s.id = Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8").value();
  // The arguments are seconds, nanoseconds and an offset in seconds. 1700000000 is 22:13:20 UTC on
  // 14 November 2023, so two hours east it is 00:13:20 on the 15th, and 120000000 ns is written as
  // .12 without trailing zeros.
  s.when = Timestamp::fromUnix(1700000000, 120000000, 2 * 3600);
  s.list = std::vector<std::string>{"a", "b"};
  s.meta = Object{{"z", 1}, {"a", Value::array({"p", "q"})}, {"m", true}};
  s.labels = {{"k2", "v2"}, {"K1", "v1"}};
  s.child = Inner{"c", true};
  s.children = {Inner{"d", false}};
  EXPECT_EQ(encode(s).value(),
            R"({"text":"x","count":-3,"size":18446744073709551615,"ratio":0.5,"on":true,)"
            R"("id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","when":"2023-11-15T00:13:20.12+02:00",)"
            R"("list":["a","b"],"meta":{"a":["p","q"],"m":true,"z":1},)"
            R"("labels":{"K1":"v1","k2":"v2"},"child":{"name":"c","flag":true},)"
            R"("children":[{"name":"d"}]})");
}

// For an optional, empty means holding no value, not holding an empty one. Looking for fragments
// instead of comparing the whole text keeps this test independent of the record's other members.
TEST(JsonWrite, LeftOutWhenEmptyRule) {
  Sample s;
  s.labels = {};                        // empty map: left out
  s.child = Inner{};                    // present record: written although its fields are zero
  s.list = std::vector<std::string>{};  // present but empty list, not left out: []
  s.meta = Object{};                    // present but empty map, not left out: {}
  const std::string text = encode(s).value();
  EXPECT_NE(text.find(R"("child":{"name":""})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("list":[])"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("meta":{})"), std::string::npos) << text;
  // The bare name is enough to search for, as none of the values set here contains it.
  EXPECT_EQ(text.find("labels"), std::string::npos) << text;
  EXPECT_EQ(text.find("size"), std::string::npos) << text;
}

// Each level adds two spaces, and each element and member gets its own line. An empty container
// stays closed on one line, as the {} inside meta shows, and members left out leave neither a
// blank line nor a stray comma.
TEST(JsonWrite, IndentedLayout) {
  Sample s;
  s.list = std::vector<std::string>{"a"};
  s.meta = Object{{"k", Value::object()}};
  s.children = {Inner{"d", true}};
  EXPECT_EQ(encode(s, Style::indented).value(),
            "{\n"
            "  \"text\": \"\",\n"
            "  \"count\": 0,\n"
            "  \"on\": false,\n"
            "  \"id\": \"00000000-0000-0000-0000-000000000000\",\n"
            "  \"when\": \"0001-01-01T00:00:00Z\",\n"
            "  \"list\": [\n"
            "    \"a\"\n"
            "  ],\n"
            "  \"meta\": {\n"
            "    \"k\": {}\n"
            "  },\n"
            "  \"children\": [\n"
            "    {\n"
            "      \"name\": \"d\",\n"
            "      \"flag\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // encode also takes a bare list or optional, without a record around it.
  EXPECT_EQ(encode(std::vector<int64_t>{}, Style::indented).value(), "[]");
  EXPECT_EQ(encode(std::optional<std::vector<int64_t>>{}, Style::indented).value(), "null");
}

TEST(JsonWrite, StringEscapes) {
  const struct {
    // A std::string and not a pointer, because an input may contain a zero byte: "nul\0x" is built
    // with its length of 5 and would otherwise end after "nul".
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"caf\u00e9 \u2713 \U0001F534", "\"caf\u00e9 \u2713 \U0001F534\""},
      {"\x7f", "\"\x7f\""},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},            // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(quote(c.in), c.out) << c.in;
}

// The digits are the fewest that read back as the same double. Plain notation runs from 1e-6 to
// just below 1e21 and an exponent is used outside it: 1e-6 gives 0.000001 but 1e-7 stays 1e-7, and
// 1e20 is written in full while 1e21 becomes 1e+21. Negative zero keeps its sign.
TEST(JsonWrite, NumbersInShortestRoundTripForm) {
  const struct {
    double in;
    const char* out;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {100, "100"},
      {3.5, "3.5"},
      {0.1, "0.1"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.5e-10, "1.5e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"},
      {60.9, "60.9"},
      {12.345678901234567, "12.345678901234567"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatNumber(c.in).value(), c.out) << c.in;
}

// JSON has no form for NaN or infinity, so encode returns an error in place of a text. The first
// half puts one in a typed member, the second inside an arbitrary value.
TEST(JsonWrite, NonFiniteNumberFailsTheWholeEncoding) {
  Sample s;
  s.ratio = std::nan("");
  EXPECT_EQ(encode(s).error().message, "json: unsupported value: NaN");
  // Must be reset, or the NaN would still be in the record and could be reported in place of the
  // infinity.
  s.ratio = 0;
  s.meta = Object{{"x", std::numeric_limits<double>::infinity()}};
  EXPECT_EQ(encode(s).error().message, "json: unsupported value: +Inf");
}

// A Timestamp can hold the year 10000, but the written form has room for four digits, so the
// failure appears when encoding and not when the value is made.
TEST(JsonWrite, TimeOutsideFourDigitYearsFails) {
  Sample s;
  s.when = Timestamp::fromCivil({.year = 10000}, 0);
  EXPECT_EQ(encode(s).error().message, "year outside of range [0,9999]");
}

// The record is written indented, read back, and both are then compared in compact form, which
// also shows that the added whitespace does not matter.
TEST(JsonRead, RoundTripsAFilledRecord) {
  Sample s;
  s.text = "t<&>\u2028";
  // The magnitude of this value does not fit int64_t, so a reader that parsed the digits as
  // int64_t and then negated them would fail here.
  s.count = std::numeric_limits<int64_t>::min();
  s.size = 7;
  s.ratio = 0.1;
  s.on = true;
  s.id = Uuid::random().value();
  // Five nanoseconds need all nine fraction digits, and the negative offset covers zones west of
  // UTC.
  s.when = Timestamp::fromUnix(1, 5, -3600);
  s.list = std::vector<std::string>{};
  s.meta = Object{{"n", 2.5}, {"s", "x"}, {"l", Value::array({"a"})}};
  s.labels = {{"a", "b"}};
  s.child = Inner{"c", true};
  s.children = {Inner{"d", false}, Inner{"e", true}};
  s.skipped = "kept";
  const auto back = decodeDocument<Sample>(encode(s, Style::indented).value()).value();
  EXPECT_EQ(encode(back).value(), encode(s).value());
  EXPECT_EQ(back.when, s.when);
  ASSERT_TRUE(back.list.has_value());  // an empty list stays a present list
}

// Ignoring case also applies inside nested records, where NAME reaches the child's name. The
// unknown member holds an object with a list in it, so the reader has to pass over the whole value
// before it can find ON.
TEST(JsonRead, NamesMatchExactlyElseIgnoringCaseAndUnknownAreIgnored) {
  const auto s =
      decodeDocument<Sample>(R"({"TEXT":"folded","Count":4,"unknown":{"deep":[1,2]},"ON":true,)"
                             R"("Child":{"NAME":"n"}})")
          .value();
  EXPECT_EQ(s.text, "folded");
  EXPECT_EQ(s.count, 4);
  EXPECT_TRUE(s.on);
  ASSERT_TRUE(s.child.has_value());
  EXPECT_EQ(s.child->name, "n");
}

// The nested records are out of order too, with flag before name. Since skipped is set here, it
// appears last in the written text.
TEST(JsonRead, MembersInAnyOrder) {
  const auto s =
      decodeDocument<Sample>(
          R"({"children":[{"flag":true,"name":"d"}],"when":"2023-11-15T00:13:20.12+02:00",)"
          R"("labels":{"k":"v"},"on":true,"count":-3,"meta":{"z":1},"skipped":"s","text":"x",)"
          R"("id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","list":["a"],"ratio":0.5,"size":7,)"
          R"("child":{"flag":true,"name":"c"}})")
          .value();
  EXPECT_EQ(encode(s).value(),
            R"({"text":"x","count":-3,"size":7,"ratio":0.5,"on":true,)"
            R"("id":"6ba7b810-9dad-11d1-80b4-00c04fd430c8","when":"2023-11-15T00:13:20.12+02:00",)"
            R"("list":["a"],"meta":{"z":1},"labels":{"k":"v"},"child":{"name":"c","flag":true},)"
            R"("children":[{"name":"d","flag":true}],"skipped":"s"})");
}

// A name that matches exactly has no precedence over one that matches by ignoring case; position
// in the text decides. In the third document the final TEXT replaces the exact text before it,
// giving "c".
TEST(JsonRead, LaterOfTwoEqualMembersWins) {
  EXPECT_EQ(decodeDocument<Sample>(R"({"text":"a","text":"b"})").value().text, "b");
  EXPECT_EQ(decodeDocument<Sample>(R"({"text":"a","TEXT":"b"})").value().text, "b");
  EXPECT_EQ(decodeDocument<Sample>(R"({"TEXT":"a","text":"b","TEXT":"c"})").value().text, "c");
}

// A record beside an optional one and a map of records, for what a member
// given twice does to each.
struct Outer {
  Inner inner;
  std::optional<Inner> maybe;
  std::map<std::string, Inner> byName;
};

// The name passed to field is the one in the JSON, and it need not match the C++ member: byName is
// read and written as by_name.
constexpr auto jsonFields(Tag<Outer>) {
  return std::tuple{field("inner", &Outer::inner), field("maybe", &Outer::maybe),
                    field("by_name", &Outer::byName)};
}

// The second value gives flag but no name, and that tells merging from replacing: the merged inner
// still has the name "a", while maybe shows an empty name because the earlier record is gone.
TEST(JsonRead, AMemberGivenTwice) {
  const struct {
    const char* doc;
    const char* read;
  } cases[] = {
      // A record is read into as it stands: the two are merged.
      {R"({"inner":{"name":"a"},"inner":{"flag":true}})",
       R"({"inner":{"name":"a","flag":true},"maybe":null,"by_name":{}})"},
      // An optional record, a list and each entry of a map are the later one alone.
      {R"({"maybe":{"name":"a"},"maybe":{"flag":true}})",
       R"({"inner":{"name":""},"maybe":{"name":"","flag":true},"by_name":{}})"},
      {R"({"by_name":{"x":{"name":"a"},"y":{"name":"b"},"x":{"flag":true}}})",
       R"({"inner":{"name":""},"maybe":null,"by_name":{"x":{"name":"","flag":true},"y":{"name":"b"}}})"},
      {R"({"by_name":{"x":{"name":"a"}},"by_name":{"y":{"name":"b"}}})",
       R"({"inner":{"name":""},"maybe":null,"by_name":{"y":{"name":"b"}}})"},
      // Names are told apart by their exact text inside a map.
      {R"({"by_name":{"x":{"name":"a"},"X":{"name":"b"}}})",
       R"({"inner":{"name":""},"maybe":null,"by_name":{"X":{"name":"b"},"x":{"name":"a"}}})"},
  };
  for (const auto& c : cases) {
    const auto r = decodeDocument<Outer>(c.doc);
    // Stops the test when a read fails, as *r below needs a value.
    ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error().message;
    EXPECT_EQ(encode(*r).value(), c.read) << c.doc;
  }
  // The result is b, c; a reader that appended to the existing list would give a, b, c.
  const auto lists = decodeDocument<Sample>(R"({"list":["a"],"list":["b","c"]})").value();
  EXPECT_EQ(lists.list, (std::vector<std::string>{"b", "c"}));
}

// null after a value: scalars and records keep what they hold, lists, maps
// and optionals are emptied.
TEST(JsonRead, NullAfterAValue) {
  // Each member is set and then given as null within one document. So count stays 5 and when keeps
  // its 2001 date, list and meta return to null, and labels and child drop out of the text because
  // they are empty again.
  const struct {
    const char* doc;
    const char* read;
  } cases[] = {
      {R"({"text":"a","text":null,"count":5,"count":null,"on":true,"on":null})",
       R"({"text":"a","count":5,"on":true,"id":"00000000-0000-0000-0000-000000000000",)"
       R"("when":"0001-01-01T00:00:00Z","list":null,"meta":null,"children":[]})"},
      {R"({"when":"2001-01-01T00:00:00Z","when":null,"list":["a"],"list":null,)"
       R"("meta":{"a":1},"meta":null,"labels":{"k":"v"},"labels":null})",
       R"({"text":"","count":0,"on":false,"id":"00000000-0000-0000-0000-000000000000",)"
       R"("when":"2001-01-01T00:00:00Z","list":null,"meta":null,"children":[]})"},
      {R"({"child":{"name":"c"},"child":null,"children":[{"name":"d"}],"children":null})",
       R"({"text":"","count":0,"on":false,"id":"00000000-0000-0000-0000-000000000000",)"
       R"("when":"0001-01-01T00:00:00Z","list":null,"meta":null,"children":[]})"},
      // A null element of a list of records is a record of zero values.
      {R"({"children":[null,{"name":null,"flag":true}]})",
       R"({"text":"","count":0,"on":false,"id":"00000000-0000-0000-0000-000000000000",)"
       R"("when":"0001-01-01T00:00:00Z","list":null,"meta":null,)"
       R"("children":[{"name":""},{"name":"","flag":true}]})"},
  };
  for (const auto& c : cases) {
    const auto r = decodeDocument<Sample>(c.doc);
    ASSERT_TRUE(r.has_value()) << c.doc << ": " << r.error().message;
    EXPECT_EQ(encode(*r).value(), c.read) << c.doc;
  }
  // inner is a plain record and keeps its name, whereas the optional child above was cleared by
  // the same input.
  const auto inner = decodeDocument<Outer>(R"({"inner":{"name":"a"},"inner":null})").value();
  EXPECT_EQ(inner.inner.name, "a");
}

// Here null arrives before any other value, so each member is left as its default made it.
TEST(JsonRead, MissingAndNullKeepZeroValues) {
  const auto s =
      decodeDocument<Sample>(
          R"({"text":null,"count":null,"list":null,"meta":null,"child":null,"when":null})")
          .value();
  EXPECT_EQ(s.text, "");
  EXPECT_EQ(s.count, 0);
  EXPECT_FALSE(s.list.has_value());
  EXPECT_FALSE(s.meta.has_value());
  EXPECT_FALSE(s.child.has_value());
  EXPECT_TRUE(s.when.isZero());
  EXPECT_TRUE(decodeDocument<Sample>("{}").value().id.isNil());
  // The whole document may be null as well, even though an object is expected there.
  EXPECT_TRUE(decodeDocument<Sample>("null").has_value());
}

// An error gives the path to the offending value, with names joined by dots and list positions in
// brackets, as in children[0].name. Wrong kinds at the top, syntax errors and numbers beyond a
// double's range carry no such path. An integer is judged by how it is written: 1.0 and 1e2 are
// whole numbers but are refused for their fraction or exponent.
TEST(JsonRead, WrongKindsFailTheWholeRead) {
  const struct {
    const char* doc;
    const char* error;
  } cases[] = {
      {R"({"text":1})", R"(cannot read "text": expected a string, found the number 1)"},
      {R"({"count":"4"})", R"(cannot read "count": expected an integer, found a string)"},
      {R"({"count":1.5})", R"(cannot read "count": expected an integer, found the number 1.5)"},
      {R"({"count":1e2})", R"(cannot read "count": expected an integer, found the number 100.0)"},
      {R"({"count":1.0})", R"(cannot read "count": expected an integer, found the number 1.0)"},
      {R"({"count":9223372036854775808})",
       R"(cannot read "count": the number 9223372036854775808 is too large)"},
      {R"({"size":-1})",
       R"(cannot read "size": expected an unsigned integer, found the number -1)"},
      {R"({"ratio":"0.5"})", R"(cannot read "ratio": expected a number, found a string)"},
      {R"({"on":"true"})", R"(cannot read "on": expected a boolean, found a string)"},
      {R"({"id":""})", R"(cannot read "id": invalid UUID length: 0)"},
      {R"({"id":7})", R"(cannot read "id": expected a string, found the number 7)"},
      {R"({"when":"yesterday"})",
       R"(cannot read "when": parsing time "yesterday" as RFC 3339: expected the form 2006-01-02T15:04:05Z07:00)"},
      {R"({"list":"a"})", R"(cannot read "list": expected an array, found a string)"},
      {R"({"list":["a",2]})", R"(cannot read "list[1]": expected a string, found the number 2)"},
      {R"({"labels":{"k":1}})", R"(cannot read "labels.k": expected a string, found the number 1)"},
      {R"({"children":[{"name":false}]})",
       R"(cannot read "children[0].name": expected a string, found a boolean)"},
      {R"({"ratio":1e400})", "number overflow parsing '1e400'"},
      {R"({"child":7})", R"(cannot read "child": expected an object, found the number 7)"},
      {R"({"children":{}})", R"(cannot read "children": expected an array, found an object)"},
      {R"([])", "expected an object, found an array"},
      // Of two wrong kinds the first is reported; bad syntax anywhere in the text
      // is reported before any wrong kind.
      {R"({"text":1,"count":"x"})", R"(cannot read "text": expected a string, found the number 1)"},
      {R"({"text":1,"count":})",
       "parse error at line 1, column 19: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal"},
  };
  for (const auto& c : cases) {
    const auto r = decodeDocument<Sample>(c.doc);
    ASSERT_FALSE(r.has_value()) << c.doc;
    // The error kind is compared along with the message, so syntax errors and wrong kinds alike
    // must count as invalid input.
    EXPECT_EQ(r.error(), (Error{c.error, ErrorKind::invalidInput})) << c.doc;
  }
}

// One signed and one unsigned member, because a number below the range is reported differently for
// each.
struct Narrow {
  int32_t small = 0;
  uint16_t tiny = 0;
};

constexpr auto jsonFields(Tag<Narrow>) {
  return std::tuple{field("small", &Narrow::small), field("tiny", &Narrow::tiny)};
}

// Integers narrower than 64 bits take their whole range and nothing beyond it.
TEST(JsonRead, NarrowIntegersTakeTheirRangeOnly) {
  // The values sit at the ends of each range and one step beyond. 65536 is refused and does not
  // wrap to 0, and -1 into tiny is reported as not being an unsigned integer, while -2147483649
  // into small is reported as out of range.
  const struct {
    const char* doc;
    const char* result;  // the record written again, or the error
  } cases[] = {
      {R"({"small":2147483647,"tiny":65535})", R"({"small":2147483647,"tiny":65535})"},
      {R"({"small":-2147483648,"tiny":0})", R"({"small":-2147483648,"tiny":0})"},
      {R"({"small":-0})", R"({"small":0,"tiny":0})"},
      {R"({"small":2147483648})", R"(cannot read "small": the number 2147483648 is too large)"},
      {R"({"small":-2147483649})",
       R"(cannot read "small": the number -2147483649 is out of range)"},
      {R"({"tiny":65536})", R"(cannot read "tiny": the number 65536 is too large)"},
      {R"({"tiny":-1})",
       R"(cannot read "tiny": expected an unsigned integer, found the number -1)"},
      {R"({"tiny":1.5})",
       R"(cannot read "tiny": expected an unsigned integer, found the number 1.5)"},
  };
  for (const auto& c : cases) {
    const auto r = decodeDocument<Narrow>(c.doc);
    // A record that was read is written again, otherwise the message is taken, so an unexpected
    // success or failure shows up as a difference in text.
    EXPECT_EQ(r ? encode(*r).value() : r.error().message, c.result) << c.doc;
  }
}

// Values inside an Object have no declared type, so their numbers are held as doubles and large
// integers lose digits. 18446744073709551615 rounds to 2 to the power 64 and is written
// 18446744073709552000, the shortest digits that read back as that double.
TEST(JsonRead, NumbersInArbitraryValuesBecomeDoubles) {
  const auto s =
      decodeDocument<Sample>(R"({"meta":{"i":3,"big":18446744073709551615,"nested":[1,{"x":2}]}})")
          .value();
  const Object& meta = *s.meta;
  // The stored kind is checked by itself because get<double>() would also convert a stored
  // integer.
  EXPECT_TRUE(meta.at("i").is_number_float());
  EXPECT_EQ(meta.at("i").get<double>(), 3.0);
  EXPECT_TRUE(meta.at("nested")[0].is_number_float());
  EXPECT_TRUE(meta.at("nested")[1]["x"].is_number_float());
  EXPECT_EQ(encode(s.meta).value(), R"({"big":18446744073709552000,"i":3,"nested":[1,{"x":2}]})");

  // Beyond every integer type too; the integer -0 is the number 0, -0.0 keeps its sign.
  const auto edges =
      decodeDocument<Sample>(
          R"({"meta":{"huge":123456789012345678901234567890,"z":-0,"f":-0.0,"tiny":1e-400}})")
          .value();
  // 1e-400 is too small for a double and becomes 0, in contrast to 1e400, which fails the read.
  EXPECT_EQ(encode(edges.meta).value(), R"({"f":-0,"huge":1.2345678901234568e+29,"tiny":0,"z":0})");
  // The two zeros compare equal, so the sign has to be tested through signbit.
  EXPECT_FALSE(std::signbit(edges.meta->at("z").get<double>()));
  EXPECT_TRUE(std::signbit(edges.meta->at("f").get<double>()));
}

// decodeDocument fails on anything but whitespace after the value. decodeFirstValue stops at the
// end of the first value, so what follows it need not even be JSON. A text without a value fails
// in both.
TEST(JsonRead, DocumentsHoldExactlyOneValueWhileBodiesTakeTheFirst) {
  EXPECT_FALSE(decodeDocument<Sample>("").has_value());
  EXPECT_FALSE(decodeDocument<Sample>("  \n ").has_value());
  EXPECT_FALSE(decodeDocument<Sample>(R"({"text":"a"} {"text":"b"})").has_value());
  EXPECT_FALSE(decodeDocument<Sample>(R"({"text":"a")").has_value());

  EXPECT_EQ(decodeFirstValue<Sample>(R"({"text":"a"} {"text":"b"})").value().text, "a");
  EXPECT_EQ(decodeFirstValue<Sample>(R"({"text":"a"}garbage)").value().text, "a");
  EXPECT_FALSE(decodeFirstValue<Sample>("").has_value());

  const auto syntax = decodeDocument<Sample>("{,}");
  ASSERT_FALSE(syntax.has_value());
  // rfind with position 0 can match at the start alone, which makes this a test of the prefix and
  // leaves the rest of the parser's wording open.
  EXPECT_EQ(syntax.error().message.rfind("parse error at line 1, column 2", 0), 0u)
      << syntax.error().message;
  EXPECT_EQ(syntax.error().kind, ErrorKind::invalidInput);
  EXPECT_EQ(decodeFirstValue<Sample>("").error().kind, ErrorKind::invalidInput);
}

// Without a bound, a check-in answer of a few hundred kilobytes of "["
// overflowed the stack while its value was converted and copied.
TEST(JsonObjectText, HoldsWhatReadingTheObjectGivesAndIsWrittenAsIt) {
  // Gathers what could set kept text apart from a built Object: a repeated key, keys differing
  // only in case, a negative zero, characters that are escaped on writing, an integer too long for
  // a double and an empty object.
  const std::string text =
      R"({"z":{"b":[1,-0.0,"<\u2028>"],"a":null},"a":"first","A":2,"a":"later",)"
      R"("n":18446744073709551615,"e":{}})";
  const auto object = decodeDocument<Object>(text).value();
  // The text holds exactly one value, so both decode functions have to give the same result.
  for (const auto& kept : {decodeDocument<ObjectText>(text), decodeFirstValue<ObjectText>(text)}) {
    ASSERT_TRUE(kept) << kept.error().message;
    // Bounds how much keeping the text may add: at most 15 bytes more than the input.
    EXPECT_LT(kept->text().size(), text.size() + 16);
    const auto members = kept->members().value();
    EXPECT_EQ(members, object);
    EXPECT_EQ(members.at("a"), "later");
    // Comparing members with object cannot reveal a lost sign, as -0.0 equals 0.0.
    EXPECT_TRUE(std::signbit(members.at("z").at("b").at(1).get<double>()));
    for (Style style : {Style::compact, Style::indented}) {
      EXPECT_EQ(encode(*kept, style).value(), encode(object, style).value());
    }
  }
}

TEST(JsonObjectText, MadeFromMembersReadsBackAsThem) {
  const Object members{{"name", "nginx"},
                       {"list", Value::array({"a", 1, nullptr, -0.0})},
                       {"deep", Value::object({{"x", Value::array({true, 1e300})}})},
                       {"count", 12345678}};
  const auto kept = ObjectText::fromMembers(members).value();
  EXPECT_EQ(kept.members().value(), members);
  EXPECT_EQ(encode(kept).value(), encode(members).value());
  // A default ObjectText stands for an object without members, not for an empty text, which would
  // not be valid JSON.
  EXPECT_EQ(ObjectText().members().value(), Object{});
  EXPECT_EQ(encode(ObjectText()).value(), "{}");

  // The NaN sits in a list within a member, so the check has to reach nested values. The error
  // comes from fromMembers itself, before anything is encoded.
  auto unwritable = ObjectText::fromMembers(
      {{"ok", 1}, {"deep", Value::array({std::numeric_limits<double>::quiet_NaN()})}});
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error().message, "json: unsupported value: NaN");
}

// The same member as an Object and as a CompactObject, to compare the two.
template <class Map>
struct WithMeta {
  std::optional<Map> meta;
};

// One template serves both instantiations, so the records compared below differ in nothing but the
// type of meta.
template <class Map>
constexpr auto jsonFields(Tag<WithMeta<Map>>) {
  return std::tuple{field("meta", &WithMeta<Map>::meta)};
}

// Read, written and compared exactly as the Object it stands for, whichever
// form it holds; a lone text member is held without a map.
TEST(JsonCompactObject, ReadsAndWritesAsTheObjectItStandsFor) {
  struct Case {
    std::string_view text;
    bool lone;
  };
  // The content left after reading decides the form: a repeated key that leaves one string is
  // lone, but a and A are two members. A single number, list, null or object is not lone, nor is
  // an empty object. The third text has a zero character in its key, which must not cut the key
  // short.
  const Case cases[] = {
      {R"({"architecture":"amd64"})", true},
      {R"({"a":"first","a":"later"})", true},
      {R"({"k\u0000\u001b":"<\u2028>\ud83d\ude00"})", true},
      {R"({"a":1})", false},
      {R"({"a":"x","A":"y"})", false},
      {R"({"a":["x"]})", false},
      {R"({"a":null})", false},
      {R"({"a":{"b":"c"}})", false},
      {R"({"a":"x","b":2.5})", false},
      {R"({})", false},
  };
  for (const Case& c : cases) {
    const Object object = decodeDocument<Object>(c.text).value();
    const auto compact = decodeDocument<CompactObject>(c.text);
    ASSERT_TRUE(compact) << c.text << ": " << compact.error().message;
    EXPECT_EQ(compact->loneKey() != nullptr, c.lone) << c.text;
    EXPECT_EQ(compact->members(), object) << c.text;
    // The right side is made from the Object and the left side from text, so both routes must lead
    // to equal values.
    EXPECT_EQ(*compact, CompactObject(object)) << c.text;
    EXPECT_EQ(compact->empty(), object.empty()) << c.text;
    EXPECT_EQ(compact->size(), object.size()) << c.text;
    for (Style style : {Style::compact, Style::indented}) {
      EXPECT_EQ(encode(*compact, style).value(), encode(object, style).value()) << c.text;
    }
  }
}

// A member of the wrong kind fails as it does for an Object, with the same
// error; null leaves nothing.
TEST(JsonCompactObject, RefusesWhatAnObjectRefuses) {
  // No expected results are listed, since the Object read from the same text is the measure. The
  // texts cover wrong kinds, a trailing comma that is bad syntax, null and one object that is
  // accepted.
  for (std::string_view text :
       {R"({"meta":"amd64"})", R"({"meta":["a"]})", R"({"meta":3})", R"({"meta":true})",
        R"({"meta":{"a":"x",}})", R"({"meta":null})", R"({"meta":{"a":"x"}})"}) {
    const auto asObject = decodeDocument<WithMeta<Object>>(text);
    const auto asCompact = decodeDocument<WithMeta<CompactObject>>(text);
    ASSERT_EQ(asCompact.has_value(), asObject.has_value()) << text;
    // Neither result holds a record in this case, so meta must not be looked at.
    if (!asObject) {
      EXPECT_EQ(asCompact.error().message, asObject.error().message) << text;
      continue;
    }
    EXPECT_EQ(asCompact->meta.has_value(), asObject->meta.has_value()) << text;
    if (asObject->meta) {
      EXPECT_EQ(*asCompact->meta, *asObject->meta) << text;
    }
  }
}

// The value goes from empty to lone with its first text member, ignores a second value for the
// same key, and leaves the lone form once zone is added, at which point loneKey() is null although
// both members are present.
TEST(JsonCompactObject, AddingMembersKeepsOneFormPerContent) {
  CompactObject grown;
  EXPECT_TRUE(grown.empty());
  grown.emplace("architecture", "amd64");
  EXPECT_EQ(grown, CompactObject("architecture", "amd64"));
  ASSERT_NE(grown.loneText(), nullptr);
  EXPECT_EQ(*grown.loneText(), "amd64");

  grown.emplace("architecture", "arm64");  // as a map's emplace: the first stays
  EXPECT_EQ(grown, CompactObject("architecture", "amd64"));

  grown.emplace("zone", 2);
  EXPECT_EQ(grown.loneKey(), nullptr);
  EXPECT_EQ(grown, (Object{{"architecture", "amd64"}, {"zone", 2}}));
  EXPECT_NE(grown, CompactObject("architecture", "amd64"));

  // A single member is not enough for the lone form; its value must be a string.
  CompactObject number;
  number.emplace("zone", 2);
  EXPECT_EQ(number.loneKey(), nullptr);
  EXPECT_EQ(number.members(), (Object{{"zone", 2}}));
  // Building from an Object picks the lone form as well, so the form does not depend on how the
  // value was made.
  EXPECT_NE(CompactObject(Object{{"k", "v"}}).loneKey(), nullptr);
}

TEST(JsonRead, NestingBeyondTheLimitIsRefusedInsteadOfExhaustingTheStack) {
  // The record's own object is the first level, the member's value the second.
  const auto nested = [](size_t levels) {
    // The two objects account for two levels and the brackets for the rest, so a depth of 1000 has
    // 998 nested arrays. levels must be at least 2, or the unsigned subtraction wraps to a huge
    // length.
    return R"({"meta":{"x":)" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}}";
  };
  const auto deepest = decodeDocument<Sample>(nested(kMaxNestingDepth));
  ASSERT_TRUE(deepest.has_value()) << deepest.error().message;
  // Copying recurses once per level too.
  const Sample copy = *deepest;  // NOLINT(performance-unnecessary-copy-initialization)
  const size_t inner = kMaxNestingDepth - 2;
  EXPECT_EQ(encode(copy.meta).value(),
            R"({"x":)" + std::string(inner, '[') + std::string(inner, ']') + "}");

  // One level too many shows that the limit is exact. 200000 levels shows that the reader gives up
  // at the limit and does not first descend through the whole text.
  for (size_t levels : {kMaxNestingDepth + 1, size_t{200000}}) {
    for (const auto& result :
         {decodeDocument<Sample>(nested(levels)), decodeFirstValue<Sample>(nested(levels))}) {
      ASSERT_FALSE(result.has_value()) << levels;
      EXPECT_EQ(result.error(),
                (Error{"exceeded max depth of 1000 nested values", ErrorKind::invalidInput}));
    }
  }
}

}  // namespace
}  // namespace halvane::json
