#pragma once
// The CIM-XML codec: a writer that encodes instances, paths, classes, errors
// and method responses straight onto an output, and a reader on expat that
// decodes requests and responses within fixed limits. Shared by the server
// and clients.
#include <host/VynDispatcher.h>
#include <host/VynSchema.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vynwbem
{

// ---------------------------------------------------------------------------
// Output.

// Bytes with room after them, handed from a writer to an output whole.
struct Block
{
    std::unique_ptr<char[]> data;
    size_t size = 0;
    size_t capacity = 0;
};

class Output
{
public:
    virtual ~Output() = default;
    virtual void Write(std::string_view bytes) = 0;
    // Takes the block's bytes and leaves it empty, with room or without, for
    // the next ones. An output that keeps what it is given takes the block
    // itself instead of a copy.
    virtual void Hand(Block& block)
    {
        Write(std::string_view(block.data.get(), block.size));
        block.size = 0;
    }
    // True once the receiver has gone: a producer may stop early.
    virtual bool Cancelled() const { return false; }
};

class StringOutput final : public Output
{
public:
    void Write(std::string_view bytes) override { text.append(bytes); }
    std::string text;
};

// Escapes as it writes, straight into its own buffer; holds up to flushAt
// bytes before handing them on.
class XmlWriter
{
public:
    explicit XmlWriter(Output& out, size_t flushAt = 16384);
    ~XmlWriter();
    XmlWriter(const XmlWriter&) = delete;
    XmlWriter& operator=(const XmlWriter&) = delete;

    void Start(std::string_view tag); // "<TAG"
    void Attr(std::string_view name, std::string_view utf8);
    void Attr(std::string_view name, std::wstring_view text);
    void Close() { Raw(">"); }  // ends the start tag
    void Empty() { Raw("/>"); } // only for elements that are empty by definition
    void Open(std::string_view tag);
    void End(std::string_view tag); // "</TAG>"
    void Text(std::wstring_view text);
    void Text(std::string_view utf8);
    void Raw(std::string_view bytes);
    void Flush();
    // Hands what is held on once it has reached the flush size.
    void MaybeFlush()
    {
        if (m_block.size >= m_flushAt)
            Flush();
    }
    // Drops what has not been handed on yet.
    void Discard() { m_block.size = 0; }
    size_t Pending() const { return m_block.size; }
    // Room for n more bytes after what is held; Commit(end) keeps what was
    // written up to end.
    char* Room(size_t n)
    {
        return m_block.capacity - m_block.size >= n ? m_block.data.get() + m_block.size : Grow(n);
    }
    void Commit(char* end) { m_block.size = static_cast<size_t>(end - m_block.data.get()); }

    // The tags of the classes written so far, encoded once (the classes
    // must outlive the writer, as the instances being written keep them).
    struct ClassTags;
    const ClassTags& TagsOf(const CVynWmiClassDef& cls, bool classOrigin, bool qualifiers);
    // NAMESPACEPATH on host and namespace, encoded once for a run of paths
    // that share them.
    const std::string& NamespacePath(std::wstring_view host, std::wstring_view nameSpace);

private:
    char* Grow(size_t n);
    Output& m_out;
    size_t m_flushAt;
    Block m_block;
    std::vector<std::unique_ptr<ClassTags>> m_tags;
    std::wstring m_host, m_nameSpace;
    std::string m_namespacePath;
};

// Appends text to out with &, <, >, " and ' escaped (and CR, LF, TAB as
// character references, so that attribute values keep them). Characters XML
// cannot carry become U+FFFD.
void AppendEscaped(std::string& out, std::wstring_view text);
void AppendEscaped(std::string& out, std::string_view utf8);

// ---------------------------------------------------------------------------
// Encoding.

struct InstanceOptions
{
    bool includeQualifiers = false;
    bool includeClassOrigin = false;
    // Null: every property; else only those named (case ignored).
    const std::vector<std::wstring>* propertyList = nullptr;
    // Set: only the properties this class has (a shallow enumeration).
    const CVynWmiClassDef* onlyOf = nullptr;
};

struct ClassOptions
{
    bool localOnly = true;
    bool includeQualifiers = true;
    bool includeClassOrigin = false;
    const std::vector<std::wstring>* propertyList = nullptr;
};

void WriteInstance(XmlWriter& w, const CWomClassObject& instance, const InstanceOptions& options = {});
// INSTANCENAME from the instance's keys.
void WriteInstanceName(XmlWriter& w, const CWomClassObject& instance);
// A path in the host's syntax (Class.Key="v", with or without
// \\server\namespace:) as INSTANCENAME, LOCALINSTANCEPATH or INSTANCEPATH,
// keys typed by the schema. False (nothing written) when it does not parse.
bool WritePath(XmlWriter& w, const std::wstring& path, const CVynWmiSchema* schema);
// VALUE.NAMEDINSTANCE / VALUE.OBJECTWITHPATH (INSTANCEPATH on host, namespace).
void WriteNamedInstance(XmlWriter& w, const CWomClassObject& instance, const InstanceOptions& options = {});
void WriteObjectWithPath(XmlWriter& w, const CWomClassObject& instance, std::wstring_view host,
                         std::wstring_view nameSpace, const InstanceOptions& options = {});
// INSTANCEPATH: the instance's keys on host, namespace.
void WriteInstancePath(XmlWriter& w, const CWomClassObject& instance, std::wstring_view host,
                       std::wstring_view nameSpace);
void WriteClass(XmlWriter& w, const CVynWmiClassDef& cls, const ClassOptions& options = {});
// A property's value alone (VALUE, VALUE.ARRAY or VALUE.REFERENCE); nothing for null.
void WriteValue(XmlWriter& w, const CVynWmiPropertyDef& def, const CVynWmiValue& value);
// ERROR with the code and the text; a CIM_Error instance when the provider
// said more (its code, the agent's code and message, the source position).
void WriteError(XmlWriter& w, std::uint32_t cimStatus, std::wstring_view description,
                const VynExtendedStatus* detail = nullptr);
// RETURNVALUE and the out-parameters that are not null.
void WriteMethodResult(XmlWriter& w, const CVynWmiMethodDef& method, const CWomClassObject* outParameters);

// The message around a response or a request.
// dtdVersion "2.2" and later may carry CIM_Error instances in ERROR.
void BeginMessage(XmlWriter& w, std::string_view messageId, std::string_view dtdVersion = "2.0");
void EndMessage(XmlWriter& w);
void BeginIMethodResponse(XmlWriter& w, std::string_view messageId, std::string_view method);
void EndIMethodResponse(XmlWriter& w);
void BeginMethodResponse(XmlWriter& w, std::string_view messageId, std::string_view method);
void EndMethodResponse(XmlWriter& w);
void WriteLocalNamespace(XmlWriter& w, std::wstring_view nameSpace);
void BeginIMethodCall(XmlWriter& w, std::string_view messageId, std::string_view method,
                      std::wstring_view nameSpace);
void EndIMethodCall(XmlWriter& w);

// CIM status names ("CIM_ERR_NOT_FOUND"); empty for an unknown code.
const char* CimStatusName(std::uint32_t status);

// ---------------------------------------------------------------------------
// Decoding.

struct Limits
{
    size_t maxBytes = 16u << 20;
    int maxDepth = 48;
    size_t maxElements = 2000000;
    size_t maxAttributeLength = 64u << 10;
};

struct Element
{
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text; // character data directly inside, as sent
    std::vector<std::unique_ptr<Element>> children;

    const std::string* Attr(std::string_view attr) const;
    const Element* Child(std::string_view child) const;
    // The first child, whatever its name.
    const Element* First() const { return children.empty() ? nullptr : children.front().get(); }
};

// Parses XML into elements on expat. Refuses a DTD, entity declarations and
// external entities. With a streaming point, each element closing directly
// under an element of that name is handed to the callback and dropped.
class Reader
{
public:
    using ItemCallback = std::function<bool(std::unique_ptr<Element>)>; // false stops
    explicit Reader(const Limits& limits = {});
    ~Reader();
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    void StreamUnder(std::string streamParent, ItemCallback each);
    // With a streaming point: an item that is an instance (INSTANCE, or
    // VALUE.NAMEDINSTANCE, VALUE.OBJECTWITHPATH or VALUE.INSTANCEWITHPATH
    // around one) is decoded straight into an instance of the schema's
    // class as it streams, without elements, and handed on with S_OK; its
    // path is not read (the instance's keys name it). One that does not
    // decode comes with an empty object and the code and text
    // InstanceFromXml gives. False stops. Other items go to StreamUnder's
    // callback.
    using InstanceCallback = std::function<bool(HRESULT, CWomClassObject&&, const std::wstring& why)>;
    void DecodeInstances(std::shared_ptr<const CVynWmiSchema> schema, InstanceCallback each);
    // With a streaming point and DecodeInstances, under limits on depth and
    // attributes alone (maxBytes and maxElements SIZE_MAX): the items are
    // cut at their boundaries into pieces of about segmentBytes, decoded on
    // up to `threads` threads and handed on in order on the thread that
    // feeds, with the outcome, the error texts and what is handed on before
    // an error those of decoding here. What cannot be cut safely (comments,
    // CDATA, processing instructions, text between items, a piece that
    // fails) is decoded here from that point on.
    void DecodeInParallel(unsigned threads, size_t segmentBytes = 128u << 10);
    bool Feed(std::string_view bytes);
    bool Finish();
    const std::string& Error() const { return m_error; }
    std::unique_ptr<Element> TakeRoot();

private:
    struct Impl;
    struct Parallel;
    bool Fed(bool ok);
    std::unique_ptr<Impl> m_impl;
    std::string m_error;
    std::unique_ptr<Parallel> m_parallel;
};

// Parses a whole document; null with *error set on failure.
std::unique_ptr<Element> ParseDocument(std::string_view xml, const Limits& limits, std::string* error);

// A decoded request. Elements point into the root.
struct Request
{
    enum class Fault
    {
        None,
        NotWellFormed,      // request-not-well-formed
        NotValid,           // request-not-valid
        UnsupportedVersion, // unsupported-protocol-version
        MultipleRequests,   // multiple-requests-unsupported
    };
    std::unique_ptr<Element> root;
    std::string messageId;
    std::string dtdVersion; // the CIM element's DTDVERSION
    std::string method;
    bool intrinsic = true;
    std::wstring nameSpace;
    // Intrinsic: IPARAMVALUE elements; extrinsic: PARAMVALUE elements.
    std::vector<const Element*> params;
    // Extrinsic: LOCALINSTANCEPATH or LOCALCLASSPATH.
    const Element* target = nullptr;

    const Element* Param(std::string_view name) const; // case ignored
    // DTD 2.2 brought CIM_Error instances inside ERROR; older clients refuse them.
    bool TakesErrorInstances() const;
};

Request::Fault DecodeRequest(std::string_view body, const Limits& limits, Request& request, std::string* why);

// LOCALNAMESPACEPATH / NAMESPACEPATH as "root/vyn2".
std::wstring NamespaceOf(const Element& localNamespacePath);
// INSTANCENAME, LOCALINSTANCEPATH, INSTANCEPATH, VALUE.REFERENCE or CLASSNAME
// as a path in the host's syntax (without server and namespace); keys are
// typed by the schema where it knows the class. Empty with *why on failure.
std::wstring PathFromXml(const Element& e, const CVynWmiSchema* schema, std::string* why);
// The class an INSTANCENAME/…/CLASSNAME/LOCALCLASSPATH names.
std::wstring ClassNameOf(const Element& e);
// An INSTANCE as a host instance of the schema's class (properties the class
// does not have are refused); the error says which property is wrong.
HRESULT InstanceFromXml(const Element& instance, const std::shared_ptr<const CVynWmiSchema>& schema,
                        CWomClassObject& out, std::wstring* why, const Limits& limits = {});
// VALUE, VALUE.ARRAY, VALUE.REFERENCE or VALUE.NULL into the property of that name.
HRESULT PutValueFromXml(CWomClassObject& object, const CVynWmiPropertyDef& def, const Element* value,
                        const std::shared_ptr<const CVynWmiSchema>& schema, std::wstring* why,
                        const Limits& limits = {});
// A boolean/text parameter value (VALUE text); nullopt when absent.
std::optional<bool> BoolParam(const Request& request, std::string_view name, std::string* why);
// PropertyList: nullopt when absent or null.
std::optional<std::vector<std::wstring>> PropertyListParam(const Request& request);

} // namespace vynwbem
