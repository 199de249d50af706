// Simulated named pipes (kernel32): pipe names with their security and instances, the server and
// client ends of each instance with a buffered channel per direction, operations that block or
// complete later (overlapped) and signal their event, and the identities of both ends.
#include <algorithm>
#include <cstring>

#include "win32sim/kernel_side.h"

namespace sim::detail {

namespace {

constexpr char kPipePrefix[] = "\\\\.\\pipe\\";
constexpr DWORD kDefaultWaitWhenZero = 50;

// The status an OVERLAPPED record holds for each error an operation ends with.
struct StatusOfError {
  DWORD error;
  DWORD status;
};
constexpr StatusOfError kStatuses[] = {
    {ERROR_SUCCESS, 0x00000000},
    {ERROR_BROKEN_PIPE, 0xC000014B},         // STATUS_PIPE_BROKEN
    {ERROR_NO_DATA, 0xC00000B1},             // STATUS_PIPE_CLOSING
    {ERROR_PIPE_NOT_CONNECTED, 0xC00000B0},  // STATUS_PIPE_DISCONNECTED
    {ERROR_PIPE_LISTENING, 0xC00000B3},      // STATUS_PIPE_LISTENING
    {ERROR_OPERATION_ABORTED, 0xC0000120},   // STATUS_CANCELLED
};

DWORD StatusFor(DWORD error) {
  for (const StatusOfError& entry : kStatuses) {
    if (entry.error == error) return entry.status;
  }
  return 0xC0000001;  // STATUS_UNSUCCESSFUL
}

DWORD ErrorFor(DWORD status) {
  for (const StatusOfError& entry : kStatuses) {
    if (entry.status == status) return entry.error;
  }
  return ERROR_INVALID_PARAMETER;
}

// The lower-case name of a pipe path "\\.\pipe\NAME", or "" for another path.
std::string PipeKey(const char* path) {
  if (path == nullptr) return "";
  const std::string lower = Lower(path);
  const size_t prefix = sizeof kPipePrefix - 1;
  if (lower.size() <= prefix || lower.compare(0, prefix, kPipePrefix) != 0) return "";
  return lower;
}

// A pipe end that a handle refers to.
struct End {
  std::uintptr_t handle = 0;
  DWORD access = 0;
  KernelObject* object = nullptr;
  PipeInstance* instance = nullptr;  ///< null for a client end that was disconnected
  bool server = false;
};

// The end behind a handle, or false with ERROR_INVALID_HANDLE.
bool FindEnd(KernelSide& kernel, HANDLE handle, End* end) {
  const auto it = kernel.objects.handles.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it != kernel.objects.handles.end()) {
    KernelObject& object = kernel.objects.objects.at(it->second.object);
    if (object.kind == KernelObject::Kind::PipeServer ||
        object.kind == KernelObject::Kind::PipeClient) {
      end->handle = it->first;
      end->access = it->second.access;
      end->object = &object;
      end->server = object.kind == KernelObject::Kind::PipeServer;
      const auto instance = kernel.pipes.instances.find(object.pipe);
      end->instance = instance == kernel.pipes.instances.end() ? nullptr : &instance->second;
      return true;
    }
  }
  SetLastError(ERROR_INVALID_HANDLE);
  return false;
}

bool Overlapped(const End& end) {
  return end.instance != nullptr &&
         (end.server ? end.instance->serverOverlapped : end.instance->clientOverlapped);
}

// Whether the other end of an instance is gone, as seen from one end.
bool PeerClosed(const PipeInstance& instance, bool server) {
  return server ? instance.state == PipeInstance::State::ClientClosed : instance.serverObject == 0;
}

void SignalObject(KernelSide& kernel, int object, bool signalled) {
  const auto it = kernel.objects.objects.find(object);
  if (it != kernel.objects.objects.end()) it->second.signalled = signalled;
}

// The object an overlapped operation signals: its event, or the end itself.
int CompletionObject(KernelSide& kernel, const PipeOperation& operation) {
  if (operation.overlapped != nullptr && operation.overlapped->hEvent != nullptr) {
    const auto it =
        kernel.objects.handles.find(reinterpret_cast<std::uintptr_t>(operation.overlapped->hEvent));
    return it == kernel.objects.handles.end() ? 0 : it->second.object;
  }
  return operation.object;
}

void Complete(KernelSide& kernel, PipeOperation& operation, DWORD error, DWORD bytes) {
  operation.done = true;
  operation.error = error;
  operation.bytes = bytes;
  if (operation.overlapped != nullptr) {
    operation.overlapped->Internal = StatusFor(error);
    operation.overlapped->InternalHigh = bytes;
    SignalObject(kernel, CompletionObject(kernel, operation), true);
  }
}

// Takes up to `size` bytes of a channel into buffer.
DWORD TakeBytes(PipeChannel& channel, BYTE* buffer, DWORD size) {
  const DWORD count = static_cast<DWORD>(std::min<size_t>(size, channel.data.size()));
  std::copy(channel.data.begin(), channel.data.begin() + count, buffer);
  channel.data.erase(channel.data.begin(), channel.data.begin() + count);
  channel.read += count;
  return count;
}

// Whether an operation can complete now, and with what; completes it.
bool TryComplete(KernelSide& kernel, PipeInstance& instance, PipeOperation& operation) {
  using State = PipeInstance::State;
  switch (operation.kind) {
    case PipeOperation::Kind::Connect:
      if (instance.state == State::Connected || instance.state == State::ClientClosed) {
        Complete(kernel, operation, ERROR_SUCCESS, 0);
        return true;
      }
      if (instance.state == State::Disconnected) {
        Complete(kernel, operation, ERROR_PIPE_NOT_CONNECTED, 0);
        return true;
      }
      return false;
    case PipeOperation::Kind::Read: {
      PipeChannel& channel = operation.server ? instance.toServer : instance.toClient;
      if (!channel.data.empty()) {
        const DWORD taken = TakeBytes(channel, operation.buffer, operation.size);
        // The client's security context comes with what the server reads from it.
        if (operation.server && taken > 0) instance.serverRead = true;
        Complete(kernel, operation, ERROR_SUCCESS, taken);
        return true;
      }
      if (operation.server && instance.state == State::Disconnected) {
        Complete(kernel, operation, ERROR_PIPE_NOT_CONNECTED, 0);
        return true;
      }
      if (PeerClosed(instance, operation.server)) {
        Complete(kernel, operation, ERROR_BROKEN_PIPE, 0);
        return true;
      }
      return false;
    }
    case PipeOperation::Kind::Write: {
      if (operation.server && instance.state == State::Disconnected) {
        Complete(kernel, operation, ERROR_PIPE_NOT_CONNECTED, 0);
        return true;
      }
      if (PeerClosed(instance, operation.server)) {
        Complete(kernel, operation, ERROR_NO_DATA, 0);
        return true;
      }
      const PipeChannel& channel = operation.server ? instance.toClient : instance.toServer;
      if (operation.end - channel.read <= channel.quota) {
        Complete(kernel, operation, ERROR_SUCCESS, operation.size);
        return true;
      }
      return false;
    }
  }
  return false;
}

// Completes every pending operation of an instance that can complete, in the order they began
// (a read may let a write complete, so until nothing changes).
void Pump(KernelSide& kernel, PipeInstance& instance) {
  for (bool changed = true; changed;) {
    changed = false;
    for (auto it = instance.pending.begin(); it != instance.pending.end();) {
      if (TryComplete(kernel, instance, **it)) {
        it = instance.pending.erase(it);
        changed = true;
      } else {
        ++it;
      }
    }
  }
}

// Ends the pending operations of one end (or those of one handle and thread) with `error`.
void EndPending(KernelSide& kernel, PipeInstance& instance,
                const std::function<bool(const PipeOperation&)>& which, DWORD error) {
  for (auto it = instance.pending.begin(); it != instance.pending.end();) {
    if (which(**it)) {
      Complete(kernel, **it, error, 0);
      it = instance.pending.erase(it);
    } else {
      ++it;
    }
  }
}

// Runs an operation on an end: completes it at once when it can; otherwise it waits (blocking
// handle) or stays pending (overlapped handle with an OVERLAPPED). Answers the call's result
// with the last error set as the platform sets it.
BOOL RunOperation(Locked<KernelSide>& kernel, const End& end,
                  std::shared_ptr<PipeOperation> operation, LPDWORD bytes) {
  const bool overlapped = operation->overlapped != nullptr && Overlapped(end);
  operation->handle = end.handle;
  operation->server = end.server;
  operation->thread = std::this_thread::get_id();
  operation->object = kernel->objects.handles.at(end.handle).object;
  if (operation->overlapped != nullptr) {
    operation->overlapped->Internal = STATUS_PENDING;
    operation->overlapped->InternalHigh = 0;
    SignalObject(*kernel, CompletionObject(*kernel, *operation), false);
  }
  if (bytes != nullptr) *bytes = 0;
  PipeInstance& instance = *end.instance;
  instance.pending.push_back(operation);
  Pump(*kernel, instance);
  kernel.Changed();
  if (!operation->done) {
    if (overlapped) {
      SetLastError(ERROR_IO_PENDING);
      return FALSE;
    }
    WaitInsideCall(kernel, INFINITE, [operation](const KernelSide&) { return operation->done; });
  }
  if (bytes != nullptr) *bytes = operation->bytes;
  if (operation->error != ERROR_SUCCESS) {
    SetLastError(operation->error);
    return FALSE;
  }
  return TRUE;
}

// Whether the calling thread's token may open objects: not while it impersonates a client
// that allowed identification only.
bool TokenMayOpen(const TokenData& token) {
  if (token.impersonation && token.level < SecurityImpersonation) {
    SetLastError(ERROR_BAD_IMPERSONATION_LEVEL);
    return false;
  }
  return true;
}

bool AnyListening(const KernelSide& kernel, const std::string& key) {
  const auto name = kernel.pipes.names.find(key);
  if (name == kernel.pipes.names.end()) return false;
  for (const int id : name->second.instances) {
    if (kernel.pipes.instances.at(id).state == PipeInstance::State::Listening) return true;
  }
  return false;
}

HANDLE OpenClientEnd(const char* fileName, DWORD desiredAccess, DWORD flagsAndAttributes) {
  const std::string key = PipeKey(fileName);
  Locked<KernelSide> kernel = LockKernel();
  const auto name = kernel->pipes.names.find(key);
  if (key.empty() || name == kernel->pipes.names.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::shared_ptr<const TokenData> token = EffectiveToken(*kernel);
  if (!TokenMayOpen(*token)) return INVALID_HANDLE_VALUE;
  DWORD access = desiredAccess;
  MapGenericMask(&access, const_cast<GENERIC_MAPPING*>(&FileGenericMapping()));
  const DWORD direction = name->second.openDirection;
  const bool wrongDirection =
      ((access & FILE_READ_DATA) != 0 && (direction & PIPE_ACCESS_OUTBOUND) == 0) ||
      ((access & FILE_WRITE_DATA) != 0 && (direction & PIPE_ACCESS_INBOUND) == 0);
  if (!AccessGranted(name->second.security, token->identity, access, FileGenericMapping()) ||
      wrongDirection || (token->identity.remote && name->second.rejectRemote)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  PipeInstance* listening = nullptr;
  for (const int id : name->second.instances) {
    PipeInstance& instance = kernel->pipes.instances.at(id);
    if (instance.state == PipeInstance::State::Listening) {
      listening = &instance;
      break;
    }
  }
  if (listening == nullptr) {
    SetLastError(ERROR_PIPE_BUSY);
    return INVALID_HANDLE_VALUE;
  }
  const int instanceId = kernel->objects.objects.at(listening->serverObject).pipe;
  const int objectId = kernel->objects.nextObject++;
  KernelObject object;
  object.kind = KernelObject::Kind::PipeClient;
  object.pipe = instanceId;
  object.security = std::make_shared<SecurityDescriptor>(name->second.security);
  kernel->objects.objects[objectId] = object;
  listening->clientObject = objectId;
  listening->clientOverlapped = (flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0;
  listening->state = PipeInstance::State::Connected;
  listening->hadClient = true;
  listening->serverRead = false;
  listening->client = token->identity;
  listening->clientLevel =
      (flagsAndAttributes & SECURITY_SQOS_PRESENT) != 0
          ? static_cast<SECURITY_IMPERSONATION_LEVEL>((flagsAndAttributes >> 16) & 3)
          : SecurityImpersonation;
  listening->toServer = PipeChannel{{}, 0, 0, listening->toServer.quota};
  listening->toClient = PipeChannel{{}, 0, 0, listening->toClient.quota};
  Pump(*kernel, *listening);
  kernel.Changed();
  SetLastError(ERROR_SUCCESS);
  return reinterpret_cast<HANDLE>(
      NewKernelHandle(*kernel, objectId, kProgramProcessId, access & ~GENERIC_ALL));
}

// The instance an end belongs to, connected or once connected; false with the error when it
// has no client to answer for.
bool ConnectedInstance(const End& end, PipeInstance** instance) {
  if (end.instance == nullptr || !end.instance->hadClient) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return false;
  }
  *instance = end.instance;
  return true;
}

}  // namespace

void PipeEndClosed(KernelSide& kernel, int objectId) {
  const KernelObject& object = kernel.objects.objects.at(objectId);
  const auto found = kernel.pipes.instances.find(object.pipe);
  if (found == kernel.pipes.instances.end()) return;  // a disconnected client end
  PipeInstance& instance = found->second;
  const bool server = object.kind == KernelObject::Kind::PipeServer;
  EndPending(
      kernel, instance, [server](const PipeOperation& op) { return op.server == server; },
      ERROR_OPERATION_ABORTED);
  if (server) {
    instance.serverObject = 0;
    auto name = kernel.pipes.names.find(instance.key);
    if (name != kernel.pipes.names.end()) {
      auto& list = name->second.instances;
      list.erase(std::remove(list.begin(), list.end(), object.pipe), list.end());
      if (list.empty()) kernel.pipes.names.erase(name);
    }
  } else {
    instance.clientObject = 0;
    if (instance.state == PipeInstance::State::Connected) {
      instance.state = PipeInstance::State::ClientClosed;
    }
  }
  Pump(kernel, instance);
  if (instance.serverObject == 0 && instance.clientObject == 0) {
    kernel.pipes.instances.erase(found);
  }
}

void ResetPipes(KernelSide& kernel) {
  const int next = kernel.pipes.nextInstance;
  kernel.pipes = PipesState{};
  kernel.pipes.nextInstance = next;
}

}  // namespace sim::detail

using namespace sim::detail;

HANDLE WINAPI CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances,
                               DWORD outBufferSize, DWORD inBufferSize, DWORD defaultTimeOut,
                               LPSECURITY_ATTRIBUTES securityAttributes) {
  const std::string key = PipeKey(name);
  if (key.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  const DWORD direction = openMode & PIPE_ACCESS_DUPLEX;
  const DWORD knownOpenMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE |
                              FILE_FLAG_OVERLAPPED | FILE_FLAG_WRITE_THROUGH | WRITE_DAC |
                              WRITE_OWNER;
  if (direction == 0 || (openMode & ~knownOpenMode) != 0 || maxInstances == 0 ||
      maxInstances > PIPE_UNLIMITED_INSTANCES ||
      (pipeMode & ~static_cast<DWORD>(PIPE_REJECT_REMOTE_CLIENTS)) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  SecurityDescriptor given;
  const bool hasGiven =
      securityAttributes != nullptr && securityAttributes->lpSecurityDescriptor != nullptr;
  if (hasGiven && !ReadSecurityDescriptor(securityAttributes->lpSecurityDescriptor, &given)) {
    SetLastError(ERROR_INVALID_SECURITY_DESCR);
    return INVALID_HANDLE_VALUE;
  }
  Locked<KernelSide> kernel = LockKernel();
  const std::shared_ptr<const TokenData> token = EffectiveToken(*kernel);
  if (!TokenMayOpen(*token)) return INVALID_HANDLE_VALUE;
  auto existing = kernel->pipes.names.find(key);
  if (existing != kernel->pipes.names.end()) {
    PipeName& known = existing->second;
    if ((openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0 ||
        !AccessGranted(known.security, token->identity, FILE_CREATE_PIPE_INSTANCE,
                       FileGenericMapping())) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    if (known.instances.size() >= known.maxInstances) {
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    // Full control to LocalSystem, Administrators and the creator; reading to everyone.
    SecurityDescriptor fallback;
    ParseSddl(
        "D:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + token->identity.sid + ")(A;;FR;;;WD)(A;;FR;;;AN)",
        &fallback);
    PipeName created;
    DWORD error = 0;
    if (!AssignSecurity(hasGiven ? &given : nullptr, fallback, token->identity,
                        FileGenericMapping(), &created.security, &error)) {
      SetLastError(error);
      return INVALID_HANDLE_VALUE;
    }
    created.name = name;
    created.openDirection = direction;
    created.maxInstances = maxInstances;
    created.defaultTimeOut = defaultTimeOut;
    created.rejectRemote = (pipeMode & PIPE_REJECT_REMOTE_CLIENTS) != 0;
    existing = kernel->pipes.names.emplace(key, created).first;
  }
  const int instanceId = kernel->pipes.nextInstance++;
  const int objectId = kernel->objects.nextObject++;
  KernelObject object;
  object.kind = KernelObject::Kind::PipeServer;
  object.pipe = instanceId;
  object.security = std::make_shared<SecurityDescriptor>(existing->second.security);
  kernel->objects.objects[objectId] = object;
  PipeInstance instance;
  instance.key = key;
  instance.serverObject = objectId;
  instance.serverOverlapped = (openMode & FILE_FLAG_OVERLAPPED) != 0;
  instance.serverProcessId = token->identity.processId;
  instance.toServer.quota = inBufferSize;
  instance.toClient.quota = outBufferSize;
  kernel->pipes.instances[instanceId] = instance;
  existing->second.instances.push_back(instanceId);
  DWORD access = SYNCHRONIZE | (openMode & (WRITE_DAC | WRITE_OWNER));
  if ((direction & PIPE_ACCESS_INBOUND) != 0) access |= FILE_GENERIC_READ;
  if ((direction & PIPE_ACCESS_OUTBOUND) != 0) access |= FILE_GENERIC_WRITE;
  kernel.Changed();  // a client may wait for an instance
  return reinterpret_cast<HANDLE>(NewKernelHandle(*kernel, objectId, kProgramProcessId, access));
}

BOOL WINAPI ConnectNamedPipe(HANDLE namedPipe, LPOVERLAPPED overlapped) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!FindEnd(*kernel, namedPipe, &end)) return FALSE;
  if (!end.server || end.instance == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (overlapped != nullptr && Overlapped(end)) {
    PipeOperation probe;
    probe.overlapped = overlapped;
    probe.object = kernel->objects.handles.at(end.handle).object;
    SignalObject(*kernel, CompletionObject(*kernel, probe), false);
  }
  PipeInstance& instance = *end.instance;
  switch (instance.state) {
    case PipeInstance::State::Connected: SetLastError(ERROR_PIPE_CONNECTED); return FALSE;
    case PipeInstance::State::ClientClosed: SetLastError(ERROR_NO_DATA); return FALSE;
    case PipeInstance::State::Disconnected:
      instance.state = PipeInstance::State::Listening;
      kernel.Changed();
      break;
    case PipeInstance::State::Listening: break;
  }
  auto operation = std::make_shared<PipeOperation>();
  operation->kind = PipeOperation::Kind::Connect;
  operation->overlapped = overlapped;
  return RunOperation(kernel, end, operation, nullptr);
}

BOOL WINAPI DisconnectNamedPipe(HANDLE namedPipe) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!FindEnd(*kernel, namedPipe, &end)) return FALSE;
  if (!end.server || end.instance == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  PipeInstance& instance = *end.instance;
  if (instance.clientObject != 0) {
    kernel->objects.objects.at(instance.clientObject).pipe = 0;
    instance.clientObject = 0;
  }
  EndPending(
      *kernel, instance, [](const PipeOperation& op) { return !op.server; },
      ERROR_PIPE_NOT_CONNECTED);
  instance.state = PipeInstance::State::Disconnected;
  instance.toServer = PipeChannel{{}, 0, 0, instance.toServer.quota};
  instance.toClient = PipeChannel{{}, 0, 0, instance.toClient.quota};
  Pump(*kernel, instance);
  kernel.Changed();
  return TRUE;
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                          LPSECURITY_ATTRIBUTES /*securityAttributes*/,
                          DWORD /*creationDisposition*/, DWORD flagsAndAttributes,
                          HANDLE /*templateFile*/) {
  return OpenClientEnd(fileName, desiredAccess, flagsAndAttributes);
}

BOOL WINAPI WaitNamedPipeA(LPCSTR namedPipeName, DWORD timeOut) {
  const std::string key = PipeKey(namedPipeName);
  Locked<KernelSide> kernel = LockKernel();
  const auto name = kernel->pipes.names.find(key);
  if (key.empty() || name == kernel->pipes.names.end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  DWORD wait = timeOut;
  if (timeOut == NMPWAIT_USE_DEFAULT_WAIT) {
    wait = name->second.defaultTimeOut != 0 ? name->second.defaultTimeOut : kDefaultWaitWhenZero;
  }
  WaitInsideCall(kernel, wait, [key](const KernelSide& side) {
    return side.pipes.names.count(key) == 0 || AnyListening(side, key);
  });
  if (kernel->pipes.names.count(key) == 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  if (!AnyListening(*kernel, key)) {
    SetLastError(ERROR_SEM_TIMEOUT);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The checks ReadFile, WriteFile and PeekNamedPipe share: the end is connected (or its peer
// has closed) and the handle has the right.
bool UsableEnd(KernelSide& kernel, HANDLE handle, DWORD right, End* end) {
  if (!FindEnd(kernel, handle, end)) return false;
  if ((end->access & right) == 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (end->instance == nullptr ||
      (end->server && end->instance->state == PipeInstance::State::Disconnected)) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return false;
  }
  if (end->server && end->instance->state == PipeInstance::State::Listening) {
    SetLastError(ERROR_PIPE_LISTENING);
    return false;
  }
  return true;
}

}  // namespace

BOOL WINAPI ReadFile(HANDLE file, LPVOID buffer, DWORD numberOfBytesToRead,
                     LPDWORD numberOfBytesRead, LPOVERLAPPED overlapped) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!UsableEnd(*kernel, file, FILE_READ_DATA, &end)) return FALSE;
  auto operation = std::make_shared<PipeOperation>();
  operation->kind = PipeOperation::Kind::Read;
  operation->buffer = static_cast<BYTE*>(buffer);
  operation->size = numberOfBytesToRead;
  operation->overlapped = overlapped;
  return RunOperation(kernel, end, operation, numberOfBytesRead);
}

BOOL WINAPI WriteFile(HANDLE file, LPCVOID buffer, DWORD numberOfBytesToWrite,
                      LPDWORD numberOfBytesWritten, LPOVERLAPPED overlapped) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!UsableEnd(*kernel, file, FILE_WRITE_DATA, &end)) return FALSE;
  auto operation = std::make_shared<PipeOperation>();
  operation->kind = PipeOperation::Kind::Write;
  operation->size = numberOfBytesToWrite;
  operation->overlapped = overlapped;
  if (!PeerClosed(*end.instance, end.server)) {
    PipeChannel& channel = end.server ? end.instance->toClient : end.instance->toServer;
    const BYTE* bytes = static_cast<const BYTE*>(buffer);
    channel.data.insert(channel.data.end(), bytes, bytes + numberOfBytesToWrite);
    channel.written += numberOfBytesToWrite;
    operation->end = channel.written;
  }
  return RunOperation(kernel, end, operation, numberOfBytesWritten);
}

BOOL WINAPI GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped,
                                LPDWORD numberOfBytesTransferred, BOOL wait) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!FindEnd(*kernel, file, &end)) return FALSE;
  if (overlapped == nullptr || numberOfBytesTransferred == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto completed = [overlapped](const KernelSide&) {
    return static_cast<DWORD>(overlapped->Internal) != STATUS_PENDING;
  };
  if (!completed(*kernel)) {
    if (wait == FALSE) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    WaitInsideCall(kernel, INFINITE, completed);
  }
  *numberOfBytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  const DWORD status = static_cast<DWORD>(overlapped->Internal);
  if (status != 0) {
    SetLastError(ErrorFor(status));
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI CancelIo(HANDLE file) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!FindEnd(*kernel, file, &end)) return FALSE;
  if (end.instance != nullptr) {
    const std::uintptr_t handle = end.handle;
    const std::thread::id thread = std::this_thread::get_id();
    EndPending(
        *kernel, *end.instance,
        [handle, thread](const PipeOperation& op) {
          return op.handle == handle && op.thread == thread;
        },
        ERROR_OPERATION_ABORTED);
    kernel.Changed();
  }
  return TRUE;
}

BOOL WINAPI PeekNamedPipe(HANDLE namedPipe, LPVOID buffer, DWORD bufferSize, LPDWORD bytesRead,
                          LPDWORD totalBytesAvail, LPDWORD bytesLeftThisMessage) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!UsableEnd(*kernel, namedPipe, FILE_READ_DATA, &end)) return FALSE;
  const PipeChannel& channel = end.server ? end.instance->toServer : end.instance->toClient;
  if (channel.data.empty() && PeerClosed(*end.instance, end.server)) {
    SetLastError(ERROR_BROKEN_PIPE);
    return FALSE;
  }
  const DWORD count =
      buffer == nullptr ? 0 : static_cast<DWORD>(std::min<size_t>(bufferSize, channel.data.size()));
  std::copy(channel.data.begin(), channel.data.begin() + count, static_cast<BYTE*>(buffer));
  if (bytesRead != nullptr) *bytesRead = count;
  if (totalBytesAvail != nullptr) *totalBytesAvail = static_cast<DWORD>(channel.data.size());
  if (bytesLeftThisMessage != nullptr) *bytesLeftThisMessage = 0;
  return TRUE;
}

namespace {

// What GetNamedPipeClientProcessId and GetNamedPipeClientSessionId share: the client of the
// end's instance, connected or once connected, gives one of its ids.
BOOL ClientId(HANDLE pipe, DWORD sim::Identity::*id, PULONG value) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  PipeInstance* instance = nullptr;
  if (!FindEnd(*kernel, pipe, &end) || !ConnectedInstance(end, &instance)) return FALSE;
  *value = instance->client.*id;
  return TRUE;
}

}  // namespace

BOOL WINAPI GetNamedPipeClientProcessId(HANDLE pipe, PULONG clientProcessId) {
  return ClientId(pipe, &sim::Identity::processId, clientProcessId);
}

BOOL WINAPI GetNamedPipeClientSessionId(HANDLE pipe, PULONG clientSessionId) {
  return ClientId(pipe, &sim::Identity::sessionId, clientSessionId);
}

BOOL WINAPI GetNamedPipeServerProcessId(HANDLE pipe, PULONG serverProcessId) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!FindEnd(*kernel, pipe, &end)) return FALSE;
  if (end.instance == nullptr) {
    SetLastError(ERROR_PIPE_NOT_CONNECTED);
    return FALSE;
  }
  *serverProcessId = end.instance->serverProcessId;
  return TRUE;
}

BOOL WINAPI ImpersonateNamedPipeClient(HANDLE namedPipe) {
  Locked<KernelSide> kernel = LockKernel();
  End end;
  if (!FindEnd(*kernel, namedPipe, &end)) return FALSE;
  if (!end.server || end.instance == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const PipeInstance& instance = *end.instance;
  const bool connected = instance.state == PipeInstance::State::Connected ||
                         instance.state == PipeInstance::State::ClientClosed;
  // Only the security context of a message read from the pipe can be taken: none before the
  // server's first read of this client.
  if (!connected || !instance.serverRead || instance.clientLevel == SecurityAnonymous) {
    SetLastError(ERROR_CANNOT_IMPERSONATE);
    return FALSE;
  }
  auto token = std::make_shared<TokenData>();
  token->identity = instance.client;
  token->impersonation = true;
  token->level = instance.clientLevel;
  ImpersonateToken(token);
  return TRUE;
}
