// library_version_test.cpp - version parsing, packing, ordering and the banner.
#include "zorva_core/core/library_version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(LibraryVersion, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t packed;
    const char* printed;
  };
  // From the high end the packed bytes are 0, major, minor, year, month, day, build and letter:
  // 3.1.200902.0 gives 03 01 14 09 02 00 00 in hex. The letter is stored as its distance from 'a',
  // so 'b' is 1 and 0x7F is 0x1E. Text after the letter is ignored, but a character below 'a'
  // right after the build number is refused.
  const Case cases[] = {
      {"3.1.200902.0", true, 0x0003011409020000ull, "3.1.200902.0"},
      {"3.1.220704.0", true, 0x0003011607040000ull, "3.1.220704.0"},
      {"3.1.220704.0b", true, 0x0003011607040001ull, "3.1.220704.0b"},
      // 'a' is stored as distance 0, which is "no letter".
      {"3.1.220704.0a", true, 0x0003011607040000ull, "3.1.220704.0"},
      {"3.1.220704.0bxyz", true, 0x0003011607040001ull, "3.1.220704.0b"},
      {"3.1.220704.0\x7f", true, 0x000301160704001Eull, "3.1.220704.0\x7f"},
      {"3.1.220704.12", true, 0x0003011607040C00ull, "3.1.220704.12"},
      // A one-digit year prints without padding and reads back the same.
      {"3.1.50704.0", true, 0x0003010507040000ull, "3.1.50704.0"},
      // Years beyond two digits keep yy mod 100; other parts keep their low byte.
      {"3.1.1220704.7", true, 0x0003011607040700ull, "3.1.220704.7"},
      {"300.1.220704.257", true, 0x002C011607040100ull, "44.1.220704.1"},
      {" 3.1.220704.0", true, 0x0003011607040000ull, "3.1.220704.0"},
      {"3.1.220704", false, 0, ""},
      {"3.1", false, 0, ""},
      {"", false, 0, ""},
      {"version 3.1.220704.0", false, 0, ""},
      {"3.1.220704.0B", false, 0, ""},
      {"3.1.220704.0 ", false, 0, ""},
      {"3.1.220704.0.", false, 0, ""},
      {"3.1.220704.0\x80", false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LibraryVersion v(9, 9, 9, 9, 9, 9, 9);  // a failed parse must clear it
    EXPECT_EQ(v.Parse(c.text), c.ok);
    EXPECT_EQ(v.GetPacked(), c.packed);
    EXPECT_STREQ(v.GetText(), c.printed);
    EXPECT_EQ(v.IsSet(), c.ok);
  }
  LibraryVersion v(3, 1, 22, 7, 4, 0, 0);
  // A null text counts as a failed parse and also clears the earlier value.
  EXPECT_FALSE(v.Parse(nullptr));
  EXPECT_FALSE(v.IsSet());
  EXPECT_STREQ(v.GetText(), "");
}

TEST(LibraryVersion, ConstructionAndLibraryRecord) {
  const LibraryVersion& own = GetLibraryVersion();
  EXPECT_EQ(own.GetPacked(), 0x0003011607040000ull);
  EXPECT_STREQ(own.GetText(), "3.1.220704.0");
  // The same object must be returned each time, so callers may keep the reference.
  EXPECT_EQ(&own, &GetLibraryVersion());

  // A four-digit year is stored as yy.
  LibraryVersion full_year(3, 1, 2022, 7, 4, 0, 0);
  EXPECT_EQ(full_year, own);
  EXPECT_STREQ(full_year.GetText(), "3.1.220704.0");

  LibraryVersion letter(3, 1, 22, 7, 4, 0, 2);
  EXPECT_STREQ(letter.GetText(), "3.1.220704.0c");

  // Cleared on a copy, so the library's own record stays intact for other tests.
  LibraryVersion cleared = own;
  cleared.Clear();
  EXPECT_FALSE(cleared.IsSet());
  EXPECT_EQ(cleared.GetPacked(), 0u);
  EXPECT_STREQ(cleared.GetText(), "");
  EXPECT_FALSE(LibraryVersion().IsSet());
}

// Major is the highest part of the packed number, so comparing integers orders versions.
// 3.0.991231.255 is older than 3.1.200902.0 despite its later year, and a letter counts less than
// the next day.
TEST(LibraryVersion, OrderFollowsPackedValues) {
  // Each text names a newer version than the one before it.
  const char* ascending[] = {"0.0.0.1",      "3.0.991231.255", "3.1.200902.0", "3.1.200902.0b", "3.1.200903.0",
                             "3.1.210101.0", "3.1.220704.0",   "3.1.220704.1", "3.2.0.0",       "4.0.0.0"};
  for (size_t i = 1; i < sizeof(ascending) / sizeof(ascending[0]); ++i) {
    SCOPED_TRACE(ascending[i]);
    LibraryVersion older, newer;
    ASSERT_TRUE(older.Parse(ascending[i - 1]));
    ASSERT_TRUE(newer.Parse(ascending[i]));
    EXPECT_LT(older, newer);
    EXPECT_GT(newer, older);
    EXPECT_NE(older, newer);
  }
}

TEST(LibraryVersion, DefaultRequiredVersionText) {
  // Must stop the test on null, because the text is read and parsed below.
  ASSERT_NE(DefaultRequiredVersionText(1, false), nullptr);
  EXPECT_STREQ(DefaultRequiredVersionText(1, false), "3.1.200902.0");
  EXPECT_EQ(DefaultRequiredVersionText(1, true), nullptr);
  EXPECT_EQ(DefaultRequiredVersionText(0, false), nullptr);
  EXPECT_EQ(DefaultRequiredVersionText(2, false), nullptr);
  LibraryVersion v;
  EXPECT_TRUE(v.Parse(DefaultRequiredVersionText(1, false)));
  EXPECT_EQ(v.GetPacked(), 0x0003011409020000ull);
}

std::string Banner(int32_t detail, bool multi_line, int32_t indent, int32_t size = 1024) {
  // The fill character exposes a missing terminator: strlen would then run to the end of the
  // string and disagree with the returned length.
  std::string buffer(static_cast<size_t>(size), '#');
  const int32_t n = PrintLibraryBanner(&buffer[0], size, detail, multi_line, indent);
  EXPECT_EQ(n, static_cast<int32_t>(std::strlen(buffer.c_str())));
  // Going through a C string drops the fill characters after the terminator.
  return buffer.c_str();
}

TEST(LibraryBanner, Texts) {
  // Date, time and compiler differ between builds, so the expected text is put together from the
  // library's own answers.
  const std::string built = std::string("compiled on ") + LibraryBuildDateText() + " at " + LibraryBuildTimeText();
  const std::string compiler = std::string("using ") + LibraryCompilerText() + " compiler";
  struct Case {
    int32_t detail;
    bool multi_line;
    int32_t indent;
    std::string expected;
  };
  // Each detail level adds one piece up to 3; values outside 0 to 3 act like the nearest end, and
  // a negative indent like 0. With multi_line the pieces are separated by line breaks instead of
  // semicolons, and each line gets the indent.
  const Case cases[] = {
      {0, false, 2, "  Orbelund Zorva 3.1.220704.0"},
      {0, true, 0, "Orbelund Zorva 3.1.220704.0"},
      {-1, false, 0, "Orbelund Zorva 3.1.220704.0"},
      {-5, false, -3, "Orbelund Zorva 3.1.220704.0"},
      {1, false, 0, "Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release"},
      {1, true, 1, " Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release"},
      {2, false, 0, "Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release; " + built},
      {3, false, 0, "Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release; " + built + "; " + compiler},
      {3, true, 0, "Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release\n" + built + "\n" + compiler},
      {3, true, 2, "  Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release\n  " + built + "\n  " + compiler},
      {7, false, 0, "Orbelund Zorva 3.1.220704.0 for Vantrel UM (x64)/Release; " + built + "; " + compiler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(Banner(c.detail, c.multi_line, c.indent), c.expected);
  }
}

// True when text has the shape: 'A' an upper-case letter, 'a' a lower-case
// letter, '9' a digit, 'd' a digit or a blank, anything else itself.
bool HasShape(const char* text, const char* shape) {
  // A text that ends early fails at its terminator, since a null matches no shape character, so
  // nothing is read beyond the end.
  for (; *shape != '\0'; ++shape, ++text) {
    const char c = *text;
    bool ok;
    switch (*shape) {
      case 'A': ok = c >= 'A' && c <= 'Z'; break;
      case 'a': ok = c >= 'a' && c <= 'z'; break;
      case '9': ok = c >= '0' && c <= '9'; break;
      case 'd': ok = c == ' ' || (c >= '0' && c <= '9'); break;
      default: ok = c == *shape; break;
    }
    if (!ok) return false;
  }
  // Anything left over means the text is longer than its shape.
  return *text == '\0';
}

TEST(LibraryBanner, BuildTextsHaveTheirForms) {
  // The 'd' is there because __DATE__ pads a one-digit day with a blank.
  EXPECT_TRUE(HasShape(LibraryBuildDateText(), "Aaa d9 9999")) << LibraryBuildDateText();
  EXPECT_TRUE(HasShape(LibraryBuildTimeText(), "99:99:99")) << LibraryBuildTimeText();
  EXPECT_FALSE(HasShape("Jul  4 22", "Aaa d9 9999"));
  EXPECT_GT(std::strlen(LibraryCompilerText()), 0u);
}

TEST(LibraryBanner, BoundsAndNullBuffer) {
  EXPECT_EQ(PrintLibraryBanner(nullptr, 100, 3, true, 0), 0);
  char one = '#';
  // With no room at all even the terminator must not be written, while a size of 1 leaves room for
  // the terminator alone.
  EXPECT_EQ(PrintLibraryBanner(&one, 0, 3, true, 0), 0);
  EXPECT_EQ(one, '#');
  EXPECT_EQ(PrintLibraryBanner(&one, -4, 3, true, 0), 0);
  EXPECT_EQ(one, '#');
  EXPECT_EQ(PrintLibraryBanner(&one, 1, 3, true, 0), 0);
  EXPECT_EQ(one, '\0');

  // Each piece leaves the last byte alone: size 10 keeps 8 characters.
  char small[12];
  // The array is two bytes larger than the size passed on, so a write past the limit would replace
  // a fill character.
  std::memset(small, '#', sizeof(small));
  EXPECT_EQ(PrintLibraryBanner(small, 10, 3, false, 0), 8);
  EXPECT_STREQ(small, "Orbelund");
  EXPECT_EQ(small[9], '\0');
  EXPECT_EQ(small[10], '#');

  // Cut inside a later piece: the text so far is kept and stays terminated.
  const std::string full = Banner(3, true, 0);
  // Steps of 7 place the cut in different pieces. The largest size tried is at most the full
  // length plus 2, the smallest buffer that holds the whole text.
  for (int32_t size = 2; size < static_cast<int32_t>(full.size()) + 3; size += 7) {
    SCOPED_TRACE(size);
    const std::string cut = Banner(3, true, 0, size);
    EXPECT_LE(static_cast<int32_t>(cut.size()), size - 2);
    EXPECT_EQ(full.compare(0, cut.size(), cut), 0);
  }
  // An indent wider than the buffer fills it with blanks instead of failing.
  EXPECT_EQ(Banner(0, false, 1 << 30, 16), std::string(14, ' '));
}

}  // namespace
