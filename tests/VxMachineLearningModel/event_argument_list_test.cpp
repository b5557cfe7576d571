// event_argument_list_test.cpp - the argument list handed with host events.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VxMachineLearningModel/event_argument_list.h"
#include "support/host_allocator_guard.h"

namespace {

// Follows an argument list from creation to its last release: items are appended to one data
// buffer, each described by type, offset and length. Offsets and capacity include the item of type
// kVxEventArgNone while the total length leaves it out, so 4 + 2 + 5 bytes give a capacity of 11
// but a length of 9. Refused additions must leave the list as it was.
TEST(EventArgumentListTest, ItemsLieOneBehindTheOther) {
  zorva_test::ScopedLeakCheck leaks;
  EventArgumentList* list = EventArgumentList::Create();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetItemCount(), 0u);
  EXPECT_EQ(list->GetTotalDataLength(), 0u);
  ASSERT_TRUE(list->AddItem(kVxEventArgText, "abc", 4));
  ASSERT_TRUE(list->AddItem(kVxEventArgNone, "xy", 2));  // carried, not counted
  ASSERT_TRUE(list->AddItem(7, "12345", 5));
  ASSERT_EQ(list->GetItemCount(), 3u);
  const VxEventArgItem* items = list->GetItems();
  EXPECT_EQ(items[0].offset, 0u);
  EXPECT_EQ(items[1].offset, 4u);
  EXPECT_EQ(items[2].offset, 6u);
  EXPECT_EQ(items[2].type, 7u);
  EXPECT_EQ(items[2].length, 5u);
  EXPECT_EQ(list->GetTotalDataLength(), 9u);
  EXPECT_EQ(list->DataCapacity(), 11u);  // exactly the bytes held
  // The explicit length keeps the zero byte behind "abc" in the comparison.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(list->GetData()), 11), std::string("abc\0xy12345", 11));

  {
    zorva_test::ScopedAllocationFailure fail(1);
    EXPECT_FALSE(list->AddItem(kVxEventArgText, "more", 5));
  }
  {
    // The first allocation succeeds and the second fails, so the counts checked below also cover
    // an addition that got halfway.
    zorva_test::ScopedAllocationFailure fail(2);  // the item array
    EXPECT_FALSE(list->AddItem(kVxEventArgText, "more", 5));
  }
  EXPECT_EQ(list->GetItemCount(), 3u);
  EXPECT_EQ(list->DataCapacity(), 11u);
  EXPECT_FALSE(list->AddItem(kVxEventArgText, nullptr, 3));

  void* p = nullptr;
  EXPECT_EQ(list->QueryInterface(kVxIidEventArgumentList, &p), kVxOk);
  EXPECT_EQ(p, static_cast<IVxEventArgumentList*>(list));
  EXPECT_EQ(list->QueryInterface(kVxIidEventMessage, &p), kVxErrNoInterface);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(list->Release(), 1u);
  EXPECT_EQ(list->Release(), 0u);  // destroyed with its buffers
}

}  // namespace
