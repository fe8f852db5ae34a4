#pragma once
// A window that stands in for the progress window inside a test process: it records the
// private messages it gets, each with the test's phase at that moment.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "helper/support/dialogs.h"

namespace updatetest {

struct RecordedMessage {
  UINT message;
  WPARAM wParam;
  int phase;
};

class ProgressRecorder {
 public:
  ProgressRecorder() {
    Current() = this;
    WNDCLASSW wc{};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"PsTestProgressRecorder";
    RegisterClassW(&wc);  // a second registration fails harmlessly
    window_ = CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                              wc.hInstance, nullptr);
  }
  ~ProgressRecorder() {
    DestroyWindow(window_);
    Current() = nullptr;
  }
  ProgressRecorder(const ProgressRecorder&) = delete;
  ProgressRecorder& operator=(const ProgressRecorder&) = delete;

  HWND window() const { return window_; }
  void SetPhase(int phase) { phase_ = phase; }
  int Phase() const { return phase_; }

  std::vector<RecordedMessage> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  size_t Count(UINT message, int phase) const {
    size_t n = 0;
    for (const RecordedMessage& m : Messages()) n += (m.message == message && m.phase == phase) ? 1 : 0;
    return n;
  }

 private:
  static ProgressRecorder*& Current() {
    static ProgressRecorder* current = nullptr;
    return current;
  }
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ProgressRecorder* self = Current();
    if (self && (message == UM_SET_STATUS || message == UM_HIDE_PROGRESS || message == UM_SHOW_PROGRESS)) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->messages_.push_back({message, wParam, self->phase_.load()});
      return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }

  HWND window_ = nullptr;
  std::atomic<int> phase_{0};
  mutable std::mutex mutex_;
  std::vector<RecordedMessage> messages_;
};

}  // namespace updatetest
