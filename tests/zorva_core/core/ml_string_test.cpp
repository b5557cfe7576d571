// ml_string_test.cpp - mlString and FixedText: growth, edits, bounds.
#include "zorva_core/core/ml_string.h"

#include <gtest/gtest.h>

#include <string>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/fixed_text.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Count leaves out the terminating zero while Length includes it, so Count is the right size for a
// std::string.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }

// The invariants every string keeps after every operation.
void ExpectWellFormed(const mlString& s) {
  // Length and Capacity both count the terminating zero. An empty string therefore has length 1,
  // and the inline capacity of 8 means seven characters.
  EXPECT_GE(s.Length(), 1u);
  EXPECT_LE(s.Length(), s.Capacity());
  EXPECT_EQ(s.CStr()[s.Count()], '\0');
  if (s.IsInline()) {
    EXPECT_EQ(s.Capacity(), 8u);
  }
}

TEST(MlString, InlineUpToSevenCharactersThenExactHeapBlocks) {
  ScopedLeakCheck leaks;
  // The switch lies between seven and eight characters: "1234567" needs 8 bytes with its zero and
  // stays inline, "12345678" needs 9 and gets a block of exactly 9. A null text behaves like an
  // empty one.
  struct Case {
    const char* text;
    bool inline_buffer;
    uint64_t capacity;
  } cases[] = {
      {"", true, 8}, {nullptr, true, 8}, {"1234567", true, 8}, {"12345678", false, 9}, {"a longer text", false, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    mlString s(c.text);
    ExpectWellFormed(s);
    EXPECT_EQ(s.IsInline(), c.inline_buffer);
    EXPECT_EQ(s.Capacity(), c.capacity);
    EXPECT_EQ(s.Length(), (c.text == nullptr ? 0 : std::string(c.text).size()) + 1);
  }
  mlString empty;
  EXPECT_EQ(empty.Length(), 1u);
  EXPECT_EQ(empty.Capacity(), 8u);
}

TEST(MlString, CopiesAreDeepAndExactMovesTakeTheBlock) {
  ScopedLeakCheck leaks;
  mlString a("abcdefghij");
  // The spare room shows what a copy is sized by: b gets 10 characters plus the zero, not the
  // reserved space.
  a.Reserve(40);
  mlString b(a);
  EXPECT_NE(b.CStr(), a.CStr());
  EXPECT_EQ(b.Capacity(), 11u);  // exactly the characters, not the source's room
  a.Replace(0, 1, "X", 1);
  EXPECT_EQ(Str(b), "abcdefghij");
  // A move hands over the heap block itself, so the address stays the same, and the source must be
  // left as a valid empty string.
  const char* block = a.CStr();
  mlString c(std::move(a));
  EXPECT_EQ(c.CStr(), block);
  EXPECT_TRUE(a.Empty());
  ExpectWellFormed(a);
  // Inline text has no block to hand over, so here the characters themselves have to be
  // transferred.
  mlString d("short");
  mlString e(std::move(d));
  EXPECT_TRUE(e.IsInline());
  EXPECT_EQ(Str(e), "short");
  e = c;
  EXPECT_EQ(Str(e), "Xbcdefghij");
  e = e;  // self-assignment keeps the text
  EXPECT_EQ(Str(e), "Xbcdefghij");
}

TEST(MlString, ReserveAssignResizeGrowExactly) {
  ScopedLeakCheck leaks;
  mlString s;
  // Reserve counts characters without the zero, so 7 still fits the inline buffer.
  s.Reserve(7);
  EXPECT_TRUE(s.IsInline());
  // This value is ignored as a size: nothing is allocated and the string stays inline.
  s.Reserve(mlString::kNoPosition);
  EXPECT_TRUE(s.IsInline());
  s.Assign("0123456789", 10);
  EXPECT_EQ(s.Capacity(), 11u);
  EXPECT_EQ(Str(s), "0123456789");
  s.Assign(nullptr, 3);  // null buffer: unchanged
  EXPECT_EQ(Str(s), "0123456789");
  s.Assign(s.CStr() + 2, 5);  // overlapping source
  EXPECT_EQ(Str(s), "23456");
  EXPECT_EQ(s.Capacity(), 11u);  // never shrinks
  // Resize takes a number of characters but returns the new Length, so 3 gives 4.
  EXPECT_EQ(s.Resize(3), 4u);
  EXPECT_EQ(Str(s), "234");
  // Growing fills the new places with the given character. 12 characters need 13 bytes, more than
  // the 11 available, so the block is replaced by one of exactly 13.
  EXPECT_EQ(s.Resize(12, '*'), 13u);
  EXPECT_EQ(Str(s), "234*********");
  EXPECT_EQ(s.Capacity(), 13u);
  ExpectWellFormed(s);
}

TEST(MlString, EraseAndReplaceTable) {
  ScopedLeakCheck leaks;
  // A position may equal the character count, which is the place behind the last character, and n
  // is cut to what is left from there. Erasing 100 at position 4 of "abcdef" removes only "ef".
  struct Case {
    const char* start;
    uint64_t pos;
    uint64_t n;
    const char* insert;  // null: Erase instead of Replace
    const char* expected;
  } cases[] = {
      {"abcdef", 0, 2, nullptr, "cdef"},
      {"abcdef", 4, 100, nullptr, "abcd"},
      {"abcdef", 6, 1, nullptr, "abcdef"},  // erase at the end removes nothing
      {"abcdef", 2, mlString::kNoPosition, nullptr, "ab"},
      {"abcdef", 6, 0, "XY", "abcdefXY"},  // replace at count appends
      {"abcdef", 0, 0, "XY", "XYabcdef"},
      {"abcdef", 1, 4, "", "af"},
      {"abcdef", 1, 1, "0123456789", "a0123456789cdef"},  // grows
      {"", 0, 0, "abc", "abc"},
      {"abcdef", 2, 2, "Z", "abZef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + " @" + std::to_string(c.pos));
    mlString s(c.start);
    if (c.insert == nullptr) {
      s.Erase(c.pos, c.n);
    } else {
      s.Replace(c.pos, c.n, c.insert, std::string(c.insert).size());
    }
    EXPECT_EQ(Str(s), c.expected);
    ExpectWellFormed(s);
  }
  mlString s("abc");
  s.Replace(1, 1, nullptr, 4);  // null buffer: unchanged
  EXPECT_EQ(Str(s), "abc");
}

TEST(MlString, ReplaceWithTextTakenFromTheStringItself) {
  ScopedLeakCheck leaks;
  // In place (enough room): the inserted bytes lie in the tail that moves.
  mlString s("abcdef");
  // With room for 20 characters the edit stays in the same block. Inserting two bytes at 1 moves
  // "bcdef" two places on, and the source "cd" moves with it from index 2 to 4. Reading it from
  // its old place after the move would give wrong bytes.
  s.Reserve(20);
  s.Replace(1, 0, s.CStr() + 2, 2);
  EXPECT_EQ(Str(s), "acdbcdef");
  // Through a new block.
  mlString t("abcdefgh");
  // The result needs 17 bytes and the block has 9. The old block must stay alive until the source,
  // which lies in it, has been copied.
  t.Replace(8, 0, t.CStr(), 8);
  EXPECT_EQ(Str(t), "abcdefghabcdefgh");
  mlString u("abcdef");
  u.Reserve(20);
  // Here the source lies before the replaced range, so moving the tail does not affect it: "ef"
  // becomes "abc".
  u.Replace(4, 2, u.CStr(), 3);
  EXPECT_EQ(Str(u), "abcdabc");
}

TEST(MlString, ConcatSubstringCopyOut) {
  ScopedLeakCheck leaks;
  mlString key = mlString::Concat(mlString("MlpLayer"), mlString("12"));
  EXPECT_EQ(Str(key), "MlpLayer12");
  // 8 and 2 characters plus one zero: the result is allocated once at its final size.
  EXPECT_EQ(key.Capacity(), 11u);
  EXPECT_EQ(Str(mlString::Concat(mlString(), mlString())), "");
  EXPECT_EQ(Str(mlString::Substring(key, 3, 5)), "Layer");
  // The length is cut to the two characters left from position 8.
  EXPECT_EQ(Str(mlString::Substring(key, 8, 100)), "12");
  // The array brings its own terminating zero. CopyOut writes none, so without it the std::string
  // below would read past the end.
  char out[8] = "-------";
  // The count comes before the position here, the reverse of Substring. Three characters are asked
  // for at position 8, two are left, and the number copied is returned.
  EXPECT_EQ(key.CopyOut(out, 3, 8), 2u);
  EXPECT_EQ(std::string(out), "12-----");  // no terminating zero written
}

TEST(MlString, CompareAndEquality) {
  mlString abc("abc");
  // When one text is the beginning of the other, the shorter one sorts first. Otherwise the first
  // differing byte decides, and for those cases only the sign is checked.
  EXPECT_EQ(abc.Compare(0, 3, "abcd", 4), -1);
  EXPECT_EQ(abc.Compare(0, 3, "ab", 2), 1);
  EXPECT_EQ(abc.Compare(0, 3, "abc", 3), 0);
  EXPECT_LT(abc.Compare(0, 3, "abd", 3), 0);
  EXPECT_GT(abc.Compare(1, 2, "bb", 2), 0);
  EXPECT_EQ(abc.Compare(0, 3, nullptr, 3), 0);
  EXPECT_EQ(abc.Compare(5, 0, "x", 1), -1);  // n = 0: an empty substring, no range check
  mlString empty;
  EXPECT_EQ(empty.Compare(mlString("a")), -1);
  EXPECT_EQ(empty.Compare(mlString()), 0);
  // As a signed char 0xF0 is negative and would sort before "a".
  EXPECT_GT(mlString("\xF0").Compare(mlString("a")), 0);  // bytes compare unsigned
  EXPECT_TRUE(mlString::IsEqual(mlString("Ab"), mlString("Ab")));
  EXPECT_FALSE(mlString::IsEqual(mlString("Ab"), mlString("ab")));
  EXPECT_TRUE(mlString::IsEqualNoCase(mlString("Ab"), mlString("aB")));
  EXPECT_FALSE(mlString::IsEqualNoCase(mlString("Ab"), mlString("aBc")));
  EXPECT_TRUE(mlString::IsEqualNoCase(mlString("ML_Engine"), "ml_engine"));
  EXPECT_FALSE(mlString::IsEqualNoCase(mlString("ML_Engine"), "ml_engin"));
  // '@' and '`' differ by 0x20, just like 'A' and 'a', so folding by that bit alone would wrongly
  // make them equal.
  EXPECT_FALSE(mlString::IsEqualNoCase(mlString("@"), "`"));  // only letters fold
  // The cast selects the overload for plain character pointers. A null pointer counts as empty
  // text.
  EXPECT_TRUE(mlString::IsEqualNoCase(mlString(), static_cast<const char*>(nullptr)));
}

TEST(MlString, FindFirstOf) {
  mlString path("root/engine::x");
  EXPECT_EQ(path.FindFirstOf("/:"), 4u);
  // The search includes the start position and returns an index from the start of the string: the
  // first ':' is at 11.
  EXPECT_EQ(path.FindFirstOf("/:", 5), 11u);
  EXPECT_EQ(path.FindFirstOf("#"), mlString::kNoPosition);
  EXPECT_EQ(path.FindFirstOf(""), mlString::kNoPosition);
  EXPECT_EQ(path.FindFirstOf(nullptr), mlString::kNoPosition);
  // A start at or behind the end just finds nothing. It is not fatal, unlike the positions given
  // to Erase or Substring.
  EXPECT_EQ(path.FindFirstOf("/", 14), mlString::kNoPosition);
  EXPECT_EQ(path.FindFirstOf("/", 1000), mlString::kNoPosition);
}

TEST(MlStringDeathTest, PositionsOutsideTheTextAreFatal) {
  mlString abc("abc");
  mlString empty;
  char out[4];
  // Erase and Replace accept position 3, the end of "abc", so 4 is the first fatal one. Substring,
  // CopyOut and Compare need a character at the position when n is above 0, so for them 3 is
  // already fatal and an empty string has no valid position.
  EXPECT_DEATH(abc.Erase(4, 1), "Zorva fatal stop 0xE8910202");
  EXPECT_DEATH(abc.Replace(4, 0, "x", 1), "Zorva fatal stop 0xE8910202");
  EXPECT_DEATH(mlString::Substring(empty, 0, 1), "Zorva fatal stop 0xE8910202");
  EXPECT_DEATH(mlString::Substring(abc, 3, 1), "Zorva fatal stop 0xE8910202");
  EXPECT_DEATH(abc.CopyOut(out, 1, 3), "Zorva fatal stop 0xE8910202");
  EXPECT_DEATH(abc.Compare(3, 1, "x", 1), "Zorva fatal stop 0xE8910202");
}

TEST(MlStringDeathTest, AllocationFailureIsFatal) {
  // The failure is set up inside the death statement, so it takes effect only in the child
  // process. The text must exceed seven characters, or no block would be requested.
  EXPECT_DEATH(
      {
        zorva_test::ScopedAllocationFailure fail(1);
        mlString s("more than seven");
      },
      "Zorva fatal stop 0xE8910102");
}

TEST(FixedText, CutsAtCapacityMinusOne) {
  // One of the 64 bytes is kept for the zero, so 63 characters fit and longer text is cut without
  // an error. Length leaves out the zero here, unlike mlString::Length.
  struct Case {
    std::string text;
    uint64_t expected_length;
  } cases[] = {{"", 0}, {"name", 4}, {std::string(63, 'a'), 63}, {std::string(64, 'b'), 63}, {std::string(200, 'c'), 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    FixedText64 t(c.text.c_str());
    EXPECT_EQ(t.Length(), c.expected_length);
    EXPECT_EQ(std::string(t.CStr()), c.text.substr(0, c.expected_length));
    FixedText64 from_string(mlString(c.text.c_str()));
    EXPECT_TRUE(from_string == t);
  }
  FixedText80 f;
  EXPECT_TRUE(f.Empty());
  f.Set(nullptr);
  EXPECT_EQ(std::string(f.CStr()), "");
  f.Set(std::string(100, 'x').c_str());
  EXPECT_EQ(f.Length(), 79u);
  f.Set("ab");
  // Append cuts at the same bound: after "ab" there is room for 77 of the 100 characters.
  f.Append(std::string(100, 'y').c_str());
  EXPECT_EQ(f.Length(), 79u);
  EXPECT_EQ(std::string(f.CStr()), "ab" + std::string(77, 'y'));
  // With a count, Set takes only that many characters of the text.
  f.Set("abcdef", 3);
  EXPECT_EQ(std::string(f.CStr()), "abc");
  EXPECT_EQ(std::string(f.ToString().CStr()), "abc");
  // 8 bytes of length plus 64 characters give 72, and 8 plus 80 give 88. A further member or other
  // padding would stop the build here.
  static_assert(sizeof(FixedText64) == 72, "64-bit length and 64 characters");
  static_assert(sizeof(FixedText80) == 88, "64-bit length and 80 characters");
}

}  // namespace
