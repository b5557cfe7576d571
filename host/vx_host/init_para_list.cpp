// init_para_list.cpp - building and reading initialization parameter lists.
#include "vx_host/init_para_list.h"

#include <algorithm>
#include <cstring>

namespace vxhost {

namespace {

// Builds a parameter list as a flat run of 32-bit words and parses such a list back into separate
// items. The builder grows the word vector with each Add, then Sync refreshes the size word and
// the byte copy. The reader trusts neither the entry count nor the lengths, and checks each
// against the bytes left.
constexpr uint32_t kHeaderBytes = sizeof(VxInitParaListHeader);
constexpr uint32_t kEntryBytes = sizeof(VxInitParaEntry);

// Rounds up to a multiple of four: 5 becomes 8, while 8 and 0 stay as they are.
uint32_t Padded(uint32_t length) { return (length + 3u) & ~3u; }

}  // namespace

InitParaListBuilder::InitParaListBuilder() { Sync(); }

void InitParaListBuilder::Sync() {
  if (words_.empty()) words_.assign(3, 0);
  // Word 0 is the total size in bytes, header included, so it changes with every entry.
  words_[0] = static_cast<uint32_t>(words_.size() * 4);
  bytes_.resize(words_.size() * 4);
  std::memcpy(bytes_.data(), words_.data(), bytes_.size());
}

InitParaListBuilder& InitParaListBuilder::Add(uint32_t paraId, const void* data, uint32_t length,
                                              uint32_t reserved) {
  const size_t at = words_.size();
  // Three entry words come before the data. A first entry of 5 bytes starts at word 3 and grows
  // the list to 8 words, 32 bytes.
  words_.resize(at + 3 + Padded(length) / 4, 0);
  words_[at] = reserved;
  words_[at + 1] = paraId;
  words_[at + 2] = length;
  if (length != 0 && data != nullptr) std::memcpy(&words_[at + 3], data, length);
  words_[1] += 1;
  Sync();
  return *this;
}

InitParaListBuilder& InitParaListBuilder::AddText(uint32_t paraId, const std::string& text, uint32_t fieldSize) {
  std::vector<uint8_t> field(fieldSize, 0);
  if (fieldSize > 0) std::memcpy(field.data(), text.data(), std::min<size_t>(text.size(), fieldSize - 1));
  return Add(paraId, field.data(), fieldSize);
}

const VxInitParaListHeader* InitParaListBuilder::List() const {
  return reinterpret_cast<const VxInitParaListHeader*>(words_.data());
}

uint32_t InitParaListBuilder::EntryCount() const { return words_[1]; }

bool ReadInitParaList(const VxInitParaListHeader* list, std::vector<InitParaItem>* items) {
  if (list == nullptr || items == nullptr) return false;
  items->clear();
  const uint8_t* base = reinterpret_cast<const uint8_t*>(list);
  const uint64_t size = list->byteSize;
  if (size < kHeaderBytes) return false;
  uint64_t at = kHeaderBytes;
  for (uint32_t i = 0; i < list->entryCount; ++i) {
    // `at` never exceeds `size` here, so the unsigned subtraction cannot wrap.
    if (size - at < kEntryBytes) return false;
    VxInitParaEntry entry;
    std::memcpy(&entry, base + at, kEntryBytes);
    at += kEntryBytes;
    // Rounding in 64 bits keeps a length of 0xFFFFFFFF from wrapping to 0 and passing the check
    // below.
    const uint64_t padded = (static_cast<uint64_t>(entry.length) + 3u) & ~uint64_t{3};
    if (size - at < padded) return false;
    items->push_back(InitParaItem{entry.reserved, entry.paraId,
                                  std::vector<uint8_t>(base + at, base + at + entry.length)});
    at += padded;
  }
  return true;
}

}  // namespace vxhost
