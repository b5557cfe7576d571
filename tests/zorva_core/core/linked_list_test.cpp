// linked_list_test.cpp - the doubly linked list.
#include "zorva_core/core/linked_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/ml_string.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Exercises a doubly linked list through one long scenario in which each step builds on the list
// left by the one before, so the order of the statements matters. Names flattens a list into its
// type names by walking from begin to end, which lets whole sequences be compared at once. The
// mask values serve to recognise single elements reached through iterators and Back.
struct AllowedChild {
  mlString type_name;
  uint64_t mask;
};

std::vector<std::string> Names(const LinkedList<AllowedChild>& list) {
  std::vector<std::string> out;
  for (auto it = list.begin(); it != list.end(); ++it) out.push_back(it->type_name.CStr());
  return out;
}

TEST(LinkedList, EmptyInsertEraseCopy) {
  ScopedLeakCheck leaks;
  LinkedList<AllowedChild> list;
  EXPECT_EQ(list.Size(), 0u);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.begin(), list.end());
  auto end = list.end();
  ++end;
  EXPECT_EQ(end, list.end());  // advancing from the tail sentinel stays there

  list.InsertBefore(list.end(), AllowedChild{mlString("ML_Engine"), 4});
  list.InsertBefore(list.end(), AllowedChild{mlString("ML_IODistributor"), 32});  // appends
  list.InsertBefore(list.begin(), AllowedChild{mlString("ML_Configuration"), 2});  // prepends
  EXPECT_EQ(Names(list), (std::vector<std::string>{"ML_Configuration", "ML_Engine", "ML_IODistributor"}));
  EXPECT_EQ(list.Size(), 3u);

  // Elements stay where they are while others come and go.
  AllowedChild* engine = &*(++list.begin());
  LinkedList<AllowedChild> copy(list);
  EXPECT_EQ(Names(copy), Names(list));
  EXPECT_NE(&*(++copy.begin()), engine);  // the copy owns its own nodes
  // Erasing ML_Configuration makes the old second node the first; the address comparison shows
  // that engine was neither moved nor copied.
  list.Erase(list.begin());
  EXPECT_EQ(&*list.begin(), engine);
  // Erase returns the successor: removing ML_Engine, mask 4, leaves ML_IODistributor, mask 32.
  auto after = list.Erase(list.begin());
  EXPECT_EQ(after->mask, 32u);
  EXPECT_EQ(list.Erase(list.end()), list.end());
  list.Erase(list.begin());
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.begin(), list.end());
  EXPECT_EQ(Names(copy).size(), 3u);

  LinkedList<AllowedChild> moved(std::move(copy));
  EXPECT_TRUE(copy.Empty());
  EXPECT_EQ(Names(moved), (std::vector<std::string>{"ML_Configuration", "ML_Engine", "ML_IODistributor"}));
  moved.PushBack(AllowedChild{mlString("ML_Learner"), 8});
  EXPECT_EQ(moved.Back().mask, 8u);
  auto last = moved.end();
  --last;
  EXPECT_EQ(last->mask, 8u);
  // The range is half open: ML_Engine and ML_IODistributor go, while last, at ML_Learner,
  // survives.
  moved.EraseRange(++moved.begin(), last);
  EXPECT_EQ(Names(moved), (std::vector<std::string>{"ML_Configuration", "ML_Learner"}));
  list = moved;
  EXPECT_EQ(Names(list), Names(moved));
}

}  // namespace
