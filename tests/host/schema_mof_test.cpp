// Qualifier declarations in MOF and the strict checks they turn on.
#include "host_test_util.h"

#include <host/VynSchema.h>

#include <gtest/gtest.h>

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
            EXPECT_EQ(hr, S_OK) << vyn_test::U8(s.GetError());
            const CVynWmiPropertyDef& in = s.FindClass(L"A")->FindMethod(L"M")->parameters.at(0);
            EXPECT_TRUE(in.isIn);
            EXPECT_FALSE(in.isOut);
            continue;
        }
        EXPECT_EQ(hr, WBEM_E_INVALID_SYNTAX);
        EXPECT_EQ(s.GetErrorLine(), row.line) << vyn_test::U8(s.GetError());
        EXPECT_EQ(s.GetErrorColumn(), row.column) << vyn_test::U8(s.GetError());
        EXPECT_NE(s.GetError().find(row.what), std::wstring::npos) << vyn_test::U8(s.GetError());
        // A failed text leaves no declaration behind either.
        EXPECT_TRUE(s.GetQualifierDecls().empty());
        EXPECT_TRUE(s.GetClasses().empty());
    }
}

TEST(SchemaMof, InFollowsItsDeclaredDefault)
{
    // Declared true by the standard: a parameter that only says Out is also
    // In, and an out-only parameter says In(false). Undeclared, Out alone
    // means out-only, as before.
    const wchar_t* method = L"class A\n{\n  uint32 M([Out] string Both, [In(false), Out] string Only);\n};";
    CVynWmiSchema declared, plain;
    ASSERT_EQ(declared.LoadText(std::wstring(L"Qualifier In : boolean = true, Scope(parameter);\n"
                                             L"Qualifier Out : boolean = false, Scope(parameter);\n") +
                                    method,
                                L"d.mof"),
              S_OK)
        << vyn_test::U8(declared.GetError());
    ASSERT_EQ(plain.LoadText(method, L"p.mof"), S_OK) << vyn_test::U8(plain.GetError());
    const auto& d = declared.FindClass(L"A")->FindMethod(L"M")->parameters;
    EXPECT_TRUE(d[0].isIn && d[0].isOut);
    EXPECT_TRUE(!d[1].isIn && d[1].isOut);
    const auto& p = plain.FindClass(L"A")->FindMethod(L"M")->parameters;
    EXPECT_TRUE(!p[0].isIn && p[0].isOut);
    EXPECT_TRUE(!p[1].isIn && p[1].isOut);
}
