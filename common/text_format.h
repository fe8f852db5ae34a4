#pragma once
// Bounded formatting. The format is always one of our own literals; external text
// (paths, registry data, names) only ever travels as an argument.
#include <cstdarg>
#include <cstddef>
#include <string>

// Formats into buf[capacity]. Always terminates. Returns false when the text did not fit;
// buf then holds the text cut at capacity - 1 units.
bool FormatInto(wchar_t* buf, size_t capacity, const wchar_t* format, ...);
bool FormatIntoV(wchar_t* buf, size_t capacity, const wchar_t* format, va_list args);

// Formats into a new string of any length.
std::wstring Format(const wchar_t* format, ...);

// Formats into at most capacity - 1 units, as a buffer of that capacity would hold it:
// the text is cut there. Used where a fixed buffer size is part of the behaviour.
std::wstring FormatCut(size_t capacity, const wchar_t* format, ...);

// Text of a registry value or other raw data: up to the first NUL or the end of the
// bytes given, whichever comes first; an odd last byte is dropped.
std::wstring TextFromBytes(const void* data, size_t bytes);
