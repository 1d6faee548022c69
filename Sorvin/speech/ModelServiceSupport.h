#pragma once

// What the speech-model services do alike: publish download progress from any thread, and load
// their model in the background without waiting for it.

#include "platform/MainQueue.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "speech/SpeechError.h"

#include <QString>

#include <exception>

#include <memory>
#include <optional>

namespace sorvin {

// The localized description of a failure, for "Could not …: <description>" texts.
inline QString describeError(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const SpeechError &e) {
        return e.localizedDescription();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

// Posts `fraction` to the owner's `progress` on the main thread. A report that arrives after its
// download ended (progress already cleared) must not make one look as if it still ran.
template <class Owner>
void postDownloadProgress(std::weak_ptr<Owner *> weak, Published<std::optional<double>> Owner::*progress, double fraction)
{
    MainQueue::post([weak, progress, fraction] {
        auto self = weak.lock();
        if (!self || !((*self)->*progress).get())
            return;
        (*self)->*progress = fraction;
    });
}

// Starts `(owner->*load)()` in a task of its own; its failure is the service's to record.
template <class Owner, class Load>
void preloadInBackground(std::weak_ptr<Owner *> weak, Load load)
{
    (void)spawn([weak, load]() -> Task<void> {
        auto self = weak.lock();
        if (!self)
            co_return;
        Owner *service = *self;
        self.reset();
        try {
            co_await (service->*load)();
        } catch (...) {
        }
    });
}

}  // namespace sorvin
