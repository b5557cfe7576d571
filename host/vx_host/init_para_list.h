// init_para_list.h - building and reading initialization parameter lists.
#ifndef HOST_VX_HOST_INIT_PARA_LIST_H
#define HOST_VX_HOST_INIT_PARA_LIST_H

#include <cstdint>
#include <string>
#include <vector>

#include "VxObject.h"

namespace vxhost {

// Builds a list in the layout of VxInitParaListHeader: entries in the order
// added, data padded with zeros to whole words. The list lives in the
// builder and stays valid until the next Add.
class InitParaListBuilder {
 public:
  InitParaListBuilder();
  InitParaListBuilder& Add(uint32_t paraId, const void* data, uint32_t length, uint32_t reserved = 0);
  InitParaListBuilder& AddU8(uint32_t paraId, uint8_t value) { return Add(paraId, &value, 1); }
  InitParaListBuilder& AddU16(uint32_t paraId, uint16_t value) { return Add(paraId, &value, 2); }
  InitParaListBuilder& AddU32(uint32_t paraId, uint32_t value) { return Add(paraId, &value, 4); }
  InitParaListBuilder& AddI32(uint32_t paraId, int32_t value) { return Add(paraId, &value, 4); }
  InitParaListBuilder& AddU64(uint32_t paraId, uint64_t value) { return Add(paraId, &value, 8); }
  // `text` zero-padded to exactly `fieldSize` bytes (cut to fieldSize - 1
  // characters, so a zero always ends it).
  InitParaListBuilder& AddText(uint32_t paraId, const std::string& text, uint32_t fieldSize);

  const VxInitParaListHeader* List() const;
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  uint32_t EntryCount() const;

 private:
  std::vector<uint32_t> words_;  // word storage keeps the list 4-byte aligned
  std::vector<uint8_t> bytes_;
  void Sync();
};

// One entry of a list, as read back.
struct InitParaItem {
  uint32_t reserved;
  uint32_t paraId;
  std::vector<uint8_t> data;
};

// Reads `list` with every size checked against its byteSize; false for a
// list whose entries run past its end or whose header is impossible.
bool ReadInitParaList(const VxInitParaListHeader* list, std::vector<InitParaItem>* items);

}  // namespace vxhost

#endif  // HOST_VX_HOST_INIT_PARA_LIST_H
