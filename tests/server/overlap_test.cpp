// The second thread that encodes a long enumeration: every instance once and
// in order, a short one on the calling thread, and a failure of encoding
// stops the producer and reaches the caller.
#include "VynOverlap.h"

#include <host/VynSchema.h>

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>

namespace
{

using vynd::CallThreads;
using vynd::OverlappedEncoder;

std::shared_ptr<const CVynWmiSchema> Schema()
{
    static std::shared_ptr<const CVynWmiSchema> schema = []
    {
        auto s = std::make_shared<CVynWmiSchema>();
        EXPECT_EQ(s->LoadText(L"class T_Item { [Key] uint32 N; string Text; };"), S_OK);
        return s;
    }();
    return schema;
}

CWomClassObject Item(std::uint32_t n)
{
    CWomContext ctx;
    ctx.SetSchema(Schema());
    CWomClassObject def(&ctx), inst(&ctx);
    CComBSTR name(L"T_Item");
    EXPECT_EQ(def.CreateClass(name), S_OK);
    EXPECT_EQ(def.SpawnInstanceFromClass(inst), S_OK);
    EXPECT_EQ(inst.SetPropertyUint32(L"N", n), S_OK);
    EXPECT_EQ(inst.SetProperty(L"Text", L"an item long enough to be allocated"), S_OK);
    inst.SetContext(nullptr);
    return inst;
}

std::uint32_t NumberOf(const CWomClassObject& o)
{
    std::uint32_t n = 0;
    bool isNull = true;
    EXPECT_EQ(o.GetProperty(L"N", &n, &isNull), S_OK);
    return n;
}

TEST(OverlappedEncoder, EncodesEveryInstanceOnceInOrder)
{
    CallThreads threads;
    for (std::uint32_t count : {0u, 1u, 63u, 64u, 65u, 1000u, 5000u})
    {
        SCOPED_TRACE("count " + std::to_string(count));
        std::vector<std::uint32_t> seen;
        std::set<std::thread::id> on;
        OverlappedEncoder encoder(threads,
                                  [&](const CWomClassObject& o)
                                  {
                                      seen.push_back(NumberOf(o));
                                      on.insert(std::this_thread::get_id());
                                  });
        for (std::uint32_t n = 0; n < count; ++n)
            ASSERT_TRUE(encoder.Add(Item(n)));
        encoder.Finish();
        ASSERT_EQ(seen.size(), count);
        for (std::uint32_t n = 0; n < count; ++n)
            ASSERT_EQ(seen[n], n);
        // Under a batch, no second thread; from a batch on, only the second one.
        if (count > 0)
            EXPECT_EQ(on.count(std::this_thread::get_id()), count < 64 ? 1u : 0u);
    }
}

TEST(OverlappedEncoder, AFailureOfEncodingStopsTheProducerAndReachesTheCaller)
{
    CallThreads threads;
    for (std::uint32_t failAt : {10u, 100u, 4000u})
    {
        SCOPED_TRACE("failing at " + std::to_string(failAt));
        std::vector<std::uint32_t> seen;
        OverlappedEncoder encoder(threads,
                                  [&](const CWomClassObject& o)
                                  {
                                      if (NumberOf(o) == failAt)
                                          throw std::runtime_error("no room");
                                      seen.push_back(NumberOf(o));
                                  });
        std::uint32_t added = 0;
        while (added < 100000 && encoder.Add(Item(added)))
            ++added;
        EXPECT_LT(added, 100000u); // the producer was told to stop
        EXPECT_THROW(encoder.Finish(), std::runtime_error);
        ASSERT_EQ(seen.size(), failAt);
        for (std::uint32_t n = 0; n < failAt; ++n)
            ASSERT_EQ(seen[n], n);
    }
}

TEST(OverlappedEncoder, LeftUnfinishedItDropsTheRestAndEnds)
{
    CallThreads threads;
    size_t encoded = 0;
    {
        OverlappedEncoder encoder(threads, [&](const CWomClassObject&) { ++encoded; });
        for (std::uint32_t n = 0; n < 2000; ++n)
            ASSERT_TRUE(encoder.Add(Item(n)));
    } // as when the provider throws past the enumeration
    EXPECT_LE(encoded, 2000u);
}

} // namespace
