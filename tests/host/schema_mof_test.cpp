// The schema file as standard MOF: its qualifier declarations, the strict
// checks they turn on, and a round trip through MOF written back from the
// loaded classes.
#include "host_test_util.h"

#include <host/VynSchema.h>

#include <gtest/gtest.h>

#include <sstream>

namespace
{
using vyn_test::U8;

// Tests the schema loader through the qualifier declarations in MOF. The project schema is checked
// against a table, then written back as MOF from the loaded classes, loaded again and compared
// definition by definition. Small texts cover the checks that declarations bring with them, down
// to the line and column of the error. The writing helpers build on one another, from quoted
// strings through constants and qualifier lists to whole classes, and the ExpectSame functions
// walk two schemas side by side in the same order.
std::wstring Quoted(const std::wstring& s)
{
    std::wstring out = L"\"";
    for (wchar_t c : s)
    {
        switch (c)
        {
        case L'"':
            out += L"\\\"";
            break;
        case L'\\':
            out += L"\\\\";
            break;
        case L'\n':
            out += L"\\n";
            break;
        case L'\t':
            out += L"\\t";
            break;
        case L'\r':
            out += L"\\r";
            break;
        // Other characters go out as they are, so only the quote, the backslash and these three
        // control characters are escaped.
        default:
            out.push_back(c);
        }
    }
    return out + L"\"";
}

// Gives a value the spelling it has in MOF. Strings are quoted, so the text \"null\" can't be
// confused with a missing value, and arrays recurse, giving {1, 2} for two numbers. The tests also
// compare values through this text, which makes a signed and an unsigned 5 equal.
std::wstring Constant(const CVynWmiValue& v)
{
    switch (v.GetKind())
    {
    case CVynWmiValue::Kind::Null:
        return L"null";
    case CVynWmiValue::Kind::Bool:
        return v.AsBool() ? L"true" : L"false";
    case CVynWmiValue::Kind::Int:
        return std::to_wstring(v.AsInt());
    case CVynWmiValue::Kind::UInt:
        return std::to_wstring(v.AsUInt());
    case CVynWmiValue::Kind::String:
        return Quoted(v.AsString());
    case CVynWmiValue::Kind::Array:
    {
        std::wstring out = L"{";
        // The text starts with the opening brace, so a length above 1 means that an item is
        // already there and a comma is due.
        for (const auto& item : v.AsArray())
            out += (out.size() > 1 ? L", " : L"") + Constant(item);
        return out + L"}";
    }
    default:
        // Marks the test as failed but lets it go on, so the rest of the schema is still written
        // and compared.
        ADD_FAILURE() << "no MOF constant for this value";
        return L"null";
    }
}

std::wstring Qualifiers(const std::vector<CVynWmiQualifier>& list)
{
    if (list.empty())
        return L"";
    std::wstring out = L"[";
    for (const auto& q : list)
    {
        out += (out.size() > 1 ? L", " : L"") + q.name;
        // An array brings its own braces, as in Values{\"x\"}, while a single value needs
        // parentheses, as in Key(true).
        out += q.value.GetKind() == CVynWmiValue::Kind::Array ? Constant(q.value)
                                                              : L"(" + Constant(q.value) + L")";
    }
    return out + L"] ";
}

std::wstring TypedName(const CVynWmiPropertyDef& p)
{
    // The type alone doesn't give back the source text in two cases: a reference is written as its
    // class followed by REF, and an embedded instance is declared as a string. Array brackets go
    // after the name, not after the type.
    std::wstring type = VynCimTypeName(p.type);
    if (p.type == VynCimType::Reference)
        type = p.refClass + L" REF";
    else if (p.FindQualifier(L"EmbeddedInstance") != nullptr)
        type = L"string"; // the loader keeps the qualifier and types the value as an object
    return Qualifiers(p.qualifiers) + type + L" " + p.name + (p.isArray ? L"[]" : L"");
}

std::wstring Scopes(unsigned scopes)
{
    // Tested before the single bits, so a qualifier for everything is written as the one word any
    // and not as a list.
    if (scopes == VynScopeAny)
        return L"any";
    // The order of this table is the order of the output, whatever order the source used: Key
    // comes out as property, reference, and a test below looks for exactly that text.
    static const std::pair<unsigned, const wchar_t*> names[] = {
        {VynScopeClass, L"class"},           {VynScopeAssociation, L"association"},
        {VynScopeIndication, L"indication"}, {VynScopeProperty, L"property"},
        {VynScopeReference, L"reference"},   {VynScopeMethod, L"method"},
        {VynScopeParameter, L"parameter"},
    };
    std::wstring out;
    for (const auto& [bit, name] : names)
        if (scopes & bit)
            out += (out.empty() ? L"" : L", ") + std::wstring(name);
    return out;
}

// The methods a class declares itself: an inherited one shares its base's
// parameter classes.
bool OwnMethod(const CVynWmiClassDef& cls, const CVynWmiMethodDef& m)
{
    // The comparison is of the parameter objects' identity, not their contents. A method
    // redeclared with the same parameters thus counts as the class's own, and a class without a
    // superclass owns all its methods.
    const CVynWmiClassDef* super = cls.GetSuperclass();
    const CVynWmiMethodDef* inherited = super ? super->FindMethod(m.name) : nullptr;
    return inherited == nullptr || inherited->inParameters != m.inParameters;
}

// Writes the loaded schema back out as MOF, from what the loader kept.
std::wstring WriteMof(const CVynWmiSchema& s)
{
    std::wostringstream out;
    out << L"#pragma namespace(" << Quoted(s.GetNamespace()) << L")\n";
    // Declarations come before the classes, so the reloaded text is subject to the same strict
    // checks as the project schema.
    for (const auto& d : s.GetQualifierDecls())
    {
        out << L"Qualifier " << d.name << L" : " << VynCimTypeName(d.type) << (d.isArray ? L"[]" : L"");
        // A null default is left out instead of being written as a constant; on reload it must be
        // null again.
        if (!d.defaultValue.IsNull())
            out << L" = " << Constant(d.defaultValue);
        // Both sides of each flavor pair are spelled out, so the result doesn't lean on the
        // defaults of the loader.
        out << L", Scope(" << Scopes(d.scopes) << L"), Flavor("
            << (d.overridable ? L"EnableOverride" : L"DisableOverride")
            << (d.toSubclass ? L", ToSubclass" : L", Restricted")
            << (d.translatable ? L", Translatable" : L"") << L");\n";
    }
    for (const auto& c : s.GetClasses())
    {
        out << Qualifiers(c->GetQualifiers()) << L"class " << c->GetName();
        if (c->GetSuperclass())
            out << L" : " << c->GetSuperclass()->GetName();
        out << L"\n{\n";
        // The property list includes inherited ones. Only those that originate in this class are
        // written, since the superclass brings the others in again on reload.
        for (const auto& p : c->GetProperties())
            if (p.origin == c.get())
                out << L"    " << TypedName(p) << L";\n";
        for (const auto& m : c->GetMethods())
        {
            if (!OwnMethod(*c, m))
                continue;
            // There is no case for void here: the project schema has no such method, and a text
            // with declarations would be refused for having one.
            out << L"    " << Qualifiers(m.qualifiers) << VynCimTypeName(m.returnType) << L" " << m.name
                << L"(";
            for (size_t i = 0; i < m.parameters.size(); ++i)
                out << (i ? L", " : L"") << TypedName(m.parameters[i]);
            out << L");\n";
        }
        out << L"};\n";
    }
    return out.str();
}

void ExpectSameQualifiers(const std::vector<CVynWmiQualifier>& a, const std::vector<CVynWmiQualifier>& b)
{
    // Fatal, because the loop indexes both lists by the size of the first. It leaves just this
    // function; the caller carries on with its other checks.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
    {
        SCOPED_TRACE(U8(a[i].name));
        EXPECT_EQ(a[i].name, b[i].name);
        EXPECT_EQ(U8(Constant(a[i].value)), U8(Constant(b[i].value)));
    }
}

void ExpectSameProperty(const CVynWmiPropertyDef& a, const CVynWmiPropertyDef& b)
{
    SCOPED_TRACE(U8(a.name));
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.isArray, b.isArray);
    EXPECT_EQ(a.isKey, b.isKey);
    EXPECT_EQ(a.isIn, b.isIn);
    EXPECT_EQ(a.isOut, b.isOut);
    EXPECT_EQ(a.refClass, b.refClass);
    EXPECT_EQ(a.embeddedClass, b.embeddedClass);
    // Checked first because origin may be null, and then the names are compared, since the two
    // schemas hold different objects for the same class.
    ASSERT_EQ(a.origin == nullptr, b.origin == nullptr);
    if (a.origin)
    {
        EXPECT_EQ(a.origin->GetName(), b.origin->GetName());
    }
    ExpectSameQualifiers(a.qualifiers, b.qualifiers);
}

void ExpectSameProperties(const CVynWmiClassDef& a, const CVynWmiClassDef& b)
{
    ASSERT_EQ(a.GetProperties().size(), b.GetProperties().size());
    for (size_t i = 0; i < a.GetProperties().size(); ++i)
        ExpectSameProperty(a.GetProperties()[i], b.GetProperties()[i]);
}

void ExpectSameClass(const CVynWmiClassDef& a, const CVynWmiClassDef& b)
{
    SCOPED_TRACE(U8(a.GetName()));
    EXPECT_EQ(a.GetName(), b.GetName());
    // Both must have a superclass or both must lack one, so the second can be dereferenced once
    // the first is known to have one.
    ASSERT_EQ(a.GetSuperclass() == nullptr, b.GetSuperclass() == nullptr);
    if (a.GetSuperclass())
    {
        EXPECT_EQ(a.GetSuperclass()->GetName(), b.GetSuperclass()->GetName());
    }
    EXPECT_EQ(a.IsAbstract(), b.IsAbstract());
    EXPECT_EQ(a.IsAssociation(), b.IsAssociation());
    EXPECT_EQ(a.GetKeysSorted(), b.GetKeysSorted());
    ExpectSameQualifiers(a.GetQualifiers(), b.GetQualifiers());
    ExpectSameProperties(a, b);
    ASSERT_EQ(a.GetMethods().size(), b.GetMethods().size());
    for (size_t i = 0; i < a.GetMethods().size(); ++i)
    {
        const CVynWmiMethodDef& ma = a.GetMethods()[i];
        const CVynWmiMethodDef& mb = b.GetMethods()[i];
        SCOPED_TRACE(U8(ma.name));
        EXPECT_EQ(ma.name, mb.name);
        EXPECT_EQ(ma.returnType, mb.returnType);
        EXPECT_EQ(ma.returnsVoid, mb.returnsVoid);
        ExpectSameQualifiers(ma.qualifiers, mb.qualifiers);
        ASSERT_EQ(ma.parameters.size(), mb.parameters.size());
        for (size_t k = 0; k < ma.parameters.size(); ++k)
            ExpectSameProperty(ma.parameters[k], mb.parameters[k]);
        // The parameter classes are compared on top of the parameter list, because they hold what
        // the loader made of it, such as the ReturnValue on the output side.
        ExpectSameProperties(*ma.inParameters, *mb.inParameters);
        ExpectSameProperties(*ma.outParameters, *mb.outParameters);
    }
}
} // namespace

TEST(SchemaMof, ProjectSchemaDeclaresItsQualifiersAsTheStandardDoes)
{
    auto schema = vyn_test::ProjectSchema();
    ASSERT_TRUE(schema);
    struct Row
    {
        const wchar_t* name;
        VynCimType type;
        const wchar_t* defaultValue;
        unsigned scopes;
        bool overridable, toSubclass, translatable;
    };
    // Each expected default is written as Constant would print it, so null means that no default
    // was declared.
    const Row rows[] = {
        {L"Abstract", VynCimType::Boolean, L"false", VynScopeClass | VynScopeAssociation | VynScopeIndication,
         true, false, false},
        {L"Association", VynCimType::Boolean, L"false", VynScopeAssociation, false, true, false},
        {L"Description", VynCimType::String, L"null", VynScopeAny, true, true, true},
        {L"EmbeddedInstance", VynCimType::String, L"null",
         VynScopeProperty | VynScopeMethod | VynScopeParameter, true, true, false},
        {L"In", VynCimType::Boolean, L"true", VynScopeParameter, false, true, false},
        {L"Key", VynCimType::Boolean, L"false", VynScopeProperty | VynScopeReference, false, true, false},
        {L"Out", VynCimType::Boolean, L"false", VynScopeParameter, false, true, false},
        {L"Write", VynCimType::Boolean, L"false", VynScopeProperty, true, true, false},
    };
    // With the count equal and each name found below, the schema declares these qualifiers and no
    // others.
    ASSERT_EQ(schema->GetQualifierDecls().size(), std::size(rows));
    for (const auto& row : rows)
    {
        SCOPED_TRACE(U8(row.name));
        const CVynWmiQualifierDecl* d = schema->FindQualifierDecl(row.name);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->type, row.type);
        EXPECT_FALSE(d->isArray);
        EXPECT_EQ(Constant(d->defaultValue), row.defaultValue);
        EXPECT_EQ(d->scopes, row.scopes);
        EXPECT_EQ(d->overridable, row.overridable);
        EXPECT_EQ(d->toSubclass, row.toSubclass);
        EXPECT_EQ(d->translatable, row.translatable);
    }
    // No method is void: each answers a uint32 ReturnValue first.
    for (const auto& c : schema->GetClasses())
        for (const auto& m : c->GetMethods())
        {
            SCOPED_TRACE(U8(c->GetName() + L"." + m.name));
            EXPECT_FALSE(m.returnsVoid);
            EXPECT_EQ(m.returnType, VynCimType::Uint32);
            // Fatal, because the next line reads the first element.
            ASSERT_FALSE(m.outParameters->GetProperties().empty());
            EXPECT_EQ(m.outParameters->GetProperties()[0].name, L"ReturnValue");
        }
}

TEST(SchemaMof, WrittenBackAndLoadedAgainTheClassesAreTheSame)
{
    auto schema = vyn_test::ProjectSchema();
    ASSERT_TRUE(schema);
    const std::wstring mof = WriteMof(*schema);
    CVynWmiSchema again;
    // The written text is printed on failure, since the position in the error refers to that text
    // and not to a file on disk.
    ASSERT_EQ(again.LoadText(mof, L"written.mof"), S_OK) << U8(again.GetError()) << "\n" << U8(mof);
    EXPECT_EQ(again.GetNamespace(), schema->GetNamespace());
    // Sizes are settled before the loop, which pairs declarations by index; their order must
    // therefore survive the round trip too.
    ASSERT_EQ(again.GetQualifierDecls().size(), schema->GetQualifierDecls().size());
    for (size_t i = 0; i < schema->GetQualifierDecls().size(); ++i)
    {
        const auto& a = schema->GetQualifierDecls()[i];
        const auto& b = again.GetQualifierDecls()[i];
        SCOPED_TRACE(U8(a.name));
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.type, b.type);
        EXPECT_EQ(Constant(a.defaultValue), Constant(b.defaultValue));
        EXPECT_EQ(a.scopes, b.scopes);
        EXPECT_EQ(a.overridable, b.overridable);
        EXPECT_EQ(a.toSubclass, b.toSubclass);
        EXPECT_EQ(a.translatable, b.translatable);
    }
    ASSERT_EQ(again.GetClasses().size(), schema->GetClasses().size());
    // Classes are paired by index as well. They are written in the order they were loaded, so a
    // class that moved shows up as a wrong name.
    for (size_t i = 0; i < schema->GetClasses().size(); ++i)
        ExpectSameClass(*schema->GetClasses()[i], *again.GetClasses()[i]);
    // The declarations are written out with every flavor spelled.
    EXPECT_NE(
        mof.find(L"Qualifier Key : boolean = false, Scope(property, reference), Flavor(DisableOverride, "
                 L"ToSubclass);"),
        std::wstring::npos);
}

TEST(SchemaMof, DeclaredQualifiersAreCheckedWhereTheyAreUsed)
{
    const std::wstring decls =
        L"Qualifier Key : boolean = false, Scope(property, reference), Flavor(DisableOverride);\n"
        L"Qualifier In : boolean = true, Scope(parameter), Flavor(DisableOverride);\n"
        L"Qualifier Out : boolean = false, Scope(parameter), Flavor(DisableOverride);\n"
        L"Qualifier Values : string[], Scope(property);\n";
    struct Row
    {
        const char* name;
        const wchar_t* text; // after the declarations, from line 5
        int line, column;
        const wchar_t* what; // null: loads
    };
    const Row rows[] = {
        {"declared and in scope",
         L"class A\n{\n  [Key, Values{\"x\"}] string P;\n  uint32 M([In] string I);\n};", 0, 0, nullptr},
        {"undeclared qualifier", L"class A\n{\n  [Key, Write] string P;\n};", 7, 9,
         L"'Write' is not declared"},
        {"wrong value type", L"class A\n{\n  [Key(\"yes\")] string P;\n};", 7, 4, L"takes a boolean value"},
        {"scalar for an array", L"class A\n{\n  [Values(\"x\")] string P;\n};", 7, 4,
         L"takes a string[] value"},
        {"out of scope on a class", L"[Key] class A\n{\n};", 5, 1, L"'Key' does not apply here"},
        {"out of scope on a method", L"class A\n{\n  [In] uint32 M();\n};", 7, 3,
         L"'In' does not apply here"},
        {"out of scope on a parameter", L"class A\n{\n  uint32 M([Key] string P);\n};", 7, 12,
         L"'Key' does not apply here"},
        {"void method", L"class A\n{\n  void M();\n};", 7, 3, L"is void"},
        {"declared twice", L"Qualifier key : boolean, Scope(any);", 5, 11, L"'key' declared twice"},
        {"unknown scope", L"Qualifier Q : boolean, Scope(widget);", 5, 30, L"unknown scope 'widget'"},
        {"unknown flavor", L"Qualifier Q : boolean, Scope(any), Flavor(Sticky);", 5, 43,
         L"unknown flavor 'Sticky'"},
        {"default of another type", L"Qualifier Q : uint32 = \"one\", Scope(any);", 5, 22,
         L"is not a uint32"},
        {"no scope", L"Qualifier Q : boolean;", 5, 22, L"expected ','"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        CVynWmiSchema s;
        const HRESULT hr = s.LoadText(decls + row.text, L"d.mof");
        if (row.what == nullptr)
        {
            EXPECT_EQ(hr, S_OK) << U8(s.GetError());
            // A row that is expected to load must define class A with a method M and at least one
            // parameter, because these lookups are made without a null check.
            const CVynWmiPropertyDef& in = s.FindClass(L"A")->FindMethod(L"M")->parameters.at(0);
            EXPECT_TRUE(in.isIn);
            EXPECT_FALSE(in.isOut);
            continue;
        }
        EXPECT_EQ(hr, WBEM_E_INVALID_SYNTAX);
        EXPECT_EQ(s.GetErrorLine(), row.line) << U8(s.GetError());
        EXPECT_EQ(s.GetErrorColumn(), row.column) << U8(s.GetError());
        EXPECT_NE(s.GetError().find(row.what), std::wstring::npos) << U8(s.GetError());
        // A failed text leaves no declaration behind either.
        EXPECT_TRUE(s.GetQualifierDecls().empty());
        // Failure must undo the whole text, including the valid declarations that came before the
        // faulty line.
        EXPECT_TRUE(s.GetClasses().empty());
    }
}

TEST(SchemaMof, InFollowsItsDeclaredDefault)
{
    // Declared true by the standard: a parameter that only says Out is also
    // In, and an out-only parameter says In(false). Undeclared, Out alone
    // means out-only, as before.
    const wchar_t* method = L"class A\n{\n  uint32 M([Out] string Both, [In(false), Out] string Only);\n};";
    // Both load the same method text, so a difference between them can come only from the two
    // declarations in front of it.
    CVynWmiSchema declared, plain;
    ASSERT_EQ(declared.LoadText(std::wstring(L"Qualifier In : boolean = true, Scope(parameter);\n"
                                             L"Qualifier Out : boolean = false, Scope(parameter);\n") +
                                    method,
                                L"d.mof"),
              S_OK)
        << U8(declared.GetError());
    ASSERT_EQ(plain.LoadText(method, L"p.mof"), S_OK) << U8(plain.GetError());
    const auto& d = declared.FindClass(L"A")->FindMethod(L"M")->parameters;
    // Both mentions only Out, so In comes from its declared default of true. For Only, the
    // explicit In(false) overrides that default.
    EXPECT_TRUE(d[0].isIn && d[0].isOut);
    EXPECT_TRUE(!d[1].isIn && d[1].isOut);
    // Without declarations the first parameter loses its In, while the second comes out the same
    // in both schemas.
    const auto& p = plain.FindClass(L"A")->FindMethod(L"M")->parameters;
    EXPECT_TRUE(!p[0].isIn && p[0].isOut);
    EXPECT_TRUE(!p[1].isIn && p[1].isOut);
}
