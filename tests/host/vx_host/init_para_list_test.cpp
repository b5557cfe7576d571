// init_para_list_test.cpp - the byte layout of initialization parameter lists.
#include "vx_host/init_para_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using vxhost::InitParaItem;
using vxhost::InitParaListBuilder;

// Tests the list builder and the reader as a pair: lists are built entry by entry, compared with
// the exact bytes expected and read back into items. Words makes the expected bytes by copying
// 32-bit words in host order, so literals such as 0x00CCBBAA for the bytes AA BB CC fit a
// little-endian machine. The last test damages one word of a good list at a time and expects a
// refusal.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> bytes(words.size() * 4);
  size_t i = 0;
  for (uint32_t w : words) {
    std::memcpy(&bytes[i], &w, 4);
    i += 4;
  }
  return bytes;
}

TEST(InitParaListTest, ByteLayout) {
  InitParaListBuilder b;
  EXPECT_EQ(b.Bytes(), Words({12, 0, 0}));

  const uint8_t three[3] = {0xAA, 0xBB, 0xCC};
  // An entry takes 12 bytes plus its data rounded up to 4, so the header's 12, four entries of 16
  // and an empty one of 12 make 88.
  b.Add(0x10, three, 3).AddI32(0x21, -1).Add(0x40, nullptr, 0).AddU16(0x31, 0x0102).Add(0x50, three, 1, 7);
  // Header {size, count, 0}, then per entry {reserved, id, length, data padded to 4}.
  EXPECT_EQ(b.Bytes(), Words({88, 5, 0,                        //
                              0, 0x10, 3, 0x00CCBBAAu,         // 3 bytes, one zero of padding
                              0, 0x21, 4, 0xFFFFFFFFu,         //
                              0, 0x40, 0,                      // no data, no padding
                              0, 0x31, 2, 0x00000102u,         //
                              7, 0x50, 1, 0x000000AAu}));      // reserved word kept
  EXPECT_EQ(b.EntryCount(), 5u);
  EXPECT_EQ(b.List()->byteSize, 88u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.List()) % 4, 0u);

  std::vector<InitParaItem> items;
  ASSERT_TRUE(vxhost::ReadInitParaList(b.List(), &items));
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0].paraId, 0x10u);
  // The padding byte is not returned: the length word holds 3, not 4.
  EXPECT_EQ(items[0].data, std::vector<uint8_t>(three, three + 3));
  EXPECT_TRUE(items[2].data.empty());
  EXPECT_EQ(items[4].reserved, 7u);
}

TEST(InitParaListTest, TextFieldsAreZeroPaddedToTheirSize) {
  InitParaListBuilder b;
  // Of 80 characters, a 64-byte field keeps 63 and the closing zero.
  b.AddText(0x10, "Models/a.xml", 256).AddText(0x23, std::string(80, 'n'), 64);
  std::vector<InitParaItem> items;
  ASSERT_TRUE(vxhost::ReadInitParaList(b.List(), &items));
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0].data.size(), 256u);
  EXPECT_STREQ(reinterpret_cast<const char*>(items[0].data.data()), "Models/a.xml");
  ASSERT_EQ(items[1].data.size(), 64u);
  EXPECT_EQ(items[1].data[62], 'n');
  EXPECT_EQ(items[1].data[63], 0);  // cut so that a zero always ends it
}

// A reader never goes past byteSize, whatever the counts and lengths claim.
TEST(InitParaListTest, ReaderRefusesListsRunningPastTheirSize) {
  InitParaListBuilder b;
  const uint8_t data[8] = {};
  // The list has 13 words: header 0 to 2, first entry 3 to 7, second 8 to 12. Words 5 and 10 are
  // the lengths, and a length of 9 in word 10 exceeds the 8 bytes left. Rounding 0xFFFFFFFF up to
  // 4 in 32 bits wraps to 0, so the reader must not trust the padded value.
  b.Add(0x10, data, 8).Add(0x11, data, 5);
  const std::vector<uint8_t> good = b.Bytes();
  struct Case {
    const char* name;
    size_t word;  // which word to change
    uint32_t value;
  };
  const Case cases[] = {
      {"size below the header", 0, 8},
      {"size cuts the last entry", 0, static_cast<uint32_t>(good.size() - 4)},
      {"count one too many", 1, 3},
      {"length past the end", 10, 9},
      {"huge length", 5, 0xFFFFFFFFu},
      {"huge count", 1, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy per case keeps the changes from adding up.
    std::vector<uint32_t> words(good.size() / 4);
    std::memcpy(words.data(), good.data(), good.size());
    words[c.word] = c.value;
    std::vector<InitParaItem> items;
    EXPECT_FALSE(vxhost::ReadInitParaList(reinterpret_cast<const VxInitParaListHeader*>(words.data()), &items));
  }
  EXPECT_FALSE(vxhost::ReadInitParaList(nullptr, nullptr));
}

}  // namespace
