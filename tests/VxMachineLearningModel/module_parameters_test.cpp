// module_parameters_test.cpp - the object parameters of the three module
// classes, data-area parameter ids and the GetDataArea rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "VxMachineLearningModel/class_factory.h"
#include "VxMachineLearningModel/vx_machine_learning_model_cycal.h"
#include "VxMlModuleInterfaces.h"
#include "module_test_host.h"
#include "vx_host/vx_ref.h"

namespace vxml_test {
namespace {

// Drives fresh module objects through raw parameter and data-area calls and checks the result
// code, the size reported and the bytes that come back. New makes an object of one class, Set and
// Get wrap SetObjPara and GetObjPara, and each test works on objects of its own, without a started
// host or a state change. Ids with bit 31 set go through the same two calls but address bytes or
// bits of a data area, so those tests compare the results with the memory that GetDataArea points
// to. The last test calls the size calculation of one class directly, with no object.
constexpr VxResult kTooSmall = kVxErrBufferTooSmall;
constexpr VxResult kUnknown = kVxErrUnknownParameter;

// A failed creation is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value. The test then goes on with whatever reference came back.
vxhost::VxRef<IVxObject> New(const VxGuid& classId) {
  vxhost::VxRef<IVxObject> object;
  EXPECT_EQ(CreateModuleObject(classId, kVxIidObject, object.OutVoid()), kVxOk);
  return object;
}

// The vector's length is the length announced to the object, so a test sends a wrong size simply
// by passing a longer or shorter vector.
VxResult Set(IVxObject* o, uint32_t id, const std::vector<uint8_t>& bytes, uint32_t reserved = 0) {
  return o->SetObjPara(id, static_cast<uint32_t>(bytes.size()), bytes.data(), reserved);
}

// The buffer starts as 0xEE, so a byte the object did not write cannot pass for a zero it
// returned. Afterwards the vector's length carries the answer: the size written on success, the
// size needed on kTooSmall, and 0 on other failures.
VxResult Get(IVxObject* o, uint32_t id, std::vector<uint8_t>* bytes, uint32_t capacity, uint32_t reserved = 0) {
  bytes->assign(capacity, 0xEE);
  uint32_t size = capacity;
  void* data = bytes->data();
  const VxResult r = o->GetObjPara(id, &size, &data, reserved);
  // Result codes of 0 and above are successes. A read of a 4-byte value with capacity 14 therefore
  // leaves 4 bytes.
  bytes->resize(r >= 0 ? size : 0);
  if (r == kTooSmall) bytes->assign(size, 0);  // the size reported
  return r;
}

std::vector<uint8_t> Bytes(uint32_t n, uint8_t fill) { return std::vector<uint8_t>(n, fill); }

TEST(ModuleParametersTest, SizesAndUnknownIdsOfEveryClass) {
  struct Case {
    const VxGuid* classId;
    uint32_t id;
    uint32_t size;  // 0: not a parameter of the class
  };
  // An id has meaning only within its class: 0x2 is 8 bytes in one class and 4 in another, and
  // 0x10 is a 256-byte field in two classes but unknown to the third.
  const Case cases[] = {
      {&kVxClsidMlModel, 0x10, 256},         {&kVxClsidMlModel, 0x11, 64},
      {&kVxClsidMlModel, 0x21, 4},           {&kVxClsidMlModel, 0x22, 4},
      {&kVxClsidMlModel, 0x23, 64},          {&kVxClsidMlModel, 0x31, 2},
      {&kVxClsidMlModel, 0x32, 2},           {&kVxClsidMlModel, 0x03002103, 4},
      {&kVxClsidMlModel, 0x1, 0},            {&kVxClsidMlModel, 0x03002060, 0},
      {&kVxClsidMlModelCycal, 0x1, 8},       {&kVxClsidMlModelCycal, 0x2, 8},
      {&kVxClsidMlModelCycal, 0x3, 1},       {&kVxClsidMlModelCycal, 0x4, 1},
      {&kVxClsidMlModelCycal, 0x10, 256},    {&kVxClsidMlModelCycal, 0x03002060, 4},
      {&kVxClsidMlModelCycal, 0x03002103, 4}, {&kVxClsidMlModelCycal, 0x11, 0},
      {&kVxClsidKwyMlModel, 0x2, 4},         {&kVxClsidKwyMlModel, 0x02040006, 4},
      {&kVxClsidKwyMlModel, 0x03002060, 4},  {&kVxClsidKwyMlModel, 0x03002103, 4},
      {&kVxClsidKwyMlModel, 0x10, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "class " << std::hex << c.classId->data1 << " id 0x" << c.id);
    vxhost::VxRef<IVxObject> o = New(*c.classId);
    std::vector<uint8_t> out;
    if (c.size == 0) {
      // The ids marked with size 0 all have bit 15 clear, so a write is refused instead of being
      // ignored with kVxFalse.
      EXPECT_EQ(Set(o.Get(), c.id, Bytes(4, 1)), kUnknown);
      EXPECT_EQ(Get(o.Get(), c.id, &out, 256), kUnknown);
      continue;
    }
    // A write must match the size exactly; one byte more and one byte less get the same code. For
    // the one-byte parameters the shorter write has length 0.
    EXPECT_EQ(Set(o.Get(), c.id, Bytes(c.size + 1, 1)), kTooSmall);
    EXPECT_EQ(Set(o.Get(), c.id, Bytes(c.size - 1, 1)), kTooSmall);
    // For a one-byte parameter the capacity here is 0, and the answer is still kTooSmall with size
    // 1.
    EXPECT_EQ(Get(o.Get(), c.id, &out, c.size - 1), kTooSmall);
    EXPECT_EQ(out.size(), c.size);  // the size needed is reported
    // A read, unlike a write, accepts a larger buffer and lowers the size to what it wrote.
    EXPECT_EQ(Get(o.Get(), c.id, &out, c.size + 10), kVxOk);
    EXPECT_EQ(out.size(), c.size);
    // The length is right here, so the nonzero reserved argument is the one thing left to refuse.
    EXPECT_EQ(Set(o.Get(), c.id, Bytes(c.size, 1), 1), kVxErrReservedArgument);
    EXPECT_EQ(Get(o.Get(), c.id, &out, c.size, 1), kVxErrReservedArgument);
  }
  // Unknown ids: success without effect when bit 15 is set.
  for (const VxGuid* id : {&kVxClsidMlModel, &kVxClsidMlModelCycal, &kVxClsidKwyMlModel}) {
    vxhost::VxRef<IVxObject> o = New(*id);
    // 0x8077 and 0x0077 differ in bit 15 alone. The bit softens writes only: reading 0x8077 below
    // still fails, as there is no value to return.
    EXPECT_EQ(Set(o.Get(), 0x8077, Bytes(4, 1)), kVxFalse);
    EXPECT_EQ(Set(o.Get(), 0x0077, Bytes(4, 1)), kUnknown);
    std::vector<uint8_t> out;
    EXPECT_EQ(Get(o.Get(), 0x8077, &out, 4), kUnknown);
  }
}

TEST(ModuleParametersTest, ValuesAreKeptTextsEndInTheirFieldAndThePasswordIsNeverRead) {
  vxhost::VxRef<IVxObject> o = New(kVxClsidMlModel);
  std::vector<uint8_t> out;
  // Every value is 0 after construction.
  for (uint32_t id : {0x10u, 0x21u, 0x22u, 0x23u, 0x31u, 0x32u, 0x03002103u}) {
    // A capacity of 256 fits the largest of these fields, and Get shrinks the vector to the
    // field's own size. The comparison thus covers the whole field, and the 0xEE fill shows that
    // the zeros were really written.
    ASSERT_EQ(Get(o.Get(), id, &out, 256), kVxOk);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0)) << std::hex << id;
  }
  // A text filling its field is cut so that it ends inside it.
  EXPECT_EQ(Set(o.Get(), 0x10, Bytes(256, 'a')), kVxOk);
  // All 256 bytes sent were letters with no terminator. Index 254 keeps its letter and index 255
  // becomes 0, so just the last character is lost.
  ASSERT_EQ(Get(o.Get(), 0x10, &out, 256), kVxOk);
  EXPECT_EQ(out[254], 'a');
  EXPECT_EQ(out[255], 0);
  EXPECT_EQ(Set(o.Get(), 0x23, Bytes(64, 'b')), kVxOk);
  ASSERT_EQ(Get(o.Get(), 0x23, &out, 64), kVxOk);
  EXPECT_EQ(out[63], 0);

  // The zero-filled vector supplies the terminator, since the copy below takes the characters
  // alone. The read later succeeds with 64 zero bytes rather than an error, so a caller cannot
  // tell from it whether a password is set.
  std::vector<uint8_t> password(64, 0);
  std::memcpy(password.data(), "s3cret", 6);
  EXPECT_EQ(Set(o.Get(), 0x11, password), kVxOk);
  ASSERT_EQ(Get(o.Get(), 0x11, &out, 64), kVxOk);
  EXPECT_EQ(out, std::vector<uint8_t>(64, 0));

  // A negative count is stored and returned unchanged; setting it applies no range check.
  const int32_t inputs = -7;
  EXPECT_EQ(o->SetObjPara(0x21, 4, &inputs, 0), kVxOk);
  int32_t back = 0;
  uint32_t size = 4;
  void* data = &back;
  EXPECT_EQ(o->GetObjPara(0x21, &size, &data, 0), kVxOk);
  EXPECT_EQ(back, -7);
  // Reading into no buffer asks for the size.
  size = 0;
  data = nullptr;
  EXPECT_EQ(o->GetObjPara(0x10, &size, &data, 0), kTooSmall);
  EXPECT_EQ(size, 256u);
  size = 4;
  // Size 4 is also too small for this 256-byte field, yet the null buffer is what gets reported:
  // the pointer is checked before the size unless the size is 0.
  EXPECT_EQ(o->GetObjPara(0x10, &size, &data, 0), kVxErrPointer);
}

TEST(ModuleParametersTest, KwyCountsPathAndOpaqueArray) {
  vxhost::VxRef<IVxObject> o = New(kVxClsidKwyMlModel);
  std::vector<uint8_t> out;
  uint32_t count = 0;
  ASSERT_EQ(Get(o.Get(), 0x02040006, &out, 4), kVxOk);
  std::memcpy(&count, out.data(), 4);
  EXPECT_EQ(count, 1u);  // 1 at construction
  ASSERT_EQ(Get(o.Get(), 0x02040141, &out, 256), kVxOk);
  EXPECT_STREQ(reinterpret_cast<const char*>(out.data()), "C:/temp/Mytest.xml");

  const uint32_t five = 5, zero = 0;
  // The following set of 0 also returns kVxOk, so success does not prove that the value changed;
  // the read still gives 5.
  EXPECT_EQ(o->SetObjPara(0x2, 4, &five, 0), kVxOk);
  EXPECT_EQ(o->SetObjPara(0x2, 4, &zero, 0), kVxOk);  // 0 changes nothing
  ASSERT_EQ(Get(o.Get(), 0x2, &out, 4), kVxOk);
  std::memcpy(&count, out.data(), 4);
  EXPECT_EQ(count, 5u);

  // The opaque array: nothing to read before the first set, which fixes
  // its size.
  EXPECT_EQ(Get(o.Get(), 0x0300002A, &out, 64), kVxErrInvalidData);
  // Twelve bytes are refused even though no size is fixed yet, so the first set does not accept
  // every length.
  EXPECT_EQ(Set(o.Get(), 0x0300002A, Bytes(12, 1)), kTooSmall);
  EXPECT_EQ(Set(o.Get(), 0x0300002A, Bytes(24, 7)), kVxOk);
  EXPECT_EQ(Set(o.Get(), 0x0300002A, Bytes(16, 1)), kTooSmall);
  EXPECT_EQ(Set(o.Get(), 0x0300002A, Bytes(24, 9)), kVxOk);
  // The capacity of 64 shrinks to the 24 bytes fixed by the first set, and the nines show that a
  // later set of the same size replaces the content.
  ASSERT_EQ(Get(o.Get(), 0x0300002A, &out, 64), kVxOk);
  EXPECT_EQ(out, Bytes(24, 9));

  // Without the wrapper state (before IP) a path's trial load fails and the
  // object is not ready; the set itself succeeds.
  std::vector<uint8_t> path(256, 0);
  // The text is exactly 27 characters, and the zeros behind it in the 256-byte field end it.
  std::memcpy(path.data(), "[%VXBOOTDIR%]Models/net.xml", 27);
  EXPECT_EQ(Set(o.Get(), 0x02040141, path), kVxOk);
  EXPECT_EQ(Set(o.Get(), 0x02040141, Bytes(255, 0)), kTooSmall);
  void* p = nullptr;
  uint32_t size = 8;
  EXPECT_EQ(o->GetDataArea(1, 0, &size, &p, 0), kVxErrPointer);  // no vector yet
  size = 0;
  // Area 2 exists for this class and is empty, so a size query succeeds with 0. The class tested
  // in GetDataAreaRules refuses the same area number.
  EXPECT_EQ(o->GetDataArea(2, 0, &size, nullptr, 0), kVxOk);
  EXPECT_EQ(size, 0u);
}

TEST(ModuleParametersTest, GetDataAreaRules) {
  constexpr uint32_t kClip = kVxDataAreaClip;
  struct Case {
    const char* name;
    uint32_t area;
    uint32_t offset;
    uint32_t size;
    // False passes a null address for the result, not the address of a null pointer. With size 0
    // that makes the call a size query.
    bool with_pointer;
    uint32_t flags;
    VxResult result;
    uint32_t size_after;
  };
  // Both areas hold 20000 bytes. A size query returns what is left after the offset, as in 20000 -
  // 100 = 19900. A request for 20 bytes at 19990 would end at 20010, so it fails, or with the clip
  // flag is cut to 10. Failing calls leave the size as it was passed in.
  const Case cases[] = {
      {"whole input area", 0, 0, 20000, true, 0, kVxOk, 20000},
      {"whole output area", 1, 0, 20000, true, 0, kVxOk, 20000},
      {"no third area", 2, 0, 4, true, 0, kVxErrInvalidArg, 4},
      {"size query", 1, 100, 0, false, 0, kVxOk, 19900},
      {"size query at the end", 0, 20000, 0, false, 0, kVxOk, 0},
      {"size query past the end", 0, 20001, 0, false, 0, kVxErrInvalidArg, 0},
      {"size query with a pointer", 0, 0, 0, true, 0, kVxErrInvalidArg, 0},
      {"no pointer", 0, 0, 4, false, 0, kVxErrPointer, 4},
      {"last byte", 0, 19999, 1, true, 0, kVxOk, 1},
      {"offset at the end", 0, 20000, 1, true, 0, kVxErrInvalidData, 1},
      {"past the end", 0, 19990, 20, true, 0, kTooSmall, 20},
      {"past the end, clipped", 0, 19990, 20, true, kClip, kVxOk, 10},
  };
  vxhost::VxRef<IVxObject> o = New(kVxClsidMlModelCycal);
  // The start of each area is taken once, and every later pointer must equal that start plus the
  // offset. This also shows that the areas do not move between calls.
  uint8_t* base[2] = {nullptr, nullptr};
  for (uint32_t a = 0; a < 2; ++a) {
    uint32_t size = 1;
    void* p = nullptr;
    ASSERT_EQ(o->GetDataArea(a, 0, &size, &p, 0), kVxOk);
    base[a] = static_cast<uint8_t*>(p);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t size = c.size;
    void* p = nullptr;
    EXPECT_EQ(o->GetDataArea(c.area, c.offset, &size, c.with_pointer ? &p : nullptr, c.flags), c.result);
    EXPECT_EQ(size, c.size_after);
    if (c.result == kVxOk && c.with_pointer) {
      EXPECT_EQ(p, base[c.area] + c.offset);
    }
  }
  // The prediction-interface class has no areas at all.
  vxhost::VxRef<IVxObject> m = New(kVxClsidMlModel);
  uint32_t size = 0;
  // This is a valid size query in form, so the refusal comes from the area number alone.
  EXPECT_EQ(m->GetDataArea(0, 0, &size, nullptr, 0), kVxErrInvalidArg);
}

TEST(ModuleParametersTest, DataAreaParameterIds) {
  vxhost::VxRef<IVxObject> o = New(kVxClsidMlModelCycal);
  uint32_t size = 1;
  void* p = nullptr;
  ASSERT_EQ(o->GetDataArea(1, 0, &size, &p, 0), kVxOk);
  // This points into the object's own memory, so writes made through parameter ids can be checked
  // without reading them back through the same path.
  uint8_t* output = static_cast<uint8_t*>(p);
  // The area number starts at bit 24 and the offset fills the low 24 bits: area 1, offset 16 is
  // 0x81000010.
  auto byte_id = [](uint32_t area, uint32_t offset) { return 0x80000000u | (area << 24) | offset; };
  // Bit 30 marks a bit address, and the offset then counts bits: area 1, bit 85 is 0xC1000055.
  auto bit_id = [](uint32_t area, uint32_t bit) { return 0xC0000000u | (area << 24) | bit; };

  // Bytes: writes must fit, reads are clipped to the area.
  EXPECT_EQ(Set(o.Get(), byte_id(1, 19996), {1, 2, 3, 4}), kVxOk);
  // Four bytes from 19996 end exactly at 20000, so the last one lands on the area's final byte.
  // From 19998 they would end at 20002, and that write is refused.
  EXPECT_EQ(output[19999], 4);
  EXPECT_EQ(Set(o.Get(), byte_id(1, 19998), {1, 2, 3, 4}), kTooSmall);
  std::vector<uint8_t> out;
  EXPECT_EQ(Get(o.Get(), byte_id(1, 19996), &out, 8), kVxOk);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3, 4}));
  // With nothing left to clip to, a read at the end is an error, not an empty success.
  EXPECT_EQ(Get(o.Get(), byte_id(1, 20000), &out, 8), kVxErrInvalidData);
  EXPECT_EQ(Get(o.Get(), byte_id(3, 0), &out, 8), kVxErrInvalidArg);

  // Bits: one byte 0 or 1; the offset is bounded by the area.
  EXPECT_EQ(Set(o.Get(), bit_id(1, 10 * 8 + 5), {7}), kVxOk);
  // Bit 85 is bit 5 of byte 10, which gives 0x20. The value 7 counts as 1 and does not spill into
  // the neighbouring bits.
  EXPECT_EQ(output[10], 0x20);
  EXPECT_EQ(Get(o.Get(), bit_id(1, 10 * 8 + 5), &out, 4), kVxOk);
  EXPECT_EQ(out, std::vector<uint8_t>{1});
  EXPECT_EQ(Get(o.Get(), bit_id(1, 10 * 8 + 4), &out, 4), kVxOk);
  EXPECT_EQ(out, std::vector<uint8_t>{0});
  EXPECT_EQ(Set(o.Get(), bit_id(1, 10 * 8 + 5), {0}), kVxOk);
  EXPECT_EQ(output[10], 0);
  // 20000 * 8 = 160000 is the first bit past the area; 159999 is the last valid one.
  EXPECT_EQ(Set(o.Get(), bit_id(1, 20000 * 8), {1}), kVxErrInvalidData);
  EXPECT_EQ(Get(o.Get(), bit_id(1, 0xFFFFFF), &out, 4), kVxErrInvalidData);

  // Through the parameter interface.
  vxhost::VxRef<IVxParameters> params = Query<IVxParameters>(o.Get(), kVxIidParameters);
  // 19000 + 1000 ends exactly at 20000 and passes; one byte more does not.
  EXPECT_EQ(params->CheckDataAreaRange(byte_id(0, 19000), 1000), kVxOk);
  EXPECT_EQ(params->CheckDataAreaRange(byte_id(0, 19000), 1001), kTooSmall);
  EXPECT_EQ(params->CheckDataAreaRange(0x10, 4), kUnknown);
  size = 16;
  EXPECT_EQ(params->GetDataAreaPtrByParaId(byte_id(1, 16), &size, &p), kVxOk);
  EXPECT_EQ(p, output + 16);
  EXPECT_EQ(params->GetDataAreaPtrByParaId(0x10, &size, &p), kUnknown);

  // The prediction-interface class: every data-area id is refused.
  vxhost::VxRef<IVxObject> m = New(kVxClsidMlModel);
  EXPECT_EQ(Set(m.Get(), byte_id(0, 0), {1}), kVxErrInvalidArg);
  EXPECT_EQ(Get(m.Get(), bit_id(0, 0), &out, 1), kVxErrInvalidArg);
}

TEST(ModuleParametersTest, CycalAreaBytesSaturate) {
  struct Case {
    uint64_t count;
    uint8_t type;
    uint64_t bytes;
  };
  // Within 20000 elements the product is exact, even past the area's size: 477 * 42 = 20034.
  // Larger counts give 20001 here whatever the element size, still more than an area holds. The
  // count 0x100000004 would wrongly give 16 if it were cut to 32 bits, where it becomes 4.
  const Case cases[] = {
      {4, 60, 16},        {2, 70, 16},         {20000, 10, 20000},     {2500, 40, 20000},
      {2501, 40, 20008},  {476, 99, 19992},    {477, 99, 20034},       {5000, 0, 5000},
      {20001, 10, 20001}, {0xFFFFFFFFull, 70, 20001}, {0x100000004ull, 60, 20001},
  };
  for (const Case& c : cases) {
    // The plus sign promotes the 8-bit type so that it prints as a number, not as a character.
    EXPECT_EQ(CVxMachineLearningModelCycal::AreaBytes(c.count, c.type), c.bytes) << c.count << " of " << +c.type;
  }
}

}  // namespace
}  // namespace vxml_test
