// The client's share of an HTTP enumeration: decoding an answer of 4094
// Ruva_VLAN instances, made once by the codec's writer as the server
// writes it, into host objects, fed in pieces as they come off a socket.
#include <wbem/VynCimXml.h>

#include <host/VynDispatcher.h>
#include <platform/vyntext.h>

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <cstdio>
#include <memory>

namespace
{

using namespace vynwbem;

// VLAN IDs run from 1 to 4094, because 802.1Q reserves 0 and 4095. The same constant bounds the
// loop that writes the answer and is the count every decoded pass is checked against.
constexpr size_t kVlans = 4094;
constexpr size_t kPiece = 16384; // what libcurl hands on at a time

// Keeps the dispatcher beside the text made from it: the decoders need its schema to turn the XML
// back into Ruva_VLAN objects.
struct Answer
{
    CVynDispatcher classes;
    std::string xml;

    // Writes the envelope, then the instances inside IRETURNVALUE, and closes them in reverse
    // order. Flush has to come before the move, since the writer may still hold bytes that
    // out.text lacks.
    Answer()
    {
        classes.LoadSchema(VYN_SCHEMA_PATH);
        StringOutput out;
        XmlWriter w(out);
        BeginIMethodResponse(w, "1", "EnumerateInstances");
        w.Open("IRETURNVALUE");
        for (size_t n = 1; n <= kVlans; ++n)
            WriteNamedInstance(w, Vlan(n));
        w.End("IRETURNVALUE");
        EndIMethodResponse(w);
        w.Flush();
        xml = std::move(out.text);
    }

    // The properties the provider fills for a VLAN.
    CWomClassObject Vlan(size_t n)
    {
        CWomClassObject v(nullptr);
        classes.SpawnInstance(L"Ruva_VLAN", v);
        wchar_t key[64];
        // The number becomes the last group of the key as twelve upper-case hex digits, so keys
        // are distinct and equally long: 10 ends in 00000000000A, 4094 in 000000000FFE. The result
        // is 38 characters and a terminator, well inside the 64.
        std::swprintf(key, 64, L"{9AFD6BD1-A731-49EF-B822-%012zX}", n);
        const std::wstring number = std::to_wstring(n);
        // Numbers are passed as text like the rest. For n = 7 the name and caption are VLAN7 and
        // both VLANNumber and VLANID get 7, so texts differ in length from one instance to the
        // next.
        const std::pair<const wchar_t*, std::wstring> texts[] = {
            {L"SystemCreationClassName", L"Win32_ComputerSystem"},
            {L"SystemName", L"vyn-demo"},
            {L"CreationClassName", L"Ruva_VLAN"},
            {L"Name", key},
            {L"VLANName", L"VLAN" + number},
            {L"Description", L"802.1Q VLAN " + number + L" on Gigabit Server Adapter #1"},
            {L"Caption", L"VLAN" + number},
            {L"VLANNumber", number},
            {L"VLANID", number},
            {L"ParentName", L"Gigabit Server Adapter #1"},
            {L"Parent", L"Gigabit Server Adapter #1"},
            {L"ParentID", L"eth0"},
            {L"ParentType", L"0"},
            {L"StatusInfo", L"3"},
            {L"DeviceStatus", L"1"},
            {L"DeviceStatusString", L"Present and operating"},
        };
        for (const auto& [name, text] : texts)
            VynSetPropertyFromText(v, name, text);
        return v;
    }
};

Answer& TheAnswer()
{
    // Built on the first call and shared by all benchmarks here. They call it ahead of their timed
    // loops, so making the answer is not measured.
    static Answer a;
    return a;
}

template <typename Feed> void Pieces(const std::string& xml, Feed&& feed)
{
    // substr shortens the last piece by itself: 40000 bytes go out as 16384, 16384 and 7232. The
    // views point into xml, which must stay unchanged while it is fed.
    for (size_t at = 0; at < xml.size(); at += kPiece)
        feed(std::string_view(xml).substr(at, kPiece));
}

// The answer through a reader set up by `prepare`, which counts in n each
// instance decoded.
template <typename Prepare> void Decode(benchmark::State& state, Prepare&& prepare)
{
    Answer& a = TheAnswer();
    size_t n = 0;
    for (auto _ : state)
    {
        // Reset for each pass, so after the loop n is the count of the last pass, which is what
        // the check and the item total below use. The reader is made anew too, so its setup is
        // part of the measured time.
        n = 0;
        Reader reader;
        prepare(reader, a.classes.GetSchema(), n);
        Pieces(a.xml, [&](std::string_view piece) { reader.Feed(piece); });
        reader.Finish();
    }
    if (n != kVlans)
        state.SkipWithError("not every VLAN decoded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.xml.size()));
}

using Schema = std::shared_ptr<const CVynWmiSchema>;

// Elements for each item, then an instance from its INSTANCE.
void BM_DecodeVlansThroughElements(benchmark::State& state)
{
    Decode(state,
           [](Reader& reader, Schema schema, size_t& n)
           {
               // The handler owns the element tree it is given and frees it on return, so building
               // and freeing a tree per item is part of this cost. An item without an INSTANCE
               // child adds nothing to n and so fails the final check.
               reader.StreamUnder("IRETURNVALUE",
                                  [schema, &n](std::unique_ptr<Element> e)
                                  {
                                      CWomClassObject o(nullptr);
                                      if (const Element* inst = e->Child("INSTANCE"))
                                          n += SUCCEEDED(InstanceFromXml(*inst, schema, o, nullptr));
                                      benchmark::DoNotOptimize(o);
                                      return true;
                                  });
           });
}
BENCHMARK(BM_DecodeVlansThroughElements)->Unit(benchmark::kMillisecond);

// Instances decoded straight from the parser's events, as vyncim does.
void BM_DecodeVlansStraight(benchmark::State& state)
{
    Decode(state,
           [](Reader& reader, Schema schema, size_t& n)
           {
               // This handler counts nothing. Only the instance handler below raises n, so
               // instances arriving here as elements would show up as a wrong total.
               reader.StreamUnder("IRETURNVALUE", [](std::unique_ptr<Element>) { return true; });
               reader.DecodeInstances(std::move(schema),
                                      [&n](HRESULT hr, CWomClassObject&& o, const std::wstring&)
                                      {
                                          n += SUCCEEDED(hr);
                                          benchmark::DoNotOptimize(o);
                                          return true;
                                      });
           });
}
BENCHMARK(BM_DecodeVlansStraight)->Unit(benchmark::kMillisecond);

// The same, the answer cut at its items and decoded on range(0) threads.
void BM_DecodeVlansInParallel(benchmark::State& state)
{
    // The limits go in through the reader's constructor, which is why this benchmark has its own
    // loop instead of using Decode.
    Limits unbounded;
    unbounded.maxBytes = unbounded.maxElements = SIZE_MAX;
    Answer& a = TheAnswer();
    size_t n = 0;
    for (auto _ : state)
    {
        n = 0;
        Reader reader(unbounded);
        reader.StreamUnder("IRETURNVALUE", [](std::unique_ptr<Element>) { return true; });
        reader.DecodeInstances(a.classes.GetSchema(),
                               [&n](HRESULT hr, CWomClassObject&& o, const std::wstring&)
                               {
                                   // n is a plain size_t without a lock, so the count relies on
                                   // the reader not running this handler on two threads at once.
                                   n += SUCCEEDED(hr);
                                   benchmark::DoNotOptimize(o);
                                   return true;
                               });
        // Set before the first piece is fed; range(0) is 2, 4 or 8.
        reader.DecodeInParallel(static_cast<unsigned>(state.range(0)));
        Pieces(a.xml, [&](std::string_view piece) { reader.Feed(piece); });
        reader.Finish();
    }
    if (n != kVlans)
        state.SkipWithError("not every VLAN decoded");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.xml.size()));
}
// Measured by wall time: the default, the calling thread's CPU time, would leave out the work done
// on the other threads.
BENCHMARK(BM_DecodeVlansInParallel)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// expat alone, without handlers: the floor for any decoder on it.
void BM_ParseVlansWithoutHandlers(benchmark::State& state)
{
    Answer& a = TheAnswer();
    for (auto _ : state)
    {
        // A parser takes no more input after its final call, so each pass needs a new one. The
        // unique_ptr frees it through XML_ParserFree.
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate("UTF-8"),
                                                                            &XML_ParserFree);
        Pieces(a.xml, [&](std::string_view piece)
               { XML_Parse(parser.get(), piece.data(), static_cast<int>(piece.size()), XML_FALSE); });
        // An empty last call with XML_TRUE tells expat that the document is over, so its
        // end-of-document checks are part of the floor as well.
        benchmark::DoNotOptimize(XML_Parse(parser.get(), "", 0, XML_TRUE));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * a.xml.size()));
}
BENCHMARK(BM_ParseVlansWithoutHandlers)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
