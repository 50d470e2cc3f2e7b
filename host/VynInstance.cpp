// Reference counting of instance data.
#include "VynInstance.h"

ULONG CWomInstanceData::AddRef()
{
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CWomInstanceData::Release()
{
    ULONG n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n == 0)
        delete this;
    return n;
}

CWomInstanceData* CWomInstanceData::Clone() const
{
    auto* c = new CWomInstanceData(schema, cls, isClass);
    c->values = values;
    return c;
}
