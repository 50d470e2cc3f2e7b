#pragma once
// The data behind a class object: its class and one value per property.
// Counted; shared data is copied before a change (see CWomClassObject).
#include <host/VynSchema.h>
#include <host/VynValue.h>
#include <platform/vyncom.h>
#include <platform/vynexport.h>

#include <atomic>
#include <memory>
#include <vector>

struct CWomInstancePool;

struct VYN_EXPORT CWomInstanceData final : IWbemClassObject
{
    CWomInstanceData(std::shared_ptr<const CVynWmiSchema> owner, const CVynWmiClassDef* def,
                     bool classObject);

    // Out of line (VynInstance.cpp): keeps the compiler from inlining a
    // delete into every value's destructor.
    ULONG AddRef() override;
    ULONG Release() override;
    ULONG RefCount() const { return m_refs.load(std::memory_order_acquire); }

    // A copy that nobody references yet.
    CWomInstanceData* Clone() const;
    // An instance of the class `classData` (a class object's data), made
    // from the one its last instance left when released, if any: what it
    // kept of its texts' storage is used again.
    static CWomInstanceData* SpawnFrom(CWomInstanceData& classData);

    std::shared_ptr<const CVynWmiSchema> schema; // keeps cls alive
    const CVynWmiClassDef* cls;
    bool isClass;
    std::vector<CVynWmiValue> values;
    // Where the next property set is likely to be: providers set them in
    // class order. Used only while the data is not shared.
    std::size_t nextSet = 0;

private:
    friend struct CWomInstancePool; // deletes the instance it keeps
    // A class's: the instance released last, kept for the next spawn. An
    // instance's: the pool of the class it was spawned from.
    std::shared_ptr<CWomInstancePool> m_pool;
    ~CWomInstanceData() override = default;
    std::atomic<ULONG> m_refs{0};
};

// The host data of an object handed to a sink (null when it is not ours).
inline CWomInstanceData* VynAsInstanceData(IWbemClassObject* object)
{
    return dynamic_cast<CWomInstanceData*>(object);
}

// Checks a value against a property's type and converts it to the form the
// host keeps (signed integers as Int, unsigned as UInt, ...).
HRESULT VynCoerceValue(const CVynWmiPropertyDef& def, CVynWmiValue& value);
