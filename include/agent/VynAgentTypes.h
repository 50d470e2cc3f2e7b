#pragma once
// Records that accompany every agent call.
#include <cstdint>
#include <vector>

// Outcome of one agent operation. Default-constructed it reads as a failure.
struct CResult
{
    std::uint32_t ulErrCode = 0xFFFFFFFFu; // 0 = success, else the agent's error code
    std::uint32_t ulSysCode = 0xFFFFFFFFu; // the agent's detail (e.g. a system errno); carried only
};

// The requesting client, as the agent sees it.
struct VYN_CLIENT_IDS
{
    std::uint32_t ulUser = 0; // CWomContext::GetClientSetId()
    std::uint32_t ulReserved1 = 0;
    std::uint32_t ulReserved2 = 0;
};

// Owning list of heap objects (T is a pointer type); deletes each non-null
// element exactly once.
template <class T> class CVynPointerArray : public std::vector<T>
{
public:
    CVynPointerArray() = default;
    CVynPointerArray(const CVynPointerArray&) = delete;
    CVynPointerArray& operator=(const CVynPointerArray&) = delete;
    virtual ~CVynPointerArray()
    {
        for (auto& element : *this)
        {
            if (element != nullptr)
            {
                delete element;
                element = nullptr;
            }
        }
        this->clear();
    }
};
