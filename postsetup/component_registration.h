#pragma once
// Registration of the application's four COM libraries through their own
// "DllRegisterServer" entry points.

// The libraries, by bare file name, in the order they are registered.
inline constexpr const wchar_t* kComponentLibraries[] = {
    L"ItemBroker.dll", L"FieldPane.dll", L"PageComposer.dll", L"ImageDepot.dll"};

// RegisterComponent for each library in order; one failure never stops the next.
void RegisterComponents();

// Loads the library (program folder, system folders and PATH; never the current
// folder), calls its DllRegisterServer, unloads it. Logs exactly one line.
void RegisterComponent(const wchar_t* fileName);
