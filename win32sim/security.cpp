// Simulated security (advapi32): SIDs in their binary and string forms, the accounts they name,
// and access tokens - the process token of the identity a thread acts as, and the token a
// thread impersonates.
#include <cstdlib>
#include <cstring>

#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

// The identity the calling thread acts as (sim::ActAs), and the token it impersonates.
thread_local const sim::Identity* tActing = nullptr;
thread_local std::shared_ptr<const TokenData> tImpersonating;

// The pseudo handles of the current process and thread.
const HANDLE kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The domain of the machine's own accounts, and the SID of that domain.
constexpr char kMachineDomain[] = "MACHINE";
constexpr char kMachineDomainSid[] = "S-1-5-21-3623811015-3361044348-30300820";
constexpr DWORD kAdministratorRid = 500;

// A well-known SID: its SDDL abbreviation ("" when SDDL has none), string form, account.
struct WellKnown {
  const char* code;
  const char* sid;
  const char* domain;
  const char* name;
  SID_NAME_USE use;
};
// clang-format off
constexpr WellKnown kWellKnown[] = {
    {"",   "S-1-0-0",      "",             "NULL SID",            SidTypeWellKnownGroup},
    {"WD", "S-1-1-0",      "",             "Everyone",            SidTypeWellKnownGroup},
    {"NU", "S-1-5-2",      "NT AUTHORITY", "NETWORK",             SidTypeWellKnownGroup},
    {"IU", "S-1-5-4",      "NT AUTHORITY", "INTERACTIVE",         SidTypeWellKnownGroup},
    {"AN", "S-1-5-7",      "NT AUTHORITY", "ANONYMOUS LOGON",     SidTypeWellKnownGroup},
    {"AU", "S-1-5-11",     "NT AUTHORITY", "Authenticated Users", SidTypeWellKnownGroup},
    {"SY", "S-1-5-18",     "NT AUTHORITY", "SYSTEM",              SidTypeWellKnownGroup},
    {"",   "S-1-5-32",     "BUILTIN",      "BUILTIN",             SidTypeDomain},
    {"BA", "S-1-5-32-544", "BUILTIN",      "Administrators",      SidTypeAlias},
    {"BU", "S-1-5-32-545", "BUILTIN",      "Users",               SidTypeAlias},
};
// clang-format on

struct WellKnownType {
  WELL_KNOWN_SID_TYPE type;
  const char* sid;
};
constexpr WellKnownType kWellKnownTypes[] = {
    {WinNullSid, "S-1-0-0"},
    {WinWorldSid, "S-1-1-0"},
    {WinNetworkSid, "S-1-5-2"},
    {WinInteractiveSid, "S-1-5-4"},
    {WinAnonymousSid, "S-1-5-7"},
    {WinAuthenticatedUserSid, "S-1-5-11"},
    {WinLocalSystemSid, "S-1-5-18"},
    {WinBuiltinDomainSid, "S-1-5-32"},
    {WinBuiltinAdministratorsSid, "S-1-5-32-544"},
    {WinBuiltinUsersSid, "S-1-5-32-545"},
};

constexpr char kLocalSystemSid[] = "S-1-5-18";

// Parses a decimal or 0x-hexadecimal number of at most `max`; false for anything else.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* value) {
  if (text.empty()) return false;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  uint64_t result = 0;
  for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
    const char c = text[i];
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return false;
    result = result * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    if (result > max) return false;
  }
  *value = result;
  return true;
}

}  // namespace

const char* const kLocalSystemSidText = kLocalSystemSid;

sim::Identity MachineAccount(KernelSide& kernel, const std::string& name, bool administrator) {
  const std::string key = Lower(name);
  DWORD rid = key == "administrator" ? kAdministratorRid : 0;
  if (rid == 0) {
    auto it = kernel.security.userRids.find(key);
    if (it == kernel.security.userRids.end()) {
      it = kernel.security.userRids.emplace(key, kernel.security.nextRid++).first;
    }
    rid = it->second;
  }
  sim::Identity identity;
  identity.domain = kMachineDomain;
  identity.user = name;
  identity.sid = std::string(kMachineDomainSid) + "-" + std::to_string(rid);
  identity.administrator = administrator;
  kernel.security.accounts[identity.sid] = {identity.domain, identity.user};
  return identity;
}

namespace {

sim::Identity DefaultProgramAccount(const KernelSide& kernel) {
  if (kernel.processes.startedByScm) return sim::LocalSystem(kProgramProcessId);
  sim::Identity identity;
  identity.domain = kMachineDomain;
  identity.user = "Administrator";
  identity.sid = std::string(kMachineDomainSid) + "-" + std::to_string(kAdministratorRid);
  identity.administrator = true;
  return identity;
}

}  // namespace

sim::Identity ProgramIdentityLocked(const KernelSide& kernel) {
  sim::Identity identity = kernel.security.programAccountSet ? kernel.security.programAccount
                                                             : DefaultProgramAccount(kernel);
  identity.processId = kProgramProcessId;
  identity.sessionId = kernel.processes.sessionId;
  return identity;
}

const sim::Identity* SwapActingIdentity(const sim::Identity* identity) {
  const sim::Identity* previous = tActing;
  tActing = identity;
  return previous;
}

std::shared_ptr<const TokenData> ImpersonatedToken() { return tImpersonating; }

namespace {

// The token object behind a handle, or null with ERROR_INVALID_HANDLE.
const KernelObject* TokenObject(const KernelSide& kernel, HANDLE handle, DWORD* access) {
  const auto it = kernel.objects.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it != kernel.objects.handles.end()) {
    const KernelObject& object = kernel.objects.objects.at(it->second.object);
    if (object.kind == KernelObject::Kind::Token) {
      *access = it->second.access;
      return &object;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HANDLE NewTokenHandle(KernelSide& kernel, std::shared_ptr<const TokenData> token, DWORD access) {
  const int id = kernel.objects.nextObject++;
  KernelObject object;
  object.kind = KernelObject::Kind::Token;
  object.token = std::move(token);
  kernel.objects.objects[id] = object;
  return reinterpret_cast<HANDLE>(NewKernelHandle(kernel, id, kProgramProcessId, access));
}

// Writes SID_AND_ATTRIBUTES records and their SIDs into `out` (whose address the records'
// pointers use): the records first, then the SIDs.
// The records of `sids` with their SIDs behind them; the first `enabled` records get
// `attributes`, the rest (deny-only groups) SE_GROUP_USE_FOR_DENY_ONLY alone.
void WriteSidsAndAttributes(BYTE* out, const std::vector<Sid>& sids, DWORD attributes,
                            size_t enabled = SIZE_MAX) {
  BYTE* sidPlace = out + sids.size() * sizeof(SID_AND_ATTRIBUTES);
  for (size_t i = 0; i < sids.size(); ++i) {
    SID_AND_ATTRIBUTES record{};
    record.Sid = sidPlace;
    record.Attributes = i < enabled ? attributes : static_cast<DWORD>(SE_GROUP_USE_FOR_DENY_ONLY);
    std::memcpy(out + i * sizeof(SID_AND_ATTRIBUTES), &record, sizeof record);
    std::memcpy(sidPlace, sids[i].data(), sids[i].size());
    sidPlace += sids[i].size();
  }
}

size_t TotalSize(const std::vector<Sid>& sids) {
  size_t total = 0;
  for (const Sid& sid : sids) total += sid.size();
  return total;
}

}  // namespace

bool ParseSid(const std::string& text, Sid* sid) {
  if (text.size() == 2) {
    for (const WellKnown& known : kWellKnown) {
      if (text == known.code) return ParseSid(known.sid, sid);
    }
    return false;
  }
  if (text.compare(0, 4, "S-1-") != 0) return false;
  std::vector<std::string> parts;
  size_t start = 4;
  for (;;) {
    const size_t dash = text.find('-', start);
    parts.push_back(
        text.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (parts.size() > 1 + SID_MAX_SUB_AUTHORITIES) return false;
  uint64_t authority = 0;
  if (!ParseNumber(parts[0], 0xFFFFFFFFFFFFull, &authority)) return false;
  Sid result = {SID_REVISION, static_cast<BYTE>(parts.size() - 1)};
  for (int shift = 40; shift >= 0; shift -= 8) {
    result.push_back(static_cast<BYTE>(authority >> shift));
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    uint64_t sub = 0;
    if (!ParseNumber(parts[i], 0xFFFFFFFFull, &sub)) return false;
    for (int byte = 0; byte < 4; ++byte) result.push_back(static_cast<BYTE>(sub >> (8 * byte)));
  }
  *sid = result;
  return true;
}

std::string SidText(const Sid& sid) {
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[i];
  std::string text = "S-1-";
  if (authority >> 32 != 0) {
    char hex[24];
    std::snprintf(hex, sizeof hex, "0x%012llX", static_cast<unsigned long long>(authority));
    text += hex;
  } else {
    text += std::to_string(authority);
  }
  for (size_t i = 0; i < sid[1]; ++i) {
    DWORD sub = 0;
    std::memcpy(&sub, sid.data() + 8 + 4 * i, 4);
    text += "-" + std::to_string(sub);
  }
  return text;
}

bool ReadSid(const void* memory, Sid* sid) {
  if (memory == nullptr) return false;
  const BYTE* bytes = static_cast<const BYTE*>(memory);
  if (bytes[0] != SID_REVISION || bytes[1] > SID_MAX_SUB_AUTHORITIES) return false;
  sid->assign(bytes, bytes + 8 + 4 * bytes[1]);
  return true;
}

void* NewLocalBlock(KernelSide& kernel, const void* bytes, std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(block, bytes, size);
  kernel.processes.localBlocks.insert(block);
  return block;
}

sim::Identity ActingIdentity(const KernelSide& kernel) {
  return tActing != nullptr ? *tActing : ProgramIdentityLocked(kernel);
}

std::shared_ptr<const TokenData> ProcessToken(const sim::Identity& identity) {
  auto token = std::make_shared<TokenData>();
  token->identity = identity;
  return token;
}

std::shared_ptr<const TokenData> EffectiveToken(const KernelSide& kernel) {
  return tImpersonating != nullptr ? tImpersonating : ProcessToken(ActingIdentity(kernel));
}

void ImpersonateToken(std::shared_ptr<const TokenData> token) { tImpersonating = std::move(token); }

std::vector<Sid> TokenSids(const sim::Identity& identity) {
  std::vector<std::string> texts = {identity.sid, "S-1-1-0"};
  texts.insert(texts.end(), identity.groups.begin(), identity.groups.end());
  if (identity.administrator) texts.push_back("S-1-5-32-544");
  if (identity.sid != kLocalSystemSid) {
    texts.push_back("S-1-5-32-545");
    texts.push_back(identity.network || identity.remote ? "S-1-5-2" : "S-1-5-4");
  }
  texts.push_back("S-1-5-11");
  std::vector<Sid> sids;
  for (const std::string& text : texts) {
    Sid sid;
    if (ParseSid(text, &sid)) sids.push_back(sid);
  }
  return sids;
}

std::vector<Sid> DenyOnlySids(const sim::Identity& identity) {
  std::vector<Sid> sids;
  Sid admins;
  if (identity.filteredAdministrator && ParseSid("S-1-5-32-544", &admins)) sids.push_back(admins);
  return sids;
}

bool SessionOfProcess(const KernelSide& kernel, DWORD processId, DWORD* sessionId) {
  if (processId == kProgramProcessId) {
    *sessionId = kernel.processes.sessionId;
    return true;
  }
  const auto other = kernel.processes.others.find(processId);
  if (other != kernel.processes.others.end() && !other->second.ended) {
    *sessionId = 0;  // services run in session 0, where the service manager starts them
    return true;
  }
  const auto acting = kernel.security.sessionsOfProcesses.find(processId);
  if (acting != kernel.security.sessionsOfProcesses.end()) {
    *sessionId = acting->second;
    return true;
  }
  return false;
}

}  // namespace sim::detail

using namespace sim::detail;

BOOL WINAPI AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount,
                                     DWORD subAuthority0, DWORD subAuthority1, DWORD subAuthority2,
                                     DWORD subAuthority3, DWORD subAuthority4, DWORD subAuthority5,
                                     DWORD subAuthority6, DWORD subAuthority7, PSID* sid) {
  if (authority == nullptr || sid == nullptr || subAuthorityCount == 0 || subAuthorityCount > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD subs[8] = {subAuthority0, subAuthority1, subAuthority2, subAuthority3,
                         subAuthority4, subAuthority5, subAuthority6, subAuthority7};
  Sid made = {SID_REVISION, subAuthorityCount};
  made.insert(made.end(), authority->Value, authority->Value + 6);
  for (BYTE i = 0; i < subAuthorityCount; ++i) {
    for (int byte = 0; byte < 4; ++byte) made.push_back(static_cast<BYTE>(subs[i] >> (8 * byte)));
  }
  *sid = NewLocalBlock(*LockKernel(), made.data(), made.size());
  return TRUE;
}

PVOID WINAPI FreeSid(PSID sid) { return LocalFree(sid); }

BOOL WINAPI CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domainSid, PSID sid, DWORD* sidSize) {
  const char* text = nullptr;
  for (const WellKnownType& known : kWellKnownTypes) {
    if (known.type == type) text = known.sid;
  }
  Sid made;
  if (text == nullptr || domainSid != nullptr || sidSize == nullptr || !ParseSid(text, &made)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (*sidSize < made.size()) {
    *sidSize = static_cast<DWORD>(made.size());
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (sid == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::memcpy(sid, made.data(), made.size());
  *sidSize = static_cast<DWORD>(made.size());
  return TRUE;
}

BOOL WINAPI IsValidSid(PSID sid) {
  Sid read;
  return ReadSid(sid, &read) ? TRUE : FALSE;
}

DWORD WINAPI GetLengthSid(PSID sid) {
  Sid read;
  return ReadSid(sid, &read) ? static_cast<DWORD>(read.size()) : 0;
}

BOOL WINAPI EqualSid(PSID first, PSID second) {
  Sid a;
  Sid b;
  if (!ReadSid(first, &a) || !ReadSid(second, &b)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return a == b ? TRUE : FALSE;
}

BOOL WINAPI CopySid(DWORD destinationSize, PSID destination, PSID source) {
  Sid read;
  if (!ReadSid(source, &read)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  if (destination == nullptr || destinationSize < read.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(destination, read.data(), read.size());
  return TRUE;
}

BOOL WINAPI LookupAccountSidA(LPCSTR systemName, PSID sid, LPSTR name, LPDWORD nameSize,
                              LPSTR domainName, LPDWORD domainSize, PSID_NAME_USE use) {
  Sid read;
  if ((systemName != nullptr && systemName[0] != '\0') || !ReadSid(sid, &read) ||
      nameSize == nullptr || domainSize == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    // A test may hold lookups, as an unreachable domain controller does.
    Locked<KernelSide> kernel = LockKernel();
    if (kernel->security.lookupsHeld) {
      ++kernel->security.lookupsWaiting;
      kernel.Changed();
      WaitInsideCall(kernel, INFINITE,
                     [](const KernelSide& state) { return !state.security.lookupsHeld; });
      --kernel->security.lookupsWaiting;
    }
  }
  const std::string text = SidText(read);
  std::string foundName;
  std::string foundDomain;
  SID_NAME_USE foundUse = SidTypeUnknown;
  for (const WellKnown& known : kWellKnown) {
    if (text == known.sid) {
      foundName = known.name;
      foundDomain = known.domain;
      foundUse = known.use;
    }
  }
  if (foundUse == SidTypeUnknown) {
    const Locked<KernelSide> kernel = LockKernel();
    const sim::Identity program = ProgramIdentityLocked(*kernel);
    const auto account = kernel->security.accounts.find(text);
    if (account != kernel->security.accounts.end()) {
      foundDomain = account->second.first;
      foundName = account->second.second;
    } else if (text == program.sid) {
      foundDomain = program.domain;
      foundName = program.user;
    } else {
      SetLastError(ERROR_NONE_MAPPED);
      return FALSE;
    }
    foundUse = SidTypeUser;
  }
  if (name == nullptr || domainName == nullptr || *nameSize < foundName.size() + 1 ||
      *domainSize < foundDomain.size() + 1) {
    *nameSize = static_cast<DWORD>(foundName.size() + 1);
    *domainSize = static_cast<DWORD>(foundDomain.size() + 1);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(name, foundName.c_str(), foundName.size() + 1);
  std::memcpy(domainName, foundDomain.c_str(), foundDomain.size() + 1);
  *nameSize = static_cast<DWORD>(foundName.size());
  *domainSize = static_cast<DWORD>(foundDomain.size());
  if (use != nullptr) *use = foundUse;
  return TRUE;
}

BOOL WINAPI ConvertSidToStringSidA(PSID sid, LPSTR* stringSid) {
  Sid read;
  if (!ReadSid(sid, &read) || stringSid == nullptr) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  const std::string text = SidText(read);
  *stringSid = static_cast<LPSTR>(NewLocalBlock(*LockKernel(), text.c_str(), text.size() + 1));
  return TRUE;
}

BOOL WINAPI ConvertStringSidToSidA(LPCSTR stringSid, PSID* sid) {
  Sid parsed;
  if (stringSid == nullptr || sid == nullptr || !ParseSid(stringSid, &parsed)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  *sid = NewLocalBlock(*LockKernel(), parsed.data(), parsed.size());
  return TRUE;
}

HANDLE WINAPI GetCurrentProcess() { return kCurrentProcess; }

HANDLE WINAPI GetCurrentThread() { return kCurrentThread; }

BOOL WINAPI OpenProcessToken(HANDLE process, DWORD desiredAccess, PHANDLE token) {
  if (process != kCurrentProcess) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (token == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  Locked<KernelSide> kernel = LockKernel();
  *token = NewTokenHandle(*kernel, ProcessToken(ActingIdentity(*kernel)), desiredAccess);
  return TRUE;
}

BOOL WINAPI OpenThreadToken(HANDLE thread, DWORD desiredAccess, BOOL openAsSelf, PHANDLE token) {
  if (thread != kCurrentThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (token == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  if (tImpersonating == nullptr) {
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
  }
  if (openAsSelf == FALSE && tImpersonating->level < SecurityImpersonation) {
    SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
    return FALSE;
  }
  Locked<KernelSide> kernel = LockKernel();
  *token = NewTokenHandle(*kernel, tImpersonating, desiredAccess);
  return TRUE;
}

BOOL WINAPI GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS informationClass,
                                LPVOID information, DWORD informationLength, PDWORD returnLength) {
  std::shared_ptr<const TokenData> data;
  {
    const Locked<KernelSide> kernel = LockKernel();
    DWORD access = 0;
    const KernelObject* object = TokenObject(*kernel, token, &access);
    if (object == nullptr) return FALSE;
    if ((access & TOKEN_QUERY) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    data = object->token;
  }
  if (returnLength == nullptr) {
    SetLastError(ERROR_NOACCESS);
    return FALSE;
  }
  const std::vector<Sid> sids = TokenSids(data->identity);
  const std::vector<Sid> user(sids.begin(), sids.begin() + 1);
  std::vector<Sid> groups(sids.begin() + 1, sids.end());
  const size_t enabledGroups = groups.size();
  for (const Sid& denyOnly : DenyOnlySids(data->identity)) groups.push_back(denyOnly);
  size_t needed = 0;
  switch (informationClass) {
    case TokenUser: needed = sizeof(TOKEN_USER) + TotalSize(user); break;
    case TokenGroups:
      needed = offsetof(TOKEN_GROUPS, Groups) + groups.size() * sizeof(SID_AND_ATTRIBUTES) +
               TotalSize(groups);
      break;
    case TokenType:
    case TokenSessionId:
    case TokenElevation: needed = sizeof(DWORD); break;
    case TokenImpersonationLevel:
      if (!data->impersonation) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
      }
      needed = sizeof(SECURITY_IMPERSONATION_LEVEL);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return FALSE;
  }
  *returnLength = static_cast<DWORD>(needed);
  if (information == nullptr || informationLength < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  BYTE* out = static_cast<BYTE*>(information);
  DWORD value = 0;
  switch (informationClass) {
    case TokenUser: WriteSidsAndAttributes(out, user, 0); return TRUE;
    case TokenGroups: {
      const DWORD count = static_cast<DWORD>(groups.size());
      std::memcpy(out, &count, sizeof count);
      WriteSidsAndAttributes(out + offsetof(TOKEN_GROUPS, Groups), groups,
                             SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED,
                             enabledGroups);
      return TRUE;
    }
    case TokenType: value = data->impersonation ? TokenImpersonation : TokenPrimary; break;
    case TokenImpersonationLevel: value = data->level; break;
    case TokenSessionId: value = data->identity.sessionId; break;
    default:  // TokenElevation
      value = data->identity.administrator ? 1 : 0;
      break;
  }
  std::memcpy(out, &value, sizeof value);
  return TRUE;
}

BOOL WINAPI CheckTokenMembership(HANDLE token, PSID sid, PBOOL isMember) {
  Sid wanted;
  if (!ReadSid(sid, &wanted) || isMember == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::shared_ptr<const TokenData> data;
  {
    const Locked<KernelSide> kernel = LockKernel();
    if (token == nullptr) {
      data = EffectiveToken(*kernel);
    } else {
      DWORD access = 0;
      const KernelObject* object = TokenObject(*kernel, token, &access);
      if (object == nullptr) return FALSE;
      if (!object->token->impersonation) {
        SetLastError(ERROR_NO_IMPERSONATION_TOKEN);
        return FALSE;
      }
      if ((access & TOKEN_QUERY) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
      }
      data = object->token;
    }
  }
  *isMember = FALSE;
  for (const Sid& held : TokenSids(data->identity)) {
    if (held == wanted) *isMember = TRUE;
  }
  return TRUE;
}

BOOL WINAPI RevertToSelf() {
  if (const DWORD error = LockKernel()->security.revertToSelfError; error != 0) {
    SetLastError(error);
    return FALSE;
  }
  ImpersonateToken(nullptr);
  return TRUE;
}
