// library_version.h - library versions (packed and as text) and the banner.
//
// A version reads major.minor.yymmdd.build with an optional letter from b on
// ("3.1.220704.0", "3.1.220704.0b"). LibraryVersion keeps it twice: as a
// packed 64-bit value whose numeric order is the order of versions, and as
// the text printed from its parts. A record with packed value 0 is "not
// set". Records are plain values: they own no memory and never fail.
#ifndef ZORVA_CORE_CORE_LIBRARY_VERSION_H
#define ZORVA_CORE_CORE_LIBRARY_VERSION_H

#include <cstdint>

// The product name that opens the banner and the version mismatch messages.
constexpr const char* kLibraryProductText = "Orbelund Zorva";
// Platform and build configuration named by the banner.
constexpr const char* kLibraryPlatformText = "Vantrel UM (x64)";
constexpr const char* kLibraryConfigurationText = "Release";

class LibraryVersion {
 public:
  // Size of the text, terminating zero included.
  static constexpr int32_t kTextSize = 32;

  // Not set: packed value 0, empty text.
  LibraryVersion() { Clear(); }
  // Packs major << 48 | minor << 40 | yy << 32 | mm << 24 | dd << 16 |
  // build << 8 | letter, one byte each: yy, mm and dd are taken modulo 100,
  // the others keep their low byte. `letter` is the distance from 'a'
  // (0 = no letter, 1 = 'b', ...), so a suffix 'a' cannot be expressed.
  LibraryVersion(uint32_t major, uint32_t minor, uint32_t yy, uint32_t mm, uint32_t dd, uint32_t build,
                 uint32_t letter);

  // Packed value 0 and an all-zero text.
  void Clear();
  uint64_t GetPacked() const { return packed_; }
  // "major.minor.yymmdd.build" plus the letter when there is one; "" when
  // cleared. Never null; lives as long as the record.
  const char* GetText() const { return text_; }
  bool IsSet() const { return packed_ != 0; }

  // Reads "%u.%u.%u.%u" (major, minor, yymmdd, build) and an optional
  // character right after the build number, which must lie from 'a' to 127
  // and becomes the letter; anything after it is ignored. False, with the
  // record cleared, for a null text, fewer than four numbers or a character
  // below 'a' (a blank, a capital). Locale-independent.
  bool Parse(const char* text);

  // Newer versions have larger packed values.
  bool operator==(const LibraryVersion& other) const { return packed_ == other.packed_; }
  bool operator!=(const LibraryVersion& other) const { return packed_ != other.packed_; }
  bool operator<(const LibraryVersion& other) const { return packed_ < other.packed_; }
  bool operator>(const LibraryVersion& other) const { return packed_ > other.packed_; }

 private:
  void _Pack(uint32_t major, uint32_t minor, uint32_t yy, uint32_t mm, uint32_t dd, uint32_t build,
             uint32_t letter);

  uint64_t packed_;
  char text_[kTextSize];
};

// The library's own version, 3.1.220704.0; built on first use, never changes.
const LibraryVersion& GetLibraryVersion();

// "3.1.200902.0" for kind 1 with flag false (the required version of a model
// that states none), null for anything else. The text is static.
const char* DefaultRequiredVersionText(int32_t kind, bool flag);

// Writes the banner into buffer: indent blanks, "Orbelund Zorva <version>";
// detail >= 1 adds " for Vantrel UM (x64)/Release"; detail >= 2 adds
// "compiled on <date> at <time>" and detail 3 "using <compiler> compiler",
// each after a line break plus indent (multi_line) or "; ". The buffer is
// zeroed first and every piece is written with the bound of the room left
// minus one, so the last byte is never written. A negative indent counts as
// 0. Returns the characters written; nothing (0) for a null buffer or
// size <= 0.
int32_t PrintLibraryBanner(char* buffer, int32_t size, int32_t detail, bool multi_line, int32_t indent);

// The build texts the banner prints: date "Mmm dd yyyy", time "hh:mm:ss" and
// the compiler's identification.
const char* LibraryBuildDateText();
const char* LibraryBuildTimeText();
const char* LibraryCompilerText();

#endif  // ZORVA_CORE_CORE_LIBRARY_VERSION_H
