#include "helper/fileops/agent_link.h"

// Placeholder until the agent link lands: no command reaches an agent.
int LaunchUpdate(const wchar_t*, const wchar_t*, int) { return 0; }

void StopUpdateAgent() {}
