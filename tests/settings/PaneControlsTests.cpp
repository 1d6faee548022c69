/*
 * Checks the small widgets that the settings panes are built from, each first on its own and then
 * together on one golden page. Widgets are grabbed at a given size before they are clicked or
 * measured, since geometry such as tab rectangles and scroll ranges comes from the layout.
 * Selection lives outside the tab bar, behind a binding to a local variable, so the tests see each
 * assignment it makes.
 */
#include "settings/CaptionText.h"
#include "settings/ChoiceCard.h"
#include "settings/PaneScaffold.h"
#include "settings/PaneTestHelpers.h"
#include "settings/PaneTabBar.h"
#include "shell/StatusBadge.h"
#include "shell/Styles.h"
#include "shell/SymbolTile.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "support/GoldenImage.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

enum class Tab { words, suggestions, learning };

// There is no default case, so a compiler that checks enum switches can point out a new tab
// without a title. The return below the switch covers values outside the enum.
QString tabTitle(const Tab &t)
{
    switch (t) {
    case Tab::words: return QStringLiteral("Words");
    case Tab::suggestions: return QStringLiteral("Suggestions");
    case Tab::learning: return QStringLiteral("Learning");
    }
    return {};
}

}  // namespace

TEST(PaneTabBar, AClickAssignsTheTabAndASelectionOfNoneShowsNone)
{
    Tab selected = Tab::words;
    int assignments = 0;
    // The bar reads and writes the selection through these two lambdas. They refer to the locals
    // above, which therefore have to outlive the bar.
    PaneTabBar<Tab> bar({Tab::words, Tab::suggestions, Tab::learning}, tabTitle,
                        Binding<Tab>{[&] { return selected; }, [&](const Tab &t) { selected = t, ++assignments; }});
    // Lays the bar out, so that tabRect() gives the positions to click.
    grabWidget(bar, QSize(400, bar.sizeHint().height()));
    click(&bar, bar.tabRect(2).center());
    EXPECT_EQ(selected, Tab::learning);
    click(&bar, bar.tabRect(2).center());
    EXPECT_EQ(assignments, 2) << "the selected tab is assigned again";
    // Ten pixels past the right edge of the last tab, still inside the 400 px wide bar: the click
    // reaches the bar but assigns nothing.
    click(&bar, QPoint(bar.tabRect(2).right() + 10, 5));
    EXPECT_EQ(assignments, 2) << "between tabs is no tab";

    PaneTabBar<Tab> empty({}, tabTitle, Binding<Tab>{[] { return Tab::words; }, [](const Tab &) {}});
    const QImage rule = grabWidget(empty, QSize(200, empty.sizeHint().height()));
    // Samples the bottom pixel row halfway across the 200 px width, which presumes an image at one
    // pixel per point.
    EXPECT_EQ(QColor(rule.pixel(100, rule.height() - 1)), Theme::rule) << "an empty bar is its 1 px rule";
}

TEST(ChoiceCard, SelectionSwapsTheMarkAndThickensTheOutline)
{
    int runs = 0;
    // The first value is the selected state and the fourth the example box's minimum height, where
    // 0 asks for none. The last is what a click runs.
    ChoiceCard card({false, QStringLiteral("Low"), QStringLiteral("so um I think"), 0, QStringLiteral("Light"), [&] { ++runs; }});
    EXPECT_EQ(card.radioMark()->symbol(), QStringLiteral("circle"));
    EXPECT_DOUBLE_EQ(card.look().borderWidth, 1.0);
    // Selecting from code changes the look without running the action: the count is still zero
    // before the click below and one after it.
    card.setSelected(true);
    EXPECT_EQ(card.radioMark()->symbol(), QStringLiteral("inset.filled.circle"));
    EXPECT_EQ(card.radioMark()->color(), Theme::accent);
    EXPECT_DOUBLE_EQ(card.look().borderWidth, 1.5);
    EXPECT_EQ(card.look().border, Theme::accent);
    grabWidget(card, QSize(220, 200));
    // The click lands on a child widget, so it has to reach the card from there.
    click(card.exampleBox(), QPoint(5, 5));  // anywhere on the card
    EXPECT_EQ(runs, 1);

    ChoiceCard tall({false, QStringLiteral("Low"), QStringLiteral("one line"), 80, QString(), {}});
    grabWidget(tall, QSize(220, 300));
    // 80 for the minimum plus 10 px of padding above and below gives 100, although one line of
    // text needs far less.
    EXPECT_GE(tall.exampleBox()->height(), 80 + 20) << "the minimum height inside the 10 px padding";
}

TEST(PaneScaffold, TheTitleStands40BelowTheTopAndScrollsWithTheContent)
{
    PaneScaffold page(QStringLiteral("Dictionary"));
    auto *tall = new QWidget();
    tall->setMinimumHeight(2000);
    page.content()->addWidget(tall);
    // Content of at least 2000 px in a 600 px page leaves well over the 100 px of scroll range
    // used below.
    grabWidget(page, QSize(695, 600));
    EXPECT_EQ(page.titleText()->mapTo(&page, QPoint(0, 0)), QPoint(38, 40));
    page.scrollArea()->verticalScrollBar()->setValue(100);
    // The title is part of the scrolled content, so at 100 it stands at y = -60, above the visible
    // page.
    EXPECT_EQ(page.titleText()->mapTo(&page, QPoint(0, 0)).y(), 40 - 100);
}

TEST(SharedPiecesGolden, APageOfEveryPiece)
{
    // The window sits on the stack and owns the rest: widgets created with new below get a parent
    // through the layouts they are added to, so none is deleted by hand.
    QWidget window;
    WindowLook::apply(&window);
    auto *outer = new QVBoxLayout(&window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *page = new PaneScaffold(QStringLiteral("Shared pieces"));
    outer->addWidget(page);
    QVBoxLayout *c = page->content();

    Tab tab = Tab::suggestions;
    c->addSpacing(16);
    c->addWidget(new PaneTabBar<Tab>({Tab::words, Tab::suggestions, Tab::learning}, tabTitle,
                                     Binding<Tab>{[&] { return tab; }, [&](const Tab &t) { tab = t; }}));
    c->addWidget(new Eyebrow(QStringLiteral("Card")));
    auto *card = new SettingsCard();
    auto *toggle = new AccentToggle();
    toggle->setChecked(true);
    card->addRow(new SettingsRow(QStringLiteral("Sounds"), QStringLiteral("Play a sound when recording starts and stops."),
                                 toggle));
    card->addRow(new SettingsRow(QStringLiteral("Model"), std::nullopt, new QuietButton(QStringLiteral("Remove"), true)));
    card->addRow(new SettingsRow(QStringLiteral("Download"), std::nullopt, new DarkButton(QStringLiteral("Download"))));
    c->addWidget(card);
    c->addSpacing(8);
    c->addWidget(new CaptionText(QStringLiteral("A caption wraps onto as many lines as it needs and is never cut off, "
                                                "with two pixels between its lines so it reads easily.")));
    c->addWidget(new Eyebrow(QStringLiteral("Choices")));
    auto *cards = new QHBoxLayout();
    cards->setSpacing(12);
    // One card unselected and one selected, so that both outlines and marks are in the picture.
    cards->addWidget(new ChoiceCard({false, QStringLiteral("None"), QStringLiteral("so um I think we should"), 50,
                                     QStringLiteral("Pasted as heard."), {}}));
    cards->addWidget(new ChoiceCard({true, QStringLiteral("Low"), QStringLiteral("I think we should."), 50,
                                     QStringLiteral("Fillers removed, punctuation fixed."), {}}));
    c->addLayout(cards);
    c->addWidget(new Eyebrow(QStringLiteral("Badges and tiles")));
    auto *row = new QHBoxLayout();
    row->setSpacing(10);
    row->addWidget(new StatusBadge(true, QStringLiteral("Microphone access granted"), QString()));
    row->addWidget(new StatusBadge(false, QString(), QStringLiteral("Accessibility not enabled yet")));
    auto *tile = new SymbolTile(QStringLiteral("sparkles"), 7, 13);
    tile->setFixedSize(28, 28);
    row->addWidget(tile);
    row->addWidget(new AppIconTile(QStringLiteral("org.example.Mail"), QStringLiteral("mail"), 28));
    row->addWidget(new Keycap(QStringLiteral("Ctrl"), 40, 12));
    row->addStretch(1);
    c->addLayout(row);
    c->addWidget(new Eyebrow(QStringLiteral("Symbols")));
    auto *symbols = new QGridLayout();
    symbols->setSpacing(8);
    // Taken from the symbol table itself, so adding or renaming a symbol changes this golden image
    // as well.
    const QStringList names = Symbols::names();
    // Fills rows of 18: symbol 20 lands in row 1, column 2.
    for (int i = 0; i < names.size(); ++i)
        symbols->addWidget(new SymbolView(names[i], 14, Theme::medium, Theme::inkMuted), i / 18, i % 18);
    // Column 18 is one past the last used, 17, and takes up the spare width, so the symbols stay
    // packed to the left.
    symbols->setColumnStretch(18, 1);
    c->addLayout(symbols);

    EXPECT_TRUE(matchesGolden(grabWidget(window, QSize(695, 760)), QStringLiteral("settings/golden/shared-pieces")));
}
