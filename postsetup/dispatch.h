#pragma once
// PostSetup's run: open the log, choose the action from the command line, run it.

enum class PostSetupAction {
  kRegisterComponents,  // no argument, or two and more
  kUninstall,           // "U" or "u"
  kDhtmlEdit,           // "D" only
  kInstall,             // "I" or "i"
  kPermissions,         // "P" or "p"
  kNothing,             // any other first character, or an empty argument
};

// The action for argv as wmain receives it (argv[0] is the program name). Only the first
// unit of a single argument is looked at.
PostSetupAction ChooseAction(int argc, const wchar_t* const* argv);

// The whole run. Always returns 0: failures are only ever recorded in the log.
int RunPostSetup(int argc, wchar_t** argv);
