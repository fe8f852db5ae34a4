// The console side of PostSetup: the Close command taken from a window's system menu.
// (Wine does not hand out the system menu of another process's window, and a console
// window belongs to the console host, so the call is shown on a window of our own.)
#include "postsetup/console.h"

#include <gtest/gtest.h>

namespace {

class OwnWindow : public testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"PostSetup test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                              nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_TRUE(window_) << GetLastError();
  }
  void TearDown() override { DestroyWindow(window_); }
  HWND window_ = nullptr;
};

TEST_F(OwnWindow, CloseCommandIsRemovedAndStaysRemoved) {
  HMENU menu = GetSystemMenu(window_, FALSE);
  ASSERT_TRUE(menu);
  ASSERT_NE(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  const int items = GetMenuItemCount(menu);
  RemoveCloseCommand(window_);
  menu = GetSystemMenu(window_, FALSE);
  EXPECT_EQ(GetMenuState(menu, SC_CLOSE, MF_BYCOMMAND), static_cast<UINT>(-1));
  EXPECT_EQ(GetMenuItemCount(menu), items - 1);
  // The other commands stay.
  EXPECT_NE(GetMenuState(menu, SC_MOVE, MF_BYCOMMAND), static_cast<UINT>(-1));
  // A second removal finds nothing to remove and changes nothing.
  RemoveCloseCommand(window_);
  EXPECT_EQ(GetMenuItemCount(GetSystemMenu(window_, FALSE)), items - 1);
}

}  // namespace
