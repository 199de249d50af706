// Simulated security descriptors (advapi32): their string form (SDDL) read and written, their
// self-relative and absolute binary forms, access lists walked entry by entry, the security of
// files and of objects a handle refers to, and the access check of a token against a DACL.
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

// clang-format off
constexpr GENERIC_MAPPING kFileMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                                          FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};

struct Code {
  const char* code;
  DWORD value;
};
// Rights with an abbreviation of their own, written back in this order.
constexpr Code kRights[] = {
    {"GA", GENERIC_ALL},       {"GR", GENERIC_READ},       {"GW", GENERIC_WRITE},
    {"GX", GENERIC_EXECUTE},   {"FA", FILE_ALL_ACCESS},    {"FR", FILE_GENERIC_READ},
    {"FW", FILE_GENERIC_WRITE}, {"FX", FILE_GENERIC_EXECUTE},
};
constexpr Code kAceFlags[] = {
    {"OI", OBJECT_INHERIT_ACE}, {"CI", CONTAINER_INHERIT_ACE}, {"NP", NO_PROPAGATE_INHERIT_ACE},
    {"IO", INHERIT_ONLY_ACE},   {"ID", INHERITED_ACE},
};
constexpr Code kDaclFlags[] = {
    {"P", SE_DACL_PROTECTED}, {"AR", SE_DACL_AUTO_INHERIT_REQ}, {"AI", SE_DACL_AUTO_INHERITED},
};
// The SIDs written as their abbreviation.
constexpr Code kSidCodes[] = {
    {"WD", 0}, {"NU", 0}, {"IU", 0}, {"AN", 0}, {"AU", 0}, {"SY", 0}, {"BA", 0}, {"BU", 0},
};
// clang-format on

// Reads concatenated codes of `table` from the whole of text into *value; false when some part
// is none of them.
template <size_t N>
bool ParseCodes(const std::string& text, const Code (&table)[N], DWORD* value) {
  size_t at = 0;
  DWORD result = 0;
  while (at < text.size()) {
    bool found = false;
    for (const Code& code : table) {
      const size_t length = std::strlen(code.code);
      if (text.compare(at, length, code.code) == 0) {
        result |= code.value;
        at += length;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  *value = result;
  return true;
}

bool ParseRights(const std::string& text, DWORD* mask) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    DWORD value = 0;
    for (size_t i = 2; i < text.size(); ++i) {
      const char c = text[i];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0 || i > 9) return false;
      value = value * 16 + static_cast<DWORD>(digit);
    }
    *mask = value;
    return true;
  }
  return !text.empty() && ParseCodes(text, kRights, mask);
}

bool ParseAce(const std::string& text, Ace* ace) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t semicolon = text.find(';', start);
    fields.push_back(
        text.substr(start, semicolon == std::string::npos ? std::string::npos : semicolon - start));
    if (semicolon == std::string::npos) break;
    start = semicolon + 1;
  }
  if (fields.size() != 6 || !fields[3].empty() || !fields[4].empty()) return false;
  if (fields[0] == "A") {
    ace->type = ACCESS_ALLOWED_ACE_TYPE;
  } else if (fields[0] == "D") {
    ace->type = ACCESS_DENIED_ACE_TYPE;
  } else {
    return false;
  }
  DWORD flags = 0;
  if (!ParseCodes(fields[1], kAceFlags, &flags)) return false;
  ace->flags = static_cast<BYTE>(flags);
  return ParseRights(fields[2], &ace->mask) && ParseSid(fields[5], &ace->sid);
}

bool ParseDacl(const std::string& text, SecurityDescriptor* descriptor) {
  const size_t firstAce = text.find('(');
  DWORD flags = 0;
  if (!ParseCodes(text.substr(0, firstAce), kDaclFlags, &flags)) return false;
  descriptor->daclPresent = true;
  descriptor->daclFlags = static_cast<WORD>(flags);
  size_t at = firstAce;
  while (at != std::string::npos && at < text.size()) {
    if (text[at] != '(') return false;
    const size_t close = text.find(')', at);
    if (close == std::string::npos) return false;
    Ace ace;
    if (!ParseAce(text.substr(at + 1, close - at - 1), &ace)) return false;
    descriptor->dacl.push_back(ace);
    at = close + 1;
  }
  return true;
}

std::string SidForSddl(const Sid& sid) {
  for (const Code& code : kSidCodes) {
    Sid known;
    if (ParseSid(code.code, &known) && known == sid) return code.code;
  }
  return SidText(sid);
}

std::string RightsForSddl(DWORD mask) {
  for (const Code& code : kRights) {
    if (code.value == mask) return code.code;
  }
  const DWORD generic = GENERIC_ALL | GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE;
  if (mask != 0 && (mask & ~generic) == 0) {
    std::string codes;
    for (const Code& code : kRights) {
      if ((code.value & generic) != 0 && (mask & code.value) != 0) codes += code.code;
    }
    return codes;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%x", mask);
  return hex;
}

void PutWord(std::vector<BYTE>* out, size_t at, WORD value) {
  std::memcpy(out->data() + at, &value, sizeof value);
}
void PutDword(std::vector<BYTE>* out, size_t at, DWORD value) {
  std::memcpy(out->data() + at, &value, sizeof value);
}

std::vector<BYTE> AclBytes(const std::vector<Ace>& aces) {
  std::vector<BYTE> out(sizeof(ACL));
  for (const Ace& ace : aces) {
    const size_t at = out.size();
    const size_t size = 8 + ace.sid.size();
    out.resize(at + size);
    out[at] = ace.type;
    out[at + 1] = ace.flags;
    PutWord(&out, at + 2, static_cast<WORD>(size));
    PutDword(&out, at + 4, ace.mask);
    std::memcpy(out.data() + at + 8, ace.sid.data(), ace.sid.size());
  }
  out[0] = ACL_REVISION;
  PutWord(&out, 2, static_cast<WORD>(out.size()));
  PutWord(&out, 4, static_cast<WORD>(aces.size()));
  return out;
}

bool ReadAcl(const BYTE* acl, std::vector<Ace>* aces) {
  ACL header;
  std::memcpy(&header, acl, sizeof header);
  if (header.AclRevision != ACL_REVISION && header.AclRevision != 4) return false;
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < header.AceCount; ++i) {
    ACE_HEADER ace;
    std::memcpy(&ace, acl + at, sizeof ace);
    if (ace.AceSize < 8 || at + ace.AceSize > header.AclSize) return false;
    Ace read;
    read.type = ace.AceType;
    read.flags = ace.AceFlags;
    std::memcpy(&read.mask, acl + at + 4, sizeof read.mask);
    if (read.type != ACCESS_ALLOWED_ACE_TYPE && read.type != ACCESS_DENIED_ACE_TYPE) return false;
    if (!ReadSid(acl + at + 8, &read.sid) || 8 + read.sid.size() > ace.AceSize) return false;
    aces->push_back(read);
    at += ace.AceSize;
  }
  return true;
}

bool InToken(const std::vector<Sid>& held, const Sid& sid) {
  for (const Sid& one : held) {
    if (one == sid) return true;
  }
  return false;
}

DWORD MapGeneric(DWORD mask, const GENERIC_MAPPING& mapping) {
  MapGenericMask(&mask, const_cast<GENERIC_MAPPING*>(&mapping));
  return mask;
}

}  // namespace

const GENERIC_MAPPING& FileGenericMapping() { return kFileMapping; }

bool ParseSddl(const std::string& text, SecurityDescriptor* descriptor, DWORD* error) {
  DWORD ignored = 0;
  if (error == nullptr) error = &ignored;
  *error = ERROR_INVALID_PARAMETER;
  SecurityDescriptor parsed;
  std::string seen;
  size_t at = 0;
  while (at < text.size()) {
    if (at + 1 >= text.size() || text[at + 1] != ':') return false;
    const char part = text[at];
    if (part != 'O' && part != 'G' && part != 'D') return false;  // a SACL is not modelled
    if (seen.find(part) != std::string::npos) return false;
    seen += part;
    size_t end = at + 2;
    while (end < text.size() &&
           !(end + 1 < text.size() && text[end + 1] == ':' &&
             (text[end] == 'O' || text[end] == 'G' || text[end] == 'D' || text[end] == 'S'))) {
      if (text[end] == '(') {
        end = text.find(')', end);
        if (end == std::string::npos) {
          *error = ERROR_INVALID_ACL;
          return false;
        }
      }
      ++end;
    }
    const std::string value = text.substr(at + 2, end - at - 2);
    if ((part == 'O' && !ParseSid(value, &parsed.owner)) ||
        (part == 'G' && !ParseSid(value, &parsed.group))) {
      *error = ERROR_INVALID_SID;
      return false;
    }
    if (part == 'D' && !ParseDacl(value, &parsed)) {
      *error = ERROR_INVALID_ACL;
      return false;
    }
    at = end;
  }
  *descriptor = parsed;
  return true;
}

std::string WriteSddl(const SecurityDescriptor& descriptor, SECURITY_INFORMATION information) {
  std::string text;
  if ((information & OWNER_SECURITY_INFORMATION) != 0 && !descriptor.owner.empty()) {
    text += "O:" + SidForSddl(descriptor.owner);
  }
  if ((information & GROUP_SECURITY_INFORMATION) != 0 && !descriptor.group.empty()) {
    text += "G:" + SidForSddl(descriptor.group);
  }
  if ((information & DACL_SECURITY_INFORMATION) != 0 && descriptor.daclPresent) {
    text += "D:";
    for (const Code& flag : kDaclFlags) {
      if ((descriptor.daclFlags & flag.value) != 0) text += flag.code;
    }
    for (const Ace& ace : descriptor.dacl) {
      text += ace.type == ACCESS_DENIED_ACE_TYPE ? "(D;" : "(A;";
      for (const Code& flag : kAceFlags) {
        if ((ace.flags & flag.value) != 0) text += flag.code;
      }
      text += ";" + RightsForSddl(ace.mask) + ";;;" + SidForSddl(ace.sid) + ")";
    }
  }
  return text;
}

std::vector<BYTE> SelfRelative(const SecurityDescriptor& descriptor,
                               SECURITY_INFORMATION information) {
  std::vector<BYTE> out(sizeof(SECURITY_DESCRIPTOR_RELATIVE));
  out[0] = SECURITY_DESCRIPTOR_REVISION;
  WORD control = SE_SELF_RELATIVE;
  const auto append = [&out](const std::vector<BYTE>& part) {
    const DWORD at = static_cast<DWORD>(out.size());
    out.insert(out.end(), part.begin(), part.end());
    return at;
  };
  DWORD owner = 0;
  DWORD group = 0;
  DWORD dacl = 0;
  if ((information & OWNER_SECURITY_INFORMATION) != 0 && !descriptor.owner.empty()) {
    owner = append(descriptor.owner);
  }
  if ((information & GROUP_SECURITY_INFORMATION) != 0 && !descriptor.group.empty()) {
    group = append(descriptor.group);
  }
  if ((information & DACL_SECURITY_INFORMATION) != 0 && descriptor.daclPresent) {
    control |= SE_DACL_PRESENT | descriptor.daclFlags;
    dacl = append(AclBytes(descriptor.dacl));
  }
  PutWord(&out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Control), control);
  PutDword(&out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Owner), owner);
  PutDword(&out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Group), group);
  PutDword(&out, offsetof(SECURITY_DESCRIPTOR_RELATIVE, Dacl), dacl);
  return out;
}

bool ReadSecurityDescriptor(const void* memory, SecurityDescriptor* descriptor) {
  if (memory == nullptr) return false;
  const BYTE* bytes = static_cast<const BYTE*>(memory);
  if (bytes[0] != SECURITY_DESCRIPTOR_REVISION) return false;
  WORD control = 0;
  std::memcpy(&control, bytes + 2, sizeof control);
  const BYTE* owner = nullptr;
  const BYTE* group = nullptr;
  const BYTE* dacl = nullptr;
  if ((control & SE_SELF_RELATIVE) != 0) {
    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, bytes, sizeof header);
    if (header.Owner != 0) owner = bytes + header.Owner;
    if (header.Group != 0) group = bytes + header.Group;
    if (header.Dacl != 0) dacl = bytes + header.Dacl;
  } else {
    SECURITY_DESCRIPTOR header;
    std::memcpy(&header, bytes, sizeof header);
    owner = static_cast<const BYTE*>(header.Owner);
    group = static_cast<const BYTE*>(header.Group);
    dacl = reinterpret_cast<const BYTE*>(header.Dacl);
  }
  SecurityDescriptor read;
  if (owner != nullptr && !ReadSid(owner, &read.owner)) return false;
  if (group != nullptr && !ReadSid(group, &read.group)) return false;
  if ((control & SE_DACL_PRESENT) != 0) {
    // A present DACL without a list is the null DACL, which lets everyone in: not modelled.
    if (dacl == nullptr || !ReadAcl(dacl, &read.dacl)) return false;
    read.daclPresent = true;
    read.daclFlags =
        control & (SE_DACL_PROTECTED | SE_DACL_AUTO_INHERITED | SE_DACL_AUTO_INHERIT_REQ);
  }
  *descriptor = read;
  return true;
}

Sid DefaultOwner(const sim::Identity& identity) {
  // As on Windows: what a member of Administrators creates, LocalSystem included, belongs to the
  // group unless the creator names another owner.
  Sid owner;
  if (!identity.administrator) {
    ParseSid(identity.sid, &owner);
  } else {
    ParseSid("BA", &owner);
  }
  return owner;
}

SecurityDescriptor DefaultObjectSecurity(const sim::Identity& identity) {
  std::string sddl;
  if (identity.sid == kLocalSystemSidText) {
    sddl = "D:(A;;GA;;;SY)(A;;GRGX;;;BA)";
  } else if (identity.administrator) {
    sddl = "D:(A;;GA;;;BA)(A;;GA;;;SY)";
  } else {
    sddl = "D:(A;;GA;;;" + identity.sid + ")(A;;GA;;;SY)";
  }
  SecurityDescriptor descriptor;
  ParseSddl(sddl, &descriptor);
  return descriptor;
}

bool AssignSecurity(const SecurityDescriptor* given, const SecurityDescriptor& fallback,
                    const sim::Identity& creator, const GENERIC_MAPPING& mapping,
                    SecurityDescriptor* assigned, DWORD* error) {
  SecurityDescriptor result = given != nullptr ? *given : fallback;
  const std::vector<Sid> held = TokenSids(creator);
  if (given != nullptr && !given->owner.empty()) {
    Sid admins;
    ParseSid("BA", &admins);
    const bool assignable =
        given->owner == held[0] || (given->owner == admins && creator.administrator);
    if (!assignable) {
      *error = ERROR_INVALID_OWNER;
      return false;
    }
  } else {
    result.owner = DefaultOwner(creator);
  }
  if (result.group.empty()) result.group = held[0];
  for (Ace& ace : result.dacl) {
    if ((ace.flags & INHERIT_ONLY_ACE) == 0) ace.mask = MapGeneric(ace.mask, mapping);
  }
  *assigned = result;
  return true;
}

bool AccessGranted(const SecurityDescriptor& descriptor, const sim::Identity& identity,
                   DWORD desired, const GENERIC_MAPPING& mapping) {
  desired = MapGeneric(desired, mapping);
  if (!descriptor.daclPresent) return true;
  const std::vector<Sid> held = TokenSids(identity);
  const std::vector<Sid> denyOnly = DenyOnlySids(identity);
  DWORD granted = 0;
  if (!descriptor.owner.empty() && InToken(held, descriptor.owner)) {
    granted |= desired & (READ_CONTROL | WRITE_DAC);
  }
  for (const Ace& ace : descriptor.dacl) {
    if (granted == desired) break;
    if ((ace.flags & INHERIT_ONLY_ACE) != 0) continue;
    // A group held only for denial matches deny entries, never allow entries.
    const bool denying = ace.type == ACCESS_DENIED_ACE_TYPE;
    if (!InToken(held, ace.sid) && !(denying && InToken(denyOnly, ace.sid))) continue;
    const DWORD mask = MapGeneric(ace.mask, mapping);
    if (denying) {
      if ((mask & desired & ~granted) != 0) return false;
    } else {
      granted |= mask & desired;
    }
  }
  return granted == desired;
}

DWORD HandOutSecurity(KernelSide& kernel, const SecurityDescriptor& descriptor,
                      SECURITY_INFORMATION information, PSID* owner, PSID* group, PACL* dacl,
                      PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor) {
  if ((information & SACL_SECURITY_INFORMATION) != 0 || sacl != nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  if (securityDescriptor == nullptr && (owner != nullptr || group != nullptr || dacl != nullptr)) {
    // The parts would point into a descriptor that nobody could release.
    return ERROR_INVALID_PARAMETER;
  }
  const std::vector<BYTE> bytes = SelfRelative(descriptor, information);
  BYTE* block = static_cast<BYTE*>(NewLocalBlock(kernel, bytes.data(), bytes.size()));
  SECURITY_DESCRIPTOR_RELATIVE header;
  std::memcpy(&header, block, sizeof header);
  if (owner != nullptr) *owner = header.Owner != 0 ? block + header.Owner : nullptr;
  if (group != nullptr) *group = header.Group != 0 ? block + header.Group : nullptr;
  if (dacl != nullptr)
    *dacl = header.Dacl != 0 ? reinterpret_cast<PACL>(block + header.Dacl) : nullptr;
  if (securityDescriptor != nullptr) *securityDescriptor = block;
  return ERROR_SUCCESS;
}

}  // namespace sim::detail

using namespace sim::detail;

void WINAPI MapGenericMask(PDWORD accessMask, PGENERIC_MAPPING genericMapping) {
  DWORD mask = *accessMask;
  if ((mask & GENERIC_READ) != 0) mask |= genericMapping->GenericRead;
  if ((mask & GENERIC_WRITE) != 0) mask |= genericMapping->GenericWrite;
  if ((mask & GENERIC_EXECUTE) != 0) mask |= genericMapping->GenericExecute;
  if ((mask & GENERIC_ALL) != 0) mask |= genericMapping->GenericAll;
  *accessMask =
      mask & ~static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
}

BOOL WINAPI ConvertStringSecurityDescriptorToSecurityDescriptorA(
    LPCSTR stringSecurityDescriptor, DWORD stringSDRevision,
    PSECURITY_DESCRIPTOR* securityDescriptor, PULONG securityDescriptorSize) {
  if (stringSDRevision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  SecurityDescriptor parsed;
  if (stringSecurityDescriptor == nullptr || securityDescriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD error = 0;
  if (!ParseSddl(stringSecurityDescriptor, &parsed, &error)) {
    SetLastError(error);
    return FALSE;
  }
  const std::vector<BYTE> bytes = SelfRelative(
      parsed, OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION);
  *securityDescriptor = NewLocalBlock(*LockKernel(), bytes.data(), bytes.size());
  if (securityDescriptorSize != nullptr) *securityDescriptorSize = static_cast<ULONG>(bytes.size());
  return TRUE;
}

BOOL WINAPI ConvertSecurityDescriptorToStringSecurityDescriptorA(
    PSECURITY_DESCRIPTOR securityDescriptor, DWORD requestedStringSDRevision,
    SECURITY_INFORMATION securityInformation, LPSTR* stringSecurityDescriptor,
    PULONG stringSecurityDescriptorLen) {
  if (requestedStringSDRevision != SDDL_REVISION_1) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  SecurityDescriptor read;
  if (stringSecurityDescriptor == nullptr || !ReadSecurityDescriptor(securityDescriptor, &read)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string text = WriteSddl(read, securityInformation);
  *stringSecurityDescriptor =
      static_cast<LPSTR>(NewLocalBlock(*LockKernel(), text.c_str(), text.size() + 1));
  if (stringSecurityDescriptorLen != nullptr) {
    *stringSecurityDescriptorLen = static_cast<ULONG>(text.size() + 1);
  }
  return TRUE;
}

namespace {

// The parts of a descriptor in memory, as pointers into it: header fields of either form.
bool DescriptorParts(PSECURITY_DESCRIPTOR memory, WORD* control, PSID* owner, PACL* dacl) {
  SecurityDescriptor read;
  if (!ReadSecurityDescriptor(memory, &read)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return false;
  }
  BYTE* bytes = static_cast<BYTE*>(memory);
  std::memcpy(control, bytes + 2, sizeof *control);
  if ((*control & SE_SELF_RELATIVE) != 0) {
    SECURITY_DESCRIPTOR_RELATIVE header;
    std::memcpy(&header, bytes, sizeof header);
    *owner = header.Owner != 0 ? bytes + header.Owner : nullptr;
    *dacl = header.Dacl != 0 ? reinterpret_cast<PACL>(bytes + header.Dacl) : nullptr;
  } else {
    SECURITY_DESCRIPTOR header;
    std::memcpy(&header, bytes, sizeof header);
    *owner = header.Owner;
    *dacl = header.Dacl;
  }
  return true;
}

}  // namespace

BOOL WINAPI GetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR securityDescriptor, LPBOOL daclPresent,
                                      PACL* dacl, LPBOOL daclDefaulted) {
  WORD control = 0;
  PSID owner = nullptr;
  PACL list = nullptr;
  if (!DescriptorParts(securityDescriptor, &control, &owner, &list)) return FALSE;
  if (daclPresent == nullptr || dacl == nullptr || daclDefaulted == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  *daclPresent = (control & SE_DACL_PRESENT) != 0 ? TRUE : FALSE;
  if (*daclPresent) {
    *dacl = list;
    *daclDefaulted = (control & SE_DACL_DEFAULTED) != 0 ? TRUE : FALSE;
  }
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR securityDescriptor, PSID* owner,
                                       LPBOOL ownerDefaulted) {
  WORD control = 0;
  PACL list = nullptr;
  if (!DescriptorParts(securityDescriptor, &control, owner, &list)) return FALSE;
  if (ownerDefaulted != nullptr) *ownerDefaulted = (control & SE_OWNER_DEFAULTED) != 0;
  return TRUE;
}

BOOL WINAPI GetSecurityDescriptorControl(PSECURITY_DESCRIPTOR securityDescriptor,
                                         PSECURITY_DESCRIPTOR_CONTROL control, LPDWORD revision) {
  PSID owner = nullptr;
  PACL list = nullptr;
  WORD read = 0;
  if (!DescriptorParts(securityDescriptor, &read, &owner, &list)) return FALSE;
  *control = read;
  *revision = SECURITY_DESCRIPTOR_REVISION;
  return TRUE;
}

BOOL WINAPI IsValidSecurityDescriptor(PSECURITY_DESCRIPTOR securityDescriptor) {
  SecurityDescriptor read;
  if (ReadSecurityDescriptor(securityDescriptor, &read)) return TRUE;
  SetLastError(ERROR_INVALID_SECURITY_DESCR);
  return FALSE;
}

DWORD WINAPI GetSecurityDescriptorLength(PSECURITY_DESCRIPTOR securityDescriptor) {
  SecurityDescriptor read;
  if (!ReadSecurityDescriptor(securityDescriptor, &read)) return 0;
  return static_cast<DWORD>(SelfRelative(read, OWNER_SECURITY_INFORMATION |
                                                   GROUP_SECURITY_INFORMATION |
                                                   DACL_SECURITY_INFORMATION)
                                .size());
}

BOOL WINAPI GetAce(PACL acl, DWORD index, LPVOID* ace) {
  if (acl == nullptr || ace == nullptr || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, at, sizeof header);
    at += header.AceSize;
  }
  *ace = at;
  return TRUE;
}

BOOL WINAPI GetAclInformation(PACL acl, LPVOID information, DWORD informationLength,
                              ACL_INFORMATION_CLASS informationClass) {
  if (acl == nullptr || information == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (informationClass == AclRevisionInformation) {
    if (informationLength < sizeof(DWORD)) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    const DWORD revision = acl->AclRevision;
    std::memcpy(information, &revision, sizeof revision);
    return TRUE;
  }
  if (informationClass != AclSizeInformation) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (informationLength < sizeof(ACL_SIZE_INFORMATION)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  DWORD used = sizeof(ACL);
  const BYTE* at = reinterpret_cast<const BYTE*>(acl) + sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    ACE_HEADER header;
    std::memcpy(&header, at, sizeof header);
    used += header.AceSize;
    at += header.AceSize;
  }
  ACL_SIZE_INFORMATION size{acl->AceCount, used, acl->AclSize - used};
  std::memcpy(information, &size, sizeof size);
  return TRUE;
}

DWORD WINAPI GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType,
                             SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                             PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor) {
  Locked<KernelSide> kernel = LockKernel();
  const auto it = kernel->objects.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == kernel->objects.handles.end()) return ERROR_INVALID_HANDLE;
  const KernelObject& object = kernel->objects.objects.at(it->second.object);
  if (object.security == nullptr ||
      (objectType != SE_KERNEL_OBJECT && objectType != SE_FILE_OBJECT)) {
    return ERROR_INVALID_HANDLE;
  }
  if ((it->second.access & READ_CONTROL) == 0) return ERROR_ACCESS_DENIED;
  return HandOutSecurity(*kernel, *object.security, securityInfo, owner, group, dacl, sacl,
                         securityDescriptor);
}

DWORD WINAPI GetNamedSecurityInfoA(LPCSTR objectName, SE_OBJECT_TYPE objectType,
                                   SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group,
                                   PACL* dacl, PACL* sacl,
                                   PSECURITY_DESCRIPTOR* securityDescriptor) {
  if (objectName == nullptr || objectType != SE_FILE_OBJECT) return ERROR_INVALID_PARAMETER;
  Locked<KernelSide> kernel = LockKernel();
  std::string path = objectName;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  DWORD error = 0;
  const std::string host = ResolveHostPath(kernel->files.driveRoot, path, &error);
  if (host.empty()) return error;
  std::error_code ignored;
  if (!std::filesystem::exists(host, ignored)) {
    return std::filesystem::exists(std::filesystem::path(host).parent_path(), ignored)
               ? ERROR_FILE_NOT_FOUND
               : ERROR_PATH_NOT_FOUND;
  }
  SecurityDescriptor descriptor;
  const auto set = kernel->security.fileSecurity.find(Lower(path));
  if (set != kernel->security.fileSecurity.end()) {
    descriptor = set->second;
  } else {
    ParseSddl("O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", &descriptor);
  }
  return HandOutSecurity(*kernel, descriptor, securityInfo, owner, group, dacl, sacl,
                         securityDescriptor);
}
