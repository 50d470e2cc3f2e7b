#pragma once
// A registry key for reading, released when the object goes.
#include <Common/VynString.h>
#include <platform/vynexport.h>
#include <platform/vynregistry.h>
#include <platform/vyntypes.h>

class VYN_EXPORT CVynRegKey
{
public:
    CVynRegKey() = default;
    // Takes a handle from outside; the object does not close it.
    CVynRegKey(HKEY key) : m_hKey(key), m_bHandedIn(true) {}
    CVynRegKey(const CVynRegKey&) = delete;
    virtual ~CVynRegKey();

    // Closes a key this object opened, then stores the handle.
    CVynRegKey& operator=(HKEY key);
    // Changes nothing: a key handle is not shared between two owners.
    CVynRegKey& operator=(const CVynRegKey&) { return *this; }

    // Opens root\path for reading; the path is kept as the name. The
    // registry is read-only, so bCreate never creates a missing key.
    bool Open(HKEY root, const CVynString& path, bool bCreate = false);
    // The value as text: strings as they are, numbers in decimal, multi
    // strings joined by newlines, binary data as upper-case hex digits.
    bool GetValue(const CVynString& name, CVynString& value);
    // Releases a key this object opened; a handed-in key is only forgotten.
    void Close();

    HKEY m_hKey = nullptr;
    bool m_bHandedIn = false;
    CVynString m_name;
};
