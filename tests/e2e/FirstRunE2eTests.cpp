// A new user's first run of the real Sorvin program on the headless desktop, with a fresh home:
// the first-run window opens, its pages are walked with Return and its buttons, a dictation of
// recorded English speech on Pocketsphinx lands in the window's own try-it field, then Parakeet
// comes from a local model hub with the button that English alone offers, Swedish is ticked and
// its model comes too, English alone is left, "Start using Sorvin" closes the window, and the
// next dictation lands in another app, heard by Parakeet. The window is read
// and pressed through the accessibility bus, as assistive software would.

#include "e2e/AccessibleApp.h"
#include "e2e/MainRoadFixture.h"
#include "inference/hub/FakeHub.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <functional>

using namespace sorvin;
using namespace sorvin::test;

namespace {

const QString kFixtures = QStringLiteral(SORVIN_SOURCE_DIR "/tests/fixtures");

// The local model hub: the tiny Parakeet and Whisper models of the fixtures under the
// repositories Sorvin downloads them from.
void serve(sorvin::testing::FakeHub &hub, const QString &repository, const QString &folder, const QStringList &files)
{
    QJsonArray siblings;
    for (const QString &name : files) {
        QFile f(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
        const QByteArray content = f.readAll();
        siblings.append(sorvin::testing::FakeHub::sibling(name, content));
        hub.route(QLatin1Char('/') + repository + QStringLiteral("/resolve/main/") + name, {200, content});
    }
    hub.route(QStringLiteral("/api/models/") + repository + QStringLiteral("/revision/main"),
              {200, QJsonDocument(QJsonObject{{"siblings", siblings}}).toJson(QJsonDocument::Compact)});
}

class FirstRun : public SpeakingToSorvin {
protected:
    void SetUp() override
    {
        SpeakingToSorvin::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(serve(hub, QStringLiteral("mlx-community/parakeet-tdt-0.6b-v3"), kFixtures + "/parakeet",
                                      {"config.json", "model.safetensors"}));
        ASSERT_NO_FATAL_FAILURE(serve(hub, QStringLiteral("KBLab/kb-whisper-small"), kFixtures + "/whisper/tiny-model",
                                      {"config.json", "model.safetensors", "tokenizer.json"}));
    }

    // Waits for `done`, failing with what the window shows.
    void expectShown(const std::function<bool()> &done, const char *what, int timeoutMs = 15000)
    {
        ASSERT_TRUE(waitFor(done, timeoutMs)) << what << "\nthe window shows: " << window->dump().toStdString() << "\n"
                                              << sorvin.log().toStdString();
    }
    void pressReturnFor(const QString &nextLabel)
    {
        driver.press(keysym::returnKey);
        driver.release(keysym::returnKey);
        driver.sync();
        expectShown([&] { return window->has(nextLabel); }, qPrintable(nextLabel));
    }
    void press(const QString &button) { ASSERT_TRUE(window->press(button)) << button.toStdString() << "\n" << window->dump().toStdString(); }

    QString defaultsFile() const
    {
        return QFileInfo(sorvin.dataHome()).dir().filePath(QStringLiteral("config/sorvin/se.quentor.sorvin.json"));
    }

    sorvin::testing::FakeHub hub;
    std::unique_ptr<AccessibleApp> window;
};

}  // namespace

TEST_F(FirstRun, ANewUserIsLedFromNothingToADictationInAnotherApp)
{
    // Nothing but where the model hub is: every setting is Sorvin's own default.
    sorvin.setDefault(QStringLiteral("modelHubEndpoint"), hub.endpoint().toString());
    // Its widgets on the accessibility bus, as with a screen reader running.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QString why;
    ASSERT_TRUE(sorvin.start(&why)) << why.toStdString();
    window = std::make_unique<AccessibleApp>(sorvin.pid());
    expectShown([&] { return window->has(QStringLiteral("Welcome to Sorvin")); }, "no first-run window", 30000);
    ASSERT_NO_FATAL_FAILURE(bringToFront(sorvin.pid()));
    expectShown([&] { return window->has(QStringLiteral("STEP 1 OF 9")); }, "not on the first page");

    for (const char *label : {"STEP 2 OF 9", "STEP 3 OF 9", "STEP 4 OF 9", "STEP 5 OF 9"})
        ASSERT_NO_FATAL_FAILURE(pressReturnFor(QString::fromLatin1(label)));
    ASSERT_TRUE(window->has(QStringLiteral("Which languages do you dictate in?")));

    // English alone runs on Pocketsphinx at first, and the page offers Parakeet for it.
    if (!window->has(QStringLiteral("Everything you say → Pocketsphinx, listening for English")))
        FAIL() << "English alone was not the fresh choice\n" << window->dump().toStdString();
    EXPECT_TRUE(window->has(QStringLiteral("English is running on Pocketsphinx")));
    const QString parakeetDownload = QStringLiteral("Download Parakeet (≈ 2.5 GB)");
    expectShown([&] { return window->has(parakeetDownload); }, "Parakeet was not offered for English");

    // Skipped for now: the try-it field takes the focus by itself, and the dictation of the
    // recorded English speech lands in it, heard by Pocketsphinx.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Continue")));
    expectShown([&] { return window->has(QStringLiteral("STEP 6 OF 9")); }, "STEP 6 OF 9");
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    expectShown([&] { return words(window->text(QStringLiteral("Try dictating")).value_or(QString())) == kSpoken; },
                "the dictation did not land in the try-it field", 30000);

    // Back on the languages page, Parakeet comes from the hub with the new button and takes English.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Back")));
    expectShown([&] { return window->has(parakeetDownload); }, "not back on the languages page");
    ASSERT_NO_FATAL_FAILURE(press(parakeetDownload));
    const QString onParakeet = QStringLiteral("Everything you say → Parakeet, which works out the language");
    expectShown([&] { return window->has(onParakeet) && !window->has(parakeetDownload); },
                "Parakeet was not shown installed", 120000);
    EXPECT_FALSE(window->has(QStringLiteral("English is running on Pocketsphinx")));

    // Swedish too: the model it still needs is offered and comes from the hub.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Swedish")));
    const QString download = QStringLiteral("Download KB-Whisper small (≈ 1.0 GB)");
    expectShown([&] { return window->has(download); }, "no download offered");
    ASSERT_NO_FATAL_FAILURE(press(download));
    expectShown([&] { return window->has(QStringLiteral("Swedish → KB-Whisper small")) && !window->has(download); },
                "the model was not shown installed", 120000);
    EXPECT_TRUE(window->has(QStringLiteral("Everything else → Parakeet")));

    // English alone again, now on Parakeet.
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Swedish")));
    expectShown([&] { return window->has(onParakeet); }, "Swedish stayed on");
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Continue")));
    expectShown([&] { return window->has(QStringLiteral("STEP 6 OF 9")); }, "STEP 6 OF 9");

    // Return stays in the field; the buttons go on.
    for (const char *label : {"STEP 7 OF 9", "STEP 8 OF 9", "STEP 9 OF 9"}) {
        ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Continue")));
        expectShown([&] { return window->has(QString::fromLatin1(label)); }, label);
    }
    ASSERT_NO_FATAL_FAILURE(press(QStringLiteral("Start using Sorvin")));
    expectShown([&] { return !window->has(QStringLiteral("Welcome to Sorvin")); }, "the window did not close");
    QFile defaults(defaultsFile());
    ASSERT_TRUE(defaults.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QJsonDocument::fromJson(defaults.readAll())["values"]["hasCompletedOnboarding"]["value"].toBool());

    TargetEditor editor;
    ASSERT_TRUE(editor.start(&why)) << why.toStdString();
    ASSERT_NO_FATAL_FAILURE(bringToFront(editor.pid()));
    // From now on Sorvin dictates into whatever app is in front, English on Parakeet (the tiny
    // model of the fixtures, whose words are noise: what counts is which engine heard them).
    ASSERT_NO_FATAL_FAILURE(holdAndSpeak());
    std::vector<StoreRow> rows;
    auto lastEngine = [&] {
        rows = queryStore(sorvin.storePath(), QStringLiteral("SELECT engine FROM dictation_record ORDER BY timestamp"))
                   .value_or(rows);
        return rows.empty() ? QString() : rows.back().at(QStringLiteral("engine")).toString();
    };
    EXPECT_TRUE(waitFor([&] { return lastEngine() == QStringLiteral("parakeet"); }, 30000))
        << "the last dictation was heard by \"" << lastEngine().toStdString() << "\"\n" << sorvin.log().toStdString();
    EXPECT_TRUE(waitFor([&] { return !editor.text().isEmpty(); }, 30000)) << sorvin.log().toStdString();
}
