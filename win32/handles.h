// Owning wrappers for the platform handles the monitor, our Windows tools and the tests open: one
// small type per handle kind.
#pragma once

#include "win32/win32.h"

/// Owns one platform handle and closes it when it goes out of scope. Movable, not copyable.
/// Closing keeps the calling thread's last-error value as it was, so a handle released on the
/// way out of a failed operation never changes the error its caller is about to read.
/// Traits gives the handle type, whether a value is a real handle, and how to close one.
template <typename Traits>
class ScopedHandle {
 public:
  using Handle = typename Traits::Handle;

  /// Holds nothing.
  ScopedHandle() noexcept = default;
  /// Takes ownership of handle, which may be a value meaning "none" (then nothing is closed).
  explicit ScopedHandle(Handle handle) noexcept : handle_(handle) {}
  ~ScopedHandle() { Close(); }

  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  /// The handle as given (still owned by this object).
  Handle get() const noexcept { return handle_; }
  /// True when a real handle is held.
  explicit operator bool() const noexcept { return Traits::IsValid(handle_); }
  /// Gives up ownership without closing; the object then holds nothing. The handle returned is
  /// the caller's to close: dropping it would leak it.
  [[nodiscard]] Handle release() noexcept {
    Handle handle = handle_;
    handle_ = Handle();
    return handle;
  }
  /// Closes the held handle (if any) and takes ownership of handle instead. Given the handle it
  /// already holds, it keeps it: closing it would leave this object holding a closed handle that
  /// it would close a second time.
  void reset(Handle handle = Handle()) noexcept {
    if (handle == handle_) return;
    Close();
    handle_ = handle;
  }

 private:
  void Close() noexcept {
    if (Traits::IsValid(handle_)) {
      const DWORD savedError = GetLastError();
      Traits::Close(handle_);
      SetLastError(savedError);
    }
    handle_ = Handle();
  }

  Handle handle_ = Handle();
};

/// Traits of a handle kind that reports failure as null and is closed by `CloseFunction`.
template <typename HandleType, auto CloseFunction>
struct NullMeansNoneTraits {
  using Handle = HandleType;
  static bool IsValid(Handle handle) noexcept { return handle != nullptr; }
  static void Close(Handle handle) noexcept { CloseFunction(handle); }
};

/// Kernel object handles report failure as null (OpenEventA, CreateEventA) or as
/// INVALID_HANDLE_VALUE (file functions); both mean that nothing is held.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static bool IsValid(Handle handle) noexcept {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
  }
  static void Close(Handle handle) noexcept { CloseHandle(handle); }
};

/// A service control manager or service handle (OpenSCManagerA, OpenServiceA, CreateServiceA),
/// closed with CloseServiceHandle.
using ScopedServiceHandle = ScopedHandle<NullMeansNoneTraits<SC_HANDLE, CloseServiceHandle>>;
/// A registry key (RegCreateKeyA), closed with RegCloseKey.
using ScopedRegKey = ScopedHandle<NullMeansNoneTraits<HKEY, RegCloseKey>>;
/// An event-log source (RegisterEventSourceA), closed with DeregisterEventSource.
using ScopedEventSource = ScopedHandle<NullMeansNoneTraits<HANDLE, DeregisterEventSource>>;
/// A kernel object handle (OpenEventA, CreateEventA), closed with CloseHandle.
using ScopedKernelHandle = ScopedHandle<KernelHandleTraits>;
/// An icon of the holder's own (LoadImageA without LR_SHARED), destroyed with DestroyIcon. A
/// shared icon (LoadIconA, LR_SHARED) belongs to the system and is never held here.
using ScopedIcon = ScopedHandle<NullMeansNoneTraits<HICON, DestroyIcon>>;
/// A menu (LoadMenuA), destroyed with DestroyMenu together with its pop-ups.
using ScopedMenu = ScopedHandle<NullMeansNoneTraits<HMENU, DestroyMenu>>;
/// A hook of the calling thread (SetWindowsHookExA), taken out with UnhookWindowsHookEx.
using ScopedHook = ScopedHandle<NullMeansNoneTraits<HHOOK, UnhookWindowsHookEx>>;
/// An access token (OpenProcessToken, OpenThreadToken), closed with CloseHandle. A type of its
/// own, so that a token is never taken for another kernel object.
using ScopedToken = ScopedHandle<NullMeansNoneTraits<HANDLE, CloseHandle>>;

/// Traits of memory the platform hands out for the caller to release with LocalFree.
template <typename Pointee>
struct LocalMemoryTraits {
  using Handle = Pointee*;
  static bool IsValid(Handle memory) noexcept { return memory != nullptr; }
  static void Close(Handle memory) noexcept { LocalFree(memory); }
};

/// A security descriptor made for the caller (ConvertStringSecurityDescriptorToSecurityDescriptorA,
/// GetSecurityInfo), released with LocalFree.
using ScopedLocalDescriptor = ScopedHandle<LocalMemoryTraits<void>>;
/// A text made for the caller (ConvertSidToStringSidA, ConvertSecurityDescriptorToStringSecurity-
/// DescriptorA), released with LocalFree.
using ScopedLocalText = ScopedHandle<LocalMemoryTraits<char>>;
