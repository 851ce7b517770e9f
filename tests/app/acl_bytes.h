// POSIX ACLs as the kernel stores them in system.posix_acl_access and
// system.posix_acl_default, so that tests set them with setxattr and need no tool.
#pragma once

#include <cstdint>
#include <vector>

namespace apptest {

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t perm;
  std::uint32_t id;
};
constexpr std::uint16_t UserObj = 0x01, User = 0x02, GroupObj = 0x04, Group = 0x08, Mask = 0x10,
                        Other = 0x20;
constexpr std::uint32_t NoId = 0xFFFFFFFF;

inline std::vector<std::uint8_t> AclBytes(const std::vector<AclEntry>& entries,
                                          std::uint32_t version = 2) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](std::uint32_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  put(version, 4);
  for (const AclEntry& e : entries) {
    put(e.tag, 2);
    put(e.perm, 2);
    put(e.id, 4);
  }
  return bytes;
}

}  // namespace apptest
