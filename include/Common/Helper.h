#pragma once
// Finds and loads the product family's sibling modules through paths kept in
// the registry, and answers the installation checks.
#include <Common/VynString.h>
#include <platform/vyntypes.h>

class CHelper
{
public:
    CHelper() = default;
    virtual bool IsDcbInstalled();
    virtual bool IsFcoeInstalled();
    virtual bool IsIscsiInstalled();
    virtual ~CHelper() = default;

    // Loads a module by bare name ("VlanCore"), optionally with a directory
    // and ".DLL"; null when loading fails.
    static HMODULE KvLoadLibrary(CVynString name);
    // Base name (no directory, no ".DLL") and resource name (the base name
    // without the language suffix). Always 1.
    static int StripLibraryName(CVynString fullName, CVynString& baseName, CVynString& resourceName);
    // Reads a value under HKEY_LOCAL_MACHINE as text.
    static bool GetPathFromRegistry(CVynString keyPath, CVynString valueName, CVynString& out);
    bool GetAgentPath(const CVynString& baseName, CVynString& out);
    // 0 on success, -1 on failure.
    int GetInstalledLanguage(CVynString& out);
    static int GetLocalLanguage(CVynString& out);
};
