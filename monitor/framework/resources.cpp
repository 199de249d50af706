// Owning wrappers of icons and menus loaded from a module's resources.
#include "monitor/framework/resources.h"

#include <utility>

TIcon::TIcon(HINSTANCE module, int resourceId)
    // Size 0 x 0 without LR_DEFAULTSIZE loads the image at the size the resource has; without
    // LR_SHARED the icon is this object's own, so it may (and must) be destroyed.
    : Handle(static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(resourceId), IMAGE_ICON,
                                           0, 0, LR_DEFAULTCOLOR))) {}

TIcon::~TIcon() {
  if (Handle != nullptr) DestroyIcon(Handle);
}

TIcon::TIcon(TIcon&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

TIcon& TIcon::operator=(TIcon&& other) noexcept {
  if (this != &other) {
    if (Handle != nullptr) DestroyIcon(Handle);
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}

TMenu::TMenu(HINSTANCE module, int resourceId)
    : Handle(LoadMenuA(module, MAKEINTRESOURCEA(resourceId))) {}

TMenu::~TMenu() {
  if (Handle != nullptr) DestroyMenu(Handle);
}

TMenu::TMenu(TMenu&& other) noexcept : Handle(std::exchange(other.Handle, nullptr)) {}

TMenu& TMenu::operator=(TMenu&& other) noexcept {
  if (this != &other) {
    if (Handle != nullptr) DestroyMenu(Handle);
    Handle = std::exchange(other.Handle, nullptr);
  }
  return *this;
}
