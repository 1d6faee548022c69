#include "speech/ModelManager.h"
#include "support/FakeSpeechRecognizer.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

using namespace sorvin;
using sorvin::test::FakeSpeechRecognizer;
using sorvin::test::VirtualClock;

namespace {

QStringList bcp47(const std::vector<SpeechLocale> &locales)
{
    QStringList out;
    for (const auto &l : locales)
        out << l.bcp47();
    return out;
}

class ModelManagerTest : public ::testing::Test {
protected:
    ModelManager &manager(QString active, QStringList preferred = {"en-US"})
    {
        settings.activeLocaleIdentifier = active;
        m_manager = std::make_unique<ModelManager>(settings, recognizer, ModelManager::Environment{"en-US", preferred});
        return *m_manager;
    }
    void run(Task<void> task)
    {
        clock.runUntilIdle();
        ASSERT_TRUE(task.isDone());
        task.result();
    }

    VirtualClock clock;
    MemoryUserDefaults defaults;
    AppSettings settings{defaults, SystemLocale{{"en-US"}, "en-US"}};
    FakeSpeechRecognizer recognizer;
    std::unique_ptr<ModelManager> m_manager;
};

}  // namespace

TEST_F(ModelManagerTest, RefreshRepairsTheActiveLocale)
{
    struct Case {
        const char *name;
        QStringList installed;
        QString active;
        QStringList preferred;
        QString expected;
    };
    for (const Case &c : std::vector<Case>{
             {"likely region of the language", {"en-AU", "en-GB", "en-US"}, "en-IN", {"en-IN"}, "en-US"},
             {"second preferred language by region", {"en-AU", "en-GB", "en-US"}, "sv-SE", {"sv-SE", "en-GB"}, "en-GB"},
             {"first by display name", {"it-IT", "de-DE"}, "fr-FR", {"fr"}, "de-DE"},
             {"empty list leaves it", {}, "xx-YY", {"en-US"}, "xx-YY"},
             {"no language: en-US", {"sv-SE", "en-US"}, "", {}, "en-US"},
         }) {
        recognizer.installed = c.installed;
        auto &m = manager(c.active, c.preferred);
        run(m.refresh());
        EXPECT_EQ(settings.activeLocaleIdentifier.get(), c.expected) << c.name;
    }
}

TEST_F(ModelManagerTest, AnInstalledActiveLocaleIsNotWrittenAgain)
{
    recognizer.installed = {"en-GB", "en-US"};
    auto &m = manager("en-GB");
    const int writes = defaults.writeCount();
    run(m.refresh());
    EXPECT_EQ(defaults.writeCount(), writes);
    EXPECT_EQ(settings.activeLocaleIdentifier.get(), "en-GB");
}

TEST_F(ModelManagerTest, ListsAreOrderedByDisplayNameAndPickOneLocalePerLanguage)
{
    recognizer.supported = {"sv-SE", "en-US", "de-DE"};
    recognizer.installed = {"sv-SE", "en-US", "en-GB"};
    auto &m = manager("en-GB");
    run(m.refresh());
    EXPECT_EQ(bcp47(m.supportedLocales.get()), (QStringList{"en-US", "de-DE", "sv-SE"}));  // English, German, Swedish
    EXPECT_EQ(bcp47(m.installedLocales.get()), (QStringList{"en-GB", "en-US", "sv-SE"}));
    EXPECT_EQ(m.displayName(SpeechLocale("en-US")), "English (United States)");
    EXPECT_EQ(bcp47(m.installedLanguageLocales()), (QStringList{"en-GB", "sv-SE"}));
    settings.activeLocaleIdentifier = "sv-SE";
    EXPECT_EQ(bcp47(m.installedLanguageLocales()), (QStringList{"en-US", "sv-SE"}));
}

TEST(ModelManagerMatch, PrefersRegionThenLikelyRegionThenFirst)
{
    auto list = [](QStringList ids) {
        std::vector<SpeechLocale> out;
        for (const auto &id : ids)
            out.emplace_back(id);
        return out;
    };
    struct Case {
        QString target;
        QStringList candidates;
        QString expected;  // "" for no match
    };
    for (const Case &c : std::vector<Case>{
             {"en-AU", {"en-US", "en-AU"}, "en-AU"},
             {"en-GB", {"en-AU", "en-US"}, "en-US"},
             {"pt", {"pt-PT", "pt-BR"}, "pt-BR"},
             {"en-IN", {"en-AU", "en-GB"}, "en-AU"},
             {"sv", {"en-US"}, ""},
             {"", {"en-US"}, ""},
         }) {
        const auto match = ModelManager::bestMatch(SpeechLocale(c.target), list(c.candidates));
        EXPECT_EQ(match ? match->bcp47() : QString(), c.expected) << c.target.toStdString();
    }
    EXPECT_EQ(ModelManager::likelyRegion("sv"), QStringLiteral("SE"));
}

TEST_F(ModelManagerTest, DownloadRefusesLocalesTheRecognizerHasNoModelFor)
{
    recognizer.supported = {"en-US"};
    auto &m = manager("en-US");
    run(m.refresh());
    const int queries = recognizer.installedQueries;
    run(m.download(SpeechLocale("sv-SE")));
    EXPECT_EQ(m.lastError.get(), QStringLiteral("pocketsphinx has no speech model for Swedish (Sweden) (sv-SE)."));
    EXPECT_TRUE(recognizer.requested.empty());
    EXPECT_TRUE(m.downloads.get().empty());
    EXPECT_EQ(recognizer.installedQueries, queries);
}

TEST_F(ModelManagerTest, DownloadOutcomes)
{
    using R = FakeSpeechRecognizer::Request;
    struct Case {
        const char *name;
        R request;
        std::optional<QString> error;
    };
    for (const Case &c : std::vector<Case>{
             {"nothing to install", R::nothingToInstall, std::nullopt},
             {"request fails", R::fails, QString("Could not download English (United States): no such package")},
         }) {
        recognizer.requests["en-US"] = c.request;
        auto &m = manager("en-US");  // before any refresh: the support check is skipped
        m.lastError = QString("old");
        const int queries = recognizer.installedQueries;
        run(m.download(SpeechLocale("en-US")));
        EXPECT_EQ(m.lastError.get(), c.error) << c.name;
        EXPECT_TRUE(m.downloads.get().empty()) << c.name;
        EXPECT_EQ(recognizer.installedQueries, queries + 1) << c.name << ": refreshed";
    }
}

TEST_F(ModelManagerTest, RunningDownloadIsListedAndASecondRequestDoesNothing)
{
    recognizer.supported = {"en-US"};
    recognizer.requests["en-US"] = FakeSpeechRecognizer::Request::install;
    auto &m = manager("en-US");
    run(m.refresh());
    auto first = spawn([&m] { return m.download(SpeechLocale("en-US")); });
    clock.runUntilIdle();
    ASSERT_EQ(m.downloads.get().count("en-US"), 1u);
    m.lastError = QString("kept");
    auto second = spawn([&m] { return m.download(SpeechLocale("en-US")); });
    clock.runUntilIdle();
    EXPECT_TRUE(second.isDone());
    EXPECT_EQ(m.lastError.get(), QStringLiteral("kept"));
    EXPECT_EQ(recognizer.requested.size(), 1u);

    recognizer.installed = {"en-US"};
    recognizer.installations["en-US"]->complete(Error::make("disk full"));
    clock.runUntilIdle();
    EXPECT_TRUE(first.isDone());
    EXPECT_TRUE(m.downloads.get().empty());
    EXPECT_EQ(m.lastError.get(), QStringLiteral("Could not download English (United States): disk full"));
    EXPECT_EQ(bcp47(m.installedLocales.get()), QStringList{"en-US"});
}
