// ml_vector_test.cpp - mlVector growth, element kinds, raw allocations.
#include "zorva_core/core/ml_vector.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/host_allocator_guard.h"
#include "zorva_core/core/fixed_text.h"
#include "zorva_core/core/ml_string.h"
#include "zorva_core/core/owned_ptr.h"
#include "zorva_core/core/raw_allocation.h"

namespace {

using zorva_test::ScopedLeakCheck;

// Drives mlVector through growth, filling, insertion, erasure, copying and moving, then checks the
// raw allocation functions. All tests but the death test declare a ScopedLeakCheck first, so it is
// destroyed after the containers declared below it. The Str overloads turn both text element types
// into std::string, which lets RandomOperations compare either one with a std::vector model after
// each step. Tracked and Shape keep static counters that the tests read between operations to see
// how many elements were created or destroyed.
std::string Str(const mlString& s) { return std::string(s.CStr(), s.Count()); }
std::string Str(const FixedText64& s) { return std::string(s.CStr(), s.Length()); }

TEST(MlVector, GrowthRule) {
  ScopedLeakCheck leaks;
  mlVector<int32_t> v;
  EXPECT_EQ(v.Data(), nullptr);
  v.Resize(5);
  EXPECT_EQ(v.Capacity(), 5u);
  for (int32_t x : v) EXPECT_EQ(x, 0);  // zeroed although new blocks hold garbage
  // Growth takes the larger of twice the capacity and the needed count: here max(10, 6) = 10, and
  // for 25 below max(20, 25) = 25.
  v.Resize(6);
  EXPECT_EQ(v.Capacity(), 10u);
  v.Resize(25);
  EXPECT_EQ(v.Capacity(), 25u);  // the required count beats doubling
  v.Resize(3);
  EXPECT_EQ(v.Capacity(), 25u);  // never shrinks

  mlVector<double> a;
  std::vector<uint64_t> capacities;
  // Pushing from empty gives 1, then doubles to 2 and 4. The fourth push still fits, and the fifth
  // doubles to 8.
  for (int i = 0; i < 5; ++i) {
    a.PushBack(i);
    capacities.push_back(a.Capacity());
  }
  EXPECT_EQ(capacities, (std::vector<uint64_t>{1, 2, 4, 4, 8}));

  mlVector<float> b(3, 1.5f);
  b.Assign(4, 2.0f);
  EXPECT_EQ(b.Capacity(), 4u);  // exact, no doubling
  b.Reserve(9);
  EXPECT_EQ(b.Capacity(), 9u);
  b.Reserve(2);
  EXPECT_EQ(b.Capacity(), 9u);

  mlVector<int64_t> c;
  c.Reserve(8);
  c.Resize(3, 7);
  mlVector<int64_t> copy(c);
  EXPECT_EQ(copy.Count(), 3u);
  EXPECT_EQ(copy.Capacity(), 8u);  // the source's capacity, not its count
  EXPECT_EQ(mlVector<int64_t>(mlVector<int64_t>()).Capacity(), 0u);

  // The position points into the vector's own block, so the returned pointer can only match if an
  // empty insert does not reallocate.
  int64_t* at = c.Data() + 1;
  EXPECT_EQ(c.Insert(at, at, at), at);  // empty range
  EXPECT_EQ(c.Count(), 3u);
  EXPECT_EQ(c.Capacity(), 8u);
  const int64_t range[] = {1, 2, 3, 4, 5, 6};
  c.Insert(c.begin() + 1, range, range + 6);  // 3 + 6 > 8: max(16, 9)
  EXPECT_EQ(c.Capacity(), 16u);
  EXPECT_EQ(std::vector<int64_t>(c.begin(), c.end()), (std::vector<int64_t>{7, 1, 2, 3, 4, 5, 6, 7, 7}));
}

// Counts live objects so that every construction is matched by a destruction.
struct Tracked {
  static int live;
  int value;
  // The value -1 tells default-constructed elements from those copied from a fill value.
  Tracked() : value(-1) { ++live; }
  explicit Tracked(int v) : value(v) { ++live; }
  // Declaring the copy constructor leaves the type without a move constructor, so moves come
  // through here and are counted too.
  Tracked(const Tracked& o) : value(o.value) { ++live; }
  Tracked& operator=(const Tracked& o) = default;
  ~Tracked() { --live; }
};
int Tracked::live = 0;

TEST(MlVector, ElementsAreDestroyedFromTheBackAndExactlyOnce) {
  ScopedLeakCheck leaks;
  {
    mlVector<mlString> s;
    for (int i = 0; i < 5; ++i) s.EmplaceBack(("a string that needs the heap " + std::to_string(i)).c_str());
    uint64_t capacity = s.Capacity();
    s.Resize(2);
    EXPECT_EQ(s.Count(), 2u);
    EXPECT_EQ(s.Capacity(), capacity);
    EXPECT_EQ(Str(s[1]), "a string that needs the heap 1");
  }
  {
    mlVector<Tracked> t(4);
    EXPECT_EQ(Tracked::live, 4);
    EXPECT_EQ(t[3].value, -1);
    // Four elements plus five copies make 9. The temporary fill value is gone by the end of this
    // statement, so it does not show in the next count.
    t.Resize(9, Tracked(5));
    EXPECT_EQ(Tracked::live, 9);
    // The arguments are a start index and a count: elements 1, 2 and 3 go, leaving 9 - 3 = 6.
    t.Erase(1, 3);
    EXPECT_EQ(Tracked::live, 6);
    t.Assign(2, Tracked(8));
    EXPECT_EQ(Tracked::live, 2);
    // Unlike Resize to a smaller count, this also gives up the block, so the capacity returns to
    // 0.
    t.Deallocate();
    EXPECT_EQ(Tracked::live, 0);
    EXPECT_EQ(t.Capacity(), 0u);
  }
  EXPECT_EQ(Tracked::live, 0);
}

TEST(MlVector, InnerVectorsMoveAndStringsAreCopiedWhenTheBlockGrows) {
  ScopedLeakCheck leaks;
  mlVector<mlVector<double>> rows;
  rows.EmplaceBack(100, 1.0);
  const double* inner = rows[0].Data();
  for (int i = 0; i < 10; ++i) rows.EmplaceBack(3, 2.0);
  EXPECT_EQ(rows[0].Data(), inner);  // moved, not copied
  EXPECT_EQ(rows[0].Count(), 100u);

  mlVector<mlVector<mlVector<int32_t>>> deep(2, mlVector<mlVector<int32_t>>(3, mlVector<int32_t>(4, 9)));
  deep.Resize(5);
  EXPECT_EQ(deep[1][2][3], 9);
  EXPECT_TRUE(deep[4].Empty());

  mlVector<mlString> names;
  // Room for exactly one element makes the second EmplaceBack replace the block.
  names.Reserve(1);
  names.EmplaceBack("a name long enough for a heap block");
  // The enlarged capacity shows which way the string travels: a move could keep it, while a copy
  // falls back to 35 characters plus the terminator, 36.
  names[0].Reserve(100);
  names.EmplaceBack("second");
  EXPECT_EQ(names[0].Capacity(), 36u);  // copied: exactly its size again
  EXPECT_EQ(Str(names[0]), "a name long enough for a heap block");
}

TEST(MlVector, FillValueInsideTheVector) {
  ScopedLeakCheck leaks;
  mlVector<mlString> v;
  v.EmplaceBack("the first element, on the heap");
  // A full block is the precondition here: the next PushBack must grow while its argument still
  // refers to an element of the old block.
  ASSERT_EQ(v.Capacity(), 1u);
  v.PushBack(v[0]);  // the old block goes only after the copy is made
  v.Resize(7, v[1]);
  for (const mlString& s : v) EXPECT_EQ(Str(s), "the first element, on the heap");
  v.Assign(20, v[3]);
  EXPECT_EQ(v.Count(), 20u);
  EXPECT_EQ(Str(v[19]), "the first element, on the heap");

  mlVector<int32_t> ints;
  for (int32_t i = 0; i < 6; ++i) ints.PushBack(i);
  // Six elements sit in a capacity of 8, so adding three forces a new block while the source range
  // 3, 4, 5 lies in the old one.
  ints.Insert(ints.begin() + 1, ints.begin() + 3, ints.begin() + 6);
  EXPECT_EQ(std::vector<int32_t>(ints.begin(), ints.end()), (std::vector<int32_t>{0, 3, 4, 5, 1, 2, 3, 4, 5}));
  // Elements 4 to 8 land at 0 to 4, so index 4 is both source and target and must be read before
  // it is overwritten.
  ints.Assign(ints.begin() + 4, ints.end());
  EXPECT_EQ(std::vector<int32_t>(ints.begin(), ints.end()), (std::vector<int32_t>{1, 2, 3, 4, 5}));
}

struct Shape : mlHostAllocated {
  static int destroyed;
  // The destructor must be virtual because the Square objects are deleted through Shape pointers.
  virtual ~Shape() { ++destroyed; }
  virtual int Corners() const = 0;
};
int Shape::destroyed = 0;
struct Square : Shape {
  int Corners() const override { return 4; }
};

TEST(MlVector, OwnedObjectsAreDeletedOnceAndTheVectorIsMoveOnly) {
  ScopedLeakCheck leaks;
  static_assert(!std::is_copy_constructible<mlOwnedPtr<Shape>>::value, "owned pointers are not copied");
  Shape::destroyed = 0;
  {
    mlVector<mlOwnedPtr<Shape>> shapes;
    for (int i = 0; i < 5; ++i) shapes.EmplaceBack(new Square);
    shapes.Resize(7);  // null owners
    EXPECT_FALSE(shapes[6]);
    EXPECT_EQ(shapes[4]->Corners(), 4);
    mlVector<mlOwnedPtr<Shape>> moved(std::move(shapes));
    EXPECT_TRUE(shapes.Empty());
    moved.Erase(0);
    EXPECT_EQ(Shape::destroyed, 1);
    // Four squares and two null owners remain after the Erase. Cutting to two destroys two
    // squares, so the count goes from 1 to 3.
    moved.Truncate(2);
    EXPECT_EQ(Shape::destroyed, 3);
    // Release takes the object away from the vector, so only kept deletes it. It and the square
    // still in moved bring the count to 5 at the end of the scope.
    mlOwnedPtr<Shape> kept(moved[0].Release());
    EXPECT_EQ(kept->Corners(), 4);
  }
  EXPECT_EQ(Shape::destroyed, 5);
}

TEST(MlVector, FixedTextElements) {
  ScopedLeakCheck leaks;
  mlVector<FixedText64> names(2);
  EXPECT_TRUE(names[1].Empty());
  names[0].Set("ML_Engine");
  names.PushBack(FixedText64("ML_Learner"));
  mlVector<FixedText64> copy(names);
  EXPECT_STREQ(copy[0].CStr(), "ML_Engine");
  EXPECT_STREQ(copy[2].CStr(), "ML_Learner");
}

// Random operations on mlVector and std::vector side by side.
template <typename Value, typename Make>
void RandomOperations(uint32_t seed, Make make) {
  // A fixed seed repeats the same sequence of operations, so a reported step number can be reached
  // again.
  std::mt19937 random(seed);
  mlVector<Value> v;
  std::vector<std::string> expected;
  // Gives an index from 0 to n - 1, and 0 for n = 0, where the modulo would divide by zero.
  auto pick = [&](uint64_t n) { return n == 0 ? 0 : static_cast<uint64_t>(random() % n); };
  for (int step = 0; step < 3000; ++step) {
    int op = static_cast<int>(random() % 8);
    uint64_t capacity_before = v.Capacity();
    switch (op) {
      case 0:
      case 1: {
        std::string s = std::to_string(random() % 1000000000) + (random() % 2 ? "-with-a-longer-tail" : "");
        v.PushBack(make(s));
        expected.push_back(s);
        break;
      }
      case 2: {
        uint64_t at = pick(expected.size() + 1);
        mlVector<Value> range;
        std::vector<std::string> strings;
        for (uint64_t k = pick(5); k > 0; --k) {
          strings.push_back(std::to_string(step) + "/" + std::to_string(k));
          range.PushBack(make(strings.back()));
        }
        v.Insert(v.begin() + at, range.begin(), range.end());
        expected.insert(expected.begin() + at, strings.begin(), strings.end());
        break;
      }
      case 3:
        if (!expected.empty()) {
          uint64_t at = pick(expected.size());
          uint64_t n = 1 + pick(3);
          v.Erase(at, n);
          // Erase cuts a count that runs past the end, so the model does the same: with 5
          // elements, at = 4 and n = 3, min(7, 5) = 5 removes one.
          expected.erase(expected.begin() + at, expected.begin() + std::min<uint64_t>(at + n, expected.size()));
        }
        break;
      case 4: {
        uint64_t n = pick(expected.size() + 8);
        v.Resize(n, make("fill"));
        expected.resize(n, "fill");
        break;
      }
      case 5:
        if (!expected.empty()) {
          v.PopBack();
          expected.pop_back();
        }
        break;
      case 6: {
        mlVector<Value> copy(v);
        EXPECT_EQ(copy.Capacity(), v.Capacity());
        v = copy;
        break;
      }
      case 7:
        // Clearing happens in about one step out of 400, which leaves the vector time to grow in
        // between.
        if (random() % 50 == 0) {
          v.Clear();
          expected.clear();
        }
        break;
    }
    ASSERT_EQ(v.Count(), expected.size()) << "step " << step << " op " << op;
    ASSERT_LE(v.Count(), v.Capacity());
    // Step 6 assigns a whole copy back and is left out of the rule that capacity never falls.
    if (op != 6) {
      ASSERT_GE(v.Capacity(), capacity_before);
    }
    for (uint64_t i = 0; i < expected.size(); ++i) ASSERT_EQ(Str(v[i]), expected[i]) << i;
  }
}

TEST(MlVector, RandomisedAgainstStdVector) {
  ScopedLeakCheck leaks;
  RandomOperations<mlString>(1, [](const std::string& s) { return mlString(s.c_str()); });
  RandomOperations<FixedText64>(2, [](const std::string& s) { return FixedText64(s.c_str()); });
}

TEST(MlVectorDeathTest, CheckedAccessAndAllocationFailure) {
  mlVector<int32_t> v(3);
  EXPECT_DEATH(v.At(3), "Zorva fatal stop 0xE8910202");
  EXPECT_DEATH(v.Erase(4), "Zorva fatal stop 0xE8910202");
  // The block runs in the death test's child process, so neither the forced failure nor the Resize
  // touches v in the parent.
  EXPECT_DEATH(
      {
        zorva_test::ScopedAllocationFailure fail(1);
        v.Resize(100);
      },
      "Zorva fatal stop 0xE8910102");
  // 2^63 - 1 elements of four bytes exceed 64 bits, and this ends in the same stop code as a
  // failed allocation.
  EXPECT_DEATH(v.Reserve(~0ull / 2), "Zorva fatal stop 0xE8910102");
}

TEST(RawAllocation, ZeroedAndAligned) {
  ScopedLeakCheck leaks;
  for (uint64_t alignment : {1, 16, 64, 4096}) {
    SCOPED_TRACE(alignment);
    void* block = nullptr;
    unsigned char* p = static_cast<unsigned char*>(AllocateAligned(100, alignment, &block));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u);
    EXPECT_GE(p, static_cast<unsigned char*>(block));
    EXPECT_LE(p + 100, static_cast<unsigned char*>(block) + 100 + alignment);
    for (uint64_t i = 0; i < 100 + alignment; ++i) ASSERT_EQ(static_cast<unsigned char*>(block)[i], 0) << i;
    // The start of the block must be freed, not p, which may lie further in to meet the alignment.
    zorva::HostFree(block);
  }
  EXPECT_EQ(AllocateAligned(100, 64, nullptr), nullptr);
  unsigned char* z = static_cast<unsigned char*>(AllocateZeroed(10, 7));
  ASSERT_NE(z, nullptr);
  for (int i = 0; i < 70; ++i) EXPECT_EQ(z[i], 0);
  zorva::HostFree(z);
  EXPECT_EQ(AllocateZeroed(~0ull / 2, 4), nullptr);  // the product overflows
  zorva_test::ScopedAllocationFailure fail(1);
  // A non-null start value proves that a failed call itself resets the output pointer.
  void* block = reinterpret_cast<void*>(1);
  EXPECT_EQ(AllocateAligned(8, 8, &block), nullptr);
  EXPECT_EQ(block, nullptr);
}

}  // namespace
