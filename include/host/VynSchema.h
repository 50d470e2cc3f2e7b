#pragma once
// The schema: classes loaded from MOF text, with their properties, keys,
// qualifiers and methods. Loaded once; read-only and shared afterwards.
#include <host/VynValue.h>
#include <platform/vynexport.h>
#include <platform/vyntypes.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

enum class VynCimType : std::uint8_t
{
    Boolean,
    Sint8,
    Uint8,
    Sint16,
    Uint16,
    Sint32,
    Uint32,
    Sint64,
    Uint64,
    Real32,
    Real64,
    Char16,
    String,
    DateTime,
    Reference, // an object path (text)
    Object,    // an embedded instance
};

// "uint32", "string", "ref", "object", ...
VYN_EXPORT const wchar_t* VynCimTypeName(VynCimType type);
VYN_EXPORT bool VynCimTypeIsInteger(VynCimType type);
VYN_EXPORT bool VynCimTypeIsSigned(VynCimType type);

// Case-insensitive hashing and comparison of names (ASCII folding, which is
// what CIM names use; other characters compare as they are).
struct VynNameHash
{
    using is_transparent = void;
    VYN_EXPORT std::size_t operator()(std::wstring_view s) const noexcept;
};
struct VynNameEqual
{
    using is_transparent = void;
    VYN_EXPORT bool operator()(std::wstring_view a, std::wstring_view b) const noexcept;
};
template <class T> using VynNameMap = std::unordered_map<std::wstring, T, VynNameHash, VynNameEqual>;
VYN_EXPORT bool VynNameIEquals(std::wstring_view a, std::wstring_view b) noexcept;

struct CVynWmiQualifier
{
    std::wstring name;
    CVynWmiValue value; // Bool true for a bare qualifier ([Key])
};

// Where a qualifier may be given (the Scope of its declaration).
enum VynQualifierScope : unsigned
{
    VynScopeClass = 1u << 0,
    VynScopeAssociation = 1u << 1,
    VynScopeIndication = 1u << 2,
    VynScopeProperty = 1u << 3,
    VynScopeReference = 1u << 4,
    VynScopeMethod = 1u << 5,
    VynScopeParameter = 1u << 6,
    VynScopeAny = (1u << 7) - 1,
};

// "Qualifier Key : boolean = false, Scope(property, reference),
// Flavor(DisableOverride);" as declared in the MOF text.
struct CVynWmiQualifierDecl
{
    std::wstring name;
    VynCimType type = VynCimType::Boolean;
    bool isArray = false;
    CVynWmiValue defaultValue; // Null when none is given
    unsigned scopes = 0;       // VynQualifierScope bits
    // Flavors, with the defaults that apply when the declaration names none.
    bool overridable = true;
    bool toSubclass = true;
    bool translatable = false;
    int line = 0;
};

class CVynWmiClassDef;

struct VYN_EXPORT CVynWmiPropertyDef
{
    std::wstring name;
    VynCimType type = VynCimType::String;
    bool isArray = false;
    bool isKey = false;
    bool isIn = false;          // method parameters
    bool isOut = false;         // method parameters
    std::wstring refClass;      // Reference: the class referred to ("" = any)
    std::wstring embeddedClass; // EmbeddedInstance("X") or "object X"
    std::vector<CVynWmiQualifier> qualifiers;
    size_t index = 0;                        // position in the owning class's property list
    int line = 0;                            // where it was declared
    const CVynWmiClassDef* origin = nullptr; // the class that declared it

    bool IsEmbedded() const { return type == VynCimType::Object || !embeddedClass.empty(); }
    const CVynWmiQualifier* FindQualifier(std::wstring_view name) const;
};

struct CVynWmiMethodDef
{
    std::wstring name;
    VynCimType returnType = VynCimType::Uint32;
    bool returnsVoid = false;                   // accepted only where no qualifier is declared
    std::vector<CVynWmiPropertyDef> parameters; // in declaration order
    std::vector<CVynWmiQualifier> qualifiers;
    // Parameter objects: "__PARAMETERS" classes holding the [In] and the
    // [Out] parameters (the latter with ReturnValue first unless void).
    std::shared_ptr<CVynWmiClassDef> inParameters;
    std::shared_ptr<CVynWmiClassDef> outParameters;
};

class CVynWmiSchema;

class VYN_EXPORT CVynWmiClassDef
{
public:
    const std::wstring& GetName() const { return m_name; }
    const CVynWmiClassDef* GetSuperclass() const { return m_super; }
    const CVynWmiSchema* GetSchema() const { return m_schema; }
    // Every property, the superclass's first, in declaration order.
    const std::vector<CVynWmiPropertyDef>& GetProperties() const { return m_properties; }
    const std::vector<CVynWmiMethodDef>& GetMethods() const { return m_methods; }
    const std::vector<CVynWmiQualifier>& GetQualifiers() const { return m_qualifiers; }
    // Key property indexes, in alphabetical order of the key names.
    const std::vector<size_t>& GetKeysSorted() const { return m_keysSorted; }

    const CVynWmiPropertyDef* FindProperty(std::wstring_view name) const;
    const CVynWmiMethodDef* FindMethod(std::wstring_view name) const;
    const CVynWmiQualifier* FindQualifier(std::wstring_view name) const;
    bool IsAbstract() const;
    bool IsAssociation() const;
    // This class or one derived from it is named base (case ignored).
    bool DerivesFrom(std::wstring_view base) const;
    int GetLine() const { return m_line; }

private:
    friend class CVynWmiSchema;
    friend struct VynMofParser;
    std::wstring m_name;
    const CVynWmiClassDef* m_super = nullptr;
    const CVynWmiSchema* m_schema = nullptr;
    std::vector<CVynWmiPropertyDef> m_properties;
    std::vector<CVynWmiMethodDef> m_methods;
    std::vector<CVynWmiQualifier> m_qualifiers;
    std::vector<size_t> m_keysSorted;
    int m_line = 0;

public:
    void Finish(); // builds the lookups; for schema builders
};

class VYN_EXPORT CVynWmiSchema
{
public:
    CVynWmiSchema();
    ~CVynWmiSchema();
    CVynWmiSchema(const CVynWmiSchema&) = delete;
    CVynWmiSchema& operator=(const CVynWmiSchema&) = delete;

    // Parses MOF text. On failure returns WBEM_E_INVALID_SYNTAX (or
    // WBEM_E_INVALID_CLASS for an unknown superclass or reference target)
    // and GetError() reads "<source>:<line>:<column>: <what>".
    HRESULT LoadText(std::wstring_view text, const std::wstring& sourceName = L"<text>");
    HRESULT LoadFile(const std::string& path); // WBEM_E_NOT_FOUND when unreadable
    const std::wstring& GetError() const { return m_error; }
    int GetErrorLine() const { return m_errorLine; }
    int GetErrorColumn() const { return m_errorColumn; }

    const std::wstring& GetNamespace() const { return m_namespace; }
    const CVynWmiClassDef* FindClass(std::wstring_view name) const;
    // In declaration order.
    const std::vector<std::shared_ptr<CVynWmiClassDef>>& GetClasses() const { return m_classes; }
    // The qualifier declarations, in declaration order. Once a text declares
    // any, every qualifier given must be declared, of its declared type and
    // within its scope, and no method may be void.
    const std::vector<CVynWmiQualifierDecl>& GetQualifierDecls() const { return m_qualifierDecls; }
    const CVynWmiQualifierDecl* FindQualifierDecl(std::wstring_view name) const;
    // The class and every class derived from it, base first.
    std::vector<const CVynWmiClassDef*> GetClassAndDerived(std::wstring_view name) const;

    // The schema that class objects use when their context names none: the
    // file named by VYN_SCHEMA, else the one installed beside this library
    // (<prefix>/share/vyn2), else the configured install path, else the
    // source tree's. Loaded once; null (with a message on standard error) when none
    // of them loads.
    static std::shared_ptr<const CVynWmiSchema> Default();
    static std::string DefaultPath();

private:
    friend struct VynMofParser;
    std::wstring m_namespace;
    std::vector<std::shared_ptr<CVynWmiClassDef>> m_classes;
    VynNameMap<CVynWmiClassDef*> m_byName;
    std::vector<CVynWmiQualifierDecl> m_qualifierDecls;
    std::wstring m_error;
    int m_errorLine = 0;
    int m_errorColumn = 0;
};
