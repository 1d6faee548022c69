#include "platform/linux/language/UnavailableLanguageModel.h"

#include "platform/MainQueue.h"

namespace sorvin {

namespace {

// Never handed out while the availability is honest; kept so that a caller that skips the
// availability check gets a failure instead of a crash.
class RefusingSession final : public LanguageModelSession {
public:
    void prewarm() override {}
    bool isResponding() const override { return false; }
    Task<Result<QString>> respond(QString, GenerationOptions) override
    {
        co_return Error::make(QStringLiteral("This system has no system language model."), QStringLiteral("lm"));
    }
};

}  // namespace

LanguageModelAvailability UnavailableLanguageModel::availability() const
{
    SORVIN_MAIN_THREAD_ONLY();
    return LanguageModelAvailability::unavailable(LanguageModelAvailability::Reason::deviceNotEligible,
                                                  QStringLiteral("Linux has no system language model"));
}

std::shared_ptr<LanguageModelSession> UnavailableLanguageModel::makeSession(const QString &)
{
    SORVIN_MAIN_THREAD_ONLY();
    return std::make_shared<RefusingSession>();
}

}  // namespace sorvin
