/*
 * Holds one registry key handle and reads its values as text, whatever their type. A key opened
 * here is owned and closed here; a handle assigned from outside is only borrowed, and Close just
 * forgets it. Reads need a key first, and the output string changes only on success.
 */
#include <Common/VynRegKey.h>

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

CVynRegKey::~CVynRegKey()
{
    Close();
}

CVynRegKey& CVynRegKey::operator=(HKEY key)
{
    // Assigning the handle already held must not close it, since it stays in use.
    if (key != m_hKey)
        Close();
    m_hKey = key;
    m_bHandedIn = true;
    return *this;
}

bool CVynRegKey::Open(HKEY root, const CVynString& path, bool)
{
    Close();
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    m_hKey = key;
    m_bHandedIn = false;
    m_name = path;
    return true;
}

bool CVynRegKey::GetValue(const CVynString& name, CVynString& value)
{
    if (m_hKey == nullptr)
        return false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return false;
    // The extra character keeps the buffer from being empty for a value of size 0, so the second
    // query gets a real pointer.
    std::vector<BYTE> data(size + sizeof(wchar_t), 0);
    DWORD cb = size;
    if (RegQueryValueExW(m_hKey, name.c_str(), nullptr, &type, data.data(), &cb) != ERROR_SUCCESS)
        return false;
    switch (type)
    {
    case REG_SZ:
    case REG_EXPAND_SZ:
    {
        const auto* text = reinterpret_cast<const wchar_t*>(data.data());
        value = CVynString(std::wstring(text, wcsnlen(text, cb / sizeof(wchar_t))));
        return true;
    }
    case REG_MULTI_SZ:
    {
        const auto* text = reinterpret_cast<const wchar_t*>(data.data());
        const size_t n = cb / sizeof(wchar_t);
        std::wstring joined;
        size_t i = 0;
        // An empty string ends the list: "a", "b" and the closing empty string become "a" and "b"
        // joined by one line break.
        while (i < n && text[i] != 0)
        {
            const size_t len = wcsnlen(text + i, n - i);
            if (!joined.empty())
                joined += L'\n';
            joined.append(text + i, len);
            i += len + 1;
        }
        value = CVynString(joined);
        return true;
    }
    case REG_DWORD:
        // A number of unexpected size leaves the switch and is given as hex below.
        if (cb == 4)
        {
            DWORD d = 0;
            std::memcpy(&d, data.data(), 4);
            value = CVynString(std::to_wstring(d));
            return true;
        }
        break;
    case REG_QWORD:
        if (cb == 8)
        {
            ULONGLONG q = 0;
            std::memcpy(&q, data.data(), 8);
            value = CVynString(std::to_wstring(q));
            return true;
        }
        break;
    default:
        break;
    }
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring hex;
    // The bytes 0A FF become "0AFF"; a value without data gives empty text and still succeeds.
    for (DWORD i = 0; i < cb; ++i)
    {
        hex += digits[data[i] >> 4];
        hex += digits[data[i] & 15];
    }
    value = CVynString(hex);
    return true;
}

void CVynRegKey::Close()
{
    if (m_hKey != nullptr && !m_bHandedIn)
        RegCloseKey(m_hKey);
    m_hKey = nullptr;
    m_bHandedIn = false;
}
