#pragma once
// Registry names that several parts of Helper share.

inline constexpr wchar_t kProductKey[] = L"Software\\Orvane\\Parcel Studio2";
inline constexpr wchar_t kUpdateKey[] = L"Software\\Orvane\\Parcel Studio2\\Update";
