// Reference counting of instance data.
#include "VynInstance.h"

#include <mutex>
#include <utility>

ULONG CWomInstanceData::AddRef()
{
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

// One instance kept for reuse: enumerations spawn, fill, indicate and drop
// one instance after another from the same class.
struct CWomInstancePool
{
    std::mutex mutex;
    CWomInstanceData* spare = nullptr; // owned
    ~CWomInstancePool() { delete spare; }
    CWomInstanceData* Take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(spare, nullptr);
    }
    // False when one is kept already.
    bool Keep(CWomInstanceData* data)
    {
        std::lock_guard lock(mutex);
        if (spare != nullptr)
            return false;
        spare = data;
        return true;
    }
};

CWomInstanceData::CWomInstanceData(std::shared_ptr<const CVynWmiSchema> owner, const CVynWmiClassDef* def,
                                   bool classObject)
    : schema(std::move(owner)), cls(def), isClass(classObject), values(def->GetProperties().size()),
      m_pool(classObject ? std::make_shared<CWomInstancePool>() : nullptr)
{
}

ULONG CWomInstanceData::Release()
{
    ULONG n = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (n != 0)
        return n;
    if (!isClass && m_pool)
    {
        for (CVynWmiValue& value : values)
            value.Clear();
        // The pool goes with the last holder, taking a kept instance along.
        const std::shared_ptr<CWomInstancePool> pool = std::move(m_pool);
        if (pool->Keep(this))
            return 0;
    }
    delete this;
    return 0;
}

CWomInstanceData* CWomInstanceData::SpawnFrom(CWomInstanceData& classData)
{
    CWomInstanceData* data = classData.m_pool->Take();
    if (data == nullptr)
        data = new CWomInstanceData(classData.schema, classData.cls, false);
    data->nextSet = 0;
    data->m_pool = classData.m_pool;
    return data;
}

CWomInstanceData* CWomInstanceData::Clone() const
{
    auto* c = new CWomInstanceData(schema, cls, isClass);
    c->values = values;
    return c;
}
