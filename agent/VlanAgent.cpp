/*
 * Carries out the agent's operations on VLANs and their settings against an IVlanBackend, which
 * holds the inventory. The operations do their work in Run, so that a standard exception comes
 * back as a result code and a failure is traced. Reads take a shared snapshot through View or
 * short-lived facts through ReadVlan; changes go through UpdateScoped, whose callback does its
 * checks first and touches the inventory only once they pass. A ChangeScope tells the backend
 * beforehand which rows the call will look at, so it has to cover whatever the checks read. The
 * validating operations run the same kind of checks on a snapshot and hand the findings back as
 * warnings.
 */
#include "VlanAgent.h"

#include "VlanRules.h"
#include "VlanSettings.h"

#include <Common/VynDebug.h>
#include <platform/vyntext.h>

#include <exception>
#include <iterator>
#include <new>
#include <string>
#include <string_view>

namespace vlancore
{

namespace
{

// Runs one operation: exceptions become VYN_AGENT_E_INTERNAL, failures are
// traced with the operation's name and the code's message.
template <class Body> CResult Run(const wchar_t* operation, Body&& body)
{
    CResult result;
    try
    {
        result = body();
    }
    catch (const std::bad_alloc&)
    {
        // std::bad_alloc derives from std::exception, so this handler has to come first; after the
        // general one it would never run and ENOMEM would be lost from the result.
        result = Fail(VYN_AGENT_E_INTERNAL, ENOMEM);
    }
    catch (const std::exception&)
    {
        result = Fail(VYN_AGENT_E_INTERNAL);
    }
    // WouldPrint is asked first so that the message is looked up and converted only when it will
    // be printed. The converted string is a temporary that lives until the Print call is over,
    // which is long enough for its c_str().
    if (!Succeeded(result) && g_Debug.WouldPrint())
        g_Debug.Print(L"VlanCore: %s failed: 0x%08X %s (detail %u)", operation, result.ulErrCode,
                      VynFromUtf8(VynAgentMessage(result.ulErrCode)).c_str(), result.ulSysCode);
    return result;
}

CResult VlanNotFound()
{
    return Fail(VYN_AGENT_E_VLAN_NOT_FOUND);
}

// "802.1Q VLAN <number> on <parent>", built in place (in `out`'s storage):
// an enumeration asks for one per VLAN, and std::to_wstring goes through a
// formatted print.
void PutDescription(std::wstring& out, std::uint32_t number, std::wstring_view parentName)
{
    static constexpr std::wstring_view kStart = L"802.1Q VLAN ";
    static constexpr std::wstring_view kOn = L" on ";
    // The largest 32-bit number, 4294967295, has ten digits. No terminator is needed, because the
    // digits are appended as a range.
    wchar_t digits[10];
    wchar_t* first = std::end(digits);
    // Digits are written from the end backwards: 10 stores '0', then '1' before it, and `first` is
    // left at the '1'. Testing after the step makes 0 come out as "0" rather than as nothing.
    do
        *--first = static_cast<wchar_t>(L'0' + number % 10);
    while ((number /= 10) != 0);
    // The first assign overwrites `out` and keeps its storage where that is large enough, so
    // `parentName` must not be a view into `out`.
    out.assign(kStart).append(first, std::end(digits)).append(kOn).append(parentName);
}

// The backend's catalogue index of a caption (any letter case), or -1.
int SettingIndex(const IVlanBackend& backend, const std::wstring& caption)
{
    // Compares addresses, not contents: only a backend that returns the shared catalogue itself
    // can use its lookup. A catalogue of the backend's own is searched below.
    if (&backend.Settings() == &SettingCatalogue())
        return FindSettingIndex(caption);
    // Both sides are upper-cased copies, so the catalogue's captions stay as they are. If two
    // captions differed only in letter case, the lower index would win.
    std::wstring wanted = caption;
    VynMakeUpper(wanted);
    const auto& list = backend.Settings();
    for (size_t i = 0; i < list.size(); ++i)
    {
        std::wstring c = list[i].caption;
        VynMakeUpper(c);
        if (c == wanted)
            return static_cast<int>(i);
    }
    return -1;
}

using ExplicitValues = std::vector<std::pair<std::uint16_t, SettingValue>>;

// The VLAN's value of setting `index`: the explicit one, else the default of
// the setting as it applies to this VLAN.
SettingValue ValueOf(const ExplicitValues& values, size_t index, const SettingDef& def)
{
    // The list is sparse: it has entries only for settings that were set explicitly, each tagged
    // with its catalogue index. It is therefore searched by tag and never indexed by position.
    for (const auto& [i, value] : values)
        if (i == index)
            return value;
    return DefaultValue(def);
}

SettingValue ValueOf(const Vlan& vlan, size_t index, const SettingDef& def)
{
    return ValueOf(vlan.settings, index, def);
}

// A VLAN's settings, by catalogue index, each of the definition
// defFor(index) gives, handed to place(def, current); of one kind only when
// `kind` is given (a kind is the catalogue's, whatever SettingFor narrows, so
// no other setting is looked at further).
template <class DefFor, class Place>
void PlaceSettings(const std::vector<SettingDef>& catalogue, const ExplicitValues& values,
                   std::optional<VYN_SETTING_TYPE> kind, DefFor&& defFor, Place&& place)
{
    // Settings are handed out in catalogue order, whatever the order of the explicit values.
    for (size_t i = 0; i < catalogue.size(); ++i)
    {
        if (kind && static_cast<VYN_SETTING_TYPE>(catalogue[i].kind) != *kind)
            continue;
        SettingDefRef def = defFor(i);
        // Copied out before `def` is moved away on the next line, since the default is worked out
        // from *def.
        const SettingValue current = ValueOf(values, i, *def);
        place(std::move(def), current);
    }
}

// The records a thread's visits are handed, kept for the next VLAN.
struct RecordShelf
{
    // The entries from `used` onwards are left over from an earlier, longer listing and hold that
    // listing's data, so readers must stop at `used`.
    std::vector<std::unique_ptr<VYN_SETTING>> records;
    size_t used = 0;
};

// The rows of one VLAN (its parent and settings).
ChangeScope KeyScope(const std::wstring& key)
{
    ChangeScope scope;
    scope.vlanKey = key;
    return scope;
}

// Every parent, no VLAN.
ChangeScope ParentsScope()
{
    ChangeScope scope;
    scope.allParents = true;
    return scope;
}

// What CheckCreate reads: the parent, its VLANs with these numbers, and
// whether it has any.
ChangeScope CreateScope(const std::wstring& parentId, std::vector<std::uint32_t> numbers)
{
    ChangeScope scope;
    scope.parentId = parentId;
    scope.numbers = std::move(numbers);
    scope.siblings = true;
    return scope;
}

} // namespace

// `backend` is empty once it has been moved, so the limits are read through m_backend. Members are
// initialised in the order the class declares them, so m_backend must be declared before m_limits.
// The backend is dereferenced at once and must not be null.
CVynVlanAgent::CVynVlanAgent(std::unique_ptr<IVlanBackend> backend)
    : m_backend(std::move(backend)), m_limits(m_backend->Limits())
{
}

CVynVlanAgent::~CVynVlanAgent() = default;

// On success `vlan` points into `inventory`, so the caller has to hold on to the shared pointer
// for as long as it uses `vlan`. A VLAN missing from the snapshot is reported as a failure, and
// callers need not test the pointer again.
CResult CVynVlanAgent::SnapshotVlan(const CVynString& vlanKey, std::shared_ptr<const Inventory>& inventory,
                                    const Vlan*& vlan)
{
    // Asked for each VLAN of an enumeration a few times: the key goes into a
    // scope of this thread's, whose text is reused rather than allocated.
    thread_local ChangeScope scope;
    // Only the key is ever set here, so nothing from an earlier call widens the scope. A field
    // added to this scope later would have to be reset on each call.
    scope.vlanKey.assign(vlanKey);
    if (CResult r = m_backend->View(scope, inventory); !Succeeded(r))
        return r;
    vlan = inventory->FindVlan(vlanKey);
    return vlan != nullptr ? Ok() : VlanNotFound();
}

namespace
{
// Each record placed, new, into the caller's list.
std::function<void(SettingDefRef, const SettingValue&)> IntoList(CVynPointerArray<VYN_SETTING*>& settings)
{
    // The list is captured by reference, so the returned function must not outlive it.
    return [&settings](SettingDefRef def, const SettingValue& current)
    {
        // The record stays owned here until push_back has succeeded; if growing the list throws,
        // it is freed instead of leaked. After release() it belongs to whoever owns the list's
        // entries.
        auto record = MakeSettingRecord(std::move(def), current);
        settings.push_back(record.get());
        record.release();
    };
}
} // namespace

CResult CVynVlanAgent::EnumerateSettings(const CVynString& vlanKey, CVynPointerArray<VYN_SETTING*>& settings,
                                         VYN_CLIENT_IDS&)
{
    // No kind is given, so nothing is filtered out. Records are added after what the list already
    // holds.
    return ListSettings(vlanKey, std::nullopt, IntoList(settings));
}

CResult CVynVlanAgent::EnumerateSettingsOfType(const CVynString& vlanKey, VYN_SETTING_TYPE settingType,
                                               CVynPointerArray<VYN_SETTING*>& settings, VYN_CLIENT_IDS&)
{
    return ListSettings(vlanKey, settingType, IntoList(settings));
}

// Works in two steps: the settings are first gathered into records inside ListSettings, and only
// then visited, in catalogue order. If gathering fails, no visit takes place. The records are
// reused by later calls on the same thread, so a visitor must not keep a reference to one.
CResult CVynVlanAgent::VisitSettingsOfType(const CVynString& vlanKey, VYN_SETTING_TYPE settingType,
                                           const std::function<void(const VYN_SETTING&)>& visit,
                                           VYN_CLIENT_IDS&)
{
    thread_local RecordShelf kept;
    // Taken off the shelf while in use: a visit that lists settings again
    // gets records of its own.
    RecordShelf shelf = std::move(kept);
    // Moving the shelf empties the vector it came from but only copies the count. A nested call
    // therefore starts with no records and an old count, and this reset brings the two back in
    // step.
    shelf.used = 0;
    const CResult result =
        ListSettings(vlanKey, settingType,
                     [&shelf](SettingDefRef def, const SettingValue& current)
                     {
                         // The shelf grows only when it is too short: with 3 records kept and 5
                         // settings to list, slots 0 to 2 are refilled and slots 3 and 4 are
                         // added. A new slot is a null pointer when RefillSettingRecord gets it.
                         if (shelf.used == shelf.records.size())
                             shelf.records.emplace_back();
                         RefillSettingRecord(shelf.records[shelf.used], std::move(def), current);
                         // Counted only after the refill, so a record whose refill threw is not
                         // part of the used range.
                         ++shelf.used;
                     });
    // Visited outside the agent's call: a visit may call the agent, and what
    // it throws is its caller's.
    if (result.ulErrCode == 0)
        for (size_t i = 0; i < shelf.used; ++i)
            visit(*shelf.records[i]);
    // Replaces whatever a nested call has put back meanwhile. If a visit throws, this line is not
    // reached, the records are freed with `shelf`, and a later call simply builds new ones.
    kept = std::move(shelf);
    return result;
}

// Tries the short way first, with catalogue rows and the values from ReadVlan, and takes a
// snapshot only where that does not do. `place` runs inside the backend's read on the short way,
// so it should do no more than store what it is given.
CResult CVynVlanAgent::ListSettings(const CVynString& vlanKey, std::optional<VYN_SETTING_TYPE> kind,
                                    const std::function<void(SettingDefRef, const SettingValue&)>& place)
{
    // Both lists are EnumerateSettings to the trace and the caller.
    return Run(L"EnumerateSettings",
               [&]
               {
                   const auto& catalogue = m_backend->Settings();
                   // The catalogue's rows need the VLAN's values alone: its
                   // cached row, where the read carries them.
                   if (!m_backend->SettingsFollowParent())
                   {
                       // Tells "read, but without settings" apart from "read and placed". Both are
                       // successes for ReadVlan, yet only the second completes the listing.
                       bool listed = false;
                       const CResult r = m_backend->ReadVlan(
                           vlanKey,
                           [&](const VlanFacts& vlan)
                           {
                               // The assignment inside the condition is intended: it records
                               // whether the values were there and tests it in one go.
                               if ((listed = vlan.settings != nullptr))
                                   PlaceSettings(
                                       catalogue, *vlan.settings, kind,
                                       [&](size_t i) { return CatalogueRow(catalogue[i]); }, place);
                           });
                       // A failure ends the listing here. Going on after a successful read without
                       // settings cannot place anything twice, because in that case nothing was
                       // placed.
                       if (!Succeeded(r) || listed)
                           return r;
                   }
                   std::shared_ptr<const Inventory> inventory;
                   const Vlan* vlan = nullptr;
                   if (CResult r = SnapshotVlan(vlanKey, inventory, vlan); !Succeeded(r))
                       return r;
                   // Here each definition comes from SettingFor, which sees the VLAN and the
                   // inventory, so limits and defaults can differ from the plain catalogue row.
                   PlaceSettings(
                       catalogue, vlan->settings, kind,
                       [&](size_t i) { return m_backend->SettingFor(*inventory, *vlan, i); }, place);
                   return Ok();
               });
}

CResult CVynVlanAgent::GetSetting(const CVynString& vlanKey, const CVynString& settingName,
                                  VYN_SETTING*& setting, VYN_CLIENT_IDS&)
{
    return Run(L"GetSetting",
               [&]
               {
                   std::shared_ptr<const Inventory> inventory;
                   const Vlan* vlan = nullptr;
                   // The VLAN is looked up before the setting's name, so when both are unknown the
                   // caller hears about the VLAN.
                   if (CResult r = SnapshotVlan(vlanKey, inventory, vlan); !Succeeded(r))
                       return r;
                   const int index = SettingIndex(*m_backend, settingName);
                   if (index < 0)
                       return Fail(VYN_AGENT_E_SETTING_NOT_FOUND);
                   const auto i = static_cast<size_t>(index);
                   SettingDefRef def = m_backend->SettingFor(*inventory, *vlan, i);
                   const SettingValue current = ValueOf(*vlan, i, *def);
                   // The caller takes ownership of the record. `setting` is assigned on this path
                   // alone and keeps its old value when the call fails.
                   setting = MakeSettingRecord(std::move(def), current).release();
                   return Ok();
               });
}

CResult CVynVlanAgent::SetSetting(const CVynString& vlanKey, const CVynString& settingName,
                                  VYN_SETTING_VAL* value, VYN_CLIENT_IDS&)
{
    return Run(L"SetSetting",
               [&]
               {
                   return m_backend->UpdateScoped(
                       KeyScope(vlanKey),
                       [&](Inventory& inventory)
                       {
                           const Vlan* vlan = inventory.FindVlan(vlanKey);
                           if (vlan == nullptr)
                               return VlanNotFound();
                           const int index = SettingIndex(*m_backend, settingName);
                           if (index < 0)
                               return Fail(VYN_AGENT_E_SETTING_NOT_FOUND);
                           // `ref` has to stay in scope while `def` is used, since `def` is only a
                           // reference to what it holds.
                           const SettingDefRef ref =
                               m_backend->SettingFor(inventory, *vlan, static_cast<size_t>(index));
                           const SettingDef& def = *ref;
                           if (!def.writable)
                               return Fail(VYN_AGENT_E_SETTING_READ_ONLY);
                           Findings findings;
                           SettingValue next;
                           // The order matters: CheckValue runs only if ValueFromRecord could fill
                           // `next`. A false from either one ends in a refusal built from the
                           // findings so far.
                           if (!ValueFromRecord(def, value, next, findings) ||
                               !CheckValue(def, next, findings))
                               return findings.Refusal();
                           // The backend's own check comes last and sees only values that already
                           // passed the general ones. What it adds refuses the change only if it
                           // is an error; milder findings let it through.
                           m_backend->CheckSettingValue(def, next, findings);
                           if (findings.HasError())
                               return findings.Refusal();
                           // A value equal to the default is stored as "default".
                           const bool isDefault = next == DefaultValue(def);
                           // A null pointer drops the explicit entry, and ValueOf then falls back
                           // to the default. If this VLAN's default were 1500, for example,
                           // setting 1500 would leave no entry, while 9000 would be stored. The
                           // default compared is that of the definition for this VLAN.
                           inventory.SetSetting(vlanKey, static_cast<std::uint16_t>(index),
                                                isDefault ? nullptr : &next);
                           return Ok();
                       });
               });
}

CResult CVynVlanAgent::SetSettingToDefault(const CVynString& vlanKey, const CVynString& settingName,
                                           VYN_CLIENT_IDS&)
{
    return Run(L"SetSettingToDefault",
               [&]
               {
                   return m_backend->UpdateScoped(
                       KeyScope(vlanKey),
                       [&](Inventory& inventory)
                       {
                           if (inventory.FindVlan(vlanKey) == nullptr)
                               return VlanNotFound();
                           const int index = SettingIndex(*m_backend, settingName);
                           if (index < 0)
                               return Fail(VYN_AGENT_E_SETTING_NOT_FOUND);
                           if (!m_backend->Settings()[static_cast<size_t>(index)].writable)
                               return Fail(VYN_AGENT_E_SETTING_READ_ONLY);
                           // Null removes the explicit value, the same form SetSetting uses for a
                           // value equal to the default, so both ways lead to the same stored
                           // state.
                           inventory.SetSetting(vlanKey, static_cast<std::uint16_t>(index), nullptr);
                           return Ok();
                       });
               });
}

CResult CVynVlanAgent::EnumerateVlans(const CVynString& parentKey, CVynPointerArray<CVynString*>& vlanKeys)
{
    // An unknown parent has no VLANs: a query by parent then finds none.
    return Run(L"EnumerateVlans",
               [&]
               {
                   return m_backend->ForEachKey(parentKey,
                                                [&](const std::wstring& key)
                                                {
                                                    // Held by the unique_ptr until the list has the
                                                    // pointer, so a throwing push_back does not leak the
                                                    // copy. The key is copied because the list outlives
                                                    // the callback.
                                                    auto copy = std::make_unique<CVynString>(key);
                                                    vlanKeys.push_back(copy.get());
                                                    copy.release();
                                                });
               });
}

CResult CVynVlanAgent::EnumerateVlanSupportingParents(CVynPointerArray<VYN_VLAN_PARENT_INFO*>& parents,
                                                      VYN_CLIENT_IDS&)
{
    return Run(L"EnumerateVlanSupportingParents",
               [&]
               {
                   std::shared_ptr<const Inventory> inventory;
                   if (CResult r = m_backend->View(ParentsScope(), inventory); !Succeeded(r))
                       return r;
                   for (const Parent& p : inventory->Parents())
                   {
                       // Parents that cannot carry VLANs are left out without a trace; a result
                       // with no entries is still a success.
                       if (!p.supportsVlans)
                           continue;
                       auto info = std::make_unique<VYN_VLAN_PARENT_INFO>();
                       info->id = p.id;
                       info->name = p.name;
                       info->type = p.type;
                       parents.push_back(info.release());
                   }
                   return Ok();
               });
}

CResult CVynVlanAgent::DoesParentSupportVlans(const CVynString& parentKey, bool& supports, VYN_CLIENT_IDS&)
{
    return Run(L"DoesParentSupportVlans",
               [&]
               {
                   std::shared_ptr<const Inventory> inventory;
                   if (CResult r = m_backend->View(ParentsScope(), inventory); !Succeeded(r))
                       return r;
                   const Parent* parent = inventory->FindParent(parentKey);
                   // An unknown parent is answered with false and success, not with an error, so
                   // callers cannot tell it from a known parent without VLAN support.
                   supports = parent != nullptr && parent->supportsVlans;
                   return Ok();
               });
}

CResult CVynVlanAgent::CreateVlan(const CVynString& vlanName, std::uint32_t vlanNumber,
                                  const CVynString& parentKey, CVynString& newKey, VYN_CLIENT_IDS&)
{
    return Run(L"CreateVlan",
               [&]
               {
                   // Kept outside the callback so that `newKey` is written only after the whole
                   // update has succeeded, not merely the callback.
                   std::wstring key;
                   ChangeScope scope = CreateScope(parentKey, {vlanNumber});
                   if (!vlanName.empty())
                       scope.names.emplace_back(vlanName);
                   // With no name given, NameFor will make one from the number, so the scope asks
                   // for number-based names in place of a given one.
                   scope.numberNames = vlanName.empty();
                   CResult result = m_backend->UpdateScoped(
                       scope,
                       [&](Inventory& inventory)
                       {
                           Findings findings;
                           CheckCreate(inventory, m_limits, parentKey, {vlanNumber}, vlanName, findings);
                           // A single number arrives as it is, without the list expansion
                           // CreateVlans uses, so it is checked here. Findings from both checks
                           // are collected before the refusal is decided.
                           CheckNumber(vlanNumber, findings);
                           if (findings.HasError())
                               return findings.Refusal();
                           Vlan vlan;
                           vlan.key = m_backend->NewKey(inventory);
                           vlan.parentId = parentKey;
                           vlan.number = vlanNumber;
                           vlan.name = vlanName.empty() ? m_backend->NameFor(inventory, parentKey, vlanNumber)
                                                        : std::wstring(vlanName);
                           // Taken before the move below, which may leave `vlan.key` empty.
                           key = vlan.key;
                           inventory.AddVlan(std::move(vlan));
                           return Ok();
                       });
                   if (Succeeded(result))
                       newKey = key;
                   return result;
               });
}

CResult CVynVlanAgent::CreateVlans(const CVynString& vlanNumbers, const CVynString& parentKey,
                                   std::vector<CVynString>& newKeys, VYN_CLIENT_IDS&)
{
    return Run(L"CreateVlans",
               [&]
               {
                   std::vector<CVynString> keys;
                   Findings listFindings;
                   std::vector<std::uint32_t> numbers;
                   // The text is expanded once, before the update, because the scope needs the
                   // numbers. Problems in the text wait in listFindings and are reported from
                   // inside the update, together with those CheckCreate finds.
                   ExpandNumberList(vlanNumbers, numbers, listFindings);
                   ChangeScope scope = CreateScope(parentKey, numbers);
                   scope.numberNames = true;
                   CResult result = m_backend->UpdateScoped(
                       scope,
                       [&](Inventory& inventory)
                       {
                           // Starts over on each run of the callback, so that running it again
                           // could not report keys from an earlier attempt.
                           keys.clear();
                           Findings findings;
                           CheckCreate(inventory, m_limits, parentKey, numbers, L"", findings);
                           for (const Finding& f : listFindings.List())
                               findings.Add(f);
                           // All or nothing: for the numbers 10, 11 and 12, an error about 11
                           // returns here before the loop, and none of the three is added.
                           if (findings.HasError())
                               return findings.Refusal();
                           keys.reserve(numbers.size());
                           // Each VLAN is added before the next key and name are made, so NewKey
                           // and NameFor see the ones already created in this call.
                           for (std::uint32_t number : numbers)
                           {
                               Vlan vlan;
                               vlan.key = m_backend->NewKey(inventory);
                               vlan.parentId = parentKey;
                               vlan.number = number;
                               vlan.name = m_backend->NameFor(inventory, parentKey, number);
                               keys.emplace_back(vlan.key);
                               inventory.AddVlan(std::move(vlan));
                           }
                           return Ok();
                       });
                   // New keys go after those already in the caller's list, in the order of the
                   // expanded numbers. On failure the list is left alone.
                   if (Succeeded(result))
                       newKeys.insert(newKeys.end(), keys.begin(), keys.end());
                   return result;
               });
}

CResult CVynVlanAgent::ValidateCreateVLAN(const CVynString& vlanName, const CVynString& vlanNumbers,
                                          const CVynString& parentKey,
                                          std::vector<WarningMessageObj>& warnings, VYN_CLIENT_IDS&)
{
    return Run(L"ValidateCreateVLAN",
               [&]
               {
                   Findings findings;
                   std::vector<std::uint32_t> numbers;
                   ExpandNumberList(vlanNumbers, numbers, findings);
                   ChangeScope scope = CreateScope(parentKey, numbers);
                   if (!vlanName.empty())
                       scope.names.emplace_back(vlanName);
                   std::shared_ptr<const Inventory> inventory;
                   if (CResult r = m_backend->View(scope, inventory); !Succeeded(r))
                       return r;
                   // An unknown parent fails the call itself. Other problems are returned as
                   // warnings with a success result, so callers must look at the warnings to know
                   // whether creation would be refused.
                   if (inventory->FindParent(parentKey) == nullptr)
                       return Fail(VYN_AGENT_E_PARENT_NOT_FOUND);
                   CheckCreate(*inventory, m_limits, parentKey, numbers, vlanName, findings);
                   findings.AppendTo(warnings, L"ValidateCreateVLAN");
                   return Ok();
               });
}

CResult CVynVlanAgent::RemoveVlan(VYN_CLIENT_IDS&, const CVynString& vlanKey)
{
    return Run(L"RemoveVlan",
               [&]
               {
                   ChangeScope scope = KeyScope(vlanKey);
                   // The parent's other VLANs must be in scope, since the result depends on
                   // whether any remain after the removal.
                   scope.siblings = true;
                   return m_backend->UpdateScoped(scope,
                                                  [&](Inventory& inventory)
                                                  {
                                                      const Vlan* vlan = inventory.FindVlan(vlanKey);
                                                      if (vlan == nullptr)
                                                          return VlanNotFound();
                                                      // Copied because `vlan` points into the inventory
                                                      // and must not be used once RemoveVlan has taken the
                                                      // entry out.
                                                      const std::wstring parentId = vlan->parentId;
                                                      inventory.RemoveVlan(vlanKey);
                                                      // Removing VLAN 10 from a parent that has 10 and 20
                                                      // gives a plain success; removing 20 after that
                                                      // leaves the parent without VLANs and gives
                                                      // VYN_AGENT_S_PARENT_UNTAGGED.
                                                      return inventory.VlansOf(parentId).empty()
                                                                 ? Ok(VYN_AGENT_S_PARENT_UNTAGGED)
                                                                 : Ok();
                                                  });
               });
}

CResult CVynVlanAgent::SetVLANName(VYN_CLIENT_IDS&, const CVynString& vlanKey, const CVynString& newName)
{
    // The name is passed as a present value even when it is empty, so an empty name is a requested
    // change and goes through the checks; only nullopt means "leave it".
    return ChangeNumberOrName(L"SetVLANName", vlanKey, std::nullopt, std::wstring(newName));
}

CResult CVynVlanAgent::SetVLANId(VYN_CLIENT_IDS&, const CVynString& vlanKey, std::uint32_t vlanNumber)
{
    return ChangeNumberOrName(L"SetVLANId", vlanKey, vlanNumber, std::nullopt);
}

// Shared by renaming and renumbering. An optional that holds a value is both checked and applied;
// one that is empty is neither.
CResult CVynVlanAgent::ChangeNumberOrName(const wchar_t* operation, const CVynString& vlanKey,
                                          std::optional<std::uint32_t> number,
                                          std::optional<std::wstring> name)
{
    return Run(operation,
               [&]
               {
                   ChangeScope scope = KeyScope(vlanKey);
                   if (number)
                       scope.numbers.push_back(*number);
                   if (name)
                       scope.names.emplace_back(*name);
                   return m_backend->UpdateScoped(scope,
                                                  [&](Inventory& inventory)
                                                  {
                                                      const Vlan* vlan = inventory.FindVlan(vlanKey);
                                                      if (vlan == nullptr)
                                                          return VlanNotFound();
                                                      Findings findings;
                                                      // Checks number and name together against the
                                                      // unchanged inventory, before either is written, so
                                                      // a refusal never leaves half a change behind.
                                                      CheckUpdate(inventory, m_limits, *vlan, number, name,
                                                                  findings);
                                                      if (findings.HasError())
                                                          return findings.Refusal();
                                                      if (number)
                                                          inventory.SetNumber(vlanKey, *number);
                                                      if (name)
                                                          inventory.SetName(vlanKey, *name);
                                                      return Ok();
                                                  });
               });
}

CResult CVynVlanAgent::GetVlanParent(VYN_CLIENT_IDS&, const CVynString& vlanKey, VYN_VLAN_PARENT_INFO& parent)
{
    return Run(L"GetVlanParent",
               [&]
               {
                   bool found = false;
                   CResult r = m_backend->ReadVlan(vlanKey,
                                                   [&](const VlanFacts& vlan)
                                                   {
                                                       // The facts are read only within the callback, so
                                                       // the parent's fields are copied out here.
                                                       if ((found = vlan.parent != nullptr))
                                                       {
                                                           parent.id.assign(vlan.parent->id);
                                                           parent.name.assign(vlan.parent->name);
                                                           parent.type = vlan.parent->type;
                                                       }
                                                   });
                   // A VLAN that was read but has no known parent becomes "parent not found"; a
                   // failed read keeps its own code.
                   return Succeeded(r) && !found ? Fail(VYN_AGENT_E_PARENT_NOT_FOUND) : r;
               });
}

namespace
{
void FillInfo(VYN_VLAN_INFO& info, const VlanFacts& vlan)
{
    // Falls back to the parent's id when the parent itself is not known. VLAN 10 on "eth0" named
    // "Gigabit Server Adapter #1" is described as "802.1Q VLAN 10 on Gigabit Server Adapter #1",
    // and without that parent as "802.1Q VLAN 10 on eth0".
    const std::wstring_view parentName = vlan.parent != nullptr ? vlan.parent->name : vlan.parentId;
    info.caption.assign(vlan.name);
    PutDescription(info.description, vlan.number, parentName);
    info.parentId.assign(vlan.parentId);
    info.parentName.assign(parentName);
    info.vlanNumber = vlan.number;
    info.vlanName.assign(vlan.name);
}
} // namespace

CResult CVynVlanAgent::GetVlanInfo(const CVynString& vlanKey, VYN_VLAN_INFO& info)
{
    return Run(
        L"GetVlanInfo",
        [&] { return m_backend->ReadVlan(vlanKey, [&](const VlanFacts& vlan) { FillInfo(info, vlan); }); });
}

void CVynVlanAgent::GetVlanInfoAndParent(VYN_CLIENT_IDS& ids, const CVynString& vlanKey, VYN_VLAN_INFO& info,
                                         CResult& infoResult, VYN_VLAN_PARENT_INFO& parent,
                                         CResult& parentResult)
{
    // Set when the one read also delivered the parent. It stays false if the read fails or the
    // parent is unknown, and then the parent is asked for separately.
    bool withParent = false;
    infoResult = Run(L"GetVlanInfo",
                     [&]
                     {
                         return m_backend->ReadVlan(vlanKey,
                                                    [&](const VlanFacts& vlan)
                                                    {
                                                        FillInfo(info, vlan);
                                                        if ((withParent = vlan.parent != nullptr))
                                                        {
                                                            parent.id.assign(vlan.parent->id);
                                                            parent.name.assign(vlan.parent->name);
                                                            parent.type = vlan.parent->type;
                                                        }
                                                    });
                     });
    // Read once when all is there; else asked as GetVlanParent alone, for
    // its own answer and trace.
    parentResult = Succeeded(infoResult) && withParent ? Ok() : GetVlanParent(ids, vlanKey, parent);
}

CResult CVynVlanAgent::GetVlanStatus(const CVynString& vlanKey, bool& enabled, bool& secondFlag,
                                     VYN_CLIENT_IDS&)
{
    return Run(L"GetVlanStatus",
               [&]
               {
                   return m_backend->ReadVlan(vlanKey,
                                              [&](const VlanFacts& vlan)
                                              {
                                                  // The two flags can differ: an enabled VLAN whose
                                                  // parent is unknown or has no link gives true here
                                                  // and false for `secondFlag`. A disabled VLAN gives
                                                  // false for both.
                                                  enabled = vlan.enabled;
                                                  // Operational: enabled, on a parent that has link.
                                                  secondFlag = vlan.enabled && vlan.parent != nullptr &&
                                                               vlan.parent->linkUp;
                                              });
               });
}

CResult CVynVlanAgent::ValidateSettingModification(const CVynString& vlanKey, const CVynString& settingName,
                                                   VYN_SETTING_VAL* value,
                                                   std::vector<WarningMessageObj>& warnings, VYN_CLIENT_IDS&)
{
    return Run(
        L"ValidateSettingModification",
        [&]
        {
            std::shared_ptr<const Inventory> inventory;
            const Vlan* vlan = nullptr;
            if (CResult r = SnapshotVlan(vlanKey, inventory, vlan); !Succeeded(r))
                return r;
            Findings findings;
            const int index = SettingIndex(*m_backend, settingName);
            // An unknown setting, a read-only one and a bad value all become findings, and the
            // call still succeeds. Only failing to get the VLAN fails the call.
            if (index < 0)
                findings.Error(VYN_AGENT_E_SETTING_NOT_FOUND, kAboutSetting,
                               L"The VLAN has no setting named \"" + std::wstring(settingName) + L"\".",
                               {std::wstring(settingName)});
            else
            {
                const auto i = static_cast<size_t>(index);
                const SettingDefRef ref = m_backend->SettingFor(*inventory, *vlan, i);
                const SettingDef& def = *ref;
                SettingValue next;
                if (!def.writable)
                    findings.Error(VYN_AGENT_E_SETTING_READ_ONLY, kAboutSetting,
                                   std::wstring(def.displayName) + L" cannot be changed.", {def.caption});
                else if (ValueFromRecord(def, value, next, findings) && CheckValue(def, next, findings))
                {
                    // Counted after the general checks, so that only what the backend adds next
                    // makes a difference.
                    const size_t before = findings.List().size();
                    m_backend->CheckSettingValue(def, next, findings);
                    // The note about the change, from the current value to the new one, is added
                    // only if the backend had nothing to say. With 1 finding before and 2 after,
                    // it is left out; with 1 and 1, it is added.
                    if (findings.List().size() == before)
                        NoteChange(def, ValueOf(*vlan, i, def), next, findings);
                }
            }
            findings.AppendTo(warnings, L"ValidateSettingModification");
            return Ok();
        });
}

CResult CVynVlanAgent::ValidateUpdate(const CVynString& vlanKey, const CVynString& vlanName,
                                      std::uint32_t vlanNumber, std::vector<WarningMessageObj>& warnings,
                                      VYN_CLIENT_IDS&)
{
    return Run(L"ValidateUpdate",
               [&]
               {
                   ChangeScope scope = KeyScope(vlanKey);
                   // Number and name are both put in scope, because CheckUpdate compares them with
                   // other VLANs' rows; SnapshotVlan, which asks by key alone, would not cover
                   // that.
                   scope.numbers.push_back(vlanNumber);
                   scope.names.emplace_back(vlanName);
                   std::shared_ptr<const Inventory> inventory;
                   if (CResult r = m_backend->View(scope, inventory); !Succeeded(r))
                       return r;
                   const Vlan* vlan = inventory->FindVlan(vlanKey);
                   if (vlan == nullptr)
                       return VlanNotFound();
                   Findings findings;
                   // Both values are passed as present, so each is checked even if the caller
                   // means to change only one. What is found goes into the warnings and does not
                   // change the result.
                   CheckUpdate(*inventory, m_limits, *vlan, vlanNumber, std::wstring(vlanName), findings);
                   findings.AppendTo(warnings, L"ValidateUpdate");
                   return Ok();
               });
}

} // namespace vlancore
