#include "pipeline/FallbackShortcut.h"

#include "support/ScriptedKeyTap.h"

#include <gtest/gtest.h>

namespace sorvin {
namespace {

using test::FakeGlobalShortcut;

const QString kKey = QString::fromLatin1(FallbackShortcut::defaultsKey);

KeyCombination ctrlAltD() { return {Qt::Key_D, Qt::ControlModifier | Qt::AltModifier}; }
KeyCombination metaF9() { return {Qt::Key_F9, Qt::MetaModifier}; }

TEST(KeyCombinationText, RoundTripsAndRefusesWhatIsNotOneKey)
{
    EXPECT_EQ(ctrlAltD().toText(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_EQ(KeyCombination::fromText(QStringLiteral("Ctrl+Alt+D")), ctrlAltD());
    EXPECT_EQ(KeyCombination::fromText(metaF9().toText()), metaF9());
    for (const char *bad : {"", "Ctrl+", "Ctrl+A, B", "Ctrl+Shift", "Nonsense+Q"})
        EXPECT_EQ(KeyCombination::fromText(QString::fromLatin1(bad)), std::nullopt) << bad;
}

class FallbackShortcutTest : public ::testing::Test {
protected:
    FakeGlobalShortcut backend;
    MemoryUserDefaults defaults;
    int toggles = 0;
};

TEST_F(FallbackShortcutTest, HasNoCombinationUntilOneIsAssigned)
{
    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    EXPECT_EQ(shortcut.combination(), std::nullopt);
    EXPECT_FALSE(backend.taken.has_value());
    EXPECT_FALSE(backend.press());
    EXPECT_EQ(toggles, 0);
}

TEST_F(FallbackShortcutTest, AnAssignedCombinationIsStoredTakenAgainAtStartAndRunsTheAction)
{
    {
        FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
        ASSERT_TRUE(shortcut.setCombination(ctrlAltD()));
        EXPECT_EQ(defaults.string(kKey), QStringLiteral("Ctrl+Alt+D"));
    }
    EXPECT_FALSE(backend.taken.has_value());  // released with the object

    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    EXPECT_EQ(shortcut.combination(), ctrlAltD());
    EXPECT_EQ(backend.taken, ctrlAltD());
    EXPECT_TRUE(backend.press());
    EXPECT_EQ(toggles, 1);
}

TEST_F(FallbackShortcutTest, ACombinationHeldElsewhereIsRefusedAndThePreviousOneKeepsWorking)
{
    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    ASSERT_TRUE(shortcut.setCombination(ctrlAltD()));
    backend.heldElsewhere.push_back(metaF9());

    const Status refused = shortcut.setCombination(metaF9());
    ASSERT_FALSE(refused);
    EXPECT_EQ(shortcut.lastError.get(), refused.error().description);
    EXPECT_EQ(shortcut.combination(), ctrlAltD());
    EXPECT_EQ(backend.taken, ctrlAltD());
    EXPECT_EQ(defaults.string(kKey), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_TRUE(backend.press());
    EXPECT_EQ(toggles, 1);
}

TEST_F(FallbackShortcutTest, AStoredCombinationHeldElsewhereAtStartStaysAssignedWithItsError)
{
    defaults.set(kKey, metaF9().toText());
    backend.heldElsewhere.push_back(metaF9());
    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    EXPECT_EQ(shortcut.combination(), metaF9());
    EXPECT_FALSE(shortcut.lastError.get().isEmpty());

    // Once the other program lets go, assigning it again takes it.
    backend.heldElsewhere.clear();
    EXPECT_TRUE(shortcut.setCombination(metaF9()));
    EXPECT_TRUE(shortcut.lastError.get().isEmpty());
    EXPECT_EQ(backend.taken, metaF9());
}

TEST_F(FallbackShortcutTest, ClearingReleasesAndForgetsIt)
{
    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    ASSERT_TRUE(shortcut.setCombination(ctrlAltD()));
    ASSERT_TRUE(shortcut.setCombination(std::nullopt));
    EXPECT_FALSE(backend.taken.has_value());
    EXPECT_FALSE(defaults.storedValue(kKey).has_value());
    EXPECT_EQ(shortcut.combination(), std::nullopt);
}

TEST_F(FallbackShortcutTest, AnUnreadableStoredValueReadsAsNone)
{
    defaults.set(kKey, QStringLiteral("Ctrl+"));
    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    EXPECT_EQ(shortcut.combination(), std::nullopt);
    EXPECT_FALSE(backend.taken.has_value());
}

TEST_F(FallbackShortcutTest, PausedItLetsGoAndAssignsWithoutTakingTheKeysThenTakesThemBack)
{
    FallbackShortcut shortcut(backend, defaults, [this] { ++toggles; });
    ASSERT_TRUE(shortcut.setCombination(ctrlAltD()));
    shortcut.setPaused(true);
    EXPECT_FALSE(backend.taken.has_value()) << "a recorder must see the combination's keys";
    EXPECT_EQ(shortcut.combination(), ctrlAltD());

    ASSERT_TRUE(shortcut.setCombination(metaF9()));
    EXPECT_FALSE(backend.taken.has_value());
    backend.heldElsewhere = {ctrlAltD()};
    EXPECT_FALSE(shortcut.setCombination(ctrlAltD())) << "checked against the server while paused too";
    EXPECT_FALSE(backend.taken.has_value());
    EXPECT_EQ(shortcut.combination(), metaF9());

    shortcut.setPaused(false);
    EXPECT_EQ(backend.taken, metaF9());
    EXPECT_TRUE(backend.press());
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(defaults.string(kKey), QStringLiteral("Meta+F9"));
}

}  // namespace
}  // namespace sorvin
