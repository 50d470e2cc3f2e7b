// The Linux backend's texts that need no kernel: MAC addresses and the
// parent kinds of the configuration.
#include "LinuxBackend.h"

#include <gtest/gtest.h>

using namespace vlancore;

TEST(LinuxTexts, MacInBothForms)
{
    const std::string raw("\x02\xAA\x00\x0b\xC0\xff", 6);
    EXPECT_EQ(vynlinux::MacText(raw), "02:aa:00:0b:c0:ff") << "the records' and the identities' form";
    EXPECT_EQ(vynlinux::MacText(raw, vynlinux::MacForm::UpperDigits), "02AA000BC0FF") << "the setting's form";
    EXPECT_EQ(vynlinux::MacText(""), "");
}

TEST(LinuxTexts, ParentKindsInAnyLetterCase)
{
    EXPECT_EQ(ParseParentKinds(L"Physical, BOND;dummy\nBond"),
              (std::vector<std::string>{"physical", "bond", "dummy"}));
    EXPECT_EQ(ParseParentKinds(L" ,; "), (std::vector<std::string>{"physical", "bond"}))
        << "empty: the default";
}
