// The settings file as anyone may have left it, read through the typed defaults into the
// settings object with its fallbacks and clamps.

#include "FuzzSupport.h"

#include "dictation/AppSettings.h"
#include "platform/Log.h"
#include "platform/linux/system/JsonFileUserDefaults.h"

#include <QDir>

using namespace sorvin;

namespace {

struct QuietLog final : LogSink {
    void write(const LogRecord &) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (Logger::setSink(std::make_shared<QuietLog>()), true);
    (void)quiet;
    const std::string path = fuzz::writeInput("se.quentor.sorvin.json", data, size);
    {
        JsonFileUserDefaults defaults(QString::fromStdString(path));
        for (const QString &key : {QStringLiteral("cleanupLevel"), QStringLiteral("cleanupBudgetSeconds"),
                                   QStringLiteral("dictationLanguages"), QStringLiteral("preferredInputUID"),
                                   QStringLiteral("toneOverridesByBundleId")}) {
            (void)defaults.string(key);
            (void)defaults.stringArray(key);
            (void)defaults.data(key);
            (void)defaults.boolean(key);
            (void)defaults.number(key);
            (void)defaults.integer(key);
        }
        const AppSettings settings(defaults, SystemLocale{{QStringLiteral("sv-SE")}, QStringLiteral("sv-SE")});
        (void)settings.isAnyCleanupActive();
    }
    // A damaged file is set aside under a new name; keep the folder from filling up.
    QDir folder(fuzz::scratchFolder());
    for (const QString &name : folder.entryList(QDir::Files))
        folder.remove(name);
    return 0;
}
