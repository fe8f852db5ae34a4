#include "helper/base/process_state.h"

ProcessState& State() {
  static ProcessState state;
  return state;
}

const wchar_t* HelperText(int slot) {
  if (slot < 0 || slot >= kHelperTextSlots) return L"";
  return State().helperTexts[slot];
}
