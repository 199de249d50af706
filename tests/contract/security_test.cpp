// Contract tests of security: SIDs made three ways and read back, the accounts they name, the
// calling process's token (its user, its groups, its elevation), a thread that impersonates no
// one, and the memory these calls hand out for LocalFree.
#include <string>
#include <vector>

#include "tests/contract/contract.h"

namespace {

/// The SID at `sid` in its string form, or "" when the call fails.
std::string SidString(PSID sid) {
  // Stays null when the conversion fails, so the early return has nothing to release.
  LPSTR text = nullptr;
  if (!ConvertSidToStringSidA(sid, &text)) return "";
  // The text is copied before its buffer is released, so the caller owns a plain string and frees
  // nothing.
  std::string copy(text);
  // LocalFree returns null on success and the handle itself on failure, so this also checks that
  // the text really is LocalFree memory.
  EXPECT_EQ(nullptr, LocalFree(text));
  return copy;
}

/// A SID from its string form, in a vector of its bytes (empty when the call fails).
std::vector<BYTE> SidFromString(const char* text) {
  PSID sid = nullptr;
  if (!ConvertStringSidToSidA(text, &sid)) return {};
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  // The length comes from the SID itself: 8 bytes plus 4 for each sub-authority. The copy must be
  // made before LocalFree, after which `bytes` points at released memory.
  std::vector<BYTE> copy(bytes, bytes + GetLengthSid(sid));
  LocalFree(sid);
  return copy;
}

TEST(Security, AdministratorsSidIsTheSameMadeEachWay) {
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  PSID allocated = nullptr;
  // The count of 2 makes the call read the first two sub-authorities, 32 and 544; the six zeros
  // fill parameters it ignores. This SID is released with FreeSid, not with LocalFree as the
  // string conversions need.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                                       0, 0, 0, 0, 0, 0, &allocated));
  BYTE wellKnown[SECURITY_MAX_SID_SIZE] = {};
  // Goes in as the room in `wellKnown` and comes back as the bytes used, which is why it is
  // checked after the call.
  DWORD size = sizeof wellKnown;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, wellKnown, &size))
      << GetLastError();
  EXPECT_EQ(16u, size) << "8 bytes and two sub-authorities";
  EXPECT_TRUE(IsValidSid(allocated));
  EXPECT_EQ(16u, GetLengthSid(allocated));
  EXPECT_TRUE(EqualSid(allocated, wellKnown));
  std::vector<BYTE> fromString = SidFromString("S-1-5-32-544");
  std::vector<BYTE> fromAbbreviation = SidFromString("BA");
  // The length is asserted first because EqualSid reads through data(), and an empty vector from a
  // failed conversion would give it no SID to read.
  ASSERT_EQ(16u, fromString.size());
  EXPECT_TRUE(EqualSid(allocated, fromString.data()));
  // Compares the two vectors byte for byte, so the abbreviation and the numeric form must give the
  // same binary SID, length included.
  EXPECT_EQ(fromString, fromAbbreviation);
  EXPECT_EQ("S-1-5-32-544", SidString(allocated));
  // The documented binary form: revision, count, authority (most significant byte first), then
  // each sub-authority in little-endian order.
  const BYTE expected[16] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 2, 0, 0};
  // The sub-authorities show the byte order: 32 is 0x20, stored as 20 00 00 00, and 544 is 0x220,
  // stored as 20 02 00 00.
  EXPECT_EQ(std::vector<BYTE>(expected, expected + 16), fromString);
  // FreeSid returns null when it succeeds.
  EXPECT_EQ(nullptr, FreeSid(allocated));

  // The last error is set to a known value before a call that should fail, so a code left over
  // from an earlier call cannot pass for the one expected.
  SetLastError(contract::kLastErrorSentinel);
  // Room for the 8 fixed bytes but for neither sub-authority, although the buffer itself is
  // larger: the call goes by the size it is told.
  DWORD small = 8;
  EXPECT_FALSE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, wellKnown, &small));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // The size is written back on failure too, so a caller can allocate that much and try again.
  EXPECT_EQ(16u, small) << "the size needed";
}

TEST(Security, DifferentSidsAreNotEqual) {
  std::vector<BYTE> system = SidFromString("SY");
  std::vector<BYTE> admins = SidFromString("BA");
  // Both conversions must have worked before EqualSid follows the pointers.
  ASSERT_FALSE(system.empty());
  ASSERT_FALSE(admins.empty());
  EXPECT_FALSE(EqualSid(system.data(), admins.data()));
  EXPECT_TRUE(EqualSid(system.data(), system.data()));
}

TEST(Security, WellKnownSidsNameTheirAccounts) {
  struct Row {
    // `text` is the two-letter abbreviation that is converted; the other fields are what must be
    // read back from the resulting SID.
    const char* text;
    const char* sid;
    const char* domain;
    const char* name;
    SID_NAME_USE use;
  };
  const Row rows[] = {
      {"SY", "S-1-5-18", "NT AUTHORITY", "SYSTEM", SidTypeWellKnownGroup},
      {"BA", "S-1-5-32-544", "BUILTIN", "Administrators", SidTypeAlias},
      {"BU", "S-1-5-32-545", "BUILTIN", "Users", SidTypeAlias},
      {"IU", "S-1-5-4", "NT AUTHORITY", "INTERACTIVE", SidTypeWellKnownGroup},
      {"NU", "S-1-5-2", "NT AUTHORITY", "NETWORK", SidTypeWellKnownGroup},
      {"AU", "S-1-5-11", "NT AUTHORITY", "Authenticated Users", SidTypeWellKnownGroup},
      {"WD", "S-1-1-0", "", "Everyone", SidTypeWellKnownGroup},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Each row goes from abbreviation to bytes, then from bytes to the numeric string and to the
    // account. SidString gives the numeric form, so "BA" comes back as "S-1-5-32-544".
    std::vector<BYTE> sid = SidFromString(row.text);
    ASSERT_FALSE(sid.empty());
    EXPECT_EQ(row.sid, SidString(sid.data()));
    char name[64] = {};
    char domain[64] = {};
    // The sizes are inputs and outputs, so they are declared inside the loop: each row starts
    // again with the full 64 characters, not with the length of the previous row's name.
    DWORD nameSize = sizeof name;
    DWORD domainSize = sizeof domain;
    SID_NAME_USE use = SidTypeUnknown;
    // A null system name starts the lookup on the local machine. The names are compared as text,
    // so the table holds for a system whose built-in accounts have English names.
    ASSERT_TRUE(LookupAccountSidA(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use))
        << GetLastError();
    EXPECT_STREQ(row.name, name);
    EXPECT_STREQ(row.domain, domain);
    EXPECT_EQ(row.use, use);
  }
}

TEST(Security, AccountLookupTellsTheSizesNeeded) {
  std::vector<BYTE> sid = SidFromString("BA");
  ASSERT_FALSE(sid.empty());
  // Too short on purpose: "Administrators" needs 15 characters with its terminator. The domain
  // buffer is large enough for "BUILTIN", so the name alone causes the failure.
  char name[4] = {};
  char domain[64] = {};
  DWORD nameSize = sizeof name;
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use = SidTypeUnknown;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(LookupAccountSidA(nullptr, sid.data(), name, &nameSize, domain, &domainSize, &use));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // sizeof of a literal counts the terminator, which gives 15 here and 8 for the domain. On
  // failure the call reports sizes to allocate; on success it reports lengths without the
  // terminator.
  EXPECT_EQ(sizeof "Administrators", nameSize) << "with the terminator";
  EXPECT_EQ(sizeof "BUILTIN", domainSize) << "with the terminator";
}

TEST(Security, MalformedSidStringsAreRefused) {
  // Most strings break one part of the form: "S-1" stops before the authority, "S-1-5-x" has a
  // sub-authority that is no number, "S-2-5-18" has another revision, "XX" is no known
  // abbreviation, "S-1-5-18-" ends in a dash and "1-5-18" lacks the leading S.
  for (const char* text : {"", "S-1", "S-1-5-x", "S-2-5-18", "XX", "S-1-5-18-", "1-5-18"}) {
    SCOPED_TRACE(text);
    PSID sid = nullptr;
    SetLastError(contract::kLastErrorSentinel);
    EXPECT_FALSE(ConvertStringSidToSidA(text, &sid));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_SID), GetLastError());
  }
}

/// The calling process's token, opened for queries.
ScopedKernelHandle ProcessTokenForQuery() {
  HANDLE token = nullptr;
  // GetCurrentProcess returns a pseudo-handle that needs no closing. A failed open gives an empty
  // handle, which callers have to test before they use it.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return ScopedKernelHandle();
  return ScopedKernelHandle(token);
}

TEST(Security, ProcessTokenNamesItsUserAfterTellingTheSize) {
  const ScopedKernelHandle token = ProcessTokenForQuery();
  ASSERT_TRUE(token) << GetLastError();
  DWORD needed = 0;
  SetLastError(contract::kLastErrorSentinel);
  // First of the usual two calls: with no buffer and a length of 0 it has to fail, but it still
  // writes the size needed.
  EXPECT_FALSE(GetTokenInformation(token.get(), TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());
  // More than the structure alone, because the SID that it points to is stored in the same buffer.
  ASSERT_GT(needed, sizeof(TOKEN_USER));
  std::vector<BYTE> buffer(needed);
  DWORD written = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenUser, buffer.data(), needed, &written))
      << GetLastError();
  EXPECT_EQ(needed, written);
  // `user` is a view into `buffer`, and its SID pointer leads there too, so the vector must
  // neither be resized nor go away while they are in use.
  const TOKEN_USER* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
  ASSERT_TRUE(IsValidSid(user->User.Sid));
  const BYTE* sidAt = static_cast<const BYTE*>(user->User.Sid);
  // Checks both ends of the SID: it starts no earlier than the buffer and its last byte is still
  // inside. Nothing apart from the buffer therefore has to be freed.
  EXPECT_TRUE(sidAt >= buffer.data() &&
              sidAt + GetLengthSid(user->User.Sid) <= buffer.data() + buffer.size())
      << "the SID lies in the caller's buffer";
  char name[256] = {};
  char domain[256] = {};
  DWORD nameSize = sizeof name;
  DWORD domainSize = sizeof domain;
  SID_NAME_USE use = SidTypeUnknown;
  EXPECT_TRUE(
      LookupAccountSidA(nullptr, user->User.Sid, name, &nameSize, domain, &domainSize, &use))
      << GetLastError();
  EXPECT_STRNE("", name);

  // This class returns one enumeration value of DWORD size, so a plain DWORD serves as the buffer.
  // A process's token is a primary one, which the membership test below relies on.
  DWORD type = 0;
  ASSERT_TRUE(GetTokenInformation(token.get(), TokenType, &type, sizeof type, &written));
  EXPECT_EQ(static_cast<DWORD>(TokenPrimary), type);
}

TEST(Security, MembershipOfAdministratorsMatchesTheTokensElevation) {
  const ScopedKernelHandle token = ProcessTokenForQuery();
  ASSERT_TRUE(token) << GetLastError();
  TOKEN_ELEVATION elevation{};
  DWORD written = 0;
  ASSERT_TRUE(
      GetTokenInformation(token.get(), TokenElevation, &elevation, sizeof elevation, &written))
      << GetLastError();
  std::vector<BYTE> admins = SidFromString("BA");
  std::vector<BYTE> everyone = SidFromString("WD");
  BOOL isAdmin = 2;
  BOOL inEveryone = 2;
  // With a null token the call checks the calling thread's impersonation token or, when there is
  // none, an impersonation copy it makes of the process's primary token.
  ASSERT_TRUE(CheckTokenMembership(nullptr, admins.data(), &isAdmin)) << GetLastError();
  ASSERT_TRUE(CheckTokenMembership(nullptr, everyone.data(), &inEveryone)) << GetLastError();
  // Membership counts only when the group is enabled. An administrator running without elevation
  // has the group in the token for denial only, so both sides are false; elevated, both are true.
  // Each side is reduced to a bool because TokenIsElevated promises no more than a nonzero value.
  EXPECT_EQ(elevation.TokenIsElevated != 0, isAdmin != FALSE);
  EXPECT_TRUE(inEveryone);

  BOOL member = FALSE;
  SetLastError(contract::kLastErrorSentinel);
  // FALSE here means that the call failed, not that the user is no member; the answer to that
  // question goes to `member`. The call takes impersonation tokens, and this is the process's
  // primary one.
  EXPECT_FALSE(CheckTokenMembership(token.get(), admins.data(), &member))
      << "a primary token given is refused";
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_IMPERSONATION_TOKEN), GetLastError());
}

TEST(Security, ThreadThatImpersonatesNoOneHasNoToken) {
  HANDLE token = nullptr;
  SetLastError(contract::kLastErrorSentinel);
  // TRUE makes the access check use the process's own identity instead of the thread's. The thread
  // has no token of its own, so the call fails and there is no handle to close.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token));
  EXPECT_EQ(static_cast<DWORD>(ERROR_NO_TOKEN), GetLastError());
  EXPECT_TRUE(RevertToSelf()) << "reverting without impersonating does no harm";
}

TEST(Security, TokenQueriesNeedTheRightAndAKnownClass) {
  HANDLE raw = nullptr;
  // Opening succeeds because the right to duplicate is granted; the missing query right shows when
  // the token is read.
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_DUPLICATE, &raw));
  const ScopedKernelHandle withoutQuery(raw);
  // Larger than a user's entry can get (a 16-byte structure and a SID of at most 68 bytes in a
  // 64-bit build), so the failures below are not about size.
  BYTE buffer[256];
  DWORD written = 0;
  SetLastError(contract::kLastErrorSentinel);
  EXPECT_FALSE(GetTokenInformation(withoutQuery.get(), TokenUser, buffer, sizeof buffer, &written));
  EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());

  const ScopedKernelHandle token = ProcessTokenForQuery();
  ASSERT_TRUE(token);
  SetLastError(contract::kLastErrorSentinel);
  // This handle does have the query right, so the refusal comes from the class asked for: an
  // impersonation level exists for impersonation tokens alone.
  EXPECT_FALSE(
      GetTokenInformation(token.get(), TokenImpersonationLevel, buffer, sizeof buffer, &written))
      << "a primary token has no impersonation level";
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

}  // namespace

namespace {

/// The string form of a descriptor's parts that `information` asks for ("" when the call fails).
std::string SddlOf(PSECURITY_DESCRIPTOR descriptor, SECURITY_INFORMATION information) {
  LPSTR text = nullptr;
  ULONG length = 0;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorA(descriptor, SDDL_REVISION_1,
                                                            information, &text, &length)) {
    return "";
  }
  std::string copy(text);
  // For "O:BA" the string has 4 characters and the reported length is 5.
  EXPECT_EQ(copy.size() + 1, length) << "the length counts the terminator";
  LocalFree(text);
  return copy;
}

/// A descriptor read from its string form, released with LocalFree at the end of the scope.
class Descriptor {
 public:
  explicit Descriptor(const char* sddl) {
    // The member initialisers run before this body, so after a failed conversion the pointer and
    // the size are still null and 0 unless the call wrote to them.
    ok_ = ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &descriptor_,
                                                               &size_) != FALSE;
    // Read straight after the conversion, before another call can replace it. Callers can
    // therefore look at error() later, after other API calls.
    error_ = ok_ ? 0 : GetLastError();
  }
  ~Descriptor() {
    // Released after a successful conversion only, the one case in which the call handed out
    // memory.
    if (ok_) LocalFree(descriptor_);
  }
  // A copy would hold the same pointer, and both destructors would free it.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  bool ok() const { return ok_; }
  DWORD error() const { return error_; }
  // Stays owned by this object and is valid no longer than it is.
  PSECURITY_DESCRIPTOR get() const { return descriptor_; }
  ULONG size() const { return size_; }

 private:
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  ULONG size_ = 0;
  bool ok_ = false;
  DWORD error_ = 0;
};

constexpr SECURITY_INFORMATION kOwnerGroupDacl =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

TEST(SecurityDescriptors, StringFormsComeBackAsWritten) {
  struct Row {
    // `sddl` is converted, `information` picks the parts to write out again, and `written` is the
    // string that must result.
    const char* sddl;
    SECURITY_INFORMATION information;
    const char* written;
  };
  // Some rows come back changed. Asking for the owner alone reduces the string to "O:BA", the mask
  // 0x1f01ff becomes its abbreviation FA, and S-1-5-32-544 becomes BA. The mask 0x12019f has no
  // abbreviation and stays a number. "D:" is a list that is present but has no entries, which is
  // not the same as having no list.
  const Row rows[] = {
      {"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)", DACL_SECURITY_INFORMATION,
       "D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)"},
      {"O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICIIO;FX;;;BU)", kOwnerGroupDacl,
       "O:BAG:SYD:PAI(A;OICI;FA;;;SY)(A;OICIIO;FX;;;BU)"},
      {"O:BAG:SYD:(A;;FW;;;AU)", DACL_SECURITY_INFORMATION, "D:(A;;FW;;;AU)"},
      {"O:BAG:SYD:(A;;FW;;;AU)", OWNER_SECURITY_INFORMATION, "O:BA"},
      {"D:(A;;0x12019f;;;WD)", DACL_SECURITY_INFORMATION, "D:(A;;0x12019f;;;WD)"},
      {"D:(A;;0x1f01ff;;;S-1-5-21-1-2-3-1001)", DACL_SECURITY_INFORMATION,
       "D:(A;;FA;;;S-1-5-21-1-2-3-1001)"},
      {"D:(A;;GA;;;S-1-5-32-544)", DACL_SECURITY_INFORMATION, "D:(A;;GA;;;BA)"},
      {"D:", DACL_SECURITY_INFORMATION, "D:"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sddl);
    const Descriptor descriptor(row.sddl);
    ASSERT_TRUE(descriptor.ok()) << descriptor.error();
    EXPECT_TRUE(IsValidSecurityDescriptor(descriptor.get()));
    // The descriptor is self-relative, one block holding all its parts, so the size from the
    // conversion must equal the length computed from the block.
    EXPECT_EQ(descriptor.size(), GetSecurityDescriptorLength(descriptor.get()));
    EXPECT_EQ(row.written, SddlOf(descriptor.get(), row.information));
  }
}

// The pipe's access list as a program walks it: the documented binary layout, entry by entry.
TEST(SecurityDescriptors, DaclIsWalkedEntryByEntryInTheDocumentedLayout) {
  const Descriptor descriptor("D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)(A;;FR;;;IU)");
  ASSERT_TRUE(descriptor.ok()) << descriptor.error();
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(descriptor.get(), &control, &revision));
  EXPECT_EQ(static_cast<DWORD>(SECURITY_DESCRIPTOR_REVISION), revision);
  // Masks out other control bits, so just these three must be set. The P in the string gives
  // SE_DACL_PROTECTED.
  EXPECT_EQ(SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED,
            control & (SE_SELF_RELATIVE | SE_DACL_PRESENT | SE_DACL_PROTECTED));
  BOOL present = FALSE;
  // `present` and `defaulted` start as the opposite of what is expected, so the checks pass only
  // if the call writes them.
  BOOL defaulted = TRUE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted));
  ASSERT_TRUE(present);
  // A list can be marked present and still be null, which grants everyone full access; hence a
  // check of its own besides `present`.
  ASSERT_NE(nullptr, dacl);
  EXPECT_FALSE(defaulted);
  ACL_SIZE_INFORMATION size{};
  ASSERT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  // Asserted, since the loop below fetches exactly four entries by index.
  ASSERT_EQ(4u, size.AceCount);
  EXPECT_EQ(dacl->AclSize, size.AclBytesInUse + size.AclBytesFree);
  struct Entry {
    BYTE type;
    DWORD mask;
    const char* sid;
  };
  // The entries must keep the order of the string, because an access check reads them from first
  // to last: NETWORK is denied before a later entry can allow it. GENERIC_ALL is stored as the
  // generic bit, while FR is stored as the specific file rights.
  const Entry expected[4] = {{ACCESS_DENIED_ACE_TYPE, GENERIC_ALL, "S-1-5-2"},
                             {ACCESS_ALLOWED_ACE_TYPE, GENERIC_ALL, "S-1-5-18"},
                             {ACCESS_ALLOWED_ACE_TYPE, GENERIC_ALL, "S-1-5-32-544"},
                             {ACCESS_ALLOWED_ACE_TYPE, FILE_GENERIC_READ, "S-1-5-4"}};
  for (DWORD i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    LPVOID entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &entry));
    // Denied and allowed entries share one layout (header, mask, SID), so this type reads both
    // kinds; the header's type tells them apart.
    const ACCESS_ALLOWED_ACE* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    EXPECT_EQ(expected[i].type, ace->Header.AceType);
    EXPECT_EQ(0, ace->Header.AceFlags);
    EXPECT_EQ(expected[i].mask, ace->Mask);
    // SidStart is the first DWORD of the SID, which runs on past the end of the structure, so its
    // address is the SID's address.
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    EXPECT_EQ(expected[i].sid, SidString(sid));
    // The fixed part takes 8 bytes. The entry for S-1-5-2, with one sub-authority, is 8 + 12 = 20
    // bytes; the one for Administrators, with two, is 8 + 16 = 24.
    EXPECT_EQ(offsetof(ACCESS_ALLOWED_ACE, SidStart) + GetLengthSid(sid), ace->Header.AceSize);
  }
  LPVOID past = nullptr;
  SetLastError(contract::kLastErrorSentinel);
  // The indexes run from 0 to 3, so 4 is the first one past the end.
  EXPECT_FALSE(GetAce(dacl, 4, &past));
  EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError());
}

TEST(SecurityDescriptors, MalformedStringFormsAreRefused) {
  // Each string has one flaw: an unknown entry type, account, part or right, a missing closing
  // bracket, an entry with five fields instead of six, or text after the last entry.
  for (const char* sddl : {"D:(X;;GA;;;SY)", "D:(A;;GA;;;XX)", "D:(A;;GA;;;SY", "Q:BA",
                           "D:(A;;ZZ;;;SY)", "D:P(A;;GA;;SY)", "O:ZZ", "D:(A;;GA;;;SY)junk"}) {
    SCOPED_TRACE(sddl);
    // Set before the object is built, because its constructor makes the call and stores the error.
    SetLastError(contract::kLastErrorSentinel);
    const Descriptor descriptor(sddl);
    EXPECT_FALSE(descriptor.ok());
    EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), descriptor.error());
  }
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  SetLastError(contract::kLastErrorSentinel);
  // "D:" converts under the revision used above, so revision 2 is the sole reason for this
  // refusal. The last argument is optional and may be null.
  EXPECT_FALSE(ConvertStringSecurityDescriptorToSecurityDescriptorA("D:", 2, &descriptor, nullptr));
  EXPECT_EQ(static_cast<DWORD>(ERROR_UNKNOWN_REVISION), GetLastError());
}

TEST(SecurityDescriptors, ProgramDirectoryHasAnOwnerAndAnAccessList) {
  std::string directory = contract::ProgramDirectory();
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // This call returns its error code directly, so GetLastError is not consulted. It takes a
  // non-const string, hence the address of the first character instead of c_str().
  ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
            GetNamedSecurityInfoA(&directory[0], SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                  nullptr, &dacl, nullptr, &descriptor));
  ASSERT_NE(nullptr, descriptor);
  EXPECT_TRUE(IsValidSid(owner));
  ASSERT_NE(nullptr, dacl);
  ACL_SIZE_INFORMATION size{};
  EXPECT_TRUE(GetAclInformation(dacl, &size, sizeof size, AclSizeInformation));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL fromDescriptor = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &fromDescriptor, &defaulted));
  // As `owner` and `dacl` lie inside the descriptor, they are not freed separately and become
  // invalid with it.
  EXPECT_EQ(dacl, fromDescriptor) << "the parts point into the descriptor handed out";
  const std::string sddl = SddlOf(descriptor, DACL_SECURITY_INFORMATION);
  // With a start position of 0, rfind can match at the beginning only, so this is a test for the
  // prefix.
  EXPECT_EQ(0u, sddl.rfind("D:", 0)) << sddl;
  // One call releases the descriptor together with the owner and the list. It comes after the
  // string is made, the last use of them.
  LocalFree(descriptor);

  std::string missing = directory + "\\no such file.txt";
  // Cleared because it still holds the address just freed.
  descriptor = nullptr;
  // The directory exists and just the last name is missing, so the code is "file not found" rather
  // than "path not found".
  EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND),
            GetNamedSecurityInfoA(&missing[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                  nullptr, &dacl, nullptr, &descriptor));
}

}  // namespace
