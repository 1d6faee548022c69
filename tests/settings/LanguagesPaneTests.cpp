/*
 * Drives the Languages pane inside a window over fake speech engines and a clock that the tests
 * run by hand. Tests act either as the user, with clicks, drags and keys, or as the services, by
 * assigning their observable state; both ways they then settle the clock and Qt's event queue
 * before reading the widgets. Setting writes show at once, while redrawn rows and cards need that
 * settling. State that the pane reads when it opens, such as the recognizer's locales, is put in
 * place before the pane is made. Golden images cover whole pages at one fixed size.
 */
#include "settings/CaptionText.h"
#include "settings/DownloadButton.h"
#include "settings/LanguageCard.h"
#include "settings/LanguagesPane.h"
#include "settings/ProgressTrack.h"
#include "settings/SelectableText.h"
#include "settings/PaneWindow.h"
#include "settings/SettingsRig.h"
#include "settings/SpeechRoutingCard.h"
#include "shell/Symbols.h"
#include "shell/WindowLook.h"
#include "support/FakeSpeechRecognizer.h"
#include "support/GoldenImage.h"

#include <QLabel>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QFile>
#include <QMimeData>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sorvin;
using namespace sorvin::test;
using Lang = DictationLanguage;

namespace {

const Lang sv = Lang::swedish, en = Lang::english;
// The golden images are taken at this size and the edge checks measure against its width, so a
// change here means new images.
const QSize kPage(695, 760);

using Window = PaneWindow<LanguagesPane>;

// The recognizer is installed as a global pointer to a member. It is declared first, so it is
// destroyed last, after the window, the services and the rig.
struct LanguagesPaneTest : ::testing::Test {
    FakeSpeechRecognizer recognizer;
    SettingsRig rig;
    PaneServices services = rig.services();
    std::unique_ptr<Window> window;

    LanguagesPaneTest() { SystemSpeechRecognizer::setCurrent(&recognizer); }
    // A destructor's body runs before the members are destroyed, so the global pointer is cleared
    // while the recognizer still exists and the next test does not inherit it.
    ~LanguagesPaneTest() override { SystemSpeechRecognizer::setCurrent(nullptr); }

    // The setting is written and settled before the window exists, so the pane opens on the chosen
    // languages. The grab lays the window out, and the second settle finishes the work that
    // showing it started. The window owns the returned pane, so another call to makePane destroys
    // the earlier one.
    LanguagesPane *makePane(std::vector<Lang> chosen)
    {
        rig.settings->dictationLanguages = std::move(chosen);
        settle();
        window = std::make_unique<Window>(services);
        grabWidget(*window, kPage);
        settle();
        return window->pane;
    }
    // Clock tasks can post Qt events and handling those can schedule clock tasks again, hence a
    // clock run on both sides of the delivery. This is one round, not a loop until everything is
    // quiet.
    void settle() { rig.clock.runUntilIdle(); QCoreApplication::sendPostedEvents(); rig.clock.runUntilIdle(); }

    // A drag of `text` enters the row of `row`; `drop` drops it there.
    static bool drag(LanguagesPane *pane, Lang row, const QString &text, bool drop)
    {
        QWidget *target = pane->languageCard()->rowView(row);
        QMimeData mime;
        mime.setText(text);
        const QPointF at(20, 10);
        // The events go straight to the row's widget, without a system drag. They hold just a
        // pointer to the mime data, which therefore has to live until the last send.
        QDragEnterEvent enter(at.toPoint(), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // Without a drop no leave event follows, so the row stays in its hovered state for the
        // caller to inspect. The result tells whether the last event sent was accepted.
        if (!drop)
            return enter.isAccepted();
        QDropEvent dropped(at, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &dropped);
        return dropped.isAccepted();
    }
};

}  // namespace

TEST_F(LanguagesPaneTest, RowsFollowTheChosenListAndTicksWriteTheSettings)
{
    auto pane = makePane({en});
    LanguageCard *card = pane->languageCard();
    // The order shown is the chosen languages first, then the rest.
    EXPECT_EQ(card->shownOrder(), (std::vector<Lang>{en, sv}));
    EXPECT_EQ(card->rowView(en)->toggle()->tickBox()->symbol(), QStringLiteral("checkmark.square.fill"));
    EXPECT_EQ(card->rowView(sv)->toggle()->tickBox()->symbol(), QStringLiteral("square"));
    EXPECT_TRUE(card->rowView(en)->dragHandle()->isHidden()) << "one language has no order to change";
    // The parent is asked because isHidden() reports a widget's own flag, not that of its
    // ancestors: a caption inside a hidden container would still answer false.
    EXPECT_TRUE(pane->dragCaption()->parentWidget()->isHidden());

    card->rowView(sv)->toggle()->click();
    // Read before settling, since the click writes the setting directly; the badges and handles
    // below follow after a redraw.
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{en, sv}));
    settle();
    EXPECT_FALSE(card->rowView(en)->toggle()->primaryBadge()->isHidden());
    EXPECT_TRUE(card->rowView(sv)->toggle()->primaryBadge()->isHidden());
    EXPECT_FALSE(card->rowView(sv)->dragHandle()->isHidden());
    EXPECT_EQ(card->rowView(sv)->dragHandle()->toolTip(), QStringLiteral("Drag to change which language short dictations use"));
    EXPECT_FALSE(pane->dragCaption()->parentWidget()->isHidden());
    EXPECT_TRUE(pane->dragCaption()->text().endsWith(QStringLiteral("transcribed as English.")));
    EXPECT_EQ(pane->scrollArea()->verticalScrollBar()->maximum(), 0) << "a page shorter than the window does not scroll";

    card->rowView(en)->toggle()->click();  // the primary goes: Swedish moves up, alone
    settle();
    EXPECT_EQ(card->shownOrder(), (std::vector<Lang>{sv, en}));
    EXPECT_TRUE(card->rowView(sv)->toggle()->primaryBadge()->isHidden());
}

TEST_F(LanguagesPaneTest, DropsOnRowsSwapTheChosenLanguages)
{
    auto pane = makePane({en, sv});
    LanguageCard *card = pane->languageCard();
    // The first call just hovers, to see the highlight; the second enters again and drops.
    EXPECT_TRUE(drag(pane, sv, QStringLiteral("en"), false));
    EXPECT_TRUE(card->rowView(sv)->isHighlighted());
    EXPECT_TRUE(drag(pane, sv, QStringLiteral("en"), true));
    EXPECT_FALSE(card->rowView(sv)->isHighlighted());
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{sv, en}));
    settle();
    EXPECT_EQ(card->shownOrder(), (std::vector<Lang>{sv, en}));

    // Text that names no language is refused: the drop is not accepted, the highlight goes, and
    // the swapped order from above stays.
    EXPECT_FALSE(drag(pane, en, QStringLiteral("Hello from another app"), true));
    EXPECT_FALSE(card->rowView(en)->isHighlighted());
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{sv, en}));
}

TEST_F(LanguagesPaneTest, AltUpAndDownOnAFocusedRowReorderByKeyboardAndSayWhereItStands)
{
    auto pane = makePane({en, sv});
    LanguageCard *card = pane->languageCard();
    // This pointer is used again after the reorder below, so the test also relies on a row's
    // toggle surviving a move and not being rebuilt.
    LanguageToggle *swedish = card->rowView(sv)->toggle();
    EXPECT_EQ(swedish->accessibleDescription(), QStringLiteral("2 of 2 in your order; Alt+Up or Alt+Down moves it"));
    const auto press = [](QWidget *target, int key) {
        // The Alt modifier travels in the event itself; no state of a real keyboard is involved.
        QKeyEvent event(QEvent::KeyPress, key, Qt::AltModifier);
        QApplication::sendEvent(target, &event);
    };
    press(swedish, Qt::Key_Down);
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{en, sv})) << "already last";
    press(swedish, Qt::Key_Up);
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{sv, en}));
    settle();
    EXPECT_EQ(card->shownOrder(), (std::vector<Lang>{sv, en}));
    // Positions count from one: Swedish went from 2 of 2 to 1 of 2, and the screen reader text has
    // to follow the move.
    EXPECT_EQ(swedish->accessibleDescription(), QStringLiteral("1 of 2 in your order; Alt+Up or Alt+Down moves it"));
    press(card->rowView(sv)->toggle(), Qt::Key_Down);
    EXPECT_EQ(rig.settings->dictationLanguages.get(), (std::vector<Lang>{en, sv}));
}

TEST_F(LanguagesPaneTest, AnUntickedRowTakesNoDropAndShowsNoHighlight)
{
    auto pane = makePane({en});
    // The hover's result is ignored here, as the highlight is what counts; the drop two lines down
    // is the one that must be refused.
    drag(pane, sv, QStringLiteral("en"), false);
    EXPECT_FALSE(pane->languageCard()->rowView(sv)->isHighlighted());
    EXPECT_FALSE(drag(pane, sv, QStringLiteral("en"), true));
    EXPECT_EQ(rig.settings->dictationLanguages.get(), std::vector<Lang>{en});
}

TEST_F(LanguagesPaneTest, TheCardShowsTheButtonThenTheProgressRowsWhileTheServicesDownload)
{
    auto pane = makePane({sv, en});
    SpeechRoutingCard *card = pane->routingCard();
    ASSERT_NE(card->downloadButton(), nullptr);
    EXPECT_EQ(card->downloadButton()->text(), QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB"));

    // Assigning the observable stands for a running download: the card follows the services' state
    // and does not need to have started it.
    rig.parakeetService->downloadProgress = 0.25;  // a download the services run, started anywhere
    settle();
    EXPECT_EQ(card->downloadButton(), nullptr);
    // KB-Whisper is missing too, but a model gets a bar once it has progress to report, so there
    // is one bar and not two.
    ASSERT_EQ(card->progressBars().size(), 1u);
    EXPECT_DOUBLE_EQ(card->progressBars()[0]->fraction(), 0.25);
    ASSERT_EQ(card->progressAmounts().size(), 1u);
    EXPECT_EQ(card->progressAmounts()[0]->text(), QStringLiteral("25%")) << "the size comes with the listing";
    // Kept to compare identity after the next update; a rebuilt card would have a different bar.
    ProgressTrack *bar = card->progressBars()[0];
    // With the size known the amount is worked out from the fraction: 0.5 of 1,200,000,000 bytes
    // is shown as 0.6 of 1.2 GB.
    rig.parakeetService->downloadSize = 1'200'000'000;  // what is left to fetch of the model
    rig.parakeetService->downloadProgress = 0.5;
    settle();
    ASSERT_EQ(card->progressBars().size(), 1u);
    EXPECT_EQ(card->progressBars()[0], bar) << "progress moves the bar, it does not rebuild the card";
    EXPECT_DOUBLE_EQ(bar->fraction(), 0.5);
    EXPECT_EQ(card->progressAmounts()[0]->text(), QStringLiteral("0.6 of 1.2 GB · 50%"));

    // The end of the progress and the error are both assigned before settling, so the card is read
    // in the state a failed download leaves: no bar, the reason, and the button with its first
    // text because nothing was installed.
    rig.parakeetService->downloadProgress = std::nullopt;
    rig.parakeetService->lastError = QStringLiteral("Could not download the Parakeet model: The host was not found.");
    settle();
    ASSERT_NE(card->downloadButton(), nullptr);
    EXPECT_EQ(card->downloadButton()->text(), QStringLiteral("Download Parakeet and KB-Whisper small — ≈ 3.5 GB"));
    ASSERT_TRUE(card->routing().block);
    EXPECT_EQ(card->routing().block->failures,
              QStringList{QStringLiteral("Could not download the Parakeet model: The host was not found.")});
}

// A Parakeet model on disk that does not load said "Ready" for good: the card now says it is
// damaged, why, and offers the download again.
TEST_F(LanguagesPaneTest, ADamagedModelIsNamedWithItsReasonAndOffersTheDownloadAgain)
{
    // The system engine needs a usable English locale here, as it is the engine that takes over
    // once Parakeet is damaged.
    recognizer.supported = recognizer.installed = {QStringLiteral("en-US")};
    rig.parakeet.onDisk = true;
    // The service already exists when the fake's disk state changes, so it has to be told to look
    // again.
    rig.parakeetService->recheckModelOnDisk();
    auto pane = makePane({en});
    SpeechRoutingCard *card = pane->routingCard();
    EXPECT_FALSE(card->routing().block);
    EXPECT_EQ(card->routing().routes.at(0).engine, QStringLiteral("Parakeet"));
    // Set while the pane is open, so the change from ready to damaged has to reach a card that is
    // already drawn.
    rig.parakeetService->damage = QStringLiteral("model.safetensors: the file ended early");
    settle();
    ASSERT_TRUE(card->routing().block);
    EXPECT_EQ(card->routing().block->failures,
              QStringList{SpeechRouting::damagedText(QStringLiteral("model.safetensors: the file ended early"))});
    ASSERT_NE(card->downloadButton(), nullptr);
    EXPECT_TRUE(card->downloadButton()->text().startsWith(QStringLiteral("Download Parakeet")));
    // A damaged model no longer takes the route: English falls back to the system engine while the
    // download is on offer.
    EXPECT_TRUE(card->routing().routes.at(0).engine.startsWith(QStringLiteral("Pocketsphinx")));
}

// The card of a damaged Parakeet gave the reason and still said it "isn't downloaded yet"; a
// reason with a long path (no space to wrap at) pushed the card past the window's edge.
TEST_F(LanguagesPaneTest, ADamagedModelsCardSaysDamagedAndWrapsALongPathInsideTheWindow)
{
    recognizer.supported = recognizer.installed = {QStringLiteral("en-US")};
    rig.parakeet.onDisk = true;
    rig.parakeetService->recheckModelOnDisk();
    auto pane = makePane({en});
    // The baseline is measured while the model still counts as sound, before the long reason is on
    // the card.
    const int widthBefore = window->minimumSizeHint().width();
    const QString reason = QStringLiteral("/home/someone-with-a-long-name/.local/share/se.quentor.sorvin/models/nvidia/"
                                          "parakeet-tdt-0.6b-v3/model.safetensors: weights that are not numbers");
    rig.parakeetService->damage = reason;
    settle();
    // Grabbed again so that the new text is laid out before its geometry is measured.
    grabWidget(*window, kPage);
    SpeechRoutingCard *card = pane->routingCard();
    ASSERT_TRUE(card->routing().block);
    const SpeechRouting::Block &block = *card->routing().block;
    EXPECT_FALSE(block.body.contains(QStringLiteral("downloaded yet"))) << block.body.toStdString();
    EXPECT_TRUE(block.body.endsWith(QStringLiteral("but the copy on this computer is damaged."))) << block.body.toStdString();
    EXPECT_EQ(card->downloadButton()->text(), QStringLiteral("Download Parakeet again (≈ 2.5 GB)"));

    EXPECT_LE(window->minimumSizeHint().width(), widthBefore) << "the path does not widen the window";
    // The card's rectangle in window coordinates, so that it can be compared with the page and
    // with captions nested at other depths.
    const QRect inWindow(card->mapTo(window.get(), QPoint(0, 0)), card->size());
    EXPECT_LE(inWindow.right(), kPage.width());
    // Guards the loop: if no caption carried the reason, the checks inside would not run and the
    // test would pass without having looked at anything.
    bool shown = false;
    for (CaptionText *caption : card->findChildren<CaptionText *>()) {
        if (caption->text() != SpeechRouting::damagedText(reason))
            continue;
        shown = true;
        EXPECT_GT(caption->lineCount(caption->width()), 1) << "the reason wraps";
        // QRect::right() is the last pixel inside, while the caption's width points one past its
        // own. A card at x 0 and 100 wide has right() 99, and a caption filling it ends at 100,
        // hence the + 1.
        EXPECT_LE(caption->mapTo(window.get(), QPoint(caption->width(), 0)).x(), inWindow.right() + 1);
    }
    EXPECT_TRUE(shown);
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/languages-parakeet-damaged")));
}

TEST_F(LanguagesPaneTest, TheSystemEnginesModelIsNamedAsAPackageToInstall)
{
    const QString hint = QStringLiteral("install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us)");
    // Both English locales carry the same hint, and no locale is set as installed, so the block
    // has a package to name.
    recognizer.installHints = {{"en-US", hint}, {"en-GB", hint}};
    auto pane = makePane({en});
    SpeechRoutingCard *card = pane->routingCard();
    ASSERT_TRUE(card->routing().block);
    EXPECT_EQ(card->downloadButton(), nullptr) << "no download that can only fail";
    // The card turns the hint into a sentence, with a capital at the start and a full stop at the
    // end.
    const QString shown = QStringLiteral("Install the package pocketsphinx-en-us (sudo apt install pocketsphinx-en-us).");
    EXPECT_EQ(card->routing().block->installHint, shown);
    const auto texts = card->findChildren<SelectableText *>();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.front()->text(), shown) << "selectable, for the command to be copied";
    EXPECT_TRUE(matchesGolden(grabWidget(*window, kPage), QStringLiteral("settings/golden/languages-english-package")));
}

TEST_F(LanguagesPaneTest, TheEnglishVariantOffersTheInstalledEnglishLocales)
{
    // Given in another order than the picker shows, with a Swedish locale that has to be left out,
    // so both the sorting and the filtering are visible in the two entries.
    recognizer.installed = {"en-US", "en-GB", "sv-SE"};
    auto pane = makePane({en});
    ASSERT_FALSE(pane->englishVariantSection()->isHidden());
    QComboBox *picker = pane->localePicker();
    ASSERT_EQ(picker->count(), 2);
    // In the installed locales' order, which is by name.
    EXPECT_EQ(picker->itemText(0), QStringLiteral("English (United Kingdom)"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("English (United States)"));
    // The active en-US is the second entry after sorting, so a picker that just opened on its
    // first entry would fail here.
    EXPECT_EQ(picker->currentIndex(), 1);
    EXPECT_EQ(rig.settings->activeLocaleIdentifier.get(), QStringLiteral("en-US")) << "showing wrote nothing";
    EXPECT_TRUE(pane->localeError()->parentWidget()->isHidden());

    // QComboBox emits activated for a user's choice and not for setCurrentIndex(), so the signal
    // is raised directly to act as the user.
    picker->activated(0);
    EXPECT_EQ(rig.settings->activeLocaleIdentifier.get(), QStringLiteral("en-GB"));

    rig.settings->toggleLanguage(sv);  // Swedish is not the system engine's: no variant
    settle();
    EXPECT_TRUE(pane->englishVariantSection()->isHidden());
}

TEST_F(LanguagesPaneTest, GoldenPages)
{
    // Each state function changes a rig of its own before any window exists, so a page is drawn in
    // its final state and not after a transition.
    struct Case {
        const char *name;
        std::vector<Lang> chosen;
        std::function<void(SettingsRig &)> state;
    };
    const std::vector<Case> cases = {
        {"nothing-chosen", {}, [](SettingsRig &) {}},
        {"models-missing", {sv, en}, [](SettingsRig &) {}},
        {"download-running", {sv, en},
         [](SettingsRig &r) {
             // Sets the flag, the size and the fraction that a running download would publish; no
             // download is started, so the picture cannot move on between runs.
             r.plan->isDownloadingMissing = true;
             r.parakeetService->downloadSize = 2'480'000'000;
             r.parakeetService->downloadProgress = 0.4;
         }},
        {"download-failed", {sv, en},
         [](SettingsRig &r) {
             r.parakeetService->lastError = QStringLiteral("Could not download the Parakeet model: The host was not found.");
         }},
        {"models-ready", {sv, en}, [](SettingsRig &r) {
             r.parakeet.onDisk = true;
             // The files stay empty: this page is just drawn, and the model in them is never
             // loaded.
             const QDir folder(r.kbWhisper->modelFolder());
             QDir().mkpath(folder.path());
             for (const char *name : {"config.json", "model.safetensors", "tokenizer.json"})
                 QFile(folder.filePath(QString::fromLatin1(name))).open(QIODevice::WriteOnly);
         }},
        {"english-parakeet", {en}, [](SettingsRig &r) { r.parakeet.onDisk = true; }},
        {"english-variant", {en}, [](SettingsRig &r) {
             r.models->lastError = QStringLiteral("Could not download English (India): Sorvin cannot install speech "
                                                  "models itself.");
         }},
    };
    recognizer.installed = {"en-US", "en-GB"};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for every case keeps errors, progress and disk state from leaking into the
        // next page. The fixture's own rig is not used here, but its recognizer is, through the
        // global pointer.
        SettingsRig fresh;
        fresh.settings->dictationLanguages = c.chosen;
        // The state is applied after the languages and before the clock runs, so the services and
        // the plan settle on both together.
        c.state(fresh);
        fresh.clock.runUntilIdle();
        PaneServices paneServices = fresh.services();
        Window window(paneServices);
        grabWidget(window, kPage);  // on screen: the installed locales are read
        EXPECT_TRUE(matchesGolden(grabWidget(window, kPage), QStringLiteral("settings/golden/languages-") + c.name));
    }
}
