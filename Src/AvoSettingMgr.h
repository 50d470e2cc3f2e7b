#pragma once
// Class managers of the six setting classes. The root does everything that
// does not depend on the setting's kind (enumeration, get, query, the common
// properties, the path, updates and the two methods); each kind supplies the
// type test, its own properties and the reading of a new value.
#include <agent/VynVlanAgentIntf.h>
#include <host/Vyn2InstUtility.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace avoprov
{
struct VlanFacts;
class SettingWriter;
} // namespace avoprov

class CAvoSettingMgrRoot : public CWomClassManagerRoot
{
public:
    explicit CAvoSettingMgrRoot(CVynVlanAgentIntf* agent);
    ~CAvoSettingMgrRoot() override;

    HRESULT GetObjectAsync(CVynWmiAutoParsedObjectPath* path, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;
    HRESULT CreateInstanceEnumAsync(CWomContext* context, CComPtr<IWbemObjectSink> sink) override;
    HRESULT UpdateInstanceAsync(CWomClassObject* instance, CWomContext* context, CComBSTR& path,
                                CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecMethodAsync(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                            CWomClassObject* inParams, CWomClassObject* outParams,
                            CComPtr<IWbemObjectSink> sink) override;
    HRESULT ExecQueryAsync(CWomWQLParser* query, CWomContext* context,
                           CComPtr<IWbemObjectSink> sink) override;

    // True when the setting is of this manager's kind.
    virtual bool IsSettingOfThisClass(VYN_SETTING* setting) = 0;
    // The kind's own properties, as the kind's PutDataIntoCimObject indexes
    // them in its writer.
    virtual std::span<const wchar_t* const> KindProperties() const = 0;
    // Sets the kind's own properties on an instance, through a writer made
    // with KindProperties; returns 0.
    virtual HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                         avoprov::SettingWriter& writer) = 0;
    // Reads a new value from an instance or a method's in-parameters into a
    // new value record of the kind's value type, always handed out through
    // value (the caller owns it). current may be null. 0, or WBEM_E_FAILED
    // when the object names no usable value or conflicting ones.
    virtual HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                         VYN_SETTING* current) = 0;

    HRESULT SendInstance(CWomContext* context, CWomClassObject* classObject, avoprov::SettingWriter& writer,
                         const CVynString& vlanKey, const avoprov::VlanFacts& facts,
                         const VYN_SETTING& setting, CComPtr<IWbemObjectSink>& sink);
    HRESULT SetDefault(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName, CWomContext* context,
                       CWomClassObject* inParams, CWomClassObject* outParams, CComPtr<IWbemObjectSink> sink);
    HRESULT ValidateAndSetSetting(CVynWmiAutoParsedObjectPath* path, wchar_t* methodName,
                                  CWomContext* context, CWomClassObject* inParams, CWomClassObject* outParams,
                                  CComPtr<IWbemObjectSink> sink);

    // Class.Caption="..",ParentId="..",ParentType=".." (values escaped as the
    // path syntax requires); empty when it would not fit in 5000 characters.
    static void MakeSettingPath(const wchar_t* className, const wchar_t* vlanKey, const wchar_t* caption,
                                const wchar_t* parentType, CComBSTR& path);
    // MakeSettingPath's text into `text` (its storage reused), from values
    // already quoted as VynQuotePathValue quotes them.
    static void PutSettingPath(std::wstring& text, std::wstring_view className,
                               std::wstring_view quotedCaption, std::wstring_view quotedKey,
                               std::wstring_view quotedType);
    // The key's text, or null when the path has no such key.
    static const wchar_t* GetParentIdFromSettingPath(CVynWmiAutoParsedObjectPath* path);
    static const wchar_t* GetParentTypeFromSettingPath(CVynWmiAutoParsedObjectPath* path);
    static const wchar_t* GetCaptionFromSettingPath(CVynWmiAutoParsedObjectPath* path);

    // The CIM class of a setting type code (0 to 5), or null for any other.
    static const wchar_t* SettingClassName(int settingType);
    // A new manager for a setting type code (0 to 5), or null for any other.
    static std::unique_ptr<CAvoSettingMgrRoot> MakeSettingMgr(int settingType, CVynVlanAgentIntf* agent);

protected:
    CVynVlanAgentIntf* m_agent;

private:
    void SendSettingsOfThisClass(CWomContext* context, CWomClassObject& classObject,
                                 avoprov::SettingWriter& writer, const CVynString& vlanKey,
                                 CVynPointerArray<VYN_SETTING*>& settings, avoprov::VlanFacts& facts,
                                 CComPtr<IWbemObjectSink>& sink);
};

class CAvoSettingEnumMgr : public CAvoSettingMgrRoot
{
public:
    explicit CAvoSettingEnumMgr(CVynVlanAgentIntf* agent);
    ~CAvoSettingEnumMgr() override;
    const wchar_t* GetClassName() override;
    bool IsSettingOfThisClass(VYN_SETTING* setting) override;
    std::span<const wchar_t* const> KindProperties() const override;
    HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                 avoprov::SettingWriter& writer) override;
    HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                 VYN_SETTING* current) override;

    // The PerformanceProfile setting's display names map to numbers here:
    // true when current is that setting and text is one of its names.
    static bool MapPerformanceProfile(VYN_SETTING* current, VYN_SETTING_VAL_INT* value,
                                      const CVynString& text);
};

class CAvoSettingIntMgr : public CAvoSettingMgrRoot
{
public:
    explicit CAvoSettingIntMgr(CVynVlanAgentIntf* agent);
    ~CAvoSettingIntMgr() override;
    const wchar_t* GetClassName() override;
    bool IsSettingOfThisClass(VYN_SETTING* setting) override;
    std::span<const wchar_t* const> KindProperties() const override;
    HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                 avoprov::SettingWriter& writer) override;
    HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                 VYN_SETTING* current) override;
};

class CAvoSettingMultiSelectionMgr : public CAvoSettingMgrRoot
{
public:
    explicit CAvoSettingMultiSelectionMgr(CVynVlanAgentIntf* agent);
    ~CAvoSettingMultiSelectionMgr() override;
    const wchar_t* GetClassName() override;
    bool IsSettingOfThisClass(VYN_SETTING* setting) override;
    std::span<const wchar_t* const> KindProperties() const override;
    HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                 avoprov::SettingWriter& writer) override;
    HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                 VYN_SETTING* current) override;
};

class CAvoSettingSliderMgr : public CAvoSettingMgrRoot
{
public:
    explicit CAvoSettingSliderMgr(CVynVlanAgentIntf* agent);
    ~CAvoSettingSliderMgr() override;
    const wchar_t* GetClassName() override;
    bool IsSettingOfThisClass(VYN_SETTING* setting) override;
    std::span<const wchar_t* const> KindProperties() const override;
    HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                 avoprov::SettingWriter& writer) override;
    HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                 VYN_SETTING* current) override;
};

class CAvoSettingStringMgr : public CAvoSettingMgrRoot
{
public:
    explicit CAvoSettingStringMgr(CVynVlanAgentIntf* agent);
    ~CAvoSettingStringMgr() override;
    const wchar_t* GetClassName() override;
    bool IsSettingOfThisClass(VYN_SETTING* setting) override;
    std::span<const wchar_t* const> KindProperties() const override;
    HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                 avoprov::SettingWriter& writer) override;
    HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                 VYN_SETTING* current) override;
};

class CAvoSettingMultiStringMgr : public CAvoSettingMgrRoot
{
public:
    explicit CAvoSettingMultiStringMgr(CVynVlanAgentIntf* agent);
    ~CAvoSettingMultiStringMgr() override;
    const wchar_t* GetClassName() override;
    bool IsSettingOfThisClass(VYN_SETTING* setting) override;
    std::span<const wchar_t* const> KindProperties() const override;
    HRESULT PutDataIntoCimObject(CWomClassObject& instance, const VYN_SETTING& setting,
                                 avoprov::SettingWriter& writer) override;
    HRESULT GetDataFromCimObject(CWomClassObject* object, VYN_SETTING_VAL** value,
                                 VYN_SETTING* current) override;
};
