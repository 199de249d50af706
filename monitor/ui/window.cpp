// The window base of the dialog framework: child binding and response-table lookup.
#include "monitor/ui/window.h"

#include <algorithm>
#include <utility>

TXWindow::TXWindow(const std::string& what, DWORD error)
    : std::runtime_error(what + " (error " + std::to_string(error) + ")"), Error(error) {}

const TResponseTableEntry TWindow::ResponseEntries[] = {
    MessageResponse<&TWindow::EvQueryEndSession>(WM_QUERYENDSESSION),
};
const TResponseTable TWindow::Responses = {nullptr, ResponseEntries, std::size(ResponseEntries)};

TWindow::TWindow(TWindow* parent, int id) : Parent(parent), Id(id) {
  if (Parent != nullptr) Parent->AddChild(this);
}

TWindow::~TWindow() {
  if (Parent != nullptr) Parent->RemoveChild(this);
  for (TWindow* child : Children) child->Parent = nullptr;
}

void TWindow::AddChild(TWindow* child) { Children.push_back(child); }

void TWindow::RemoveChild(TWindow* child) noexcept {
  Children.erase(std::remove(Children.begin(), Children.end(), child), Children.end());
}

void TWindow::SetupWindow() {
  const HWND handle = GetHandle();
  for (TWindow* child : Children) {
    const HWND control = GetDlgItem(handle, child->Id);
    if (control == nullptr) {
      throw TXWindow("control " + std::to_string(child->Id) + " is missing from the dialog",
                     GetLastError());
    }
    child->Attach(control);
  }
}

const TResponseTable& TWindow::GetResponseTable() const { return Responses; }

bool TWindow::CanClose() { return true; }

void TWindow::CleanupWindow() {}

void TWindow::Detach() noexcept {
  for (TWindow* child : Children) child->Detach();
  Attach(nullptr);
}

bool TWindow::EnableWindow(bool enable) {
  return ::EnableWindow(GetHandle(), enable ? TRUE : FALSE) != FALSE;
}

bool TWindow::ShowWindow(int cmdShow) { return ::ShowWindow(GetHandle(), cmdShow) != FALSE; }

bool TWindow::BringWindowToTop() { return ::BringWindowToTop(GetHandle()) != FALSE; }

LRESULT TWindow::SendMessageTo(UINT msg, WPARAM wParam, LPARAM lParam) const {
  const HWND handle = GetHandle();
  return handle != nullptr ? ::SendMessageA(handle, msg, wParam, lParam) : 0;
}

LRESULT TWindow::EvQueryEndSession(WPARAM, LPARAM) { return CanClose() ? TRUE : FALSE; }

bool TWindow::DispatchResponse(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  // Commands are matched by id; only a command proper (notification code 0 from a button
  // click or a menu, 1 from an accelerator) counts, not a control's other notifications.
  const bool isCommand = msg == WM_COMMAND;
  if (isCommand && HIWORD(wParam) > 1) return false;
  for (const TResponseTable* table = &GetResponseTable(); table != nullptr; table = table->Base) {
    for (std::size_t i = 0; i < table->Count; ++i) {
      const TResponseTableEntry& entry = table->Entries[i];
      if (entry.RegisteredMsg != nullptr) {
        const UINT registered = entry.RegisteredMsg();
        if (registered == 0 || registered != msg) continue;
      } else if (entry.Msg != msg || (isCommand && entry.Id != LOWORD(wParam))) {
        continue;
      }
      // Handlers may send messages that are dispatched here again; each level keeps its own
      // request for default processing.
      const bool outer = std::exchange(DefaultRequested, false);
      result = entry.Dispatch(*this, wParam, lParam);
      const bool wantsDefault = std::exchange(DefaultRequested, outer);
      return !wantsDefault;
    }
  }
  return false;
}
