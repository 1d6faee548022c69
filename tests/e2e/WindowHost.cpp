// The first-run and settings windows over the test rigs, shown on the desktop with their
// accessibility tree on the bus, for tests that read them as assistive software does. Driven
// line by line on stdin; every command is answered with one line once the window is drawn.
//
//   settings <pane>          -> shown     the settings window on that pane (general, languages…)
//   onboarding <step>        -> shown     the first-run window on that step (0 welcome … 8 all set)
//   shortcuts                -> shown     the Shortcuts sheet over the settings window
//   quit

#include "onboarding/OnboardingRig.h"
#include "settings/InsightsFixtures.h"
#include "settings/SettingsView.h"
#include "settings/ShortcutsSheet.h"
#include "shell/WindowLook.h"

#include <QApplication>
#include <QFont>
#include <QSocketNotifier>

#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace sorvin;
using namespace sorvin::test;

namespace {

void reply(const QByteArray &line)
{
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void settle(OnboardingRig &rig)
{
    for (int i = 0; i < 4; ++i) {
        rig.clock.runUntilIdle();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Host {
    OnboardingRig rig;
    std::unique_ptr<SettingsView> settings;
    std::unique_ptr<OnboardingView> onboarding;
    QPointer<QDialog> sheet;

    Host()
    {
        // One app to add a rule for, one rule to read.
        rig.apps.apps = {{QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution"), {}, {}, {}}};
        rig.apps.running = {{42, QStringLiteral("org.gnome.Evolution"), QStringLiteral("Evolution")}};
        rig.settings->dictationLanguages = {DictationLanguage::english, DictationLanguage::swedish};
        rig.settings->cleanupLevel = CleanupLevel::low;
        rig.settings->cleanupLevelOverrides = {{QStringLiteral("org.gnome.Evolution"), CleanupLevel::medium}};
        rig.dictionary->add(QStringLiteral("Kubernetes"), DictionaryEntry::Source::manual);
        rig.dictionary->learn(QStringLiteral("sorvine"), QStringLiteral("Sorvin"), DictionaryEntry::Source::corrected);
        rig.container->mainContext().insert(makeRecord({Clock::current().wallNow(), QStringLiteral("hello there")}));
        (void)rig.container->mainContext().save();
    }

    void showSettings(const QString &pane)
    {
        onboarding.reset();
        const auto chosen = fromRawValue<SettingsPane>(pane);
        rig.router.pane = chosen.value_or(SettingsPane::general);
        if (!settings) {
            settings = std::make_unique<SettingsView>(rig.services());
            settings->setWindowTitle(QStringLiteral("Sorvin Settings"));
            settings->resize(SettingsView::kWidth, SettingsView::kHeight);
            WindowLook::apply(settings.get());
            settings->QWidget::show();
        }
        settle(rig);
    }

    void showShortcuts()
    {
        showSettings(QStringLiteral("general"));
        if (!sheet) {
            sheet = new ShortcutsSheet(*rig.settings, rig.keyCodes, *rig.fallbackShortcut, settings.get());
            sheet->setAttribute(Qt::WA_DeleteOnClose);
            sheet->open();
        }
        settle(rig);
    }

    void showOnboarding(int step)
    {
        settings.reset();
        onboarding = rig.makeView();
        WindowLook::apply(onboarding.get());
        for (int i = 0; i < 10 && int(onboarding->flow().step()) != step; ++i)
            onboarding->advance();
        onboarding->show();
        settle(rig);
    }

    void run(const QByteArray &line)
    {
        const QList<QByteArray> words = line.trimmed().split(' ');
        const QByteArray command = words.value(0);
        if (command == "settings")
            showSettings(QString::fromUtf8(words.value(1)));
        else if (command == "shortcuts")
            showShortcuts();
        else if (command == "onboarding")
            showOnboarding(words.value(1).toInt());
        else if (command == "quit")
            QCoreApplication::quit();
        else
            return reply("unknown " + command);
        reply("shown");
    }
};

}  // namespace

int main(int argc, char **argv)
{
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("SorvinWindowHost"));
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    Host host;
    QByteArray buffer;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char chunk[512];
        const ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
        if (n <= 0) {
            QCoreApplication::quit();
            return;
        }
        buffer.append(chunk, n);
        for (qsizetype end; (end = buffer.indexOf('\n')) >= 0;) {
            const QByteArray line = buffer.left(end);
            buffer.remove(0, end + 1);
            host.run(line);
        }
    });
    reply("ready " + QByteArray::number(QCoreApplication::applicationPid()));
    return app.exec();
}
