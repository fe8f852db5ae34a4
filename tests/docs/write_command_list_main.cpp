// WriteCommandList.exe: the function WriteCommandList that the hand-over page gives,
// taken from the page at build time, writing its arguments as the command list, so that
// the page's examples run the code it shows. Exit code 0, or the registry's error.
#include "docs/write_command_list.cpp"

int wmain(int argc, wchar_t** argv) {
  const std::vector<std::wstring> commands(argv + 1, argv + argc);
  return static_cast<int>(WriteCommandList(commands));
}
