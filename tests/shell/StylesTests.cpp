// test-libs: sorvin_shell sorvin_platform
#include "shell/Styles.h"
#include "shell/Theme.h"

#include <gtest/gtest.h>

using namespace sorvin;

TEST(Styles, AppIconsAreLookedUpOncePerIdMissesIncluded)
{
    // The icon cache and the lookup are shared by the whole process, so the test clears them
    // before it starts and again at the end.
    AppIcons::resetForTesting();
    std::map<QString, int> lookups;
    AppIcons::setLookup([&](const QString &id) -> std::optional<QImage> {
        ++lookups[id];
        if (id == u"org.gnome.TextEditor") {
            QImage big(128, 128, QImage::Format_ARGB32);
            big.fill(Qt::red);
            return big;
        }
        return std::nullopt;
    });
    EXPECT_FALSE(AppIcons::appIcon(QStringLiteral("com.example.Missing")));
    EXPECT_FALSE(AppIcons::appIcon(QStringLiteral("com.example.Missing")));
    // Two requests, one lookup: the failed answer is remembered too.
    EXPECT_EQ(lookups[QStringLiteral("com.example.Missing")], 1);

    EXPECT_EQ(AppIcons::smallAppIcon(QStringLiteral("org.gnome.TextEditor"))->size(), QSize(16, 16));
    EXPECT_EQ(AppIcons::appIcon(QStringLiteral("org.gnome.TextEditor"))->size(), QSize(128, 128))
        << "the small copy leaves the full-size icon alone";
    // The small and the full-size icon come from the same single lookup.
    EXPECT_EQ(lookups[QStringLiteral("org.gnome.TextEditor")], 1);
    // The lookup refers to a local map, so it must be removed before the test returns.
    AppIcons::setLookup({});
    AppIcons::resetForTesting();
}

TEST(Styles, TileLetterAndButtonColours)
{
    // The name is preferred and its first letter capitalised; the identifier serves only when
    // there is no name at all, as in the next line.
    EXPECT_EQ(AppIconTile::fallbackLetter(QStringLiteral("com.apple.mail"), QStringLiteral("mail")), QStringLiteral("M"));
    EXPECT_EQ(AppIconTile::fallbackLetter(QStringLiteral("code"), std::nullopt), QStringLiteral("C"));
    EXPECT_EQ(AppIconTile::fallbackLetter(QStringLiteral("code"), QString()), QString()) << "an empty name shows no letter";
    // The first grapheme, whole: a letter with its combining accent, a flag of two code points.
    EXPECT_EQ(AppIconTile::fallbackLetter(QStringLiteral("x"), QStringLiteral("e\u0301mile")), QStringLiteral("E\u0301"));
    EXPECT_EQ(AppIconTile::fallbackLetter(QStringLiteral("x"), QStringLiteral("\U0001F1F8\U0001F1EA Sverige")),
              QStringLiteral("\U0001F1F8\U0001F1EA"));
    EXPECT_EQ(AppIconTile::fallbackLetter(QStringLiteral("x"), QStringLiteral("\U0001D4B6bc")), QStringLiteral("\U0001D4B6"))
        << "a letter outside the first plane is not cut in half";
    // The flag marks a destructive action and changes the label's colour.
    EXPECT_EQ(QuietButton(QStringLiteral("Delete"), true).labelColor(), Theme::destructive);
    EXPECT_EQ(QuietButton(QStringLiteral("Cancel")).labelColor(), Theme::inkMuted);
}

TEST(Styles, SwitchSetFromCodeJumpsAndAClickFlips)
{
    AccentToggle toggle;
    EXPECT_EQ(toggle.knobPosition(), 0.0);
    toggle.setChecked(true);
    // Read at once, with no event loop in between: a knob still sliding would not have reached 1.0
    // yet.
    EXPECT_EQ(toggle.knobPosition(), 1.0);
    // A click goes through the button's normal path and flips the state that was set from code.
    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(toggle.sizeHint(), QSize(38, 23));
}
