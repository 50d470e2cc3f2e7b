#pragma once
// The interop namespace: what clients read to find the server and its
// namespaces. Served from memory; nothing in it can be changed.
#include <host/VynDispatcher.h>

#include <memory>
#include <string>

namespace vynd
{

constexpr const wchar_t* kInteropNamespace = L"interop";

// A dispatcher over the interop classes: one CIM_ObjectManager, a
// CIM_Namespace for each namespace served, and no CIM_RegisteredProfile
// (no registered profile is implemented in full).
std::unique_ptr<CVynDispatcher> MakeInteropDispatcher(const std::wstring& providerNamespace);

} // namespace vynd
