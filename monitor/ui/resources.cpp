// Loading icons and menus from a module's resources.
#include "monitor/ui/resources.h"

TIcon::TIcon(HINSTANCE module, int resourceId, int width, int height)
    // Size 0 x 0 without LR_DEFAULTSIZE loads the image at the size the resource has; without
    // LR_SHARED the icon is this object's own, so it may (and must) be destroyed.
    : ScopedIcon(static_cast<HICON>(LoadImageA(module, MAKEINTRESOURCEA(resourceId), IMAGE_ICON,
                                               width, height, LR_DEFAULTCOLOR))) {}

TMenu::TMenu(HINSTANCE module, int resourceId)
    : ScopedMenu(LoadMenuA(module, MAKEINTRESOURCEA(resourceId))) {}
