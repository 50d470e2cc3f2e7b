#pragma once
// How vyncim prints host objects (instances, parameter objects, the rows that
// describe classes): a table, a property list, MOF instance text or JSON.
// Objects are written as they come; only the table holds rows back, the
// first kTableAlignRows of a section, to fit its columns to them.
#include "VynCliText.h"

#include <host/VynDispatcher.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace vyncli
{

enum class OutputFormat
{
    Table,
    List,
    Mof,
    Json,
};

struct FormatOptions
{
    bool keysOnly = false;            // show the key properties alone
    bool shortKeys = false;           // paths name the Name (or DeviceID) key alone
    std::vector<std::wstring> select; // when not empty: these and the keys (a query's select list)
};

// Rows a table section aligns its columns over; a later row that is wider
// shifts the rest of its own line, and a later row with a property that the
// section has no column for starts a new section.
inline constexpr std::size_t kTableAlignRows = 1000;

class ObjectWriter
{
public:
    virtual ~ObjectWriter() = default;
    virtual void Write(const CWomClassObject& object) = 0;
    // Ends the output (the held rows of a table, the end of a JSON array).
    virtual void Finish() = 0;
};

// With bareObject, JSON output is the one object written, not an array of
// objects; the other formats ignore it.
std::unique_ptr<ObjectWriter> MakeWriter(OutputFormat format, OutBuffer& out, FormatOptions options,
                                         bool bareObject = false);

// The relative path vyncim shows for an object: the host's, or with
// shortKeys Class.Name="..." (or DeviceID) for a class keyed so; empty when
// the object has no keys.
std::wstring ShownPath(const CWomClassObject& object, bool shortKeys);

} // namespace vyncli
