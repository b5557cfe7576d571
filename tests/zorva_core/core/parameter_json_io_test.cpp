// parameter_json_io_test.cpp - JSON text merged into parameter trees: what
// each construct becomes, what is refused, the messages, and the nesting
// bound.
#include "zorva_core/core/parameter_json_io.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "support/host_allocator_guard.h"
#include "tree_dump.h"
#include "zorva_core/core/parameter_tree.h"

namespace {

using zorva_test::DumpTree;
using zorva_test::LogCapture;
using zorva_test::ScopedLeakCheck;

// Feeds JSON text to a parameter tree and compares the return code, a text dump of the tree and
// the captured log. RunCase does this for one table row on a fresh tree, while the later tests
// cover extreme nesting, merging into a filled tree and null arguments. Nested and NestedDump
// build matching input and expected output for a given depth, so the limit of 64 levels can be
// tested from both sides. The dump is checked after refusals too, because members read before the
// error stay in the tree.
const std::string k70(70, 'k');
const std::string k63(63, 'k');

// The count includes the outermost object, hence the loop from 1: Nested(3, x) gives
// {"o":{"o":{x}}}.
std::string Nested(int objects, const std::string& innermost) {
  std::string text = "{";
  for (int i = 1; i < objects; ++i) text += "\"o\":{";
  text += innermost;
  for (int i = 0; i < objects; ++i) text += "}";
  return text;
}

// The outermost object is the tree itself and gets no name in the dump, so N objects need N - 1
// wrappers: NestedDump(3, v) gives o{o{v}}.
std::string NestedDump(int objects, const std::string& innermost) {
  std::string dump = innermost;
  for (int i = 1; i < objects; ++i) dump = "o{" + dump + "}";
  return dump;
}

// One row of the table: the text to read, the return code and the dump the tree must have
// afterwards, whether the read succeeds or not.
struct Case {
  std::string name;
  std::string json;
  mlReturnCode rc;
  std::string dump;
  int offset;  // error offset the message names; -1: not checked
};

// Runs one text on a fresh tree and checks result, tree and log together.
void RunCase(const Case& c) {
  SCOPED_TRACE(c.name + ": " + c.json.substr(0, 80));
  // The capture has to exist before the read, since the read is what logs the error.
  LogCapture log;
  mlParameterTree tree("EngOpt");
  EXPECT_EQ(tree.ReadFromJSONstring(c.json.c_str()), c.rc);
  EXPECT_EQ(DumpTree(tree), c.dump);
  // Success must be silent: a read that returns ZORVA_OK may not leave a single log entry.
  if (c.rc == ZORVA_OK) {
    EXPECT_TRUE(log.Entries().empty());
    return;
  }
  // A refusal logs exactly one entry. The assertion also guards the access to Entries()[0] below.
  ASSERT_EQ(log.Entries().size(), 1u);
  const zorva_test::CapturedEntry& e = log.Entries()[0];
  EXPECT_EQ(e.level, ML_LOG_LEVEL_ERROR);
  EXPECT_EQ(e.code, ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(e.function, "_ReadParameterTreeFromJSONstring");
  EXPECT_EQ(e.instance, nullptr);
  // rfind with start position 0 can only match at the very beginning, so this is a prefix test
  // that leaves the offset open.
  EXPECT_EQ(e.message.rfind("JSON string parsing error at offset ", 0), 0u) << e.message;
  if (c.offset >= 0) {
    EXPECT_EQ(e.message, "JSON string parsing error at offset " + std::to_string(c.offset) + ".");
  }
}

// Integers are INT64 as long as they fit 64 bits, signed or unsigned, so 2^64 - 1 reads back as
// -1, while 2^64 becomes FP64. Keys match without regard to case: a repeated parameter takes the
// new spelling in its old place, whereas a repeated object keeps its first spelling. An array must
// hold only integers or only numbers with a fraction or exponent.
TEST(ParameterJson, TextToTree) {
  ScopedLeakCheck leaks;
  // Dumps list a tree's parameters before its subtrees, so "after" comes ahead of "opt" although
  // the text has them the other way round. In the last row the array would be level 65, so the
  // read stops there and "w" is never added.
  const Case cases[] = {
      // Values.
      {"empty object", "{}", 0, "", -1},
      {"whitespace around", " \t\r\n{ } \n", 0, "", -1},
      {"scalars", R"({"allow_FMA": false, "max_concurrency": 4, "ratio": 0.5})", 0,
       "allow_FMA=BOOL:0;max_concurrency=INT64:4;ratio=FP64:0.5", -1},
      {"true", R"({"t": true})", 0, "t=BOOL:1", -1},
      {"negative integer", R"({"n": -5})", 0, "n=INT64:-5", -1},
      {"fraction of a whole number", R"({"x": 1.0})", 0, "x=FP64:1", -1},
      {"exponent", R"({"e": 1e3})", 0, "e=FP64:1000", -1},
      {"INT64 minimum", R"({"m": -9223372036854775808})", 0, "m=INT64:-9223372036854775808", -1},
      {"below INT64 minimum", R"({"m": -9223372036854775809})", 0, "m=FP64:-9.2233720368547758e+18", -1},
      {"2^63 keeps its bits", R"({"b": 9223372036854775808})", 0, "b=INT64:-9223372036854775808", -1},
      {"2^64 - 1", R"({"b": 18446744073709551615})", 0, "b=INT64:-1", -1},
      {"2^64", R"({"b": 18446744073709551616})", 0, "b=FP64:1.8446744073709552e+19", -1},
      {"string with escapes", R"({"s": "a\"b\\c\u00e9\n"})", 0, "s=STRING:\"a\"b\\c\xC3\xA9\n\"", -1},
      {"empty string", R"({"s": ""})", 0, "s=STRING:\"\"", -1},
      {"null adds nothing", R"({"n": null, "m": 1})", 0, "m=INT64:1", -1},
      {"integer array", R"({"x": [1, 2, 3]})", 0, "x=INT64:[1,2,3]", -1},
      {"number array", R"({"x": [1.5, 2.5]})", 0, "x=FP64:[1.5,2.5]", -1},
      {"one-element array", R"({"x": [7]})", 0, "x=INT64:[7]", -1},
      {"two arrays", R"({"a": [1, 2], "b": [3]})", 0, "a=INT64:[1,2];b=INT64:[3]", -1},
      {"array after a scalar", R"({"a": 1, "b": [2.5, -1e-3]})", 0, "a=INT64:1;b=FP64:[2.5,-0.001]", -1},
      {"subtree", R"({"opt": {"level": 2}, "after": true})", 0, "after=BOOL:1;opt{level=INT64:2}", -1},
      {"empty subtree", R"({"opt": {}})", 0, "opt{}", -1},
      {"repeated key keeps the last value in the first place", R"({"a": 1, "b": 2, "A": "x"})", 0,
       "A=STRING:\"x\";b=INT64:2", -1},
      {"repeated key replaces an array by a scalar", R"({"x": [1, 2], "x": 3})", 0, "x=INT64:3", -1},
      {"repeated objects merge", R"({"o": {"a": 1}, "O": {"b": 2, "a": 3}})", 0, "o{a=INT64:3;b=INT64:2}", -1},
      {"long key cut to 63", "{\"" + k70 + "\": 1}", 0, k63 + "=INT64:1", -1},
      {"long object key cut to 63", "{\"" + k70 + "\": {\"v\": 1}}", 0, k63 + "{v=INT64:1}", -1},
      // Objects and arrays both count as levels.
      {"64 levels", Nested(64, R"("v": 1)"), 0, NestedDump(64, "v=INT64:1"), -1},
      {"array at level 64", Nested(63, R"("v": [1])"), 0, NestedDump(63, "v=INT64:[1]"), -1},

      // Refusals.
      {"empty text", "", 13, "", 0},
      {"only whitespace", "  ", 13, "", 2},
      {"array at the top", "[1, 2]", 13, "", 1},
      {"number at the top", "5", 13, "", -1},
      {"string at the top", "\"s\"", 13, "", -1},
      {"text after the object", "{} x", 13, "", 3},
      {"second object", R"({"a": 1} {"b": 2})", 13, "a=INT64:1", -1},
      {"mixed array, integer first", R"({"x": [1, 2.5]})", 13, "", -1},
      {"mixed array, number first", R"({"x": [1.5, 2]})", 13, "", -1},
      {"empty array", R"({"x": []})", 13, "", -1},
      {"string in array", R"({"x": ["a"]})", 13, "", -1},
      {"boolean in array", R"({"x": [true]})", 13, "", -1},
      {"null in array", R"({"x": [null]})", 13, "", -1},
      {"object in array", R"({"x": [{}]})", 13, "", -1},
      {"array in array", R"({"x": [[1]]})", 13, "", -1},
      {"empty key", R"({"": 1})", 13, "", -1},
      {"empty object key", R"({"": {}})", 13, "", -1},
      {"key with a slash", R"({"a/b": 1})", 13, "", -1},
      {"object key with a slash", R"({"a/b": {}})", 13, "", -1},
      {"array key with a slash", R"({"a/b": [1]})", 13, "", -1},
      {"failure keeps what came before", R"({"a": 1, "o": {"b": 2, "c": [1, "x"]}})", 13, "a=INT64:1;o{b=INT64:2}",
       -1},
      {"comment", R"({"a": 1 /* c */})", 13, "a=INT64:1", -1},
      {"line comment", "// c\n{}", 13, "", 0},
      {"trailing comma in object", R"({"a": 1,})", 13, "a=INT64:1", -1},
      {"trailing comma in array", R"({"a": [1,]})", 13, "", -1},
      {"NaN", R"({"a": NaN})", 13, "", -1},
      {"Infinity", R"({"a": Infinity})", 13, "", -1},
      {"-Infinity", R"({"a": -Infinity})", 13, "", -1},
      {"number beyond double", R"({"a": 1e400})", 13, "", -1},
      {"number rounded to infinity", R"({"a": 18444461e307, "b": 1})", 13, "", -1},
      {"number rounded to minus infinity", R"({"a": [1.5, -18444461e307]})", 13, "", -1},
      {"largest double", R"({"a": 1.7976931348623157e308})", 0, "a=FP64:1.7976931348623157e+308", -1},
      {"single quotes", R"({'a': 1})", 13, "", -1},
      {"unterminated", R"({"a": 1)", 13, "a=INT64:1", -1},
      {"65 levels", Nested(65, R"("v": 1)"), 13, NestedDump(64, ""), -1},
      {"array at level 65", Nested(64, R"("v": [1], "w": 2)"), 13, NestedDump(64, ""), -1},
  };
  // A failed assertion inside RunCase leaves only that call, so the remaining rows still run.
  for (const Case& c : cases) RunCase(c);
}

TEST(ParameterJson, HostileNestingStopsEarly) {
  ScopedLeakCheck leaks;
  // Far deeper than any stack would hold if every level recursed.
  std::string text;
  // Each round adds five characters and no brace is ever closed. The limit must trigger first: 64
  // full rounds are 320 characters, and the 65th brace puts the offset at 321, far from the end of
  // the text.
  for (int i = 0; i < 200000; ++i) text += "{\"a\":";
  LogCapture log;
  mlParameterTree tree("EngOpt");
  EXPECT_EQ(tree.ReadFromJSONstring(text.c_str()), ZORVA_ERROR_INVALID_PARAMETERS);
  ASSERT_EQ(log.Entries().size(), 1u);
  // Stopped just behind the 65th opening brace.
  EXPECT_EQ(log.Entries()[0].message, "JSON string parsing error at offset " + std::to_string(64 * 5 + 1) + ".");
  // Follows the chain of single subtrees down to the last one, counting the steps.
  const mlParameterTree* deepest = &tree;
  int depth = 0;
  while (deepest->SubtreeCount() == 1) {
    deepest = deepest->Subtrees()[0];
    ++depth;
  }
  // The root is level 1, so 63 steps reach level 64. The refused 65th object has left no subtree
  // behind.
  EXPECT_EQ(depth, 63);
}

TEST(ParameterJson, MergesIntoExistingTree) {
  ScopedLeakCheck leaks;
  mlParameterTree tree("EngOpt");
  mlParameter keep("keep");
  // Starts as INT64, so that reading 3.5 below shows a merge replacing the type along with the
  // value.
  keep.SetValue_int64(1);
  tree.AddParameter(keep, 0);
  tree.AddSubtree("Sub")->AddParameter(mlParameter("old", "x"), 0);
  tree.AddSubtree("Locked")->Lock(false);
  // The key "sub" finds the existing "Sub", whose spelling and old member stay. The empty object
  // for "Locked" has nothing to add, so the lock does not get in the way.
  EXPECT_EQ(tree.ReadFromJSONstring(R"({"sub": {"new": 2}, "keep": 3.5, "Locked": {}})"), ZORVA_OK);
  EXPECT_EQ(DumpTree(tree), "keep=FP64:3.5;Sub{old=STRING:\"x\";new=INT64:2};Locked{}");
  // Path lookup ignores case as well, with a slash between the subtree and the parameter.
  EXPECT_EQ(tree.FindParameter("SUB/new")->Value().i64, 2);

  // A locked subtree refuses members, which fails the parse.
  LogCapture log;
  EXPECT_EQ(tree.ReadFromJSONstring(R"({"Locked": {"a": 1}})"), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(log.Entries().size(), 1u);
  // The refused member must not have been stored before the error was reported.
  EXPECT_EQ(tree.FindSubtree("Locked")->ParameterCount(), 0u);
}

TEST(ParameterJson, DirectCallRefusesMissingArguments) {
  ScopedLeakCheck leaks;
  LogCapture log;
  mlParameterTree tree("EngOpt");
  // Either null argument alone is enough for a refusal, and each refusal logs its own entry.
  EXPECT_EQ(_ReadParameterTreeFromJSONstring(nullptr, &tree), ZORVA_ERROR_INVALID_PARAMETERS);
  EXPECT_EQ(_ReadParameterTreeFromJSONstring("{}", nullptr), ZORVA_ERROR_INVALID_PARAMETERS);
  ASSERT_EQ(log.Entries().size(), 2u);
  EXPECT_EQ(log.Summary()[0], "0/13/No JSON string specified.");
  EXPECT_EQ(log.Entries()[0].function, "_ReadParameterTreeFromJSONstring");
  // The same tree is still usable after the refused calls, and its dump shows nothing but the new
  // member.
  EXPECT_EQ(_ReadParameterTreeFromJSONstring(R"({"a": 1})", &tree), ZORVA_OK);
  EXPECT_EQ(DumpTree(tree), "a=INT64:1");
}

}  // namespace
