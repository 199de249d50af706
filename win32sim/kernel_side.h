// The kernel side of the simulated machine (internal to win32sim): kernel32's and advapi32's
// areas, each with its state struct, under one lock (see machine.h for the shape both sides
// share). The simulated calls of an area live in the area's own file, its test controls in
// control/<area>.cpp.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "win32sim/machine.h"
#include "win32sim/sim.h"

namespace sim::detail {

// ---- Processes ----------------------------------------------------------------------------------

/// The process id of the program itself.
inline constexpr DWORD kProgramProcessId = 0x100;

/// A process other than the program: one the service manager started for a service.
struct OtherProcess {
  std::string serviceKey;  ///< lower-case name of the service it runs
  bool ended = false;
  DWORD exitCode = 0;
};

struct ProcessesState {
  std::string moduleFileName;
  /// What GetModuleFileNameW reports: the path of moduleFileName in UTF-16, or, when a test
  /// gave one, a path that the ANSI code page cannot spell whole.
  std::u16string moduleFileNameWide;
  DWORD platformId = VER_PLATFORM_WIN32_NT;
  DWORD majorVersion = 4;  ///< of the Windows NT family: 4.0.1381 is Windows NT 4.0
  DWORD minorVersion = 0;
  DWORD buildNumber = 1381;
  DWORD sessionId = 0;  ///< the program's own session
  bool startedByScm = false;
  std::map<DWORD, OtherProcess> others;
  DWORD nextProcessId = 0x200;
  std::set<const void*> localBlocks;     ///< the local heap's blocks not yet released
  std::set<std::string> missingExports;  ///< looked-up calls this platform lacks (by name)
  UINT errorMode = 0;
  LPTOP_LEVEL_EXCEPTION_FILTER exceptionFilter = nullptr;
  std::optional<UINT> terminatedWith;  ///< the exit code of TerminateProcess(GetCurrentProcess())
};

// ---- Named objects ------------------------------------------------------------------------------

// ---- Security -----------------------------------------------------------------------------------

/// A SID in its binary form: revision, count, authority, sub-authorities.
using Sid = std::vector<BYTE>;

/// What an access token holds: the identity, and for an impersonation token its level.
struct TokenData {
  sim::Identity identity;
  bool impersonation = false;
  SECURITY_IMPERSONATION_LEVEL level = SecurityImpersonation;
};

/// An entry of an access list.
struct Ace {
  BYTE type = ACCESS_ALLOWED_ACE_TYPE;
  BYTE flags = 0;
  DWORD mask = 0;
  Sid sid;
};

/// A security descriptor's parts.
struct SecurityDescriptor {
  Sid owner;  ///< empty: none
  Sid group;  ///< empty: none
  bool daclPresent = false;
  WORD daclFlags = 0;  ///< SE_DACL_PROTECTED, SE_DACL_AUTO_INHERITED, SE_DACL_AUTO_INHERIT_REQ
  std::vector<Ace> dacl;
};

struct SecurityState {
  bool programAccountSet = false;
  sim::Identity programAccount;                                         ///< when set by a test
  std::map<std::string, std::pair<std::string, std::string>> accounts;  ///< SID -> domain, name
  std::map<std::string, DWORD> userRids;  ///< lower-case user name -> RID
  DWORD nextRid = 1001;
  std::map<DWORD, DWORD> sessionsOfProcesses;  ///< processes of identities -> their session
  std::map<std::string, SecurityDescriptor> fileSecurity;  ///< by lower-case Windows path
  // Test hooks (sim::SetRevertToSelfFails, sim::HoldAccountLookups).
  DWORD revertToSelfError = 0;  ///< not 0: RevertToSelf fails with it
  bool lookupsHeld = false;     ///< LookupAccountSidA waits while set
  int lookupsWaiting = 0;       ///< callers of LookupAccountSidA waiting meanwhile
};

/// A kernel object that handles refer to: an event, a process (signalled once it has ended), an
/// access token, or an end of a pipe instance (signalled when an overlapped operation without
/// an event of its own completes).
struct KernelObject {
  enum class Kind { Event, Process, Token, PipeServer, PipeClient, Mutex };
  Kind kind = Kind::Event;
  std::string name;                        ///< events: "" for an unnamed one
  DWORD processId = 0;                     ///< processes
  bool signalled = false;                  ///< events: as created, SetEvent, ResetEvent
  bool manualReset = true;                 ///< events: false when a satisfied wait resets it
  int references = 0;                      ///< open handles
  std::shared_ptr<const TokenData> token;  ///< tokens
  std::shared_ptr<const SecurityDescriptor> security;  ///< objects whose security is modelled
  int pipe = 0;           ///< pipe ends: the instance, 0 for a client end that was disconnected
  std::thread::id owner;  ///< mutexes: the owning thread (none when held 0 times)
  int holds = 0;          ///< mutexes: how often the owner took it
};

/// An open kernel handle: the object, the process that holds it, the access it was opened with.
struct KernelHandle {
  int object;
  DWORD owner;
  DWORD access;
};

struct NamedObjectsState {
  std::map<std::uintptr_t, KernelHandle> handles;
  std::map<int, KernelObject> objects;
  /// Events and mutexes by namespace and name ("S1\\X", "G\\X"): one namespace for every kind.
  std::map<std::string, int> named;
  int nextObject = 1;
  bool eventAccessDenied = false;
  DWORD eventGrantedAccess = 0xFFFFFFFF;  ///< rights OpenEventA may be given
};

// ---- Named pipes --------------------------------------------------------------------------------

/// An operation on a pipe end that has not completed yet.
struct PipeOperation {
  enum class Kind { Connect, Read, Write };
  Kind kind = Kind::Read;
  bool server = false;  ///< on the server end
  std::uintptr_t handle = 0;
  std::thread::id thread;  ///< the thread that started it (CancelIo)
  BYTE* buffer = nullptr;  ///< reads: where the bytes go
  DWORD size = 0;
  uint64_t end = 0;  ///< writes: the position of the channel after its last byte
  LPOVERLAPPED overlapped = nullptr;
  int object = 0;  ///< the end's object, signalled at completion without an event
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
};

/// One direction of an instance: the bytes written and not read, and how much may wait before
/// a writer waits.
struct PipeChannel {
  std::deque<BYTE> data;
  uint64_t written = 0;
  uint64_t read = 0;
  DWORD quota = 0;
};

struct PipeInstance {
  enum class State { Listening, Connected, ClientClosed, Disconnected };
  std::string key;  ///< the name in lower case
  State state = State::Listening;
  int serverObject = 0;  ///< 0 once the server end is closed
  int clientObject = 0;  ///< 0 while no client end is attached
  bool serverOverlapped = false;
  bool clientOverlapped = false;
  DWORD serverProcessId = 0;
  bool hadClient = false;   ///< a client connected at some time (its ids stay known)
  bool serverRead = false;  ///< the server has read bytes of the current client (impersonation)
  sim::Identity client;
  SECURITY_IMPERSONATION_LEVEL clientLevel = SecurityImpersonation;
  PipeChannel toServer;
  PipeChannel toClient;
  std::deque<std::shared_ptr<PipeOperation>> pending;
};

/// A pipe name and what its first instance set for every instance.
struct PipeName {
  std::string name;  ///< as first spelled
  SecurityDescriptor security;
  DWORD openDirection = 0;  ///< PIPE_ACCESS_*
  DWORD maxInstances = 0;
  DWORD defaultTimeOut = 0;
  bool rejectRemote = false;
  std::vector<int> instances;  ///< with their server end open
};

struct PipesState {
  std::map<std::string, PipeName> names;  ///< by lower-case name
  std::map<int, PipeInstance> instances;  ///< by id
  int nextInstance = 1;
};

// ---- Private-profile files ----------------------------------------------------------------------

struct FilesState {
  std::string driveRoot;  ///< the host directory that stands for drive C:
  int profileCalls = 0;
};

// ---- Service manager ----------------------------------------------------------------------------

struct ServiceEntry {
  sim::ServiceRecord record;
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD processId = 0;  ///< the process that runs it, 0 when none
  int startRequests = 0;
  int stopRequests = 0;
  int openHandles = 0;
  // Recovery (ChangeServiceConfig2A), and the failures it acts on.
  DWORD resetPeriod = 0;           ///< seconds without a failure until the count is 0 again
  std::vector<SC_ACTION> actions;  ///< none: nothing is done after a failure
  bool actionsOnNonCrashFailures = false;
  int failureCount = 0;
  std::uint64_t lastFailureAt = 0;  ///< on the service manager's clock
  bool restartPending = false;
  std::uint64_t restartDueAt = 0;  ///< on the service manager's clock
  int recoveryRestarts = 0;
};

/// What a manager or service handle refers to.
struct ScObject {
  bool isManager = false;
  DWORD access = 0;
  std::string serviceKey;  ///< lower-case service name, for service handles
};

/// One control that a test asked the dispatcher to deliver.
struct ControlRequest {
  DWORD control = 0;
  bool done = false;
  bool delivered = false;
  DWORD answer = NO_ERROR;  ///< what an extended handler answered
};

/// The service control dispatcher of this process and what the service manager knows of the
/// process's own service.
struct Dispatcher {
  bool active = false;       ///< StartServiceCtrlDispatcherA is running
  bool returned = false;     ///< StartServiceCtrlDispatcherA has returned (also after a failure)
  std::thread::id threadId;  ///< the thread that called it; the handler runs there
  bool dispatcherThreadKnown = false;
  std::string serviceName;
  std::vector<char> serviceNameBuffer;
  LPSTR serviceArgv[2] = {nullptr, nullptr};
  std::thread serviceThread;
  bool serviceThreadEnded = false;
  LPHANDLER_FUNCTION handler = nullptr;
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;  ///< registered in place of handler
  LPVOID handlerContext = nullptr;
  std::uintptr_t statusHandle = 0;  ///< stays valid after the dispatcher returned
  std::deque<std::shared_ptr<ControlRequest>> controls;
  bool anyStatusAccepted = false;
  SERVICE_STATUS lastAccepted{};
};

struct ServiceManagerState {
  std::map<std::string, ServiceEntry> services;  ///< by lower-case name
  std::map<std::uintptr_t, ScObject> handles;
  std::map<std::string, std::shared_ptr<sim::ServiceProgram>> programs;  ///< by ProgramKey
  bool accessGranted = true;
  std::vector<sim::ServiceOpen> opens;  ///< every open of the manager or a service
  bool processIdsHidden = false;        ///< QueryServiceStatusEx reports process id 0
  int calls = 0;
  Dispatcher dispatcher;
  DWORD registerHandlerError = 0;  ///< non-zero: RegisterServiceCtrlHandlerA fails with it
  std::vector<sim::StatusReport> statusReports;
  int refuseCountdown = 0;  ///< the n-th SetServiceStatus call from the knob is refused
  DWORD refuseError = 0;
  std::uint64_t now = 0;  ///< the service manager's clock (ms): recovery delays, reset periods
  DWORD refuseRecoveryError = 0;  ///< non-zero: ChangeServiceConfig2A fails with it
};

// ---- Registry -----------------------------------------------------------------------------------

struct RegistryKey {
  std::string path;                                                          ///< as first spelled
  std::map<std::string, std::pair<std::string, sim::RegistryValue>> values;  ///< by lower-case name
};

/// An open key: where it is and the rights it was opened with.
struct RegistryHandle {
  std::string path;  ///< lower-case path below HKEY_LOCAL_MACHINE
  DWORD access = 0;  ///< the rights granted (KEY_*), without the view flags
};

struct RegistryState {
  std::map<std::string, RegistryKey> keys;           ///< by lower-case path, "" is the root
  std::map<std::uintptr_t, RegistryHandle> handles;  ///< handle -> its key and rights
  bool denied = false;                 ///< a user without administrator rights: reading only
  bool valueWritesDenied = false;      ///< RegSetValueExA fails with ERROR_ACCESS_DENIED
  std::set<std::string> readOnlyKeys;  ///< lower-case paths whose keys below grant reading only
  bool wow64 = false;               ///< a 32-bit process on 64-bit Windows: Software is redirected
  std::vector<sim::KeyOpen> opens;  ///< every creation or open of a key
};

// ---- Event log ----------------------------------------------------------------------------------

struct EventLogState {
  std::map<std::uintptr_t, std::string> sources;  ///< handle -> source name
  std::vector<sim::LoggedEvent> events;
  bool sourceFails = false;
};

// ---- The side -----------------------------------------------------------------------------------

struct KernelSide;

/// A thread that has waited on kernel objects, from its first wait until it ends.
struct KernelWaiter {
  bool blocked = false;                 ///< inside a wait now
  std::vector<std::uintptr_t> handles;  ///< what it waits for while blocked
  /// For a wait inside another call (a pipe operation): whether what it waits for has come.
  std::function<bool(const KernelSide&)> ready;
};

struct KernelSide {
  std::mutex mutex;
  std::condition_variable changed;  ///< any change that tests or the dispatcher wait for
  /// Threads that wait on kernel objects, by thread; kept across resets (a reset happens only
  /// while none of them runs) and dropped when the thread ends.
  std::map<std::thread::id, KernelWaiter> waiters;

  ProcessesState processes;
  NamedObjectsState objects;
  FilesState files;
  ServiceManagerState services;
  RegistryState registry;
  EventLogState eventLog;
  SecurityState security;
  PipesState pipes;
};

/// The kernel side with its lock held.
Locked<KernelSide> LockKernel();

/// Each area back to a freshly booted machine; called by sim::Reset with the side locked, in
/// this order (files first: the drive must exist before the program's directory is made).
void ResetFiles(KernelSide& kernel);
void ResetProcesses(KernelSide& kernel);
void ResetNamedObjects(KernelSide& kernel);
void ResetServiceManager(KernelSide& kernel);
void ResetRegistry(KernelSide& kernel);
void ResetEventLog(KernelSide& kernel);
void ResetSecurity(KernelSide& kernel);
void ResetPipes(KernelSide& kernel);
/// All of the above: the kernel side as a fresh boot leaves it.
void ResetKernelSide(KernelSide& kernel);

// ---- Between the areas (side locked) ----------------------------------------------------------

/// The instance handle of the program's own module.
HINSTANCE ProgramInstanceHandle();
/// The module handle of the system's kernel32.dll.
HMODULE SystemLibraryHandle();

/// The program's directory exists on drive C:, as it does for any program that runs.
void CreateProgramDirectory(KernelSide& kernel);

/// The key of an object's name in the namespaces: "G\\X" for the global one, "S<session>\\X" for
/// a session's own ("Local\\X" or "X"; session 0's is the global one).
std::string ObjectKey(const std::string& name, DWORD session);
/// Adds a reference to the named event of `key` (ObjectKey), creating it with `security` when
/// missing; answers its object and whether it existed before.
int AcquireNamedEvent(KernelSide& kernel, const std::string& key,
                      std::shared_ptr<const SecurityDescriptor> security, bool* existed);
/// The descriptor of an event that `creator` makes without one of its own.
std::shared_ptr<const SecurityDescriptor> DefaultEventSecurity(const sim::Identity& creator);
/// A new handle to object, held by process owner with the given access.
std::uintptr_t NewKernelHandle(KernelSide& kernel, int object, DWORD owner, DWORD access);
/// Closes an open kernel handle; false when it is not open.
bool CloseKernelHandle(KernelSide& kernel, std::uintptr_t handle);

/// Blocks the calling thread (the side's lock released meanwhile) until `done` holds or, unless
/// `milliseconds` is INFINITE, that time has passed; answers whether it holds. The thread counts
/// as a waiter for sim::WaitUntilSettled meanwhile.
bool WaitInsideCall(Locked<KernelSide>& kernel, DWORD milliseconds,
                    const std::function<bool(const KernelSide&)>& done);
/// A pipe end's object is going with its last handle: the other end learns of it.
void PipeEndClosed(KernelSide& kernel, int object);

/// Whether an open kernel handle's object is signalled now (a closed handle counts as
/// signalled, so that a wait on it ends).
bool HandleSignalled(const KernelSide& kernel, std::uintptr_t handle);
/// Every thread that has waited on kernel objects is blocked in a wait that nothing satisfies.
bool WaitersSettledLocked(const KernelSide& kernel,
                          const std::set<std::thread::id>& waitingForMessages = {});

/// sim::WaitUntilSettled (neither side locked) within a bound given.
bool WaitUntilSettledWithin(sim::ProgressBound& bound);
/// sim::WaitUntilSettled; when the bound runs out, tells on the standard error stream, naming
/// `control` (the test control that waited), why the bound ran out and what kept the program
/// from settling, and answers false.
bool WaitUntilSettledOrTell(const char* control, std::chrono::milliseconds timeout);
/// Why a bound ran out, for the message of a wait: no step for its stall, or its cap.
std::string WhyTheBoundRanOut(const sim::ProgressBound& bound);

/// Starts a process for a service; answers its id.
DWORD StartOtherProcess(KernelSide& kernel, const std::string& serviceKey);
/// Ends another process: every handle it holds is closed, waiters on it wake, and the service
/// manager learns of it. Nothing for a process that has ended already.
void EndOtherProcess(KernelSide& kernel, DWORD processId, DWORD exitCode);
/// Forgets what the last run of this process's own service left in the dispatcher: its handler,
/// status handle, pending controls and what the service manager saw of it.
void ClearDispatcherRun(Dispatcher& dispatcher);
/// Whether the service manager passes this control to this process's own service, given what
/// the service last reported.
bool OwnServiceTakesControl(const KernelSide& kernel, DWORD control);
/// A service marked for deletion goes once it is stopped and its last handle is closed.
void RemoveIfDeleted(KernelSide& kernel, const std::string& serviceKey);
/// The key under which a program installed at an image path is found: the path without the
/// double quotes around it, in lower case.
std::string ProgramKey(const std::string& imagePath);
/// Starts a registered service: its program runs in a new process (the side's lock is let go
/// while the program starts). Answers 0, or the error StartServiceA fails with.
DWORD StartServiceLocked(Locked<KernelSide>& kernel, const std::string& serviceKey);
/// The service manager's part of a process's end: a service it ran that has not reported
/// SERVICE_STOPPED is stopped (exit code ERROR_PROCESS_ABORTED); one marked for deletion goes.
/// A service whose process ended that way has failed: its recovery, when it has one, counts the
/// failure and makes its action due.
void ServiceProcessEnded(KernelSide& kernel, DWORD processId);
/// A service that reported SERVICE_STOPPED with an error while its recovery takes that for a
/// failure: counted as ServiceProcessEnded counts a failure.
void ServiceStoppedWithError(ServiceManagerState& services, ServiceEntry& entry);
/// Restarts the services whose recovery restart is due on the service manager's clock (the
/// side's lock is let go while each program starts).
void RunDueRecovery(Locked<KernelSide>& kernel);

/// The SID of LocalSystem in string form.
extern const char* const kLocalSystemSidText;
/// An account of the machine's own domain, by name (a name keeps its SID while the process
/// runs), recorded for LookupAccountSidA; process and session left 0.
sim::Identity MachineAccount(KernelSide& kernel, const std::string& name, bool administrator);
/// The program's own identity (see sim::ProgramIdentity).
sim::Identity ProgramIdentityLocked(const KernelSide& kernel);
/// Makes the calling thread act as `identity` (null: as the program); answers the one before.
const sim::Identity* SwapActingIdentity(const sim::Identity* identity);
/// The token the calling thread impersonates, or null.
std::shared_ptr<const TokenData> ImpersonatedToken();

/// The identity the calling thread acts as, impersonation aside: its sim::ActAs, or the
/// program's own.
sim::Identity ActingIdentity(const KernelSide& kernel);
/// The token the calling thread's opens are checked with: the one it impersonates, or its
/// process's (a primary token).
std::shared_ptr<const TokenData> EffectiveToken(const KernelSide& kernel);
/// The process token of an identity.
std::shared_ptr<const TokenData> ProcessToken(const sim::Identity& identity);
/// Makes the calling thread impersonate a token (null: impersonate no one).
void ImpersonateToken(std::shared_ptr<const TokenData> token);
/// The user's SID and the SIDs of the enabled groups of an identity's token, user first.
std::vector<Sid> TokenSids(const sim::Identity& identity);
/// The groups a token holds only for denial (an administrator's filtered token: Administrators).
std::vector<Sid> DenyOnlySids(const sim::Identity& identity);
/// The session of a process of the machine: the program's, another process's (session 0), an
/// identity's; false when no such process runs.
bool SessionOfProcess(const KernelSide& kernel, DWORD processId, DWORD* sessionId);

/// A SID from its string form ("S-1-5-18") or an SDDL abbreviation ("SY"); false for anything
/// else.
bool ParseSid(const std::string& text, Sid* sid);
/// The string form of a SID ("S-1-5-18").
std::string SidText(const Sid& sid);
/// A copy of the valid SID at `memory`; false (nothing copied) when it is not valid.
bool ReadSid(const void* memory, Sid* sid);
/// Memory of the local heap holding a copy of `bytes`, recorded for LocalFree.
void* NewLocalBlock(KernelSide& kernel, const void* bytes, std::size_t size);

/// The generic mapping of files, directories and pipes.
const GENERIC_MAPPING& FileGenericMapping();
/// A descriptor from its string form; false for what the platform refuses or is not modelled,
/// with *error (when given) the error the platform answers: ERROR_INVALID_ACL for a malformed
/// DACL, ERROR_INVALID_SID for a malformed owner or group, ERROR_INVALID_PARAMETER otherwise.
bool ParseSddl(const std::string& text, SecurityDescriptor* descriptor, DWORD* error = nullptr);
/// The string form of the parts of a descriptor that `information` asks for.
std::string WriteSddl(const SecurityDescriptor& descriptor, SECURITY_INFORMATION information);
/// A descriptor in self-relative form, with the parts that `information` asks for.
std::vector<BYTE> SelfRelative(const SecurityDescriptor& descriptor,
                               SECURITY_INFORMATION information);
/// A descriptor read from memory in self-relative or absolute form; false when not valid.
bool ReadSecurityDescriptor(const void* memory, SecurityDescriptor* descriptor);
/// The descriptor an object gets when created by `creator` with `given` (null: the kind's
/// default, `fallback`): generic rights of the entries mapped with `mapping`, the creator's
/// default owner unless one is given. false with *error set (ERROR_INVALID_OWNER) when the
/// given owner is one the creator may not assign.
bool AssignSecurity(const SecurityDescriptor* given, const SecurityDescriptor& fallback,
                    const sim::Identity& creator, const GENERIC_MAPPING& mapping,
                    SecurityDescriptor* assigned, DWORD* error);
/// Whether a token is granted every right of `desired` (generic rights mapped with `mapping`)
/// by the descriptor: deny entries and allow entries in their order, the owner's implicit
/// READ_CONTROL and WRITE_DAC, everything when there is no DACL.
bool AccessGranted(const SecurityDescriptor& descriptor, const sim::Identity& identity,
                   DWORD desired, const GENERIC_MAPPING& mapping);
/// The default owner of objects a token creates: Administrators for an administrator (LocalSystem
/// included), the user otherwise.
Sid DefaultOwner(const sim::Identity& identity);
/// The descriptor a token gives the objects it creates without one of their own (its default
/// DACL): LocalSystem: full control to SYSTEM, reading to Administrators; an administrator: full
/// control to Administrators and SYSTEM; any other user (a filtered administrator too): full
/// control to the user and SYSTEM. Generic rights, mapped by AssignSecurity.
SecurityDescriptor DefaultObjectSecurity(const sim::Identity& identity);
/// Hands the caller of GetSecurityInfo or GetNamedSecurityInfoA the parts of a descriptor it
/// asks for. Answers ERROR_SUCCESS or the error.
DWORD HandOutSecurity(KernelSide& kernel, const SecurityDescriptor& descriptor,
                      SECURITY_INFORMATION information, PSID* owner, PSID* group, PACL* dacl,
                      PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);

/// Maps a Windows path on drive C: to a host path, resolving each existing component without
/// regard to letter case. A path without a directory means the Windows directory. Empty with
/// *error set when the path is not on drive C: or is not a valid name.
std::string ResolveHostPath(const std::string& driveRoot, const std::string& windowsPath,
                            DWORD* error);

}  // namespace sim::detail
