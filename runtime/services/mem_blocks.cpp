// The registry of live "mem://" blocks with their reader counts. Relies on the
// blocks being malloc'd (codec outputs are). Names are parsed as the readers of
// the format always did (hex after leading spaces, stopping at a non-digit) and
// then must match a live block's address and size exactly.
#include "services/mem_blocks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

namespace {

// Kept under the block's address. `readers` counts acquires not yet released. `dropped` is set
// only when the owner lets go while readers remain; from then on the name no longer resolves and
// the last release frees the block.
struct Entry {
  uint32_t size;
  int32_t readers;
  bool dropped;
};

// The map is allocated on first use and never deleted, so it stays usable by code that runs during
// static destruction at exit.
std::unordered_map<uintptr_t, Entry>& registry() {
  static auto* blocks = new std::unordered_map<uintptr_t, Entry>();
  return *blocks;
}

// Returns where the digits stopped, so the caller can check the field's width. `any` tells a field
// without digits from a real zero, since both leave `value` at 0.
const char* read_hex(const char* p, uint64_t& value, bool& any) {
  while (*p == ' ') ++p;
  value = 0;
  any = false;
  for (;; ++p) {
    int digit;
    if (*p >= '0' && *p <= '9') digit = *p - '0';
    else if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
    else if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
    else return p;
    value = value * 16 + static_cast<uint64_t>(digit);
    any = true;
  }
}

// The key is read for the free before the erase, which invalidates `it`.
void forget(std::unordered_map<uintptr_t, Entry>::iterator it) {
  std::free(reinterpret_cast<void*>(it->first));
  registry().erase(it);
}

}  // namespace

void pak_block_register(uint8_t* data, uint32_t size, char* name) {
  registry()[reinterpret_cast<uintptr_t>(data)] = Entry{size, 0, false};
  std::snprintf(name, MEM_NAME_ROOM, "mem://%8x.%8lx", size, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(data)));
}

void pak_block_drop(const uint8_t* data) {
  auto it = registry().find(reinterpret_cast<uintptr_t>(data));
  if (it == registry().end()) return;
  if (it->second.readers > 0) {
    it->second.dropped = true;
  } else {
    forget(it);
  }
}

bool pak_is_mem_name(const char* name) { return name && std::strncmp(name, "mem://", 6) == 0; }

bool pak_mem_name_parse(const char* name, uint32_t& size, uintptr_t& address) {
  // 16 is the shortest possible name: 6 for the prefix, 8 for the size, the dot and one address
  // digit. It also makes indexes 14 and 15 readable below.
  if (!pak_is_mem_name(name) || std::strlen(name) < 16) return false;
  uint64_t s, a;
  bool any_size, any_address;
  const char* end = read_hex(name + 6, s, any_size);
  // The size must fill indexes 6 to 13 exactly; a digit run that ends earlier or passes the dot's
  // place is refused.
  if (!any_size || s > UINT32_MAX || end != name + 14) return false;
  read_hex(name + 15, a, any_address);
  if (!any_address || name[14] != '.') return false;
  size = static_cast<uint32_t>(s);
  address = static_cast<uintptr_t>(a);
  return true;
}

bool pak_block_acquire(const char* name, const uint8_t*& data, uint32_t& size) {
  uintptr_t address;
  uint32_t named_size;
  if (!pak_mem_name_parse(name, named_size, address)) return false;
  auto it = registry().find(address);
  // The size is compared because malloc can hand out a freed address again: an old name then fails
  // unless the new block has the same size.
  if (it == registry().end() || it->second.dropped || it->second.size != named_size) return false;
  ++it->second.readers;
  data = reinterpret_cast<const uint8_t*>(address);
  size = named_size;
  return true;
}

void pak_block_release(const uint8_t* data) {
  auto it = registry().find(reinterpret_cast<uintptr_t>(data));
  // A release without a matching acquire is ignored, so the count never goes below zero.
  if (it == registry().end() || it->second.readers == 0) return;
  if (--it->second.readers == 0 && it->second.dropped) forget(it);
}

bool pak_block_exists(const char* name, uint32_t& size) {
  const uint8_t* data = nullptr;
  if (!pak_block_acquire(name, data, size)) return false;
  // This release cannot free the block, because acquire refuses dropped ones.
  pak_block_release(data);
  return true;
}
