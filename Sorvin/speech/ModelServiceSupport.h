#pragma once

// What the speech-model services do alike: publish download progress from any thread, and load
// their model in the background without waiting for it.

#include "platform/DownloadProgress.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Published.h"
#include "platform/Task.h"
#include "speech/SpeechError.h"

#include <QString>

#include <exception>
#include <functional>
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

// Posts a step of the owner's download to its `downloadProgress` and `downloadSize` on the main
// thread. A report that arrives after its download ended (progress already cleared) must not
// make one look as if it still ran.
template <class Owner>
void postDownloadProgress(std::weak_ptr<Owner *> weak, DownloadProgress step)
{
    MainQueue::post([weak, step] {
        auto self = weak.lock();
        if (!self || !(*self)->downloadProgress.get())
            return;
        publishDownloadStep(**self, step);
    });
}

// The one load of a model service that every caller shares: `slot` holds `load` while it runs,
// so a second caller awaits the same task; once it ends the slot is cleared, whatever the
// outcome, and a failure is handed to `failed` (when given), then rethrown to the caller that
// started it; a later call tries again.
template <class T>
Task<T> awaitSharedLoad(std::optional<Task<T>> &slot, Task<T> load,
                        std::function<void(std::exception_ptr)> failed = nullptr)
{
    slot = load;
    std::optional<T> value;
    std::exception_ptr failure;
    try {
        value = co_await load;
    } catch (...) {
        failure = std::current_exception();
    }
    slot.reset();
    if (failure) {
        if (failed)
            failed(failure);
        std::rethrow_exception(failure);
    }
    co_return std::move(*value);
}

// Starts `(owner->*load)()` in a task of its own. A failure is logged with its reason under
// `category`; the next dictation's preparation loads again and reports it to the user.
template <class Owner, class Load>
void preloadInBackground(std::weak_ptr<Owner *> weak, Load load, const char *category = "speech")
{
    (void)spawn([weak, load, category]() -> Task<void> {
        auto self = weak.lock();
        if (!self)
            co_return;
        Owner *service = *self;
        self.reset();
        std::exception_ptr failure;
        try {
            co_await (service->*load)();
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            Logger(category).error("preloading the speech model failed: %s", qUtf8Printable(describeError(failure)));
    });
}

// Publishes `reason` as why the model on disk cannot be used, logged the first time it is told.
inline void publishDamage(Published<std::optional<QString>> &damage, const Logger &log, const char *model,
                          const QString &reason)
{
    if (damage.get() == reason)
        return;
    log.error("%s model damaged: %s", model, qUtf8Printable(reason));
    damage = reason;
}

// The text of `error` when it is a `Damaged` (weights that compute values that are not numbers);
// nothing for any other failure.
template <class Damaged>
std::optional<QString> damageReason(const std::exception_ptr &error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const Damaged &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return std::nullopt;
}

}  // namespace sorvin
