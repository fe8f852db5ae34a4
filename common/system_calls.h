#pragma once
// Calls the programs look up at run time: what Windows XP lacks, and ntdll's file calls,
// whose declarations are not in the headers the programs use.
#include <windows.h>

// A function of a module already loaded in the process; none when it lacks it.
template <typename Fn>
Fn SystemFunction(const wchar_t* module, const char* name) {
  const HMODULE loaded = GetModuleHandleW(module);
  return loaded ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(loaded, name))) : nullptr;
}

struct IoStatusBlock {
  union {
    LONG Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
using NtFileInformationFn = LONG(NTAPI*)(HANDLE, IoStatusBlock*, PVOID, ULONG, ULONG);
using RtlNtStatusToDosErrorFn = ULONG(NTAPI*)(LONG);

// A counted UTF-16 name, not terminated (UNICODE_STRING).
struct CountedName {
  USHORT length;
  USHORT maximumLength;
  PWSTR buffer;
};

// What NtCreateFile opens or creates (OBJECT_ATTRIBUTES).
struct ObjectAttributes {
  ULONG length;
  HANDLE rootDirectory;
  CountedName* objectName;
  ULONG attributes;
  PVOID securityDescriptor;
  PVOID securityQualityOfService;
};
using NtCreateFileFn = LONG(NTAPI*)(HANDLE*, ACCESS_MASK, ObjectAttributes*, IoStatusBlock*, LARGE_INTEGER*, ULONG,
                                    ULONG, ULONG, ULONG, PVOID, ULONG);
// A path as the Win32 calls take it, in the system's own form ("\??\C:\x"); the name is
// allocated by the call and freed with RtlFreeUnicodeString.
using RtlDosPathNameToNtPathNameFn = BOOLEAN(NTAPI*)(PCWSTR, CountedName*, PWSTR*, PVOID);
using RtlFreeUnicodeStringFn = VOID(NTAPI*)(CountedName*);
