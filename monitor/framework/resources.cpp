// Owning wrappers of icons and menus loaded from a module's resources.
#include "monitor/framework/resources.h"

#include <utility>

namespace {

// Releasing a resource on the way out must not change the error code a caller is about to read.
void ReleaseIcon(HICON icon) {
  if (icon == nullptr) return;
  const DWORD savedError = GetLastError();
  DestroyIcon(icon);
  SetLastError(savedError);
}

void ReleaseMenu(HMENU menu) {
  if (menu == nullptr) return;
  const DWORD savedError = GetLastError();
  DestroyMenu(menu);
  SetLastError(savedError);
}

}  // namespace

TIcon::TIcon(HINSTANCE module, int resourceId)
    // Size 0 x 0 without LR_DEFAULTSIZE loads the image at the size the resource has; without
    // LR_SHARED the icon is this object's own, so it may (and must) be destroyed.
    : Handle(static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(resourceId), IMAGE_ICON,
                                           0, 0, LR_DEFAULTCOLOR))) {}

TIcon::~TIcon() { ReleaseIcon(Handle); }

TIcon::TIcon(TIcon&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

TIcon& TIcon::operator=(TIcon&& other) noexcept {
  if (this != &other) {
    ReleaseIcon(Handle);
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}

TMenu::TMenu(HINSTANCE module, int resourceId)
    : Handle(LoadMenuA(module, MAKEINTRESOURCEA(resourceId))) {}

TMenu::~TMenu() { ReleaseMenu(Handle); }

TMenu::TMenu(TMenu&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

TMenu& TMenu::operator=(TMenu&& other) noexcept {
  if (this != &other) {
    ReleaseMenu(Handle);
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}
