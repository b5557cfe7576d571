// library_version.cpp - version record, its text form and the library banner.
#include "zorva_core/core/library_version.h"

#include <cstdarg>
#include <cstring>

#include "zorva_core/core/text_format.h"

namespace {

constexpr uint32_t kLetterBase = 97;  // 'a'

// Appends one formatted piece with the bound of the room left minus one;
// returns the new length.
int32_t AppendPiece(char* buffer, int32_t size, int32_t length, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Lets pieces be chained without checks: once no room is left, the length comes back unchanged.
// With size 16 and length 10 the bound is 5, so the piece ends before buffer[15], which keeps the
// zero PrintLibraryBanner put there.
int32_t AppendPiece(char* buffer, int32_t size, int32_t length, const char* format, ...) {
  const int32_t bound = size - length - 1;
  if (bound <= 0) return length;
  va_list args;
  va_start(args, format);
  const int written = zorva::FormatTextV(buffer + length, static_cast<size_t>(bound), format, args);
  va_end(args);
  return length + written;
}

}  // namespace

LibraryVersion::LibraryVersion(uint32_t major, uint32_t minor, uint32_t yy, uint32_t mm, uint32_t dd,
                               uint32_t build, uint32_t letter) {
  Clear();
  _Pack(major, minor, yy, mm, dd, build, letter);
}

void LibraryVersion::Clear() {
  packed_ = 0;
  std::memset(text_, 0, sizeof(text_));
}

// Builds the packed number and the text from the same reduced parts, so the two agree. 3, 1, 22,
// 7, 4, 0, 0 gives 0x03011607040000 and "3.1.220704.0". Major sits highest, so packed values order
// by major, minor, date, build, then letter.
void LibraryVersion::_Pack(uint32_t major, uint32_t minor, uint32_t yy, uint32_t mm, uint32_t dd, uint32_t build,
                           uint32_t letter) {
  // Reduced before shifting, so that no part spills into its neighbour's byte: a minor of 256
  // becomes 0, a month of 107 becomes 7. The date is not checked against a calendar.
  const uint64_t parts[7] = {major & 0xFFu, minor & 0xFFu, yy % 100u, mm % 100u, dd % 100u, build & 0xFFu,
                             letter & 0xFFu};
  packed_ = parts[0] << 48 | parts[1] << 40 | parts[2] << 32 | parts[3] << 24 | parts[4] << 16 | parts[5] << 8 |
            parts[6];
  // %u takes an unsigned int; passing the 64-bit parts through the variable arguments would not
  // match it.
  const unsigned p[7] = {static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]),
                         static_cast<unsigned>(parts[2]), static_cast<unsigned>(parts[3]),
                         static_cast<unsigned>(parts[4]), static_cast<unsigned>(parts[5]),
                         static_cast<unsigned>(parts[6])};
  std::memset(text_, 0, sizeof(text_));
  // The letter is printed only when there is one: a zero character would
  // end the text anyway.
  if (p[6] != 0) {
    // The letter is kept as its distance from 'a', so 2 prints as 'c'. Distance 0 stands for no
    // letter.
    zorva::FormatText(text_, sizeof(text_), "%u.%u.%u%02u%02u.%u%c", p[0], p[1], p[2], p[3], p[4], p[5],
                      static_cast<char>(p[6] + kLetterBase));
  } else {
    zorva::FormatText(text_, sizeof(text_), "%u.%u.%u%02u%02u.%u", p[0], p[1], p[2], p[3], p[4], p[5]);
  }
}

// Cleared first and packed last, so every failure leaves an empty record. "3.1.200902.0" yields
// the date 200902, split into 20, 9 and 2.
bool LibraryVersion::Parse(const char* text) {
  Clear();
  unsigned major = 0, minor = 0, date = 0, build = 0;
  char letter = 0;
  // Four fields mean no letter, five mean one character followed the build number. %1c does not
  // skip blanks, so a trailing blank counts as a letter and is refused below.
  const int fields = zorva::ScanText(text, "%u.%u.%u.%u%1c", &major, &minor, &date, &build, &letter);
  if (fields != 4 && fields != 5) return false;
  uint32_t distance = 0;
  if (fields == 5) {
    // Taken as a signed byte, so only 'a' to 127 pass.
    const int32_t value = static_cast<signed char>(letter);
    if (value < static_cast<int32_t>(kLetterBase)) return false;
    distance = static_cast<uint32_t>(value) - kLetterBase;
  }
  _Pack(major, minor, (date / 10000u) % 100u, (date / 100u) % 100u, date % 100u, build, distance);
  return true;
}

const LibraryVersion& GetLibraryVersion() {
  // Built on the first call and shared by all callers; the language makes this initialization
  // happen once even when threads race.
  static const LibraryVersion version(3, 1, 22, 7, 4, 0, 0);
  return version;
}

// Only kind 1 with flag false has a text; callers must expect null otherwise.
const char* DefaultRequiredVersionText(int32_t kind, bool flag) {
  if (kind == 1 && !flag) return "3.1.200902.0";
  return nullptr;
}

// Both macros expand when this source file is compiled, so the texts change only when it is
// rebuilt.
const char* LibraryBuildDateText() { return __DATE__; }
const char* LibraryBuildTimeText() { return __TIME__; }

// Clang is tested first because it defines __GNUC__ as well.
const char* LibraryCompilerText() {
#if defined(__clang__)
  return "clang " __clang_version__;
#elif defined(__GNUC__)
  return "GCC " __VERSION__;
#else
  return "unknown";
#endif
}

// Detail 0 prints product and version, 1 adds platform and configuration, 2 the build time, 3 the
// compiler; higher values print the same as 3. The return value is the length summed up by
// AppendPiece, 0 for a null buffer or a size below 1.
int32_t PrintLibraryBanner(char* buffer, int32_t size, int32_t detail, bool multi_line, int32_t indent) {
  if (buffer == nullptr || size <= 0) return 0;
  std::memset(buffer, 0, static_cast<size_t>(size));
  // Wider indents could not be written anyway, and a huge width would make
  // the formatter give up on the whole piece.
  if (indent < 0) indent = 0;
  if (indent > size) indent = size;
  // An empty string printed with width indent yields exactly that many blanks.
  int32_t length = AppendPiece(buffer, size, 0, "%*s%s %s", indent, "", kLibraryProductText,
                               GetLibraryVersion().GetText());
  if (detail >= 1) {
    length = AppendPiece(buffer, size, length, " for %s/%s", kLibraryPlatformText, kLibraryConfigurationText);
  }
  for (int32_t level = 2; level <= 3 && level <= detail; ++level) {
    // Levels 2 and 3 each start with their own separator: a new line with the same indent, or "; "
    // when all stays on one line.
    if (multi_line) {
      length = AppendPiece(buffer, size, length, "\n%*s", indent, "");
    } else {
      length = AppendPiece(buffer, size, length, "; ");
    }
    if (level == 2) {
      length = AppendPiece(buffer, size, length, "compiled on %s at %s", LibraryBuildDateText(),
                           LibraryBuildTimeText());
    } else {
      length = AppendPiece(buffer, size, length, "using %s compiler", LibraryCompilerText());
    }
  }
  return length;
}
