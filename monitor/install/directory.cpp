// Who may change the program's directory, read from the directory's access list.
#include "monitor/install/directory.h"

#include <cstdio>

#include "win32/handles.h"

namespace {

// Rights over a directory that let its holder replace a program in it: add files and
// subdirectories, delete the directory or what it holds, change its permissions or its owner,
// and the generic rights that include writing.
constexpr DWORD kChangingRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                  DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | GENERIC_WRITE;

// The groups of users who are not administrators, as binary SIDs in their documented layout:
// revision 1, the number of subauthorities, the 6-byte identifier authority (big-endian), then
// each subauthority as a little-endian 32-bit number. Written out rather than made by
// CreateWellKnownSid, which Windows NT 4.0 and 2000 lack.
struct Group {
  const char* name;
  BYTE sid[16];
};
constexpr Group kGroupsOfNonAdministrators[] = {
    {"Everyone", {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},                   // S-1-1-0
    {"Authenticated Users", {1, 1, 0, 0, 0, 0, 0, 5, 11, 0, 0, 0}},       // S-1-5-11
    {"Users", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x21, 0x02, 0, 0}},   // S-1-5-32-545
    {"Interactive", {1, 1, 0, 0, 0, 0, 0, 5, 4, 0, 0, 0}},                // S-1-5-4
    {"Guests", {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x22, 0x02, 0, 0}},  // S-1-5-32-546
    {"Anonymous Logon", {1, 1, 0, 0, 0, 0, 0, 5, 7, 0, 0, 0}},            // S-1-5-7
};

// The group of users who are not administrators that this SID names, or null.
const Group* GroupOf(PSID sid) {
  for (const Group& group : kGroupsOfNonAdministrators) {
    if (EqualSid(sid, const_cast<BYTE*>(group.sid))) return &group;
  }
  return nullptr;
}

// The first group that an allowing entry of the list gives a changing right over the directory
// itself, or null.
const Group* FirstGroupThatMayChange(PACL dacl) {
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry) || entry == nullptr) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0) {
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangingRights) == 0) continue;
    if (const Group* group = GroupOf(&allowed->SidStart)) return group;
  }
  return nullptr;
}

}  // namespace

DWORD FindDirectoryWritersWhoAreNotAdministrators(const char* directory, char* group,
                                                  std::size_t groupSize) {
  if (groupSize > 0) group[0] = '\0';
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoA(directory, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) return error;
  const ScopedLocalDescriptor held(descriptor);
  // No access list at all lets everyone do everything.
  const char* found = "Everyone";
  if (dacl != nullptr) {
    const Group* first = FirstGroupThatMayChange(dacl);
    found = first != nullptr ? first->name : "";
  }
  if (groupSize > 0) std::snprintf(group, groupSize, "%s", found);
  return ERROR_SUCCESS;
}
