/*
 * Keeps parents, VLANs and settings in memory and answers the VLAN agent calls from them, so that
 * tests can run without a real agent. A test seeds the store with AddParent, AddVlan, AddSetting
 * and the Make...Setting builders, and scripts failures with Fail or preset answers. The CResult
 * operations take m_lock and go through Enter, which logs the call and picks an injected error
 * code; apart from the Reserved calls, a nonzero code is returned before the store is touched.
 * Afterwards the test reads the log or looks into the store. Enter and the ...Locked finders take
 * no lock themselves and rely on the caller holding it.
 */
#include "FakeVlanAgent.h"

#include <algorithm>
#include <cwctype>
#include <sstream>

namespace vyntest
{

namespace
{
std::wstring Num(std::uint64_t v)
{
    return std::to_wstring(v);
}

// Takes a snapshot for the call log, so the log stays readable after the caller frees or changes
// its value object. A value of none of the three kinds tested here yields a copy with only
// valueType filled in.
FakeValue CopyValue(const VYN_SETTING_VAL& value)
{
    FakeValue copy;
    copy.valueType = value.GetValueType();
    // Casting the address rather than the reference makes a mismatch give null instead of throwing
    // std::bad_cast, which lets the chain try the next kind.
    if (auto* s = dynamic_cast<const VYN_SETTING_VAL_STR*>(&value))
    {
        copy.values.push_back(s->value);
        copy.displayValues.push_back(s->displayValue);
    }
    else if (auto* i = dynamic_cast<const VYN_SETTING_VAL_INT*>(&value))
    {
        copy.intValue = i->value;
        copy.displayValues.push_back(i->displayValue);
    }
    else if (auto* m = dynamic_cast<const VYN_SETTING_VAL_MULTI_STR*>(&value))
    {
        copy.values.assign(m->values.begin(), m->values.end());
        copy.displayValues.assign(m->displayValues.begin(), m->displayValues.end());
    }
    return copy;
}

// The cast is unchecked, so the caller must already know that the dynamic type is T. Clone ensures
// this by switching on GetSettingType first. The caller owns the returned object.
template <class T> VYN_SETTING* CopyAs(const VYN_SETTING& s)
{
    return new T(static_cast<const T&>(s));
}

// Caption and name get the same text. FindSettingLocked compares the caption, so this is the
// string that agent calls must pass as settingName.
void FillCommon(VYN_SETTING& s, const std::wstring& caption)
{
    s.name = caption;
    s.caption = caption;
    s.description = caption + L" description";
    s.displayName = caption;
    s.miniHelp = caption + L" help";
    s.registryKeyword = caption;
    s.writable = 1;
    s.exposeLevel = 1;
}

// "10,20,30-35": numbers and inclusive ranges; false on anything else.
bool ParseNumbers(const std::wstring& text, std::vector<std::uint32_t>& out)
{
    // Whitespace is dropped everywhere before splitting, so "10, 20" reads the same as "10,20".
    std::wstring cleaned;
    for (wchar_t c : text)
        if (!std::iswspace(static_cast<wint_t>(c)))
            cleaned.push_back(c);
    std::wstringstream in(cleaned);
    std::wstring item;
    while (std::getline(in, item, L','))
    {
        // An empty item, as between the commas of "10,,20", rejects the whole list.
        if (item.empty())
            return false;
        const auto dash = item.find(L'-');
        try
        {
            // Without a dash, find gives npos and substr(0, npos) is the whole item, so first and
            // last become the same number. With "30-35" the two parts give 30 and 35. A leading
            // dash leaves an empty first part, on which stoul throws.
            const unsigned long first = std::stoul(item.substr(0, dash));
            const unsigned long last = dash == std::wstring::npos ? first : std::stoul(item.substr(dash + 1));
            // The bounds are tested before the loop, so a huge upper number cannot make it run
            // long. 1 and 4094 are accepted, 0 and 4095 are not, and "35-30" fails because last is
            // below first.
            if (last < first || last > 4094 || first < 1)
                return false;
            for (unsigned long n = first; n <= last; ++n)
                out.push_back(static_cast<std::uint32_t>(n));
        }
        catch (...)
        {
            // stoul throws on text without a number and on overflow; both count as a malformed
            // list. Numbers from earlier items may already be in out, so callers must ignore it
            // when the result is false.
            return false;
        }
    }
    // Empty text never enters the loop and is rejected here. The test relies on the caller passing
    // in an empty vector.
    return !out.empty();
}
} // namespace

// Returns a reference to the stored parent, so a test can go on editing it. The lock covers the
// insertion only, not later use of the reference, and Reset destroys the element.
FakeParent& FakeVlanAgent::AddParent(std::wstring id, std::wstring name, std::uint32_t type,
                                     bool supportsVlans)
{
    std::lock_guard lock(m_lock);
    m_parents.push_back(FakeParent{std::move(id), std::move(name), type, supportsVlans});
    return m_parents.back();
}

// Stores the VLAN as given, without checking that the parent exists or the number is in range,
// which lets tests set up unusual states. CreateVlan and CreateVlans also add through here.
FakeVlan& FakeVlanAgent::AddVlan(std::wstring key, std::wstring parentId, std::uint32_t number,
                                 std::wstring name)
{
    // CreateVlan and CreateVlans already hold m_lock when they get here, so the mutex must allow
    // the same thread to lock it again.
    std::lock_guard lock(m_lock);
    FakeVlan vlan;
    vlan.key = std::move(key);
    vlan.parentId = std::move(parentId);
    vlan.number = number;
    vlan.name = std::move(name);
    // The parameters have been moved from by now, so the texts are built from the members of vlan.
    // Number 10, name "Mgmt" and parent "p1" give the caption "VLAN Mgmt" and the description
    // "VLAN 10 on p1".
    vlan.caption = L"VLAN " + vlan.name;
    vlan.description = L"VLAN " + Num(number) + L" on " + vlan.parentId;
    m_vlans.push_back(std::move(vlan));
    return m_vlans.back();
}

void FakeVlanAgent::AddSetting(const std::wstring& vlanKey, VYN_SETTING* setting)
{
    std::lock_guard lock(m_lock);
    // Ownership is taken before the lookup. If no VLAN has this key, the setting is deleted on
    // return, and the caller must not use its pointer again.
    std::shared_ptr<VYN_SETTING> owned(setting);
    if (FakeVlan* vlan = FindVlanLocked(vlanKey))
        vlan->settings.push_back(std::move(owned));
}

// Gives a pointer into the live store, or null if the key is unknown. Changes made through it show
// up in later agent calls; the lock protects the lookup alone.
FakeVlan* FakeVlanAgent::FindVlan(const std::wstring& key)
{
    std::lock_guard lock(m_lock);
    return FindVlanLocked(key);
}

FakeParent* FakeVlanAgent::FindParent(const std::wstring& id)
{
    std::lock_guard lock(m_lock);
    return FindParentLocked(id);
}

VYN_SETTING* FakeVlanAgent::FindSetting(const std::wstring& vlanKey, const std::wstring& caption)
{
    std::lock_guard lock(m_lock);
    return FindSettingLocked(vlanKey, caption);
}

FakeVlan* FakeVlanAgent::FindVlanLocked(const std::wstring& key)
{
    auto it = std::find_if(m_vlans.begin(), m_vlans.end(), [&](const FakeVlan& v) { return v.key == key; });
    return it == m_vlans.end() ? nullptr : &*it;
}

FakeParent* FakeVlanAgent::FindParentLocked(const std::wstring& id)
{
    auto it =
        std::find_if(m_parents.begin(), m_parents.end(), [&](const FakeParent& p) { return p.id == id; });
    return it == m_parents.end() ? nullptr : &*it;
}

// Returns null both for an unknown VLAN and for an unknown caption, so callers report kErrNotFound
// in either case. If captions repeat, the first one added wins.
VYN_SETTING* FakeVlanAgent::FindSettingLocked(const std::wstring& vlanKey, const std::wstring& caption)
{
    FakeVlan* vlan = FindVlanLocked(vlanKey);
    if (vlan == nullptr)
        return nullptr;
    for (auto& s : vlan->settings)
        if (s->caption == caption)
            return s.get();
    return nullptr;
}

// Queues an error for calls named op. An empty subject matches any subject, a positive times
// limits how often the fault fires, and a negative one keeps it active until Reset. The subject is
// the VLAN or parent key that the operation passes to Enter.
void FakeVlanAgent::Fail(std::string op, std::uint32_t code, std::wstring subject, int times)
{
    std::lock_guard lock(m_lock);
    m_faults.push_back(Fault{std::move(op), std::move(subject), code, times});
}

// Returns a copy, so the caller can walk through it while other threads keep logging calls.
std::vector<FakeCall> FakeVlanAgent::Calls() const
{
    std::lock_guard lock(m_lock);
    return m_calls;
}

std::vector<std::string> FakeVlanAgent::CallNames() const
{
    std::lock_guard lock(m_lock);
    std::vector<std::string> names;
    for (const auto& c : m_calls)
        names.push_back(c.op);
    return names;
}

size_t FakeVlanAgent::CountCalls(const std::string& op) const
{
    std::lock_guard lock(m_lock);
    return static_cast<size_t>(
        std::count_if(m_calls.begin(), m_calls.end(), [&](const FakeCall& c) { return c.op == op; }));
}

// Empties the log but keeps store and faults, so a test can seed through agent calls and then
// count from zero.
void FakeVlanAgent::ClearCalls()
{
    std::lock_guard lock(m_lock);
    m_calls.clear();
}

// Besides the store, this drops the faults, the log and the preset answers, so nothing scripted
// carries over. Pointers and references obtained earlier from the store are invalid afterwards.
void FakeVlanAgent::Reset()
{
    std::lock_guard lock(m_lock);
    m_parents.clear();
    m_vlans.clear();
    m_faults.clear();
    m_calls.clear();
    warnings.clear();
    createVlanKey.reset();
    createVlansKeys.reset();
    removeVlanAnswer = 0;
}

// Makes a new object of the same concrete kind, owned by the caller. The type tag chooses the copy
// constructor, so the tag and the real class have to agree; a new setting kind needs its own case
// here.
VYN_SETTING* FakeVlanAgent::Clone(const VYN_SETTING& setting)
{
    switch (setting.GetSettingType())
    {
    case VYN_SETTING_TYPE_ENUM:
        return CopyAs<VYN_SETTING_ENUM>(setting);
    case VYN_SETTING_TYPE_STRING:
        return CopyAs<VYN_SETTING_STR>(setting);
    case VYN_SETTING_TYPE_INT:
        return CopyAs<VYN_SETTING_INT>(setting);
    case VYN_SETTING_TYPE_MULTI_SEL:
        return CopyAs<VYN_SETTING_MULTI_SEL>(setting);
    case VYN_SETTING_TYPE_SLIDER:
        return CopyAs<VYN_SETTING_SLIDER>(setting);
    case VYN_SETTING_TYPE_MULTI_STR:
        return CopyAs<VYN_SETTING_MULTI_STR>(setting);
    default:
        // Lets tests hand out a setting whose type tag matches none of the cases above. Other
        // unmatched types give null.
        if (auto* unknown = dynamic_cast<const FakeUnknownKindSetting*>(&setting))
            return new FakeUnknownKindSetting(*unknown);
        return nullptr;
    }
}

// Logs the call and returns the code of the first matching fault, or 0 if there is none. Must run
// under m_lock, since it changes both the faults and the log.
std::uint32_t FakeVlanAgent::Enter(FakeCall call)
{
    std::uint32_t code = 0;
    for (Fault& f : m_faults)
    {
        // A fault with times at 0 is used up but stays in the list, so a later fault for the same
        // operation can take over.
        if (f.op != call.op || f.times == 0 || (!f.subject.empty() && f.subject != call.subject))
            continue;
        // Only positive counts go down. With times 2, two matching calls get the code and the
        // third passes; a count of -1 never changes and so never runs out.
        if (f.times > 0)
            --f.times;
        code = f.code;
        break;
    }
    // Logged whether or not a fault fired, so call counts include failed calls. The move comes
    // last because the loop still compares against call.
    m_calls.push_back(std::move(call));
    return code;
}

// Parent "p1" and number 10 give "p1/vlan10".
std::wstring FakeVlanAgent::NewKey(const std::wstring& parentId, std::uint32_t number) const
{
    return parentId + L"/vlan" + Num(number);
}

// ---------------------------------------------------------------------------

CResult FakeVlanAgent::EnumerateSettings(const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings,
                                         VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"EnumerateSettings", vlanKey, {}, ids.ulUser, {}}))
        return FakeError(code);
    FakeVlan* vlan = FindVlanLocked(vlanKey);
    if (vlan == nullptr)
        return FakeError(kErrNotFound);
    // Hands out clones, so edits by the caller do not reach the stored settings.
    for (const auto& s : vlan->settings)
        settings.push_back(Clone(*s));
    return FakeOk();
}

CResult FakeVlanAgent::GetSetting(const CVynString& vlanKey, const CVynString& settingName,
                                  VYN_SETTING*& setting, VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"GetSetting", vlanKey, {settingName}, ids.ulUser, {}}))
        return FakeError(code);
    VYN_SETTING* found = FindSettingLocked(vlanKey, settingName);
    if (found == nullptr)
        return FakeError(kErrNotFound);
    // Assigned only on success; on the error paths above the caller's pointer keeps its old value.
    setting = Clone(*found);
    return FakeOk();
}

// Writes the new value into the stored setting, where FindSetting and later reads see it. Errors
// have a fixed order: injected fault, then unknown setting, then null value or mismatched kind.
CResult FakeVlanAgent::SetSetting(const CVynString& vlanKey, const CVynString& settingName,
                                  VYN_SETTING_VAL* value, VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    // The snapshot is taken before Enter, so the log shows what was sent even if the call is then
    // refused. A null value is logged as an empty optional.
    std::optional<FakeValue> copy;
    if (value != nullptr)
        copy = CopyValue(*value);
    if (auto code = Enter({"SetSetting", vlanKey, {settingName}, ids.ulUser, copy}))
        return FakeError(code);
    VYN_SETTING* found = FindSettingLocked(vlanKey, settingName);
    if (found == nullptr)
        return FakeError(kErrNotFound);
    if (value == nullptr)
        return FakeError(kErrInvalid);
    // An integer value fits four setting kinds: enum, int, multi-select and slider. String and
    // multi-string values each fit just one, and a mismatch gives kErrInvalid with the setting
    // unchanged.
    if (auto* iv = dynamic_cast<VYN_SETTING_VAL_INT*>(value))
    {
        if (auto* e = dynamic_cast<VYN_SETTING_ENUM*>(found))
            e->currentValue = iv->value;
        else if (auto* n = dynamic_cast<VYN_SETTING_INT*>(found))
            n->currentValue = iv->value;
        else if (auto* m = dynamic_cast<VYN_SETTING_MULTI_SEL*>(found))
            m->currentValue = iv->value;
        else if (auto* sl = dynamic_cast<VYN_SETTING_SLIDER*>(found))
            sl->currentValue = iv->value;
        else
            return FakeError(kErrInvalid);
    }
    else if (auto* sv = dynamic_cast<VYN_SETTING_VAL_STR*>(value))
    {
        auto* s = dynamic_cast<VYN_SETTING_STR*>(found);
        if (s == nullptr)
            return FakeError(kErrInvalid);
        s->currentValue = sv->value;
    }
    else if (auto* mv = dynamic_cast<VYN_SETTING_VAL_MULTI_STR*>(value))
    {
        auto* m = dynamic_cast<VYN_SETTING_MULTI_STR*>(found);
        if (m == nullptr)
            return FakeError(kErrInvalid);
        m->currentValues = mv->values;
    }
    return FakeOk();
}

// Copies defaultValue over the current value in the stored setting. The result depends on the
// builder: MakeIntSetting uses the minimum as default, while MakeStringSetting uses the initial
// text.
CResult FakeVlanAgent::SetSettingToDefault(const CVynString& vlanKey, const CVynString& settingName,
                                           VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"SetSettingToDefault", vlanKey, {settingName}, ids.ulUser, {}}))
        return FakeError(code);
    VYN_SETTING* found = FindSettingLocked(vlanKey, settingName);
    if (found == nullptr)
        return FakeError(kErrNotFound);
    if (auto* e = dynamic_cast<VYN_SETTING_ENUM*>(found))
        e->currentValue = e->defaultValue;
    else if (auto* n = dynamic_cast<VYN_SETTING_INT*>(found))
        n->currentValue = n->defaultValue;
    else if (auto* m = dynamic_cast<VYN_SETTING_MULTI_SEL*>(found))
        m->currentValue = m->defaultValue;
    else if (auto* sl = dynamic_cast<VYN_SETTING_SLIDER*>(found))
        sl->currentValue = sl->defaultValue;
    else if (auto* s = dynamic_cast<VYN_SETTING_STR*>(found))
        s->currentValue = s->defaultValue;
    else if (auto* ms = dynamic_cast<VYN_SETTING_MULTI_STR*>(found))
        ms->currentValues = {ms->defaultValue};
    return FakeOk();
}

CResult FakeVlanAgent::Reserved4()
{
    std::lock_guard lock(m_lock);
    // The returned code is dropped, so a fault set for this name is counted down without changing
    // the result.
    Enter({"Reserved4", L"", {}, std::nullopt, {}});
    return CResult{};
}

CResult FakeVlanAgent::Reserved6()
{
    std::lock_guard lock(m_lock);
    Enter({"Reserved6", L"", {}, std::nullopt, {}});
    return CResult{};
}

CResult FakeVlanAgent::Reserved14()
{
    std::lock_guard lock(m_lock);
    Enter({"Reserved14", L"", {}, std::nullopt, {}});
    return CResult{};
}

// An empty parentKey lists the VLANs of every parent. No client ids come with this call, so the
// log holds nullopt for the user.
CResult FakeVlanAgent::EnumerateVlans(const CVynString& parentKey, CVynPointerArray<CVynString*>& vlanKeys)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"EnumerateVlans", parentKey, {}, std::nullopt, {}}))
        return FakeError(code);
    for (const FakeVlan& v : m_vlans)
        if (parentKey.empty() || v.parentId == static_cast<const std::wstring&>(parentKey))
            vlanKeys.push_back(new CVynString(v.key));
    return FakeOk();
}

CResult FakeVlanAgent::EnumerateVlanSupportingParents(CVynPointerArray<VYN_VLAN_PARENT_INFO*>& parents,
                                                      VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"EnumerateVlanSupportingParents", L"", {}, ids.ulUser, {}}))
        return FakeError(code);
    for (const FakeParent& p : m_parents)
    {
        // Parents without VLAN support are skipped here but remain reachable through FindParent
        // and DoesParentSupportVlans.
        if (!p.supportsVlans)
            continue;
        auto* info = new VYN_VLAN_PARENT_INFO;
        info->id = p.id;
        info->name = p.name;
        info->type = p.type;
        parents.push_back(info);
    }
    return FakeOk();
}

CResult FakeVlanAgent::DoesParentSupportVlans(const CVynString& parentKey, bool& supports,
                                              VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"DoesParentSupportVlans", parentKey, {}, ids.ulUser, {}}))
        return FakeError(code);
    FakeParent* p = FindParentLocked(parentKey);
    if (p == nullptr)
        return FakeError(kErrNotFound);
    supports = p->supportsVlans;
    return FakeOk();
}

// Adds one VLAN and returns its key, unless a fault or a preset key decides the answer first.
CResult FakeVlanAgent::CreateVlan(const CVynString& vlanName, std::uint32_t vlanNumber,
                                  const CVynString& parentKey, CVynString& newKey, VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"CreateVlan", parentKey, {vlanName, Num(vlanNumber)}, ids.ulUser, {}}))
        return FakeError(code);
    // A preset key skips the checks below and adds nothing to the store. Later calls with that key
    // report kErrNotFound unless the test has added such a VLAN itself.
    if (createVlanKey)
    {
        newKey = *createVlanKey;
        return FakeOk();
    }
    FakeParent* p = FindParentLocked(parentKey);
    // An unknown parent and one without VLAN support give the same error.
    if (p == nullptr || !p->supportsVlans)
        return FakeError(kErrNotFound);
    if (vlanNumber < 1 || vlanNumber > 4094)
        return FakeError(kErrInvalid);
    // A number must be unique within its parent only; VLAN 10 may exist on both "p1" and "p2".
    for (const FakeVlan& v : m_vlans)
        if (v.parentId == static_cast<const std::wstring&>(parentKey) && v.number == vlanNumber)
            return FakeError(kErrInvalid);
    newKey = NewKey(parentKey, vlanNumber);
    AddVlan(newKey, parentKey, vlanNumber, vlanName);
    return FakeOk();
}

// Adds one VLAN for each number in the list. "10,12-13" on "p1" gives the keys "p1/vlan10",
// "p1/vlan12" and "p1/vlan13", in that order.
CResult FakeVlanAgent::CreateVlans(const CVynString& vlanNumbers, const CVynString& parentKey,
                                   std::vector<CVynString>& newKeys, VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"CreateVlans", parentKey, {vlanNumbers}, ids.ulUser, {}}))
        return FakeError(code);
    if (createVlansKeys)
    {
        // The preset keys replace the contents of newKeys, whereas the normal path below appends
        // to them.
        newKeys.assign(createVlansKeys->begin(), createVlansKeys->end());
        return FakeOk();
    }
    FakeParent* p = FindParentLocked(parentKey);
    if (p == nullptr || !p->supportsVlans)
        return FakeError(kErrNotFound);
    std::vector<std::uint32_t> numbers;
    // The whole list is parsed before the first VLAN is added, so a malformed entry at the end
    // leaves the store unchanged.
    if (!ParseNumbers(vlanNumbers, numbers))
        return FakeError(kErrInvalid);
    for (std::uint32_t n : numbers)
    {
        const std::wstring key = NewKey(parentKey, n);
        AddVlan(key, parentKey, n, L"VLAN" + Num(n));
        newKeys.push_back(key);
    }
    return FakeOk();
}

// Checks none of its arguments; the answer is the list the test put in warnings. The names and
// numbers are only logged, so a test can verify what was sent.
CResult FakeVlanAgent::ValidateCreateVLAN(const CVynString& vlanName, const CVynString& vlanNumbers,
                                          const CVynString& parentKey,
                                          std::vector<WarningMessageObj>& warningsOut, VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"ValidateCreateVLAN", parentKey, {vlanName, vlanNumbers}, ids.ulUser, {}}))
        return FakeError(code);
    warningsOut = warnings;
    return FakeOk();
}

CResult FakeVlanAgent::RemoveVlan(VYN_CLIENT_IDS& ids, const CVynString& vlanKey)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"RemoveVlan", vlanKey, {}, ids.ulUser, {}}))
        return FakeError(code);
    auto it =
        std::find_if(m_vlans.begin(), m_vlans.end(),
                     [&](const FakeVlan& v) { return v.key == static_cast<const std::wstring&>(vlanKey); });
    if (it == m_vlans.end())
        return FakeError(kErrNotFound);
    m_vlans.erase(it);
    // removeVlanAnswer reports a code although the VLAN is already gone. To simulate a removal
    // that leaves the VLAN in place, use Fail, which returns before the erase.
    return removeVlanAnswer == 0 ? FakeOk() : FakeError(removeVlanAnswer);
}

CResult FakeVlanAgent::SetVLANName(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, const CVynString& newName)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"SetVLANName", vlanKey, {newName}, ids.ulUser, {}}))
        return FakeError(code);
    FakeVlan* v = FindVlanLocked(vlanKey);
    if (v == nullptr)
        return FakeError(kErrNotFound);
    if (newName.empty())
        return FakeError(kErrInvalid);
    v->name = newName;
    return FakeOk();
}

// Changes the number but not the key, so "p1/vlan10" still finds the VLAN after it is renumbered
// to 20.
CResult FakeVlanAgent::SetVLANId(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, std::uint32_t vlanNumber)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"SetVLANId", vlanKey, {Num(vlanNumber)}, ids.ulUser, {}}))
        return FakeError(code);
    FakeVlan* v = FindVlanLocked(vlanKey);
    if (v == nullptr)
        return FakeError(kErrNotFound);
    if (vlanNumber < 1 || vlanNumber > 4094)
        return FakeError(kErrInvalid);
    v->number = vlanNumber;
    return FakeOk();
}

CResult FakeVlanAgent::GetVlanParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey,
                                     VYN_VLAN_PARENT_INFO& parent)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"GetVlanParent", vlanKey, {}, ids.ulUser, {}}))
        return FakeError(code);
    FakeVlan* v = FindVlanLocked(vlanKey);
    if (v == nullptr)
        return FakeError(kErrNotFound);
    parent.id = v->parentId;
    parent.type = 0;
    // A VLAN may name a parent that was never added. The call still succeeds then, with the id
    // filled in, type 0 and parent.name left as the caller passed it.
    if (FakeParent* p = FindParentLocked(v->parentId))
    {
        parent.name = p->name;
        parent.type = p->type;
    }
    return FakeOk();
}

// Caption and description are returned as stored. AddVlan builds them once, and SetVLANName and
// SetVLANId do not rebuild them.
CResult FakeVlanAgent::GetVlanInfo(const CVynString& vlanKey, VYN_VLAN_INFO& info)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"GetVlanInfo", vlanKey, {}, std::nullopt, {}}))
        return FakeError(code);
    FakeVlan* v = FindVlanLocked(vlanKey);
    if (v == nullptr)
        return FakeError(kErrNotFound);
    info.caption = v->caption;
    info.description = v->description;
    info.parentId = v->parentId;
    info.vlanNumber = v->number;
    info.vlanName = v->name;
    return FakeOk();
}

CResult FakeVlanAgent::GetVlanStatus(const CVynString& vlanKey, bool& enabled, bool& secondFlag,
                                     VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"GetVlanStatus", vlanKey, {}, ids.ulUser, {}}))
        return FakeError(code);
    FakeVlan* v = FindVlanLocked(vlanKey);
    if (v == nullptr)
        return FakeError(kErrNotFound);
    enabled = v->enabled;
    secondFlag = v->secondFlag;
    return FakeOk();
}

// Looks up neither the VLAN nor the setting; it logs a copy of the value and returns the scripted
// warnings. The stored setting stays as it was.
CResult FakeVlanAgent::ValidateSettingModification(const CVynString& vlanKey, const CVynString& settingName,
                                                   VYN_SETTING_VAL* value,
                                                   std::vector<WarningMessageObj>& warningsOut,
                                                   VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    std::optional<FakeValue> copy;
    if (value != nullptr)
        copy = CopyValue(*value);
    if (auto code = Enter({"ValidateSettingModification", vlanKey, {settingName}, ids.ulUser, copy}))
        return FakeError(code);
    warningsOut = warnings;
    return FakeOk();
}

CResult FakeVlanAgent::ValidateUpdate(const CVynString& vlanKey, const CVynString& vlanName,
                                      std::uint32_t vlanNumber, std::vector<WarningMessageObj>& warningsOut,
                                      VYN_CLIENT_IDS& ids)
{
    std::lock_guard lock(m_lock);
    if (auto code = Enter({"ValidateUpdate", vlanKey, {vlanName, Num(vlanNumber)}, ids.ulUser, {}}))
        return FakeError(code);
    warningsOut = warnings;
    return FakeOk();
}

// ---------------------------------------------------------------------------

VYN_SETTING_ENUM* MakeEnumSetting(const std::wstring& caption, std::int32_t current, std::vector<int> values,
                                  std::vector<CVynString> texts)
{
    auto* s = new VYN_SETTING_ENUM;
    FillCommon(*s, caption);
    s->currentValue = current;
    s->defaultValue = values.empty() ? current : values.front();
    // Values and texts are paired by index, up to the shorter list. Values 0 and 1 with texts
    // "Off" and "On" and current 1 give the display value "On". This has to run before both
    // vectors are moved away below.
    for (size_t i = 0; i < values.size() && i < texts.size(); ++i)
        if (values[i] == current)
            s->displayValue = texts[i];
    s->possibleValues = std::move(values);
    s->descriptionMap = std::move(texts);
    return s;
}

VYN_SETTING_INT* MakeIntSetting(const std::wstring& caption, std::int32_t current, std::int32_t minValue,
                                std::int32_t maxValue, std::int32_t step)
{
    auto* s = new VYN_SETTING_INT;
    FillCommon(*s, caption);
    s->currentValue = current;
    s->defaultValue = minValue;
    s->minValue = minValue;
    s->maxValue = maxValue;
    s->step = step;
    s->displayValue = Num(static_cast<std::uint64_t>(current));
    return s;
}

VYN_SETTING_STR* MakeStringSetting(const std::wstring& caption, const std::wstring& current)
{
    auto* s = new VYN_SETTING_STR;
    FillCommon(*s, caption);
    s->currentValue = current;
    s->defaultValue = current;
    s->displayValue = current;
    s->maxLength = 64;
    return s;
}

// Unlike the enum and slider builders, this one makes the current value the default, so
// SetSettingToDefault returns to the initial selection.
VYN_SETTING_MULTI_SEL* MakeMultiSelSetting(const std::wstring& caption, std::int32_t current,
                                           std::vector<int> values, std::vector<CVynString> texts)
{
    auto* s = new VYN_SETTING_MULTI_SEL;
    FillCommon(*s, caption);
    s->currentValue = current;
    s->defaultValue = current;
    s->possibleValues = std::move(values);
    s->descriptionMap = std::move(texts);
    return s;
}

VYN_SETTING_SLIDER* MakeSliderSetting(const std::wstring& caption, std::int32_t current,
                                      std::vector<int> values)
{
    auto* s = new VYN_SETTING_SLIDER;
    FillCommon(*s, caption);
    s->currentValue = current;
    // Read before the move below, which would leave values without its first element.
    s->defaultValue = values.empty() ? current : values.front();
    s->possibleValues = std::move(values);
    s->firstLabel = L"Low";
    s->lastLabel = L"High";
    return s;
}

VYN_SETTING_MULTI_STR* MakeMultiStringSetting(const std::wstring& caption, std::vector<CVynString> current)
{
    auto* s = new VYN_SETTING_MULTI_STR;
    FillCommon(*s, caption);
    // The first string serves as the default, since the setting holds a single default for a list.
    // It is taken before current is moved from.
    s->defaultValue = current.empty() ? CVynString() : current.front();
    s->currentValues = current;
    s->displayValues = std::move(current);
    s->maxLength = 64;
    return s;
}

} // namespace vyntest
