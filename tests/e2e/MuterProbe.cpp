// A stand-in for Sorvin in the crash test: mutes the default output through the muter, says
// "muted", then waits to be killed. Run with the settings file as its only argument.

#include "pipeline/SystemOutputMuter.h"
#include "platform/linux/system/JsonFileUserDefaults.h"
#include "platform/linux/audio/PulseOutputAudio.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    sorvin::JsonFileUserDefaults defaults(QString::fromLocal8Bit(argv[1]));
    sorvin::PulseOutputAudio audio;
    sorvin::SystemOutputMuter muter(audio, defaults);
    muter.mute();
    std::puts(muter.isRestorePending() ? "muted" : "not muted");
    std::fflush(stdout);
    pause();
    return 0;
}
