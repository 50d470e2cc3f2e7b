/*
 * Parses a command line into one Options value and carries out the CIM request it names, either
 * through a provider loaded into this process or through a separately loaded remote client. A
 * subcommand's callback records the verb; Run then merges a named connection, checks the arguments
 * and goes to RunLocal or RunRemote, which wrap a Transport in a Session for RunVerb, so the verb
 * functions work alike over both. Results go to standard output, failures and notes to standard
 * error, and the int handed back up the call chain is the exit status, with 0 from a checking step
 * meaning "go on". In the local case the order is fixed: registry file, schema, namespace, then
 * provider module. Several servers leave this path in Main for RunOnEach.
 */
#include "VynCli.h"

#include "VynCliConnections.h"
#include "VynCliConvert.h"
#include "VynCliFormat.h"
#include "VynCliMany.h"
#include "VynCliRemoteModule.h"
#include "VynCliStatus.h"
#include "VynCliTransport.h"
#include "VynCliValues.h"

#include <agent/VynAgentErrors.h>
#include <host/VynDispatcher.h>
#include <platform/vynmodule.h>
#include <platform/vynregistry.h>
#include <platform/vyntext.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

namespace vyncli
{
namespace
{

namespace fs = std::filesystem;

constexpr const char* kSystemRegistry = "/etc/vyn2/registry.reg";
// The key under HKEY_LOCAL_MACHINE from which RunLocal takes the values Schema and InstalledDir.
constexpr const wchar_t* kProviderKey = L"SOFTWARE\\ZUBARO\\Network_Services\\VYN2\\Providers\\VYN2VLAN";

enum class Verb
{
    // Holds until a subcommand's callback has run; RunVerb answers it with the usage status.
    None,
    Enum,
    Get,
    Query,
    Invoke,
    Set,
    Delete,
    Classes,
    Class,
    Names,
    Create,
    Assoc,
    AssocNames,
    Refs,
    RefNames,
    Connection,
};

// The option parser writes straight into the fields and the verb callbacks keep a reference to the
// object, so it must stay where it is until parsing has ended. Run takes its own copy afterwards.
struct Options
{
    Verb verb = Verb::None;
    std::string verbName;
    // Because of this default the value alone does not tell whether --namespace was typed; Given
    // does.
    std::string ns = "root/vyn2";
    std::string output; // empty: the verb's default
    bool keysOnly = false;
    bool shortKeys = false;
    std::uint32_t clientSet = 0;
    std::string where;
    std::string registry;
    std::string provider;
    // For connection add and connection remove this is the connection's name.
    std::string target; // class, path or query
    std::string method;
    std::vector<std::string> assignments;
    std::vector<std::string> keys;       // -k Name=Value: the path from the class and these
    std::vector<std::string> properties; // --property: show (and ask for) only these
    // For refs and ref-names, resultClass holds the class of the association itself;
    // RunAssociations moves it to the right place in the request.
    std::string assocClass, resultClass, role, resultRole;
    std::string connection;               // --connection NAME
    std::vector<std::string> connections; // --connection, repeated
    std::string connectionVerb;           // connection add, list or remove
    std::vector<std::string> given;       // the remote options given on the command line
    // Takes the long name, as Main records it: a user given with -u is found under "--user".
    bool Given(const std::string& option) const
    {
        return std::find(given.begin(), given.end(), option) != given.end();
    }
    // A remote server instead of the provider in process.
    std::string url;
    // Main copies the first one to url; with two or more, RunOnEach uses the whole list instead.
    std::vector<std::string> urls; // --url, repeated
    std::string user;
    std::string passwordFile;
    std::string caCertificate;
    bool insecure = false;
    long timeout = 60;
};

std::wstring W(const std::string& text)
{
    return VynFromUtf8(text);
}

std::string U8(std::wstring_view text)
{
    return VynToUtf8(text);
}

// ---------------------------------------------------------------------------
// Failures: one report on standard error, the exit status from the code.

void PrintPosition(const std::string& text, size_t position)
{
    // The position counts from zero. Text and caret line get the same indent of four, so position
    // 2 in "a=b" puts the caret under the b.
    std::cerr << "    " << text << '\n' << "    " << std::string(position, ' ') << "^\n";
}

// Prints the failure and returns the exit status for it, so a caller can report and leave in one
// return statement.
int Fail(const Options& o, HRESULT hr, const std::string& message)
{
    std::cerr << "vyncim: " << o.verbName << " failed: " << DescribeStatus(hr) << '\n';
    if (!message.empty())
        std::cerr << "  " << message << '\n';
    // Callers treat a zero from a step as success. A code without a CIM status, for which the
    // lookup gives 0, therefore becomes kExitFailed.
    return CimStatusForWbem(hr) ? CimStatusForWbem(hr) : kExitFailed;
}

// A path, query or value that does not parse: where, and what was expected.
int FailAt(const Options& o, HRESULT hr, const std::string& what, const std::string& text, size_t position,
           const std::string& why)
{
    // People count from one, the caret from zero: position 4 is printed as "position 5", and the
    // caret stands after four characters of the text.
    std::string line = what + " at position " + std::to_string(position + 1);
    if (!why.empty())
        line += ": " + why;
    int code = Fail(o, hr, line);
    PrintPosition(text, position);
    return code;
}

// Reports a request that was sent and failed. The provider's extended status is preferred because
// it says more; the plain error text is used where there is no extended status.
int FailRequest(const Options& o, const VynRequestResult& r)
{
    std::cerr << "vyncim: " << o.verbName << " failed: " << DescribeStatus(r.hr) << '\n';
    const VynExtendedStatus& e = r.error;
    if (e.present)
    {
        std::cerr << "  provider text: " << U8(e.description) << '\n';
        std::cerr << "  provider code: " << Hex32(e.statusCode);
        if (e.agentSysCode && *e.agentSysCode)
            std::cerr << ", detail " << *e.agentSysCode;
        std::cerr << '\n';
        // An agent failure carries the agent's own code: name it.
        if (const VynAgentCodeText* agent = e.statusCode ? VynAgentFindCode(e.statusCode) : nullptr)
            std::cerr << "  agent: " << agent->name << ": " << agent->message << '\n';
        if (!e.detail.empty())
            std::cerr << "  detail: " << U8(e.detail) << '\n';
        for (const std::wstring& a : e.arguments)
            std::cerr << "  argument: " << U8(a) << '\n';
        // Source, provider and operation share one line, each part written when it is there. With
        // all of them it reads "  source: a.cpp:12 (P, Op)"; without a file it is "  (P, Op)". The
        // newline further down is written when at least one part was.
        if (!e.file.empty())
            std::cerr << "  source: " << e.file << ':' << e.line;
        if (!e.providerName.empty() || !e.operation.empty())
            std::cerr << (e.file.empty() ? "  " : " ") << '(' << U8(e.providerName)
                      << (e.providerName.empty() || e.operation.empty() ? "" : ", ") << U8(e.operation)
                      << ')';
        if (!e.file.empty() || !e.providerName.empty() || !e.operation.empty())
            std::cerr << '\n';
    }
    else if (!r.errorText.empty())
    {
        std::cerr << "  " << U8(r.errorText) << '\n';
    }
    // Follows either form of the report above; an empty explanation prints nothing.
    if (const std::string words = ExplainProviderCode(e); !words.empty())
        std::cerr << "  " << words << '\n';
    return ExitStatusForFailure(r);
}

// A provider that completed with a status of its own (a removal that also
// changed the parent, for example): the request succeeded; say so.
void NoteStatus(const VynRequestResult& r)
{
    // The note does not change the exit status, which stays that of a success. The provider's own
    // text comes first, and the agent's wording for the code is the substitute.
    if (r.statusSet && r.status != S_OK)
    {
        std::cerr << "vyncim: note: the provider completed with status " << DescribeStatus(r.status);
        if (!r.statusText.empty())
            std::cerr << ": " << U8(r.statusText);
        else if (const VynAgentCodeText* agent = VynAgentFindCode(static_cast<std::uint32_t>(r.status)))
            std::cerr << ": " << agent->name << ": " << agent->message;
        std::cerr << '\n';
    }
}

// ---------------------------------------------------------------------------
// Where the registry file is. The modules read VYN_REGISTRY, so a file
// chosen here is handed to them through it.

fs::path ExeDir()
{
    // With the error_code overload a failure does not throw; it comes back as an empty path, which
    // ChooseRegistry tests for.
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

bool IsFile(const fs::path& p)
{
    // A missing or unreadable path counts as "not a file" instead of raising an exception.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

bool SameDir(const fs::path& a, const fs::path& b)
{
    // Compares what the paths refer to, not their spelling, so a directory reached through a
    // symbolic link is still the same one. If the comparison fails, the answer is false.
    std::error_code ec;
    return fs::equivalent(a, b, ec);
}

// The first match wins: the --registry option, VYN_REGISTRY, the system file, a file beside the
// installed programs, then the build tree's. An empty result means that none was found. It has to
// run before the registry is first read, because the environment variable carries the choice.
std::string ChooseRegistry(const std::string& option)
{
    auto use = [](const std::string& file)
    {
        ::setenv("VYN_REGISTRY", file.c_str(), 1);
        return file;
    };
    if (!option.empty())
        return use(option);
    // The variable already holds the choice, so there is nothing to set. A variable that is set
    // but empty counts as not set.
    if (const char* env = std::getenv("VYN_REGISTRY"); env && *env)
        return env;
    // Returned without setting VYN_REGISTRY, unlike a file named by the option or found beside the
    // programs.
    if (IsFile(kSystemRegistry))
        return kSystemRegistry;
    // ExeDir gives the directory of the program, and its parent is the prefix: for
    // /opt/v/bin/vyncim that is /opt/v, and the file looked for is /opt/v/etc/vyn2/registry.reg.
    fs::path exe = ExeDir();
    if (!exe.empty())
    {
        // An installation under another prefix keeps its file beside the programs.
        fs::path beside = exe.parent_path() / "etc" / "vyn2" / "registry.reg";
        if (IsFile(beside))
            return use(beside.string());
#ifdef VYN_BUILD_REGISTRY
        // In the build tree: the build's own file, naming the build's modules.
        if (SameDir(exe, VYN_BUILD_BIN_DIR) && IsFile(VYN_BUILD_REGISTRY))
            return use(VYN_BUILD_REGISTRY);
#endif
    }
    // RunLocal words this as "none found" if it turns out to need a provider path from the
    // registry.
    return {};
}

// Asks twice, first for type and size, then for the data. A missing key, a missing value and a
// value that is not a string all give nullopt, so the caller cannot tell them apart.
std::optional<std::wstring> ReadRegistryString(const wchar_t* keyPath, const wchar_t* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    std::optional<std::wstring> result;
    if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
    {
        // The size comes in bytes, and the stored data need not end in a null, hence one element
        // more. With a four-byte wchar_t, "ab" stored with its null is 12 bytes: 12 / 4 + 1 makes
        // 4 elements, of which the cut below leaves 2.
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                             &bytes) == ERROR_SUCCESS)
        {
            // Drops the terminator and the spare element. Without the cut the nulls would stay
            // part of the string and end up in the path made from it.
            buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
            result = std::move(buffer);
        }
    }
    // Reached after a failed query too, so an opened key is closed on each way out.
    RegCloseKey(key);
    return result;
}

// ---------------------------------------------------------------------------
// Output.

OutputFormat FormatFor(const Options& o, OutputFormat fallback)
{
    // The parser accepts these four words alone for --output, so what falls through to the
    // fallback is the empty default.
    if (o.output == "table")
        return OutputFormat::Table;
    if (o.output == "list")
        return OutputFormat::List;
    if (o.output == "mof")
        return OutputFormat::Mof;
    if (o.output == "json")
        return OutputFormat::Json;
    return fallback;
}

// Turns the command line's display options into those of a writer. The select argument is the
// property list of a query; the other verbs leave it out.
FormatOptions Formatting(const Options& o, std::vector<std::wstring> select = {})
{
    FormatOptions f;
    f.keysOnly = o.keysOnly;
    f.shortKeys = o.shortKeys;
    // A property list chosen on the command line wins over a query's.
    if (!o.properties.empty())
    {
        // The query's names are replaced, not added to: with SELECT Name, VLANNumber and
        // --property Name, Name alone is selected.
        select.clear();
        for (const std::string& name : o.properties)
            select.push_back(W(name));
    }
    f.select = std::move(select);
    return f;
}

// Objects already in hand; with single, one object prints alone (not as a
// list of one) where the format makes a difference.
void Print(const Options& o, const std::vector<CWomClassObject>& objects, OutputFormat fallback, bool single)
{
    // Declared before the writer that writes into it, so that it is destroyed after the writer.
    // The other functions that make a writer keep the same order.
    OutBuffer out(std::cout);
    // Both conditions must hold: a caller that allows the single form still gets the list form for
    // two objects or for none.
    std::unique_ptr<ObjectWriter> writer =
        MakeWriter(FormatFor(o, fallback), out, Formatting(o), single && objects.size() == 1);
    for (const CWomClassObject& object : objects)
        writer->Write(object);
    writer->Finish();
}

// A callback that prints each instance as it arrives (those that pass the
// filter, when there is one).
VynInstanceCallback Printing(ObjectWriter& writer, const CWomWQLParser* filter = nullptr)
{
    // The callback holds the writer by reference and the filter by pointer, so both must outlive
    // the request it is passed to. An instance that the filter rejects also returns true; it is
    // skipped without ending the enumeration.
    return [&writer, filter](CWomClassObject&& instance)
    {
        if (filter == nullptr || filter->Matches(instance))
            writer.Write(instance);
        return true;
    };
}

// ---------------------------------------------------------------------------
// Requests.

struct Session
{
    // Options and transport are borrowed, not owned. Both must outlive the session, which is why
    // RunLocal and RunRemote create the transport first.
    const Options& o;
    Transport& t;
    CWomContext context;
    // BuildPath fills it, for the verbs that TakesPath names; for the others it stays empty.
    std::wstring path; // the verb's object path, as given or built from -k

    // Puts the request flags of the command line into the context that goes with the requests. A
    // verb that needs other flags copies the context and changes the copy.
    Session(const Options& options, Transport& transport) : o(options), t(transport)
    {
        context.SetClientSetId(o.clientSet);
        context.SetShortKeys(o.shortKeys);
        context.SetKeysOnly(o.keysOnly);
    }
};

// Checks a path before it is sent, so that a bad one is shown with its position.
int CheckPath(const Options& o, const std::wstring& path, CVynWmiAutoParsedObjectPath& parsed)
{
    // On success the caller keeps the parsed path; RunInvoke takes the class name from it.
    if (FAILED(parsed.Parse(path.c_str())))
        return FailAt(o, WBEM_E_INVALID_OBJECT_PATH, "bad object path", U8(path), parsed.GetErrorPosition(),
                      ParserReason(parsed.GetErrorText()));
    return 0;
}

// Asks the transport for the instances of the class and applies --where here, to each one as it
// arrives. The condition is parsed before the request, so a bad one costs no call.
int RunEnum(Session& s)
{
    const Options& o = s.o;
    std::wstring cls = W(o.target);
    std::optional<CWomWQLParser> filter;
    if (!o.where.empty())
    {
        // The parser wants a whole query, so one is built around the condition and error positions
        // are shifted back by the length of the prefix. For Ruva_VLAN the prefix has 14 + 9 + 7 =
        // 30 characters, so an error at 35 is at 5 in what the user typed.
        std::wstring prefix = L"SELECT * FROM " + cls + L" WHERE ";
        filter.emplace();
        if (FAILED(filter->Parse((prefix + W(o.where)).c_str())))
        {
            size_t at = filter->GetErrorPosition();
            std::string why = ParserReason(filter->GetErrorText());
            // An error before the condition begins comes from the class name. It is shown without
            // a caret, since the user did not type the surrounding query.
            if (at < prefix.size())
                return Fail(o, WBEM_E_INVALID_QUERY, "bad class name: " + why);
            return FailAt(o, WBEM_E_INVALID_QUERY, "bad --where condition", o.where, at - prefix.size(), why);
        }
    }
    OutBuffer out(std::cout);
    std::unique_ptr<ObjectWriter> writer = MakeWriter(FormatFor(o, OutputFormat::Table), out, Formatting(o));
    VynRequestResult r =
        s.t.Enumerate(cls.c_str(), Printing(*writer, filter ? &*filter : nullptr), s.context);
    // Finish comes before the result is looked at: instances printed before a failure still make a
    // complete output, and the error follows on standard error.
    writer->Finish();
    if (!r.Succeeded())
        return FailRequest(o, r);
    NoteStatus(r);
    return kExitOk;
}

// The query is parsed here for the position of an error and for its property list; what is sent is
// the original text, not a form rebuilt from the parser.
int RunQuery(Session& s)
{
    const Options& o = s.o;
    std::wstring wql = W(o.target);
    CWomWQLParser parser;
    if (FAILED(parser.Parse(wql.c_str())))
        return FailAt(o, WBEM_E_INVALID_QUERY, "bad query", o.target, parser.GetErrorPosition(),
                      ParserReason(parser.GetErrorText()));
    // The host keeps the selected properties (and the keys); show just those.
    std::vector<std::wstring> select;
    // For SELECT * the list stays empty.
    if (!parser.SelectsAllProperties())
        select = parser.GetSelectedProperties();
    OutBuffer out(std::cout);
    std::unique_ptr<ObjectWriter> writer =
        MakeWriter(FormatFor(o, OutputFormat::Table), out, Formatting(o, std::move(select)));
    VynRequestResult r = s.t.Query(wql.c_str(), Printing(*writer), s.context);
    writer->Finish();
    if (!r.Succeeded())
        return FailRequest(o, r);
    NoteStatus(r);
    return kExitOk;
}

// get and delete: the path checked first, so that a bad one shows where.
int RunOnPath(Session& s, VynRequestResult (Transport::*request)(const wchar_t*, const CWomContext&),
              bool showsInstance)
{
    const Options& o = s.o;
    const std::wstring& path = s.path;
    CVynWmiAutoParsedObjectPath parsed;
    // A nonzero rc has already been reported, so it is just passed on.
    if (int rc = CheckPath(o, path, parsed))
        return rc;
    // The request is a pointer to a member function of Transport, which lets get and delete share
    // the path check and the error handling.
    VynRequestResult r = (s.t.*request)(path.c_str(), s.context);
    if (!r.Succeeded())
        return FailRequest(o, r);
    if (showsInstance)
    {
        // A request can succeed and still bring no instance. For get that is reported as not found
        // instead of as empty output with status 0.
        if (r.instances.empty())
            return Fail(o, WBEM_E_NOT_FOUND, "no instance has the path " + U8(path));
        Print(o, r.instances, OutputFormat::List, true);
    }
    NoteStatus(r);
    return kExitOk;
}

// Names match without regard to case. With inOnly a parameter that is not an in-parameter is
// passed over, so naming one gives the same error as an unknown name. The result points into defs
// and lives as long as that vector is unchanged.
const CVynWmiPropertyDef* FindByName(const std::vector<CVynWmiPropertyDef>& defs, const std::wstring& name,
                                     bool inOnly)
{
    for (const CVynWmiPropertyDef& d : defs)
        if ((!inOnly || d.isIn) && VynNameIEquals(d.name, name))
            return &d;
    return nullptr;
}

// The schema marks what an update may change with the Write qualifier.
bool IsWritable(const CVynWmiPropertyDef& def)
{
    const CVynWmiQualifier* write = def.FindQualifier(L"Write");
    // The qualifier must be there, be a Boolean and be true: a property without it and one with
    // Write(false) are both read-only.
    return write != nullptr && write->value.GetKind() == CVynWmiValue::Kind::Bool && write->value.AsBool();
}

std::string WritableNames(const std::vector<CVynWmiPropertyDef>& defs)
{
    std::string names;
    for (const CVynWmiPropertyDef& d : defs)
        if (IsWritable(d))
            names += (names.empty() ? "" : ", ") + U8(d.name);
    // The result ends the message "... can change ...", and "nothing" keeps that a sentence when
    // no property is writable.
    return names.empty() ? "nothing" : names;
}

// Applies Name=Value arguments to object, each typed by its definition.
// What Name=Value arguments fill: a method's in-parameters, the writable
// properties of an instance being changed, or any property of a new one.
enum class Filling
{
    Parameters,
    Update,
    Create,
};

// Works through the arguments in order and stops at the first bad one. The object may then hold
// the earlier values, so after a nonzero result the callers return without sending it.
int Assign(const Options& o, CWomClassObject& object, const std::vector<CVynWmiPropertyDef>& defs,
           Filling filling, const std::string& owner)
{
    const bool parameters = filling == Filling::Parameters;
    std::vector<std::wstring> seen;
    for (const std::string& a : o.assignments)
    {
        std::wstring text = W(a);
        std::wstring name, value;
        if (!SplitAssignment(text, name, value))
            return FailAt(o, WBEM_E_INVALID_PARAMETER, "bad assignment", a, 0, "Name=Value was expected");
        // For a method only the in-parameters are searched; for an instance, all of its
        // properties.
        const CVynWmiPropertyDef* def = FindByName(defs, name, parameters);
        if (!def)
            return FailAt(o, WBEM_E_INVALID_PARAMETER,
                          parameters ? "unknown in-parameter" : "unknown property", a, 0,
                          owner + " has no " + (parameters ? "in-parameter " : "property ") + U8(name));
        // Compares the schema's names without regard to case, so "vlanname=a VLANName=b" is
        // refused as a repeat; the second value would otherwise silently replace the first.
        for (const std::wstring& n : seen)
            if (VynNameIEquals(n, def->name))
                return FailAt(o, WBEM_E_INVALID_PARAMETER, "repeated value", a, 0,
                              U8(def->name) + " is given twice");
        seen.push_back(def->name);
        // Tested before the Write qualifier, so that a key gets its own explanation. For Create
        // neither test applies, since a new instance needs its keys set.
        if (filling == Filling::Update && def->isKey)
            return FailAt(o, WBEM_E_INVALID_PARAMETER, "key property", a, 0,
                          U8(def->name) + " names the instance and cannot be changed");
        if (filling == Filling::Update && !IsWritable(*def))
            return FailAt(o, WBEM_E_INVALID_PARAMETER, "read-only property", a, 0,
                          U8(def->name) + " is read-only; " + owner + " can change " + WritableNames(defs));
        ValueError error;
        std::optional<CVynWmiValue> v = ParseValue(*def, value, error);
        // The value's error position is moved past the name and the equals sign. In
        // "VLANNumber=1x" an error at 1 in the value becomes 10 + 1 + 1 = 12, which puts the caret
        // under the x.
        if (!v)
            return FailAt(o, WBEM_E_INVALID_PARAMETER,
                          "bad value for " + U8(def->name) + " (" + TypeName(*def) + ")", a,
                          name.size() + 1 + error.position, error.what);
        // A value that parses can still be refused by the object; the caret then points to the
        // start of the value.
        HRESULT hr = VynPutValue(object, def->name.c_str(), std::move(*v));
        if (FAILED(hr))
            return FailAt(o, hr, "value refused for " + U8(def->name), a, name.size() + 1, "");
    }
    return 0;
}

// Looks the method up in the schema so that the arguments can be given their types, then calls it,
// prints the out-parameters and derives the exit status from them as well as from the request.
int RunInvoke(Session& s)
{
    const Options& o = s.o;
    const std::wstring& path = s.path;
    std::wstring method = W(o.method);
    CVynWmiAutoParsedObjectPath parsed;
    if (int rc = CheckPath(o, path, parsed))
        return rc;
    // The class comes from the path, and the schema from whichever transport is in use.
    const CVynWmiClassDef* cls = s.t.Classes().FindClass(parsed.GetClassName());
    if (!cls)
        return Fail(o, WBEM_E_INVALID_CLASS, "no class " + U8(parsed.GetClassName()) + " in " + o.ns);
    const CVynWmiMethodDef* def = cls->FindMethod(method);
    // Stays empty for a method that the schema does not know. Without arguments the call is still
    // sent, with a null in-parameter object, and the other side decides. With arguments it is
    // refused here, because there is no definition to type them by.
    std::optional<CWomClassObject> in;
    if (def)
    {
        in.emplace(nullptr);
        HRESULT hr =
            s.t.Classes().SpawnMethodParameters(cls->GetName().c_str(), def->name.c_str(), true, *in);
        if (FAILED(hr))
            return Fail(o, hr, "cannot make the in-parameters of " + o.method);
        if (int rc = Assign(o, *in, def->parameters, Filling::Parameters,
                            U8(cls->GetName()) + "." + U8(def->name)))
            return rc;
    }
    else if (!o.assignments.empty())
    {
        return Fail(o, WBEM_E_INVALID_METHOD, U8(cls->GetName()) + " has no method " + o.method);
    }
    VynRequestResult r = s.t.Invoke(path.c_str(), method.c_str(), in ? &*in : nullptr, s.context);
    if (!r.Succeeded())
        return FailRequest(o, r);
    // A method without out-parameters prints nothing; its success shows in the exit status.
    if (r.outParameters && !r.outParameters->IsEmpty())
        Print(o, {*r.outParameters}, OutputFormat::List, true);
    NoteStatus(r);
    // The request can succeed while the out-parameters show that a setting was not applied. The
    // outcome's status then becomes the exit status, after the out-parameters have been printed as
    // usual.
    if (r.outParameters)
        if (std::optional<MethodOutcome> outcome =
                SettingNotApplied(method, in ? &*in : nullptr, *r.outParameters))
        {
            std::cerr << "vyncim: " << o.verbName << ": " << outcome->note << '\n';
            return outcome->status;
        }
    return kExitOk;
}

// Reads the instance, changes the copy, sends it back and reads it again. The two middle steps
// need the whole instance, while the last read uses the session's own context, so that --keys-only
// still governs what is shown.
int RunSet(Session& s)
{
    const Options& o = s.o;
    const std::wstring& path = s.path;
    CVynWmiAutoParsedObjectPath parsed;
    if (int rc = CheckPath(o, path, parsed))
        return rc;
    // With --keys-only in force the instance would be read with its keys alone, and would then go
    // back without its other properties. The flag is cleared in a copy used for both the read and
    // the update.
    CWomContext full = s.context;
    full.SetKeysOnly(false);
    VynRequestResult got = s.t.Get(path.c_str(), full);
    if (!got.Succeeded())
        return FailRequest(o, got);
    if (got.instances.empty())
        return Fail(o, WBEM_E_NOT_FOUND, "no instance has the path " + U8(path));
    // A copy for Assign to change; the result of the read stays as it was.
    CWomClassObject instance = got.instances.front();
    const CVynWmiClassDef* cls = VynGetClassDef(instance);
    if (!cls)
        return Fail(o, WBEM_E_INVALID_CLASS, "the instance has no class");
    // If an argument is bad, this returns before the update, so nothing has been changed at the
    // provider.
    if (int rc = Assign(o, instance, cls->GetProperties(), Filling::Update, U8(cls->GetName())))
        return rc;
    VynRequestResult put = s.t.Update(instance, full);
    if (!put.Succeeded())
        return FailRequest(o, put);
    NoteStatus(put);
    // Show the instance as the provider now has it.
    VynRequestResult after = s.t.Get(path.c_str(), s.context);
    // The change has already been made, so a failed read is a note and the exit status remains
    // success. A read that succeeds but brings nothing has no error code of its own and is
    // described as not found.
    if (!after.Succeeded() || after.instances.empty())
    {
        std::cerr << "vyncim: note: the change was made, but reading the instance back failed: "
                  << DescribeStatus(after.Succeeded() ? WBEM_E_NOT_FOUND : after.hr) << '\n';
        return kExitOk;
    }
    Print(o, after.instances, OutputFormat::List, true);
    return kExitOk;
}

// Rows that describe classes, with every property shown.
void PrintRows(const std::vector<CWomClassObject>& rows, OutputFormat format)
{
    OutBuffer out(std::cout);
    // Default options, not Formatting(o): --keys-only and --property would otherwise act on these
    // descriptive rows.
    std::unique_ptr<ObjectWriter> writer = MakeWriter(format, out, FormatOptions{});
    for (const CWomClassObject& row : rows)
        writer->Write(row);
    writer->Finish();
}

// Answered from the transport's schema without a request for instances. The pointers collected
// here belong to that schema and are used while the transport holds it.
int RunClasses(Session& s)
{
    const Options& o = s.o;
    std::vector<const CVynWmiClassDef*> classes;
    for (const auto& c : s.t.Classes().GetSchema()->GetClasses())
        classes.push_back(c.get());
    OutputFormat f = FormatFor(o, OutputFormat::Table);
    if (f == OutputFormat::Json)
    {
        WriteClassJson(std::cout, classes, false);
    }
    else if (f == OutputFormat::Mof)
    {
        for (size_t i = 0; i < classes.size(); ++i)
        {
            // A blank line between two classes, none before the first.
            if (i)
                std::cout << '\n';
            WriteClassMof(std::cout, *classes[i]);
        }
    }
    else
    {
        std::vector<CWomClassObject> rows;
        for (const CVynWmiClassDef* c : classes)
            rows.push_back(ClassSummary(*c));
        PrintRows(rows, f);
    }
    return kExitOk;
}

// Like RunClasses for one class, with a list as the default. Its table has the members of the
// class as rows, where the table of RunClasses has one row for each class.
int RunClass(Session& s)
{
    const Options& o = s.o;
    const CVynWmiClassDef* cls = s.t.Classes().FindClass(W(o.target).c_str());
    if (!cls)
        return Fail(o, WBEM_E_INVALID_CLASS, "no class " + o.target + " in " + o.ns);
    switch (FormatFor(o, OutputFormat::List))
    {
    case OutputFormat::Json:
        WriteClassJson(std::cout, {cls}, true);
        break;
    case OutputFormat::Mof:
        WriteClassMof(std::cout, *cls);
        break;
    case OutputFormat::Table:
        PrintRows(ClassMembers(*cls), OutputFormat::Table);
        break;
    case OutputFormat::List:
        WriteClassList(std::cout, *cls);
        break;
    }
    return kExitOk;
}

// Takes both names by value because it rewrites them: backslashes become slashes and trailing
// slashes go, then case is ignored. "ROOT\vyn2\" and "root/vyn2" are therefore the same, while a
// leading slash still makes a difference.
bool SameNamespace(std::string a, std::string b)
{
    for (std::string* s : {&a, &b})
    {
        for (char& c : *s)
            if (c == '\\')
                c = '/';
        while (!s->empty() && s->back() == '/')
            s->pop_back();
    }
    return VynEqualsNoCase(W(a), W(b));
}

// Every argument becomes text the provider reads: one that is not UTF-8 is
// refused, not read with replacement characters.
int CheckArguments(const Options& o)
{
    // The same field holds a query, a class name or a path depending on the verb; the message
    // should name the one the user typed.
    const char* targetName = o.verb == Verb::Query                           ? "the query"
                             : o.verb == Verb::Enum || o.verb == Verb::Class ? "the class name"
                                                                             : "the object path";
    // The pairs point to the strings in the options instead of copying them. An empty string has
    // no invalid byte and passes, so fields that the verb does not use need no special case.
    std::vector<std::pair<std::string, const std::string*>> arguments = {
        {"the namespace", &o.ns},
        {targetName, &o.target},
        {"the method name", &o.method},
        {"the --where condition", &o.where},
        {"the --provider path", &o.provider},
    };
    // The argument is quoted after a trip through W and U8, not as raw bytes, since it is about to
    // be called invalid UTF-8 in a message of its own.
    for (const std::string& a : o.assignments)
        arguments.emplace_back("the argument '" + U8(W(a)) + "'", &a);
    for (const auto& [what, text] : arguments)
        if (std::optional<size_t> at = FindInvalidUtf8(*text))
            return Fail(o, WBEM_E_INVALID_PARAMETER,
                        what + " is not valid UTF-8 (at byte " + std::to_string(*at + 1) + ")");
    return 0;
}

// Paths, one a line (a JSON array of strings with -o json), each as it comes.
class PathPrinter
{
public:
    explicit PathPrinter(const Options& o) : m_json(FormatFor(o, OutputFormat::Table) == OutputFormat::Json)
    {
    }
    // The callback uses the printer through this, so the printer must stay alive until the request
    // has returned.
    PathCallback Each()
    {
        return [this](std::wstring&& path)
        {
            const std::string text = U8(path);
            // The separator goes before each path because it is not known whether another will
            // follow. Two paths give an opening bracket and the first path, then a comma and the
            // second; Finish adds the closing bracket.
            if (m_json)
                std::cout << (m_count ? ",\n  " : "[\n  ") << nlohmann::json(text).dump();
            else
                std::cout << text << '\n';
            ++m_count;
            return true;
        };
    }
    // Must be called once after the last path, on failure too, or the JSON array stays open. If no
    // path came, it writes the empty array whole.
    void Finish()
    {
        if (m_json)
            std::cout << (m_count ? "\n]\n" : "[]\n");
        std::cout << std::flush;
    }

private:
    bool m_json;
    size_t m_count = 0;
};

// Prints paths as they arrive; Finish runs before the result is examined, so a failure part of the
// way still leaves well-formed output.
int RunNames(Session& s)
{
    PathPrinter printer(s.o);
    VynRequestResult r = s.t.Names(W(s.o.target).c_str(), printer.Each(), s.context);
    printer.Finish();
    if (!r.Succeeded())
        return FailRequest(s.o, r);
    NoteStatus(r);
    return kExitOk;
}

// Makes an empty instance from the schema, fills it from the command line, sends it and prints the
// path of the new instance.
int RunCreate(Session& s)
{
    const Options& o = s.o;
    const std::wstring cls = W(o.target);
    CWomClassObject instance(nullptr);
    if (HRESULT hr = s.t.Classes().SpawnInstance(cls.c_str(), instance); FAILED(hr))
        return Fail(o, hr, "cannot make an instance of " + o.target);
    // Keys are given as -k or as Name=Value, alike.
    Options values = o;
    // The keys join the other values in a copy of the options and take the same route through
    // Assign. A key given both ways, as in -k Name=lab Name=lab, is thus caught as a repeat.
    values.assignments.insert(values.assignments.begin(), o.keys.begin(), o.keys.end());
    if (int rc =
            Assign(values, instance, VynGetClassDef(instance)->GetProperties(), Filling::Create, o.target))
        return rc;
    VynRequestResult r = s.t.Create(instance, s.context);
    if (!r.Succeeded())
        return FailRequest(o, r);
    NoteStatus(r);
    // A result without a path prints an empty line, as a null pointer must not reach the wstring
    // constructor.
    std::cout << U8(r.path.m_str ? std::wstring(r.path.m_str) : std::wstring()) << '\n';
    return kExitOk;
}

// Serves four verbs. With others it asks for the objects at the other end of the associations,
// without it for the associations themselves; names chooses paths in place of whole instances.
int RunAssociations(Session& s, bool others, bool names)
{
    const Options& o = s.o;
    CVynWmiAutoParsedObjectPath parsed;
    if (int rc = CheckPath(o, s.path, parsed))
        return rc;
    AssociationRequest q;
    q.path = s.path;
    // Associations name their ends by every key: a short path is completed
    // from the object itself, where someone serves it.
    CWomContext full = s.context;
    // Only the keys are needed for building a path, but all of them. The changes are made in a
    // copy, so the main request further down still follows the user's flags.
    full.SetShortKeys(false);
    full.SetKeysOnly(true);
    // A failure here is not reported: the path then stays as typed, and the association request
    // itself decides.
    if (VynRequestResult got = s.t.Get(s.path.c_str(), full); got.Succeeded() && !got.instances.empty())
        q.path = VynGetRelPath(got.instances.front());
    q.others = others;
    // For refs and ref-names, --result-class names the class of the association, so it moves to
    // assocClass; resultClass and resultRole have no meaning there and stay empty.
    q.assocClass = W(others ? o.assocClass : o.resultClass);
    q.resultClass = others ? W(o.resultClass) : std::wstring();
    q.role = W(o.role);
    q.resultRole = others ? W(o.resultRole) : std::wstring();
    VynRequestResult r;
    // One of the two callbacks is given and the other is null, which also selects between paths
    // and instances for the transport.
    if (names)
    {
        PathPrinter printer(o);
        r = s.t.Associations(q, nullptr, printer.Each(), s.context);
        printer.Finish();
    }
    else
    {
        OutBuffer out(std::cout);
        std::unique_ptr<ObjectWriter> writer =
            MakeWriter(FormatFor(o, OutputFormat::Table), out, Formatting(o));
        r = s.t.Associations(q, Printing(*writer), nullptr, s.context);
        writer->Finish();
    }
    if (!r.Succeeded())
        return FailRequest(o, r);
    NoteStatus(r);
    return kExitOk;
}

// The verbs whose target is an object path. RunVerb calls BuildPath for these and no others; a new
// verb that reads Session::path has to be added here.
bool TakesPath(Verb v)
{
    switch (v)
    {
    case Verb::Get:
    case Verb::Invoke:
    case Verb::Set:
    case Verb::Delete:
    case Verb::Assoc:
    case Verb::AssocNames:
    case Verb::Refs:
    case Verb::RefNames:
        return true;
    default:
        return false;
    }
}

// The verb's path: as given, or the class with -k Name=Value keys, each
// quoted or not as its type says.
int BuildPath(Session& s)
{
    const Options& o = s.o;
    // Without -k the text is taken as it stands; the verb functions check it with CheckPath.
    if (o.keys.empty())
    {
        s.path = W(o.target);
        return 0;
    }
    const CVynWmiClassDef* cls = s.t.Classes().FindClass(W(o.target).c_str());
    if (!cls)
        return Fail(o, WBEM_E_INVALID_CLASS,
                    "no class " + o.target + " in " + o.ns + " (with -k, give the class)");
    // Starts with the schema's spelling of the class name, which may differ in case from what was
    // typed.
    std::wstring path = cls->GetName();
    for (const std::string& k : o.keys)
    {
        std::wstring name, value;
        if (!SplitAssignment(W(k), name, value))
            return FailAt(o, WBEM_E_INVALID_PARAMETER, "bad key", k, 0, "-k Name=Value was expected");
        const CVynWmiPropertyDef* def = cls->FindProperty(name);
        if (!def || !def->isKey)
            return FailAt(o, WBEM_E_INVALID_PARAMETER, "not a key", k, 0,
                          U8(cls->GetName()) + " has no key " + U8(name));
        // These types are written in quotes in a path, while numbers and Booleans stand bare.
        const bool quoted = def->type == VynCimType::String || def->type == VynCimType::Reference ||
                            def->type == VynCimType::DateTime || def->type == VynCimType::Char16;
        // The path is as long as the class name only before the first key, which gives that key
        // the dot and later ones a comma: C.A="x",B=3.
        path += (path.size() == cls->GetName().size() ? L"." : L",") + def->name + L"=" +
                (quoted ? VynQuotePathValue(value.c_str()) : value);
    }
    s.path = std::move(path);
    return 0;
}

int RunVerb(Session& s)
{
    // Comes before the switch because the functions for these verbs read s.path and do not build
    // it themselves.
    if (TakesPath(s.o.verb))
        if (int rc = BuildPath(s))
            return rc;
    switch (s.o.verb)
    {
    case Verb::Names:
        return RunNames(s);
    case Verb::Create:
        return RunCreate(s);
    case Verb::Assoc:
        return RunAssociations(s, true, false);
    case Verb::AssocNames:
        return RunAssociations(s, true, true);
    case Verb::Refs:
        return RunAssociations(s, false, false);
    case Verb::RefNames:
        return RunAssociations(s, false, true);
    case Verb::Classes:
        return RunClasses(s);
    case Verb::Class:
        return RunClass(s);
    case Verb::Enum:
        return RunEnum(s);
    case Verb::Get:
        return RunOnPath(s, &Transport::Get, true);
    case Verb::Query:
        return RunQuery(s);
    case Verb::Invoke:
        return RunInvoke(s);
    case Verb::Set:
        return RunSet(s);
    case Verb::Delete:
        return RunOnPath(s, &Transport::Delete, false);
    // Reached by None and Connection; Run handles the connection verb before a session exists.
    default:
        return kExitUsage;
    }
}

// The schema is some thousand small allocations that a process about to end
// need not take apart one by one; a reference from a static keeps it
// (reachable, so no leak is reported).
void KeepUntilExit(std::shared_ptr<const CVynWmiSchema> schema)
{
    // The shared_ptr itself lives on the heap and is not deleted, so no destructor at exit drops
    // the last reference. A second call would replace the schema that it holds.
    static auto* const kept = new std::shared_ptr<const CVynWmiSchema>;
    *kept = std::move(schema);
}

// Sets up the provider in this process step by step, each step needing the one before, and returns
// at the first that fails.
int RunLocal(const Options& o)
{
    // Has to come before the registry reads below, since the choice is passed on through
    // VYN_REGISTRY.
    std::string registry = ChooseRegistry(o.registry);
    if (std::string problem = VynRegistryReadProblem(); !problem.empty())
        return Fail(o, WBEM_E_FAILED, "the registry file " + problem);
    LocalTransport local;
    CVynDispatcher& d = local.dispatcher;
    Session s(o, local);

    // Without a Schema value an empty path is passed to LoadSchema.
    std::optional<std::wstring> schemaPath = ReadRegistryString(kProviderKey, L"Schema");
    HRESULT hr = d.LoadSchema(schemaPath ? U8(*schemaPath) : std::string());
    if (FAILED(hr))
        return Fail(o, hr, "cannot load the schema: " + U8(d.GetLastError()));
    KeepUntilExit(d.GetSchema());
    const std::wstring& schemaNs = d.GetSchema()->GetNamespace();
    // Checked before the provider module is loaded, so a wrong namespace is reported without
    // running any of its code.
    if (!SameNamespace(o.ns, U8(schemaNs)))
        return Fail(o, WBEM_E_INVALID_NAMESPACE,
                    "no namespace " + o.ns + " (this provider serves " + U8(schemaNs) + ")");

    // These two verbs need the schema alone, so they work even where no provider module is
    // installed.
    if (o.verb == Verb::Classes || o.verb == Verb::Class)
        return RunVerb(s);

    // --provider goes first, and the registry is asked when it is empty. A missing value and an
    // empty one lead to the same error.
    std::wstring provider = W(o.provider);
    if (provider.empty())
        provider = ReadRegistryString(kProviderKey, L"InstalledDir").value_or(L"");
    if (provider.empty())
        return Fail(o, WBEM_E_PROVIDER_LOAD_FAILURE,
                    "no provider module: give --provider PATH, or name it in the registry file (" +
                        (registry.empty() ? std::string("none found") : registry) +
                        ") as \"InstalledDir\" under " + U8(kProviderKey));
    hr = d.LoadProvider(provider);
    if (FAILED(hr))
    {
        // The dispatcher's own text is preferred; if it has none, at least the module's path is
        // shown.
        const std::wstring& why = d.GetLastError();
        return Fail(o, hr, "cannot load the provider: " + (why.empty() ? U8(provider) : U8(why)));
    }
    return RunVerb(s);
}

// The password of a remote user: a file (only its owner may read it), then
// VYNCIM_PASSWORD, then a prompt when standard input is a terminal. Never
// an argument, so that it stays out of the process list.
std::optional<std::string> ReadPasswordFile(const Options& o, std::string& password)
{
    // Returns the problem as text, or nullopt once the password has been filled in, so a value
    // means failure.
    struct stat st = {};
    if (::stat(o.passwordFile.c_str(), &st) != 0)
        return "cannot read the password file " + o.passwordFile + ": " + std::strerror(errno);
    // 077 covers the permission bits of group and others. Mode 0600 leaves 0 and passes; mode 0640
    // leaves 040 and is refused.
    if ((st.st_mode & 077) != 0)
        return "the password file " + o.passwordFile + " may be read by others: make it mode 0600";
    // The first line alone is read. A file with nothing in it fails in getline and is reported as
    // unreadable.
    std::ifstream in(o.passwordFile);
    if (!in || !std::getline(in, password))
        return "cannot read the password file " + o.passwordFile;
    // getline removes the newline but leaves the carriage return of a file with CRLF line ends,
    // which would otherwise become part of the password.
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    return std::nullopt;
}

std::string PromptPassword(const Options& o)
{
    // The prompt goes to standard error, so that standard output holds nothing but results.
    std::cerr << "Password for " << o.user << ": " << std::flush;
    termios old = {};
    // tcgetattr fails when standard input is not a terminal. Then no setting is changed, and none
    // is put back at the end.
    const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty)
    {
        termios quiet = old;
        // Clears the echo alone, so line editing still works while typing. TCSAFLUSH also discards
        // input typed before the prompt.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (tty)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &old);
    // The user's Enter was not echoed, so the line is ended here.
    std::cerr << '\n';
    return password;
}

std::optional<std::string> Password(const Options& o, std::string& password)
{
    // A password file decides alone: if it cannot be used, that is an error and the other sources
    // are not tried.
    if (!o.passwordFile.empty())
        return ReadPasswordFile(o, password);
    // A variable that is set but empty still counts as an answer and prevents the prompt.
    if (const char* env = std::getenv("VYNCIM_PASSWORD"))
        password = env;
    else if (!o.user.empty() && ::isatty(STDIN_FILENO))
        password = PromptPassword(o);
    // Having no password is not a problem here; the string simply stays empty.
    return std::nullopt;
}

struct DlCloser
{
    // Lets unique_ptr close a dlopen handle; unique_ptr does not call it for a null handle.
    void operator()(void* handle) const { ::dlclose(handle); }
};

// The remote client's module, loaded from vyncim's library path.
struct RemoteModule
{
    // Destroying it unloads the library, so entry and everything created through entry may be used
    // only while it is held.
    std::unique_ptr<void, DlCloser> handle;
    RemoteEntry entry = nullptr;
};

// Beside the host library (the build's lib/, the installed lib/vyn2/), found
// from where that is loaded: neither a search path nor a sanitizer's dlopen,
// which searches as its own caller, decides.
std::string RemoteModulePath()
{
    return VynPathBesideModule(reinterpret_cast<const void*>(&VynGetRelPath), kRemoteModule);
}

RemoteModule LoadRemoteModule(std::string& why)
{
    RemoteModule module;
    // RTLD_NOW resolves all symbols at once, so a module that does not fit fails here with a
    // message and not later in the middle of a request. RTLD_LOCAL keeps its symbols out of the
    // lookup of other libraries.
    module.handle.reset(::dlopen(RemoteModulePath().c_str(), RTLD_NOW | RTLD_LOCAL));
    if (module.handle)
        module.entry = reinterpret_cast<RemoteEntry>(::dlsym(module.handle.get(), kRemoteEntry));
    // Covers both failures, a library that did not load and one without the entry point, because
    // entry stays null in either case.
    if (module.entry == nullptr)
    {
        // Reading the text clears it, so it is fetched once and kept.
        const char* error = ::dlerror();
        why = error != nullptr ? error : "no entry point";
    }
    return module;
}

// Collects the connection's settings, loads the client module and runs the verb over the transport
// that it makes. The schema and provider steps of RunLocal have no place here.
int RunRemote(const Options& o)
{
    RemoteOptions r;
    r.url = o.url;
    while (!r.url.empty() && r.url.back() == '/')
        r.url.pop_back();
    r.user = o.user;
    if (std::optional<std::string> problem = Password(o, r.password))
        return Fail(o, WBEM_E_INVALID_PARAMETER, *problem);
    r.caCertificate = o.caCertificate;
    r.insecure = o.insecure;
    r.timeoutSeconds = o.timeout;
    r.nameSpace = o.ns;
    // The --property names also go with the request, besides limiting what Formatting shows.
    for (const std::string& p : o.properties)
        r.propertyList.push_back(W(p));
    std::string why;
    // Declared before the transport and so destroyed after it. Swapping the two would unload the
    // code that the transport's destructor runs.
    const RemoteModule module = LoadRemoteModule(why);
    if (!module.entry)
        return Fail(o, WBEM_E_FAILED,
                    "cannot load the remote client " + std::string(kRemoteModule) + ": " + why);
    // The entry function fills this when it returns no transport, and it is then reported like a
    // failed request.
    VynRequestResult failure;
    // Goes before the module does: its code is the module's.
    std::unique_ptr<Transport> remote(module.entry(&r, &failure));
    if (!remote)
        return FailRequest(o, failure);
    Session s(o, *remote);
    return RunVerb(s);
}

// ---------------------------------------------------------------------------
// Named connections.

int FailConnections(const Options& o, const std::string& why)
{
    // There is no status code to describe here, as no request was made, so the reason follows the
    // verb directly.
    std::cerr << "vyncim: " << o.verbName << " failed: " << why << '\n';
    return kExitFailed;
}

// Works on the connections file alone and contacts no server. It reads the whole list, changes it
// in memory and writes the whole list back; list returns before the write.
int RunConnection(const Options& o)
{
    const std::string file = ConnectionsFile();
    if (file.empty())
        return FailConnections(o, "no HOME or XDG_CONFIG_HOME to keep connections in");
    std::string why;
    std::optional<std::vector<Connection>> list = ReadConnections(file, &why);
    if (!list)
        return FailConnections(o, why);
    // Names are compared exactly, case included. The iterator is end() for a new name, and add and
    // remove decide by that.
    auto named =
        std::find_if(list->begin(), list->end(), [&](const Connection& c) { return c.name == o.target; });
    if (o.connectionVerb == "list")
    {
        // One line for each connection with four fields separated by tabs. A dash stands for an
        // empty user or namespace, so that the number of fields stays the same for scripts.
        for (const Connection& c : *list)
            std::cout << c.name << '\t' << c.url << '\t' << (c.user.empty() ? "-" : c.user) << '\t'
                      << (c.nameSpace.empty() ? "-" : c.nameSpace) << '\n';
        return kExitOk;
    }
    if (o.connectionVerb == "remove")
    {
        if (named == list->end())
            return FailConnections(o, "no connection " + o.target + " in " + file);
        list->erase(named);
    }
    else
    {
        if (o.url.empty())
            return FailConnections(o, "connection add needs --url");
        if (o.target.empty() || o.target.find_first_of("[]\n") != std::string::npos)
            return FailConnections(o, "a connection's name is a word without [ ]");
        Connection c;
        c.name = o.target;
        c.url = o.url;
        c.user = o.user;
        c.caCertificate = o.caCertificate;
        // Stored only if typed. Otherwise the connection says nothing about it, and UseConnection
        // leaves the program's default alone; the same holds for the namespace.
        if (o.Given("--insecure"))
            c.insecure = o.insecure;
        if (o.Given("--namespace"))
            c.nameSpace = o.ns;
        c.passwordFile = o.passwordFile;
        // Replacing keeps the place in the list, but the entry is replaced whole: settings of the
        // old one that were not given again are gone.
        if (named != list->end())
            *named = std::move(c);
        else
            list->push_back(std::move(c));
    }
    return WriteConnections(file, *list, &why) ? kExitOk : FailConnections(o, why);
}

// Options from the named connection, where the command line gave none.
int UseConnection(Options& o)
{
    // Changes the options in place, so it must run before they are checked or used to choose a
    // transport.
    std::string why;
    const std::string file = ConnectionsFile();
    std::optional<std::vector<Connection>> list = file.empty() ? std::nullopt : ReadConnections(file, &why);
    if (!list)
        return Fail(o, WBEM_E_FAILED, file.empty() ? "no HOME to find the connections in" : why);
    auto c =
        std::find_if(list->begin(), list->end(), [&](const Connection& x) { return x.name == o.connection; });
    if (c == list->end())
        return Fail(o, WBEM_E_INVALID_PARAMETER, "no connection " + o.connection + " in " + file);
    // A typed option wins even when it equals the default: with root/x stored, -n root/vyn2 still
    // gives root/vyn2. An empty stored field leaves the option untouched.
    auto fill = [&](const char* option, std::string& value, const std::string& from)
    {
        if (!o.Given(option) && !from.empty())
            value = from;
    };
    fill("--url", o.url, c->url);
    fill("--user", o.user, c->user);
    fill("--ca-certificate", o.caCertificate, c->caCertificate);
    fill("--namespace", o.ns, c->nameSpace);
    fill("--password-file", o.passwordFile, c->passwordFile);
    // The stored flag has three states: unset changes nothing, while a stored true or false
    // replaces the default.
    if (!o.Given("--insecure") && c->insecure)
        o.insecure = *c->insecure;
    return 0;
}

// Takes the options by value because UseConnection fills in the gaps.
int Run(Options o)
{
    // Comes first because for this verb --url, --user and the like are data to be stored, not a
    // server to ask.
    if (o.verb == Verb::Connection)
        return RunConnection(o);
    if (!o.connection.empty())
        if (int rc = UseConnection(o))
            return rc;
    // After the merge, so that a namespace taken from the connection is checked as well.
    if (int rc = CheckArguments(o))
        return rc;
    // A URL, whether typed or from the named connection, is what makes the request a remote one.
    return o.url.empty() ? RunLocal(o) : RunRemote(o);
}

// Several servers (URLs, named connections or both): each gets its own run
// of this program. A password
// typed once goes to them through the environment, not their arguments.
int RunOnEach(const Options& o, int argc, char** argv)
{
    // Asks here once if there is a user but no other source for the password. Each run would
    // otherwise prompt for itself on the same terminal; with the variable set, Password finds it
    // before it gets to the prompt.
    if (!o.user.empty() && o.passwordFile.empty() && !std::getenv("VYNCIM_PASSWORD") &&
        ::isatty(STDIN_FILENO))
        ::setenv("VYNCIM_PASSWORD", PromptPassword(o).c_str(), 1);
    std::string format = o.output;
    // Repeats the defaults that the verb functions pass to FormatFor, because RunMany needs to
    // know the format even when --output was not given. A changed default there has to be changed
    // here too.
    if (format.empty())
        switch (o.verb)
        {
        case Verb::Get:
        case Verb::Class:
        case Verb::Invoke:
        case Verb::Set:
            format = "list";
            break;
        default:
            format = "table";
        }
    // Paths print one a line, without a table's header.
    if (format == "table" && (o.verb == Verb::Names || o.verb == Verb::AssocNames ||
                              o.verb == Verb::RefNames || o.verb == Verb::Create || o.verb == Verb::Delete))
        format = "list";
    // URLs come first, then named connections, each group in the order of the command line.
    std::vector<Target> targets;
    for (const std::string& url : o.urls)
        targets.push_back({"--url", url, HostOf(url)});
    for (const std::string& name : o.connections)
        targets.push_back({"--connection", name, name});
    return RunMany(argc, argv, targets, format, o.timeout);
}

// ---------------------------------------------------------------------------
// The command line.

CLI::App* AddVerb(CLI::App& app, Options& o, Verb verb, const char* name, const char* alias, const char* what,
                  const char* example)
{
    // Registers a subcommand with its alias and help, and returns it so that the caller can add
    // the arguments. Subcommands take over the parent's fallthrough setting when they are created,
    // so Main sets that before any verb is added.
    CLI::App* sub = app.add_subcommand(name, what);
    sub->alias(alias);
    sub->footer(
        std::string("Example:\n  ") + example +
        "\n\nThe options of 'vyncim --help' (-o, -n, --keys-only, --short-keys, --client-set, --registry, "
        "--provider, --url, -u, ...) may come before or after the verb.");
    // Runs during parsing when this verb was chosen. The name is captured as a pointer, so callers
    // must pass text that outlives the parse; they pass literals or entries of a constant table.
    sub->callback(
        [&o, verb, name]
        {
            o.verb = verb;
            o.verbName = name;
        });
    return sub;
}

void AddKey(CLI::App* v, Options& o, const char* what)
{
    v->add_option("-k,--key", o.keys, what);
}

void AddPathKey(CLI::App* v, Options& o)
{
    AddKey(v, o, "A key, Name=Value: the path is then the class and its keys");
}

void AddProperty(CLI::App* v, Options& o)
{
    v->add_option("--property,--pl", o.properties, "Show only this property (repeat for more)");
}

void AddEnum(CLI::App& app, Options& o)
{
    CLI::App* e = AddVerb(app, o, Verb::Enum, "enum", "ei", "List the instances of a class",
                          "vyncim enum Ruva_VLAN --where \"VLANNumber >= 100\"");
    e->add_option("class", o.target, "Class name")->required();
    e->add_option("--where", o.where, "Keep the instances that satisfy this WQL condition");
    AddProperty(e, o);
}

void AddGet(CLI::App& app, Options& o)
{
    CLI::App* g = AddVerb(app, o, Verb::Get, "get", "gi", "Show one instance by its object path",
                          "vyncim get 'Ruva_802dot1QVLANService.Name=\"eth0\"'");
    g->add_option("path", o.target, "Object path, Class.Key=\"value\",...")->required();
    AddPathKey(g, o);
    AddProperty(g, o);
}

void AddQuery(CLI::App& app, Options& o)
{
    CLI::App* q = AddVerb(app, o, Verb::Query, "query", "wql", "Run a WQL query",
                          "vyncim query \"SELECT Name, VLANNumber FROM Ruva_VLAN WHERE ParentID = 'eth0'\"");
    q->add_option("wql", o.target, "SELECT * | properties FROM class [WHERE condition]")->required();
    AddProperty(q, o);
}

void AddInvoke(CLI::App& app, Options& o)
{
    CLI::App* m = AddVerb(app, o, Verb::Invoke, "invoke", "cm",
                          "Call a method; in-parameters as Name=Value, typed by the schema, arrays as a,b,c",
                          "vyncim invoke 'Ruva_802dot1QVLANService.Name=\"eth0\"' CreateVLAN VLANNumber=10 "
                          "Name=Office");
    m->add_option("path", o.target, "Object path of the instance (or the class)")->required();
    m->add_option("method", o.method, "Method name")->required();
    // Not required, since a method may have no in-parameters.
    m->add_option("parameters", o.assignments, "In-parameters, Name=Value");
    AddPathKey(m, o);
}

void AddSet(CLI::App& app, Options& o)
{
    CLI::App* st = AddVerb(app, o, Verb::Set, "set", "mi",
                           "Change properties of an instance (read it, change it, put it back)",
                           "vyncim set 'Ruva_VLAN.Name=\"...\"' VLANName=Office VLANNumber=11");
    st->add_option("path", o.target, "Object path of the instance")->required();
    // Required: without a value there would be nothing to change.
    st->add_option("properties", o.assignments, "New values, Name=Value")->required();
    AddPathKey(st, o);
}

void AddDelete(CLI::App& app, Options& o)
{
    CLI::App* d = AddVerb(app, o, Verb::Delete, "delete", "di", "Delete an instance",
                          "vyncim delete 'Ruva_VLAN.Name=\"...\"'");
    d->add_option("path", o.target, "Object path of the instance")->required();
    AddPathKey(d, o);
}

void AddClasses(CLI::App& app, Options& o)
{
    AddVerb(app, o, Verb::Classes, "classes", "ecn", "List the classes of the namespace", "vyncim classes");
}

void AddClass(CLI::App& app, Options& o)
{
    CLI::App* c =
        AddVerb(app, o, Verb::Class, "class", "gc", "Show a class: its qualifiers, properties and methods",
                "vyncim class Ruva_VLAN -o mof");
    c->add_option("class", o.target, "Class name")->required();
}

void AddNames(CLI::App& app, Options& o)
{
    CLI::App* n = AddVerb(app, o, Verb::Names, "names", "ein", "List the paths of the instances of a class",
                          "vyncim names Ruva_VLAN");
    n->add_option("class", o.target, "Class name")->required();
}

void AddCreate(CLI::App& app, Options& o)
{
    CLI::App* ci = AddVerb(app, o, Verb::Create, "create", "ci",
                           "Create an instance from its keys (-k) and properties (Name=Value)",
                           "vyncim create Ruva_VLAN -k Name=lab VLANNumber=12");
    ci->add_option("class", o.target, "Class name")->required();
    ci->add_option("properties", o.assignments, "Values, Name=Value");
    // AddKey and not AddPathKey, because RunCreate turns these keys into property values and
    // builds no path from them.
    AddKey(ci, o, "A key, Name=Value");
}

struct AssocVerb
{
    Verb verb;
    const char* name;
    const char* alias;
    const char* what;
    // True for the verbs that return the objects at the other end, which alone have --assoc-class
    // and --result-role.
    bool others;
};

void AddAssociation(CLI::App& app, Options& o, const AssocVerb& a)
{
    // The example is a temporary string. It lives until the call ends, which is enough, as AddVerb
    // copies it into the footer.
    CLI::App* v = AddVerb(app, o, a.verb, a.name, a.alias, a.what,
                          (std::string("vyncim ") + a.name + " Ruva_802dot1QVLANService -k Name=eth0" +
                           (a.others ? " --result-class Ruva_VLAN" : ""))
                              .c_str());
    v->add_option("path", o.target, "Object path (or the class, with -k)")->required();
    if (a.others)
    {
        v->add_option("--assoc-class", o.assocClass, "Only through associations of this class");
        v->add_option("--result-class", o.resultClass, "Only objects of this class");
        v->add_option("--result-role", o.resultRole, "Only objects referred to by this role");
    }
    else
    {
        // Same option and field as above but a different meaning: here it limits the associations
        // themselves.
        v->add_option("--result-class", o.resultClass, "Only associations of this class");
    }
    v->add_option("--role", o.role, "Only where the object is referred to by this role");
    // The two verbs that print paths have "names" in their name; they show no properties, so they
    // get no --property.
    if (std::string(a.name).find("names") == std::string::npos)
        AddProperty(v, o);
    AddPathKey(v, o);
}

// The entries of kVerbs refer to these by index, so a change of order here has to be made there as
// well.
constexpr AssocVerb kAssocVerbs[] = {
    {Verb::Assoc, "assoc", "ai", "Show the objects associated with an object", true},
    {Verb::AssocNames, "assoc-names", "ain", "List the paths of the objects associated with an object", true},
    {Verb::Refs, "refs", "ri", "Show the associations that refer to an object", false},
    {Verb::RefNames, "ref-names", "rin", "List the paths of the associations that refer to an object", false},
};

void AddConnection(CLI::App& app, Options& o)
{
    // Built without AddVerb, since the command is completed by a verb of its own: exactly one of
    // add, remove and list must follow.
    CLI::App* cn = app.add_subcommand("connection", "Keep named connections to servers (no passwords)");
    cn->require_subcommand(1, 1);
    cn->footer(
        "Connections live in $XDG_CONFIG_HOME/vyn2/connections (else ~/.config/vyn2/connections), mode "
        "0600.\nExample:\n  vyncim connection add lab --url https://lab1:5989 -u admin --ca-certificate "
        "lab-ca.pem\n  vyncim --connection lab enum Ruva_VLAN");
    CLI::App* ca =
        cn->add_subcommand("add", "Add (or replace) a connection from --url, -u, --ca-certificate, "
                                  "--insecure, -n and --password-file");
    ca->add_option("name", o.target, "Name of the connection")->required();
    CLI::App* cr = cn->add_subcommand("remove", "Remove a connection");
    cr->add_option("name", o.target, "Name of the connection")->required();
    cn->add_subcommand("list", "List the connections: name, URL, user, namespace");
    // An empty filter returns all the defined subcommands; without an argument CLI11 would return
    // those already parsed, which are none at this point.
    for (CLI::App* sub : cn->get_subcommands({}))
        sub->callback(
            [&o, sub]
            {
                o.verb = Verb::Connection;
                o.verbName = "connection " + sub->get_name();
                o.connectionVerb = sub->get_name();
            });
}

// The verbs in the order that help lists them, each with what it adds.
struct VerbEntry
{
    // Name and alias must be the same as those the add function registers, because PlainVerb
    // recognises the verb here before the parser knows it.
    const char* name;
    // Null for a verb without an alias. PlainVerb also takes null as the sign of a command that
    // needs the full setup.
    const char* alias;
    void (*add)(CLI::App&, Options&);
};

constexpr VerbEntry kVerbs[] = {
    {"enum", "ei", AddEnum},
    {"get", "gi", AddGet},
    {"query", "wql", AddQuery},
    {"invoke", "cm", AddInvoke},
    {"set", "mi", AddSet},
    {"delete", "di", AddDelete},
    {"classes", "ecn", AddClasses},
    {"class", "gc", AddClass},
    {"names", "ein", AddNames},
    {"create", "ci", AddCreate},
    {"assoc", "ai", [](CLI::App& app, Options& o) { AddAssociation(app, o, kAssocVerbs[0]); }},
    {"assoc-names", "ain", [](CLI::App& app, Options& o) { AddAssociation(app, o, kAssocVerbs[1]); }},
    {"refs", "ri", [](CLI::App& app, Options& o) { AddAssociation(app, o, kAssocVerbs[2]); }},
    {"ref-names", "rin", [](CLI::App& app, Options& o) { AddAssociation(app, o, kAssocVerbs[3]); }},
    {"connection", nullptr, AddConnection},
};

const VerbEntry* FindVerb(std::string_view word)
{
    for (const VerbEntry& v : kVerbs)
        if (word == v.name || (v.alias != nullptr && word == v.alias))
            return &v;
    return nullptr;
}

// Setting up every verb's options costs more than most requests; when the
// arguments plainly name one verb, only that one is set up. Anything less
// plain (help, "--", an option before the verb that is not one of the
// program's, a second word that names a verb) sets up all of them, so that
// the parser sees what it always did.
const char* PlainVerb(int argc, const char* const* argv)
{
    // The program's options that take a value. An option missing from both lists merely loses the
    // shortcut; one listed under the wrong kind would make the scan misjudge the word after it.
    static constexpr std::string_view kValued[] = {
        "-n",    "--namespace", "-o",     "--output",        "--client-set",     "--registry",   "--provider",
        "--url", "-u",          "--user", "--password-file", "--ca-certificate", "--connection", "--timeout",
    };
    // Compared with the whole argument, so a form such as --insecure=false is not plain and sets
    // up all the verbs.
    static constexpr std::string_view kFlags[] = {"--keys-only", "--short-keys", "--insecure"};
    auto in = [](const auto& list, std::string_view word)
    { return std::find(std::begin(list), std::end(list), word) != std::end(list); };
    const VerbEntry* verb = nullptr;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        // Looked for throughout the command line, after the verb as well, because help may be
        // asked for there.
        if (arg == "--" || arg == "-h" || arg == "--help" || arg == "--help-all" || arg == "--version")
            return nullptr;
        const VerbEntry* named = FindVerb(arg);
        // Once a verb is found, the remaining words are checked only for a second verb name, as in
        // "get class"; their options are left to the parser.
        if (verb != nullptr || named != nullptr)
        {
            if (verb != nullptr && named != nullptr)
                return nullptr;
            verb = verb != nullptr ? verb : named;
            continue;
        }
        if (arg.size() < 2 || arg[0] != '-')
            return nullptr; // a word before the verb that is not one
        const bool isLong = arg[1] == '-';
        // Separates the option from a value attached to it: "--output=json" gives "--output", and
        // "-ojson" gives "-o".
        const std::string_view option = isLong ? arg.substr(0, arg.find('=')) : arg.substr(0, 2);
        if (in(kValued, option))
        {
            // If the option is the whole argument, its value is the next word, which the increment
            // skips. A value that is also a verb's name, as in "--connection get", makes the line
            // ambiguous and ends the shortcut.
            const bool inlineValue = option.size() < arg.size();
            if (!inlineValue && ++i < argc && FindVerb(argv[i]) != nullptr)
                return nullptr;
        }
        else if (!in(kFlags, arg))
            return nullptr;
    }
    // connection has verbs of its own.
    return verb != nullptr && verb->alias != nullptr ? verb->name : nullptr;
}

// Null sets up all the verbs, otherwise the one of that name.
void AddVerbs(CLI::App& app, Options& o, const char* only)
{
    for (const VerbEntry& v : kVerbs)
        if (only == nullptr || std::string_view(only) == v.name)
            v.add(app, o);
}

} // namespace

// Parses, records which options were typed, then runs the request once or on several servers.
// Failures of parsing and exceptions of the run are both turned into an exit status here.
int Main(int argc, char** argv)
{
    // Declared before the parser, whose options and callbacks refer to its fields.
    Options o;
    CLI::App app{
        "Manages the 802.1Q VLANs of this machine's Ethernet adapters and teams through the VYN2VLAN "
        "provider: one request per run, the result on standard output.",
        "vyncim"};
    app.require_subcommand(1, 1);
    // Lets the program's options stand after the verb too, as in "vyncim enum Ruva_VLAN -o json".
    app.fallthrough();
    app.footer(
        "Exit status: 0 on success, the CIM status code of a failed request (1 failed, 4 invalid "
        "parameter, 5 invalid class, 6 not found, 7 not supported, 15 invalid query, 16 method not "
        "available, ...), 64 for a usage error.\nRun 'vyncim VERB --help' for a verb's arguments and an "
        "example.");
    app.add_option("-n,--namespace", o.ns, "Namespace of the request")->capture_default_str();
    app.add_option("-o,--output", o.output,
                   "Output format: table, list, mof or json (default: a table for "
                   "several instances, a list for one)")
        ->check(CLI::IsMember({"table", "list", "mof", "json"}));
    app.add_flag("--keys-only", o.keysOnly, "Ask for the key properties alone");
    app.add_flag("--short-keys", o.shortKeys, "Paths name the Name (or DeviceID) key alone");
    app.add_option("--client-set", o.clientSet, "Client set id passed to the agent")->capture_default_str();
    app.add_option("--registry", o.registry,
                   "Registry file (default: $VYN_REGISTRY, else /etc/vyn2/registry.reg, "
                   "else the build tree's own)")
        ->check(CLI::ExistingFile);
    app.add_option("--provider", o.provider, "Provider module to load (default: from the registry file)");
    // Each --url takes exactly one value and TakeAll collects the repeats. Without the limit a
    // vector option would go on taking the following words, the verb among them. --connection is
    // set up the same way.
    app.add_option("--url", o.urls,
                   "A CIM server to ask instead of the provider in process: "
                   "http://host:5988 or https://host:5989; repeated, each of them at once")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](const std::string& url)
            {
                // A CLI11 validator returns an empty string to accept a value, and otherwise the
                // message to show.
                return url.rfind("http://", 0) == 0 || url.rfind("https://", 0) == 0
                           ? std::string()
                           : url + " is neither http:// nor https://";
            },
            "URL"));
    app.add_option("-u,--user", o.user,
                   "User name at the server; the password comes from --password-file, "
                   "else $VYNCIM_PASSWORD, else a prompt");
    app.add_option("--password-file", o.passwordFile, "File whose first line is the password (mode 0600)");
    app.add_option("--ca-certificate", o.caCertificate,
                   "PEM file of the authority that signed the server's "
                   "certificate")
        ->check(CLI::ExistingFile);
    app.add_option("--connection", o.connections,
                   "A named connection (see 'vyncim connection --help'); options given here win over it; "
                   "repeated, each of them at once")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    app.add_flag("--insecure", o.insecure, "Do not check the server's TLS certificate (test servers only)");
    app.add_option("--timeout", o.timeout, "Seconds to wait for the server")
        ->capture_default_str()
        ->check(CLI::Range(1, 3600));
    app.set_version_flag("--version", VYN_VERSION);
    // Works on the raw arguments, since the parser cannot run before its verbs are there.
    AddVerbs(app, o, PlainVerb(argc, argv));
    try
    {
        app.parse(argc, argv);
        // Counted after parsing, so options placed after the verb are included. Given answers from
        // this list; it is how UseConnection tells a typed value from a default.
        for (const char* name :
             {"--url", "--user", "--ca-certificate", "--insecure", "--namespace", "--password-file"})
            if (app.get_option(name)->count() > 0)
                o.given.push_back(name);
    }
    catch (const CLI::CallForHelp& ex)
    {
        // CLI11 signals help by an exception derived from ParseError, so these two handlers must
        // stand before the general one.
        return app.exit(ex, std::cout, std::cerr);
    }
    catch (const CLI::CallForAllHelp& ex)
    {
        return app.exit(ex, std::cout, std::cerr);
    }
    catch (const CLI::ParseError& ex)
    {
        // An exit code of 0 marks a request such as --version and not a mistake; CLI11 prints it
        // and ends with success.
        if (ex.get_exit_code() == 0)
            return app.exit(ex, std::cout, std::cerr);
        std::cerr << "vyncim: " << ex.what() << "\nRun 'vyncim --help' for the verbs and options.\n";
        return kExitUsage;
    }
    try
    {
        // For a single server the first entry is the only one, and the rest of the code reads the
        // single fields.
        if (!o.urls.empty())
            o.url = o.urls.front();
        if (!o.connections.empty())
            o.connection = o.connections.front();
        // Two or more URLs, or two or more connections, go to separate runs. The connection verb
        // stays here, where a URL is something to store.
        if ((o.urls.size() > 1 || o.connections.size() > 1) && o.verb != Verb::Connection)
            return RunOnEach(o, argc, argv);
        return Run(o);
    }
    catch (const std::exception& ex)
    {
        // Exceptions from the run end as an ordinary failure report under the verb's name instead
        // of terminating the program.
        return Fail(o, WBEM_E_FAILED, ex.what());
    }
}

} // namespace vyncli
