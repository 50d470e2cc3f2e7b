// WQL: parsing with positions, restrictions on conjunctions, evaluation.
#include "host_test_util.h"

#include <gtest/gtest.h>

namespace
{
// Checks CWomWQLParser from query text to answer. The fixture builds three objects from the
// project schema, and the evaluation tests parse a query and ask Matches about one of them. The
// plain Wql tests need no objects: they read back what the parser exposes, namely the select list,
// the restriction on an attribute, or the error with its position. Queries there may name a class
// such as C, because parsing alone does not consult a schema.
class WqlTest : public ::testing::Test
{
protected:
    // Declared before the objects because members are initialised in order and the objects are
    // given its address.
    CWomContext ctx = vyn_test::SchemaContext();
    CWomClassObject vlan{&ctx}, setting{&ctx}, assoc{&ctx};

    void SetUp() override
    {
        Make(L"Ruva_VLAN", vlan);
        // Of the four keys only Name is set, and Caption is left unset. The rows on __RELPATH and
        // on NULL depend on these gaps.
        vlan.SetProperty(L"Name", L"vlan-10");
        vlan.SetProperty(L"VLANName", L"Blue Net");
        vlan.SetPropertyUint32(L"VLANNumber", 10);
        vlan.SetPropertyUint16(L"ParentType", 1);
        // Contains the characters that LIKE treats as special, so patterns have to escape them
        // with a set. In 'a[[]b]c[%]' the set [[] stands for '[' and [%] for a literal '%'.
        vlan.SetProperty(L"Description", L"a[b]c%");
        vlan.SetProperty(L"VLANID", L"10");
        Make(L"Ruva_VlanSettingInt", setting);
        setting.SetPropertySint64(L"CurrentValue", -5);
        setting.SetPropertyBool(L"Writable", true);
        // The largest 64-bit value does not fit a signed integer: read as signed it would be -1,
        // and the row base > 0 would fail.
        setting.SetPropertyUint64(L"base", UINT64_MAX);
        setting.SetPropertyUint64(L"DetailId", 300);
        Make(L"Ruva_VLANFor", assoc);
        assoc.SetProperty(L"Antecedent", L"Ruva_VLAN.Name=\"vlan-10\"");
        assoc.SetProperty(L"Dependent", L"Ruva_802dot1QVLANService.Name=\"eth0\"");
    }
    void Make(const wchar_t* cls, CWomClassObject& out)
    {
        CWomClassObject def(&ctx);
        CComBSTR name(cls);
        // ASSERT macros return from the enclosing function and so need it to be void, which is why
        // the object comes back through a parameter.
        ASSERT_EQ(def.CreateClass(name), S_OK);
        ASSERT_EQ(def.SpawnInstanceFromClass(out), S_OK);
    }
};
} // namespace

TEST_F(WqlTest, EvaluatesConditions)
{
    struct Row
    {
        const wchar_t* where;
        bool vlanMatches;
    };
    // Conditions have three results: true, false and unknown. Caption is null, so Caption = 'x' is
    // unknown, NOT leaves it unknown, and Matches says no; joined by OR with a true condition, the
    // whole is true. LIKE must cover the entire value: 'B__e' fits only four characters and fails
    // on "Blue Net". Comparing text with TRUE still parses, but does not match.
    const Row rows[] = {
        {L"Name = 'vlan-10'", true},
        {L"name = \"VLAN-10\"", true}, // case-insensitive text
        {L"Name <> 'vlan-10'", false},
        {L"Name != 'other'", true},
        {L"VLANNumber = 10", true},
        {L"VLANNumber < 11", true},
        {L"VLANNumber > 10", false},
        {L"VLANNumber <= 10", true},
        {L"VLANNumber >= 11", false},
        {L"11 > VLANNumber", true}, // literal first
        {L"VLANNumber = '10'", true},
        {L"VLANNumber = -1", false},
        {L"VLANName < 'c'", true},
        {L"VLANName > 'BLUE'", true},
        {L"Caption IS NULL", true},
        {L"Caption IS NOT NULL", false},
        {L"Name IS NOT NULL", true},
        {L"Caption = NULL", true},
        {L"Caption = 'x'", false},       // unknown is not a match
        {L"NOT (Caption = 'x')", false}, // and stays unknown under NOT
        {L"NOT (Caption = 'x') OR Name = 'vlan-10'", true},
        {L"VLANName LIKE 'blue%'", true},
        {L"VLANName LIKE '%NET'", true},
        {L"VLANName LIKE 'B_ue Net'", true},
        {L"VLANName LIKE 'B__e'", false},
        {L"VLANName LIKE '[a-c]lue%'", true},
        {L"VLANName LIKE '[^b]lue%'", false},
        {L"VLANName LIKE '[xyzb]%'", true},
        {L"Description LIKE 'a[[]b]c[%]'", true},
        {L"Description LIKE 'a_b_c_'", true},
        {L"VLANName NOT LIKE 'Red%'", true},
        {L"VLANNumber LIKE '1%'", false},                            // LIKE is for text
        {L"Name = 'x' OR VLANNumber = 10 AND ParentType = 1", true}, // AND binds tighter
        {L"(Name = 'x' OR VLANNumber = 10) AND ParentType = 2", false},
        {L"Name = 'x' OR VLANNumber = 10 AND ParentType = 2", false},
        {L"NOT Name = 'x' AND NOT ParentType = 2", true},
        {L"NOT NOT Name = 'vlan-10'", true},
        {L"__CLASS = 'ruva_vlan'", true},
        {L"__CLASS ISA 'Ruva_VLAN'", true},
        {L"__RELPATH LIKE 'Ruva_VLAN.%'", false}, // keys incomplete: no path
        {L"VLANName = TRUE", false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(vyn_test::U8(row.where));
        CWomWQLParser q;
        // Asserted before Matches, so a false answer cannot come from a query that failed to
        // parse.
        ASSERT_EQ(q.Parse((std::wstring(L"SELECT * FROM Ruva_VLAN WHERE ") + row.where).c_str()), S_OK)
            << vyn_test::U8(q.GetErrorText());
        EXPECT_EQ(q.Matches(vlan), row.vlanMatches);
    }
}

TEST_F(WqlTest, TypedComparisonsOnOtherClasses)
{
    struct Row
    {
        const wchar_t* query;
        const CWomClassObject* object;
        bool matches;
    };
    // The rows keep pointers to the fixture's objects, so one table can serve two classes.
    // DetailId is 300, and 0x12C is 256 + 32 + 12 = 300. For a reference, ISA looks at the class
    // the path names: Antecedent points to a Ruva_VLAN, Dependent does not.
    const Row rows[] = {
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE CurrentValue < -4", &setting, true},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE CurrentValue > 0", &setting, false},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE base = 18446744073709551615", &setting, true},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE base > 0", &setting, true},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE DetailId = 0x12C", &setting, true},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE Writable = TRUE", &setting, true},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE Writable = 0", &setting, false},
        {L"SELECT * FROM Ruva_VlanSettingInt WHERE Writable <> false", &setting, true},
        // References compare as paths: key order, case and quoting do not matter.
        {L"SELECT * FROM Ruva_VLANFor WHERE Dependent = 'ruva_802dot1qvlanservice.NAME=\"ETH0\"'", &assoc,
         true},
        {L"SELECT * FROM Ruva_VLANFor WHERE Dependent = 'Ruva_802dot1QVLANService.Name=\"eth1\"'", &assoc,
         false},
        {L"SELECT * FROM Ruva_VLANFor WHERE Antecedent ISA 'Ruva_VLAN'", &assoc, true},
        {L"SELECT * FROM Ruva_VLANFor WHERE Dependent ISA 'Ruva_VLAN'", &assoc, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(vyn_test::U8(row.query));
        CWomWQLParser q;
        ASSERT_EQ(q.Parse(row.query), S_OK) << vyn_test::U8(q.GetErrorText());
        EXPECT_EQ(q.Matches(*row.object), row.matches);
    }
}

TEST(Wql, RestrictionsOnlyOnPlainConjunctions)
{
    struct Row
    {
        const wchar_t* query;
        bool tooComplex;
        const wchar_t* attribute;
        const wchar_t* op; // null: no restriction
        const wchar_t* value;
    };
    // A restriction is reported only when it must hold for the whole query. OR or NOT anywhere,
    // even inside parentheses, makes the query too complex, and then even A = 1 beside a nested OR
    // yields nothing. The value comes back as text without quotes and escapes. With the literal
    // first, the operator is turned round: 5 < A becomes A > 5.
    const Row rows[] = {
        {L"SELECT * FROM C", false, L"ParentID", nullptr, nullptr},
        {L"SELECT * FROM C WHERE ParentID = 'p\\'1'", false, L"parentid", L"=", L"p'1"},
        {L"SELECT * FROM C WHERE ParentID = \"p\\\\1\"", false, L"ParentID", L"=", L"p\\1"},
        {L"SELECT * FROM C WHERE (A = 1) AND ((ParentID <> 'x') AND B = TRUE)", false, L"ParentID", L"<>",
         L"x"},
        {L"SELECT * FROM C WHERE A = 1 AND B = TRUE", false, L"B", L"=", L"TRUE"},
        {L"SELECT * FROM C WHERE A = -12 AND B = TRUE", false, L"A", L"=", L"-12"},
        {L"SELECT * FROM C WHERE 5 < A", false, L"A", L">", L"5"},
        {L"SELECT * FROM C WHERE A IS NOT NULL", false, L"A", L"IS NOT", L"NULL"},
        {L"SELECT * FROM C WHERE A ISA 'Ruva_VLAN'", false, L"A", L"ISA", L"Ruva_VLAN"},
        {L"SELECT * FROM C WHERE A LIKE 'x%'", false, L"A", L"LIKE", L"x%"},
        {L"SELECT * FROM C WHERE A = 1 AND B = 2", false, L"ParentID", nullptr, nullptr},
        {L"SELECT * FROM C WHERE ParentID = 'x' OR A = 1", true, L"ParentID", nullptr, nullptr},
        {L"SELECT * FROM C WHERE NOT ParentID = 'x'", true, L"ParentID", nullptr, nullptr},
        {L"SELECT * FROM C WHERE A = 1 AND (B = 2 OR ParentID = 'x')", true, L"A", nullptr, nullptr},
        {L"SELECT * FROM C WHERE A NOT LIKE 'x'", true, L"A", nullptr, nullptr},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(vyn_test::U8(row.query));
        CWomWQLParser q(row.query);
        ASSERT_EQ(q.GetError(), 0) << vyn_test::U8(q.GetErrorText());
        EXPECT_EQ(q.IsTooComplex(), row.tooComplex);
        // Null has two meanings, told apart by IsTooComplex: the query does not restrict the
        // attribute, or it is too complex to tell.
        __structWomWqlOpVal* r = q.GetAttributeRestriction(row.attribute);
        if (row.op == nullptr)
        {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->m_operator, row.op);
        EXPECT_EQ(r->m_value, row.value);
    }
}

TEST(Wql, SelectList)
{
    CWomWQLParser q(L"select Name , vlanNumber from Ruva_VLAN");
    ASSERT_EQ(q.GetError(), 0);
    EXPECT_FALSE(q.SelectsAllProperties());
    // Names keep the spelling of the query, so vlanNumber is not changed to the schema's
    // VLANNumber.
    EXPECT_EQ(q.GetSelectedProperties(), (std::vector<std::wstring>{L"Name", L"vlanNumber"}));
    EXPECT_STREQ(q.GetClassName(), L"Ruva_VLAN");
    EXPECT_FALSE(q.HasCondition());
}

TEST(Wql, MalformedQueriesNameWhatAndWhere)
{
    // Positions are character offsets from 0. In "SELECT * FROM C WHERE A = 'x" the A is at 22,
    // '=' at 24 and the opening quote at 26, where the unterminated string is reported. Text that
    // ends too early is reported at its length, as 13 for "SELECT * FROM". An unterminated '[' is
    // reported at the start of its literal, 29, not at the bracket. The twenty nines exceed the
    // largest 64-bit value, 18446744073709551615.
    const std::tuple<const wchar_t*, size_t, const wchar_t*> rows[] = {
        {L"", 0, L"expected SELECT"},
        {L"SELEKT * FROM C", 0, L"expected SELECT"},
        {L"SELECT FROM C", 7, L"expected a property name"},
        {L"SELECT * C", 9, L"expected FROM"},
        {L"SELECT * FROM", 13, L"expected a class name"},
        {L"SELECT * FROM C WHERE", 21, L"expected a condition"},
        {L"SELECT * FROM C WHERE A = 'x", 26, L"unterminated string"},
        {L"SELECT * FROM C WHERE A = 'a\\nb'", 28, L"may be escaped"},
        {L"SELECT * FROM C WHERE A = B", 26, L"two properties"},
        {L"SELECT * FROM C WHERE (A = 1", 28, L"expected ')'"},
        {L"SELECT * FROM C WHERE A = 1 B = 2", 28, L"unexpected text"},
        {L"SELECT * FROM C WHERE A IS 1", 27, L"expected NULL"},
        {L"SELECT * FROM C WHERE A LIKE 'a[bc'", 29, L"unterminated '['"},
        {L"SELECT * FROM C WHERE A LIKE 5", 29, L"expected a pattern"},
        {L"SELECT * FROM C WHERE A = 1.5", 26, L"real numbers"},
        {L"SELECT * FROM C WHERE A = 99999999999999999999", 26, L"malformed number"},
        {L"SELECT * FROM C WHERE A ~ 1", 24, L"unexpected character"},
        {L"SELECT * FROM C WHERE A = 1 AND", 31, L"expected a condition"},
        {L"ASSOCIATORS OF {C.A=1}", 0, L"only data queries"},
    };
    for (const auto& [text, pos, what] : rows)
    {
        SCOPED_TRACE(vyn_test::U8(text));
        CWomWQLParser q;
        EXPECT_TRUE(FAILED(q.Parse(text)));
        EXPECT_NE(q.GetError(), 0);
        EXPECT_EQ(q.GetErrorPosition(), pos) << vyn_test::U8(q.GetErrorText());
        EXPECT_NE(std::wstring(q.GetErrorText()).find(what), std::wstring::npos)
            << vyn_test::U8(q.GetErrorText());
        // A failed parse exposes no partial result: "A = 1 B = 2" goes wrong only after A = 1 has
        // been read, yet A has no restriction.
        EXPECT_FALSE(q.IsTooComplex());
        EXPECT_EQ(q.GetAttributeRestriction(L"A"), nullptr);
    }
    // Nesting is bounded instead of exhausting the stack.
    std::wstring deep = L"SELECT * FROM C WHERE " + std::wstring(100000, L'(') + L"A = 1";
    // The constructor parses as well, and a failure is read from the object afterwards.
    CWomWQLParser q(deep.c_str());
    EXPECT_NE(std::wstring(q.GetErrorText()).find(L"nested too deeply"), std::wstring::npos);
}

TEST_F(WqlTest, LikeStaysPolynomialOnHostilePatterns)
{
    // Backtracking matchers take exponential time here; this one answers at once.
    std::wstring text(20000, L'a');
    vlan.SetProperty(L"VLANName", text.c_str());
    std::wstring pattern;
    for (int i = 0; i < 30; ++i)
        pattern += L"%a";
    // The text has no b, so this can only fail, and a backtracking matcher would first try the
    // ways to place thirty a's among 20000. The second pattern differs only in its end and must
    // match, so giving up early is no way to pass.
    CWomWQLParser miss((L"SELECT * FROM Ruva_VLAN WHERE VLANName LIKE '" + pattern + L"%b'").c_str());
    CWomWQLParser hit((L"SELECT * FROM Ruva_VLAN WHERE VLANName LIKE '" + pattern + L"%'").c_str());
    EXPECT_FALSE(miss.Matches(vlan));
    EXPECT_TRUE(hit.Matches(vlan));
}
