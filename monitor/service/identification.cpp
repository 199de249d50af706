// Client identification of the companion pipe: the client's token, read while the thread
// carries the client's identity for as short as it can.
#include "monitor/service/identification.h"

#include "monitor/service/well_known_sids.h"
#include "win32/handles.h"

namespace {

template <std::size_t N>
bool SidIs(PSID sid, const unsigned char (&form)[N]) {
  return IsValidSid(sid) && SidBytesAre(sid, GetLengthSid(sid), form);
}

}  // namespace

bool TokenMayCommand(HANDLE token, PSID user) {
  if (SidIs(user, kLocalSystemSid)) return true;
  // An account may be in hundreds of groups: the size is asked for first. Bounded, as the
  // platform bounds a token's groups; a size beyond that is no token's.
  constexpr DWORD kMostGroupBytes = 4 * 1024 * 1024;
  DWORD needed = 0;
  if (GetTokenInformation(token, TokenGroups, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed < sizeof(TOKEN_GROUPS) ||
      needed > kMostGroupBytes) {
    return false;
  }
  std::vector<TOKEN_GROUPS> buffer((needed + sizeof(TOKEN_GROUPS) - 1) / sizeof(TOKEN_GROUPS));
  const DWORD size = static_cast<DWORD>(buffer.size() * sizeof(TOKEN_GROUPS));
  if (!GetTokenInformation(token, TokenGroups, buffer.data(), size, &needed)) return false;
  const TOKEN_GROUPS* groups = buffer.data();
  for (DWORD i = 0; i < groups->GroupCount; ++i) {
    const SID_AND_ATTRIBUTES& group = groups->Groups[i];
    if ((group.Attributes & SE_GROUP_ENABLED) != 0 &&
        (group.Attributes & SE_GROUP_USE_FOR_DENY_ONLY) == 0 &&
        SidIs(group.Sid, kAdministratorsSid)) {
      return true;
    }
  }
  return false;
}

bool IdentifyClient(HANDLE pipe, SidToTextCall textOfSid, ClientIdentity& who, DWORD& error) {
  who = ClientIdentity{};
  if (!ImpersonateNamedPipeClient(pipe)) return true;
  HANDLE opened = nullptr;
  const BOOL gotToken = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &opened);
  const ScopedToken token(gotToken ? opened : nullptr);
  if (!RevertToSelf()) {
    error = GetLastError();
    return false;
  }
  if (!token || textOfSid == nullptr) return true;
  // A TOKEN_USER record with its SID: far less than this.
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD needed = 0;
  if (!GetTokenInformation(token.get(), TokenUser, buffer, sizeof buffer, &needed)) return true;
  const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer)->User.Sid;
  if (!IsValidSid(user)) return true;
  LPSTR text = nullptr;
  if (!textOfSid(user, &text)) return true;
  const ScopedLocalText heldText(text);
  who.SidText = text;
  const auto* bytes = static_cast<const unsigned char*>(user);
  who.Sid.assign(bytes, bytes + GetLengthSid(user));
  who.MayCommand = TokenMayCommand(token.get(), user);
  return true;
}
