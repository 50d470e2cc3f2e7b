#include <host/VynCimStatus.h>

#include <cstdint>

namespace {

struct StatusRow
{
    std::uint32_t code;
    int cim; // CIM status code a failure maps to
};

// CIM status codes: 1 failed, 2 access denied, 3 invalid namespace,
// 4 invalid parameter, 5 invalid class, 6 not found, 7 not supported,
// 8 class has children, 9 class has instances, 10 invalid superclass,
// 11 already exists, 12 no such property, 13 type mismatch,
// 14 query language not supported, 15 invalid query,
// 16 method not available, 17 method not found.
// Every code not listed (WBEM_E_FAILED, provider and load failures, out of
// memory, ...) maps to 1.
constexpr StatusRow kRows[] = {
    {0x80041002u, 6},  // WBEM_E_NOT_FOUND
    {0x80041003u, 2},  // WBEM_E_ACCESS_DENIED
    {0x80041005u, 13}, // WBEM_E_TYPE_MISMATCH
    {0x80041007u, 4},  // WBEM_E_INVALID_CONTEXT
    {0x80041008u, 4},  // WBEM_E_INVALID_PARAMETER
    {0x8004100Cu, 7},  // WBEM_E_NOT_SUPPORTED
    {0x8004100Du, 10}, // WBEM_E_INVALID_SUPERCLASS
    {0x8004100Eu, 3},  // WBEM_E_INVALID_NAMESPACE
    {0x8004100Fu, 4},  // WBEM_E_INVALID_OBJECT
    {0x80041010u, 5},  // WBEM_E_INVALID_CLASS
    {0x80041011u, 7},  // WBEM_E_PROVIDER_NOT_FOUND: a class nobody serves
    {0x80041016u, 7},  // WBEM_E_INVALID_OPERATION
    {0x80041017u, 15}, // WBEM_E_INVALID_QUERY
    {0x80041018u, 14}, // WBEM_E_INVALID_QUERY_TYPE
    {0x80041019u, 11}, // WBEM_E_ALREADY_EXISTS
    {0x8004101Eu, 7},  // WBEM_E_ILLEGAL_OPERATION
    {0x80041021u, 15}, // WBEM_E_INVALID_SYNTAX (of a query)
    {0x80041023u, 7},  // WBEM_E_READ_ONLY
    {0x80041024u, 7},  // WBEM_E_PROVIDER_NOT_CAPABLE
    {0x80041025u, 8},  // WBEM_E_CLASS_HAS_CHILDREN
    {0x80041026u, 9},  // WBEM_E_CLASS_HAS_INSTANCES
    {0x80041027u, 7},  // WBEM_E_QUERY_NOT_IMPLEMENTED
    {0x80041028u, 4},  // WBEM_E_ILLEGAL_NULL
    {0x8004102Au, 13}, // WBEM_E_INVALID_PROPERTY_TYPE
    {0x8004102Bu, 4},  // WBEM_E_VALUE_OUT_OF_RANGE
    {0x8004102Du, 13}, // WBEM_E_INVALID_CIM_TYPE
    {0x8004102Eu, 17}, // WBEM_E_INVALID_METHOD
    {0x8004102Fu, 4},  // WBEM_E_INVALID_METHOD_PARAMETERS
    {0x80041031u, 12}, // WBEM_E_INVALID_PROPERTY
    {0x80041035u, 7},  // WBEM_E_UNSUPPORTED_PARAMETER
    {0x8004103Au, 4},  // WBEM_E_INVALID_OBJECT_PATH
    {0x80041043u, 4},  // WBEM_E_INVALID_DUPLICATE_PARAMETER
    {0x8004103Du, 7},  // WBEM_E_UNSUPPORTED_PUT_EXTENSION
    {0x80041048u, 7},  // WBEM_E_UNSUPPORTED_CLASS_UPDATE
    {0x80041052u, 13}, // WBEM_E_UPDATE_TYPE_MISMATCH
    {0x80041055u, 16}, // WBEM_E_METHOD_NOT_IMPLEMENTED
    {0x80041056u, 16}, // WBEM_E_METHOD_DISABLED
    {0x80004001u, 7},  // E_NOTIMPL
    {0x80070057u, 4},  // E_INVALIDARG
};

const StatusRow* FindRow(HRESULT hr)
{
    for (const StatusRow& row : kRows)
        if (row.code == static_cast<std::uint32_t>(hr))
            return &row;
    return nullptr;
}

} // namespace

int VynCimStatusForWbem(HRESULT hr)
{
    if (SUCCEEDED(hr))
        return 0;
    const StatusRow* row = FindRow(hr);
    return row ? row->cim : 1;
}
