// The settings window by keyboard and through what assistive technologies read of it (the tree
// Qt hands to AT-SPI): every control reachable with Tab and showing that it has the focus, names
// on the drawn controls, check boxes that say whether they are ticked, a window that says it is
// one, and a tree in the order the window shows.

#include "InsightsFixtures.h"

#include "settings/AppChooser.h"
#include "settings/AppRuleAddSection.h"
#include "settings/AppRuleRow.h"
#include "settings/AppRulesTab.h"
#include "settings/CleanupModelTab.h"
#include "settings/CleanupPane.h"
#include "settings/DownloadButton.h"
#include "settings/LocalModelCard.h"
#include "settings/HistoryPane.h"
#include "settings/HistoryRecordRow.h"
#include "settings/LanguageCard.h"
#include "settings/LanguagesPane.h"
#include "settings/PaneTestHelpers.h"
#include "settings/SettingsRig.h"
#include "settings/SettingsSidebar.h"
#include "settings/SettingsView.h"
#include "settings/SidebarItem.h"
#include "settings/SymbolButton.h"
#include "shell/FocusRing.h"
#include "shell/Styles.h"
#include "support/GoldenImage.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvin;
using namespace sorvin::test;

namespace {

struct AccessibleWindow : ::testing::Test {
    SettingsRig rig;
    std::unique_ptr<SettingsView> view;

    AccessibleWindow()
    {
        rig.apps.apps = {{QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution"), {}, {}, {}}};
        rig.apps.running = {{42, QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")}};
    }

    // The window on `pane`, shown and active, so the keyboard reaches it.
    void open(SettingsPane pane)
    {
        rig.router.pane = pane;
        if (!view) {
            view = std::make_unique<SettingsView>(rig.services());
            grabWidget(*view, QSize(920, 600));
            QApplication::setActiveWindow(view.get());
        }
        settle();
        grabWidget(*view, QSize(920, 600));
    }
    static void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QWidget *target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QKeyEvent press(QEvent::KeyPress, k, modifiers);
        QKeyEvent release(QEvent::KeyRelease, k, modifiers);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        settle();
    }
    // Presses Tab until `reached` holds; false when the focus went round the window without.
    static bool tabUntil(const std::function<bool(QWidget *)> &reached)
    {
        for (int i = 0; i < 80; ++i) {
            key(Qt::Key_Tab);
            if (QWidget *focus = QApplication::focusWidget(); focus && reached(focus))
                return true;
        }
        return false;
    }
    // Lets the main loop run its queued work, timers and tasks included, a few times over.
    void turns()
    {
        for (int i = 0; i < 4; ++i) {
            rig.clock.runUntilIdle();
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    static void keyboardFocus(QWidget *w)
    {
        ASSERT_NE(w, nullptr);
        ASSERT_TRUE(tabUntil([&](QWidget *focus) { return focus == w; })) << "Tab never reached it";
    }
    SidebarItem *item(SettingsPane pane) const
    {
        for (SidebarItem *i : view->sidebar()->items())
            if (i->row().pane == pane)
                return i;
        return nullptr;
    }
};

QAccessibleInterface *accessible(QObject *object) { return QAccessible::queryAccessibleInterface(object); }

// The language tick boxes top to bottom in widget order (they have no meta-object of their own).
std::vector<LanguageToggle *> toggles(const QWidget &root)
{
    std::vector<LanguageToggle *> out;
    for (QAbstractButton *b : root.findChildren<QAbstractButton *>())
        if (auto *t = dynamic_cast<LanguageToggle *>(b))
            out.push_back(t);
    return out;
}

// Reading order: a later sibling lies below an earlier one, or beside it on the same band.
void expectReadingOrder(QAccessibleInterface *node, const QString &path, int &checked)
{
    QRect previous;
    QString previousName;
    for (int i = 0; i < node->childCount(); ++i) {
        QAccessibleInterface *child = node->child(i);
        if (!child || child->state().invisible)
            continue;
        const QRect r = child->rect();
        const QString name = path + u'/' + QString::number(int(child->role())) + u':' + child->text(QAccessible::Name);
        // What covers the whole of its parent (a card's corner overlay) reads as no place at all.
        if (r.isEmpty() || r.contains(node->rect()))
            continue;
        if (!previous.isNull()) {
            // On one band a later sibling may not stand left of the earlier one; else not above it.
            const bool sameBand = r.top() < previous.bottom() && previous.top() < r.bottom();
            const bool before = sameBand ? r.right() <= previous.left() : r.bottom() <= previous.top();
            EXPECT_FALSE(before) << name.toStdString() << " comes after " << previousName.toStdString()
                                 << " but stands before it on screen";
            ++checked;
        }
        previous = r;
        previousName = name;
        expectReadingOrder(child, name, checked);
    }
}

}  // namespace

TEST_F(AccessibleWindow, TheSidebarIsReachedByTabShowsItsFocusAndSpaceOpensThePane)
{
    open(SettingsPane::general);
    SidebarItem *languages = item(SettingsPane::languages);
    ASSERT_TRUE(tabUntil([&](QWidget *w) { return w == languages; })) << "Tab never reached the sidebar";
    EXPECT_TRUE(FocusRing::isShown(*languages));
    key(Qt::Key_Space);
    EXPECT_EQ(rig.router.pane.get(), SettingsPane::languages);
    ASSERT_TRUE(tabUntil([&](QWidget *w) { return w == item(SettingsPane::dictionary); }));
    key(Qt::Key_Return);
    EXPECT_EQ(rig.router.pane.get(), SettingsPane::dictionary) << "Return opens a row as Space does";

    // A click opens its pane without pulling the focus (or a ring) onto its row.
    click(item(SettingsPane::history));
    EXPECT_EQ(rig.router.pane.get(), SettingsPane::history);
    EXPECT_FALSE(FocusRing::isShown(*item(SettingsPane::history)));
}

TEST_F(AccessibleWindow, APressedButtonThatGoesHandsTheFocusToWhatReplacedIt)
{
    // Model → Download: Cancel while it runs, then the installed row's Remove.
    rig.localModel.holdDownloads = true;
    open(SettingsPane::cleanup);
    auto *pane = static_cast<CleanupPane *>(view->paneWidget());
    pane->showTab(CleanupPane::CleanupTab::model);
    turns();
    LocalModelCard *card = pane->modelTab()->localModelCard();
    keyboardFocus(card->downloadButton());
    key(Qt::Key_Space);
    turns();
    ASSERT_NE(card->cancelButton(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), card->cancelButton()) << "the focus left for elsewhere";
    EXPECT_TRUE(FocusRing::isShown(*card->cancelButton()));
    rig.localModel.release();
    ASSERT_TRUE(spinUntil([&] {
        turns();
        return card->removeButton() != nullptr;
    }));
    turns();
    EXPECT_EQ(QApplication::focusWidget(), card->removeButton());

    // Per-app → Add: the new rule's row.
    pane->showTab(CleanupPane::CleanupTab::tones);
    turns();
    AppRulesTab *rules = pane->rulesTab();
    AppChooser *chooser = nullptr;
    for (QWidget *w : rules->findChildren<QWidget *>())
        if (auto *c = dynamic_cast<AppChooser *>(w))
            chooser = c;
    ASSERT_NE(chooser, nullptr);
    chooser->onChooseApp({QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")});
    keyboardFocus(rules->addSection()->addButton());
    key(Qt::Key_Space);
    turns();
    AppRuleRow *added = rules->row(QStringLiteral("org.gnome.Evolution"));
    ASSERT_NE(added, nullptr);
    QWidget *focus = QApplication::focusWidget();
    EXPECT_TRUE(focus && added->isAncestorOf(focus)) << "the focus is not on the new rule";
}

TEST_F(AccessibleWindow, TheAddRuleChooserIsReachedByTabAndItsMenuIsWorkedByKeys)
{
    open(SettingsPane::cleanup);
    auto *pane = static_cast<CleanupPane *>(view->paneWidget());
    pane->showTab(CleanupPane::CleanupTab::tones);
    settle();
    grabWidget(*view, QSize(920, 600));
    ASSERT_TRUE(tabUntil([](QWidget *w) { return dynamic_cast<AppChooser *>(w) != nullptr; }))
        << "Tab never reached the app chooser";
    auto *chooser = static_cast<AppChooser *>(QApplication::focusWidget());
    EXPECT_TRUE(FocusRing::isShown(*chooser));
    key(Qt::Key_Space);
    ASSERT_NE(chooser->menu(), nullptr);
    EXPECT_TRUE(chooser->menu()->isVisible());
    EXPECT_EQ(chooser->menu()->activeAction()->text(), QStringLiteral("Evolution"));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(chooser->menu(), &enter);
    settle();
    EXPECT_EQ(chooser->label()->text(), QStringLiteral("Evolution")) << "Return chose the app";
}

TEST_F(AccessibleWindow, DrawnControlsHaveNamesTickBoxesTheirStateAndTheWindowItsRole)
{
    open(SettingsPane::general);
    QAccessibleInterface *window = accessible(view.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window) << "not a filler";
    for (SidebarItem *i : view->sidebar()->items()) {
        EXPECT_EQ(accessible(i)->text(QAccessible::Name), i->row().title);
        EXPECT_EQ(accessible(i)->role(), QAccessible::RadioButton) << "one pane of seven is chosen";
    }

    rig.settings->dictationLanguages = {DictationLanguage::english};
    open(SettingsPane::languages);
    const std::vector<LanguageToggle *> boxes = toggles(*view);
    ASSERT_EQ(boxes.size(), 2u);
    for (LanguageToggle *toggle : boxes) {
        QAccessibleInterface *box = accessible(toggle);
        EXPECT_EQ(box->role(), QAccessible::CheckBox);
        const bool english = box->text(QAccessible::Name) == QStringLiteral("English");
        EXPECT_EQ(bool(box->state().checked), english) << box->text(QAccessible::Name).toStdString();
    }
    for (LanguageToggle *toggle : boxes)
        if (!toggle->isChecked())
            toggle->click();  // ticks Swedish: the state follows the setting
    settle();
    for (LanguageToggle *toggle : toggles(*view))
        EXPECT_TRUE(accessible(toggle)->state().checked) << accessible(toggle)->text(QAccessible::Name).toStdString();

    rig.container->mainContext().insert(makeRecord({Clock::current().wallNow(), QStringLiteral("hello there")}));
    ASSERT_TRUE(rig.container->mainContext().save());
    open(SettingsPane::history);
    auto *history = static_cast<HistoryPane *>(view->paneWidget());
    ASSERT_EQ(history->rows().size(), 1u);
    EXPECT_EQ(accessible(history->rows()[0]->copyButton())->text(QAccessible::Name), QStringLiteral("Copy text"));
    EXPECT_EQ(accessible(history->rows()[0]->deleteButton())->text(QAccessible::Name), QStringLiteral("Delete entry"));
}

TEST_F(AccessibleWindow, TheTreeFollowsTheOrderOnScreenOnEveryPane)
{
    for (SettingsPane pane : allCases<SettingsPane>()) {
        SCOPED_TRACE(rawValue(pane).toStdString());
        open(pane);
        int checked = 0;
        expectReadingOrder(accessible(view.get()), rawValue(pane), checked);
        EXPECT_GT(checked, 10) << "the walk saw the pane";
    }

    // Reordered languages are read in their new order, not in the order their rows were made.
    rig.settings->dictationLanguages = {DictationLanguage::swedish, DictationLanguage::english};
    open(SettingsPane::languages);
    rig.settings->dictationLanguages = {DictationLanguage::english, DictationLanguage::swedish};
    settle();
    QStringList read;
    for (LanguageToggle *toggle : toggles(*view))
        read << accessible(toggle)->text(QAccessible::Name);
    EXPECT_EQ(read, (QStringList{QStringLiteral("English"), QStringLiteral("Swedish")}));
}

TEST(FocusRing, EveryControlLooksFocusedOnItsOwnFillDarkAndAccentIncluded)
{
    // A control with the keyboard's focus differs in sight from the same control without it: a
    // ring of the control's own fill (the accent on a switch that is on) would not.
    QWidget window;
    window.resize(400, 200);
    auto *on = new AccentToggle(&window);
    on->setChecked(true);
    const std::pair<const char *, QWidget *> controls[] = {
        {"a dark button", new DarkButton(QStringLiteral("Continue"), &window)},
        {"a download button", new DownloadButton(QStringLiteral("Download"), &window)},
        {"a quiet button", new QuietButton(QStringLiteral("Remove"), false, &window)},
        {"a switch that is off", new AccentToggle(&window)},
        {"a switch that is on", on},
    };
    int y = 0;
    for (const auto &[what, control] : controls) {
        control->adjustSize();
        control->move(10, y);
        y += control->height() + 6;
    }
    window.show();
    QApplication::setActiveWindow(&window);
    for (const auto &[what, control] : controls) {
        SCOPED_TRACE(what);
        window.setFocus();
        const QImage plain = control->grab().toImage();
        control->setFocus(Qt::TabFocusReason);
        window.setAttribute(Qt::WA_KeyboardFocusChange);
        ASSERT_TRUE(FocusRing::isShown(*control));
        const QImage focused = control->grab().toImage();
        ASSERT_EQ(plain.size(), focused.size());
        int seen = 0;  // pixels that changed clearly, in any channel
        for (int py = 0; py < plain.height(); ++py)
            for (int px = 0; px < plain.width(); ++px) {
                const QColor a = plain.pixelColor(px, py), b = focused.pixelColor(px, py);
                if (std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())}) > 80)
                    ++seen;
            }
        EXPECT_GE(seen, control->width() + control->height()) << "the ring is hardly there";
    }
}
