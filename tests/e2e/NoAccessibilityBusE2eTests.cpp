// The real Sorvin program on a desktop whose accessibility is switched off: a session bus but no
// accessibility bus anywhere. The key is watched through XInput2 and the text pasted through
// XTest, neither of which asks for it; only what reads other apps' fields goes without.

#include "e2e/MainRoadFixture.h"
#include "platform/linux/atspi/AtspiAccessibility.h"

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

using WithoutAccessibility = MainRoad;

}  // namespace

TEST_F(WithoutAccessibility, HoldSpeakReleaseStillPastesAndKeepsTheClipboard)
{
    {
        AtspiAccessibility accessibility;
        ASSERT_FALSE(accessibility.isTrusted(false)) << "an accessibility bus answers on this desktop";
    }
    sorvin.usePlainRoad();
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(editor.ownClipboardWithText(kCopied));

    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    ASSERT_TRUE(waitForText(editor, kSpoken)) << "the editor holds \"" << editor.text().toStdString() << "\"\n"
                                              << sorvin.log().toStdString();
    EXPECT_TRUE(waitForClipboardText(kCopied)) << "the clipboard was not put back";

    ASSERT_TRUE(sorvin.stop()) << sorvin.log().toStdString();
    const auto rows = records();
    ASSERT_EQ(rows.size(), 1u) << storeError.toStdString();
    EXPECT_EQ(words(rows[0].at(QStringLiteral("rawText")).toString()), kSpoken);
    EXPECT_EQ(rows[0].at(QStringLiteral("insertionSucceeded")).toLongLong(), 1) << "the editor read the text";
}
