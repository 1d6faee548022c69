#pragma once

#include "platform/MainQueue.h"
#include "platform/SystemSpeechRecognizer.h"

#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace sorvin::test {

// A model installation the test finishes by hand.
class FakeInstallation final : public SpeechModelInstallation {
public:
    double fraction = 0;
    bool started = false;
    double fractionCompleted() const override { return fraction; }
    Task<Status> downloadAndInstall() override
    {
        started = true;
        co_return co_await m_done;
    }
    void complete(Status status = Status::success()) { m_done.resume(std::move(status)); }

private:
    Continuation<Status> m_done;
};

// A recognition session whose results, finalisation and failures the test drives.
class FakeRecognitionSession final : public SpeechRecognitionSession {
public:
    enum class Finalize { completes, fails, never };

    std::optional<AudioFormat> format = AudioFormat::modelFormat();
    std::optional<Error> startError;
    Finalize finalizeBehaviour = Finalize::completes;
    QString locale;
    int cancelCalls = 0;
    int finalizeCalls = 0;

    class Input final : public SpeechAudioInput {
    public:
        void yield(const AudioBuffer &buffer) override
        {
            std::lock_guard guard(lock);
            if (!finished)
                frames += buffer.frameCount;
        }
        void finish() override
        {
            std::lock_guard guard(lock);
            finished = true;
        }
        std::mutex lock;
        std::int64_t frames = 0;
        bool finished = false;
    };
    std::shared_ptr<Input> audio = std::make_shared<Input>();

    std::optional<AudioFormat> bestAudioFormat() override { return format; }
    std::shared_ptr<SpeechAudioInput> input() override { return audio; }

    Task<Status> start(ResultHandler onResult, EndHandler onEnd) override
    {
        m_onResult = std::move(onResult);
        m_onEnd = std::move(onEnd);
        if (startError)
            co_return *startError;
        co_return Status::success();
    }
    Task<Status> finalizeThroughEndOfInput() override
    {
        ++finalizeCalls;
        if (finalizeBehaviour == Finalize::never)
            co_await m_never;  // resumed only if the test says so
        if (finalizeBehaviour == Finalize::fails)
            co_return Error::make(QStringLiteral("analysis failed"));
        // The results of the end of input reach the main queue ahead of the end.
        for (const auto &r : m_finalResults)
            post(r);
        endNow();
        co_return Status::success();
    }
    Task<void> cancelAndFinishNow() override
    {
        ++cancelCalls;
        endNow();
        co_return;
    }

    // A result, delivered through the main queue like the real one.
    void post(const SpeechRecognitionResult &result)
    {
        MainQueue::post([this, result] {
            if (m_onResult && !m_ended)
                m_onResult(result);
        });
    }
    void postResult(const QString &text, bool isFinal) { post({text, isFinal}); }
    // Results that finalisation delivers.
    void onFinalize(std::vector<SpeechRecognitionResult> results) { m_finalResults = std::move(results); }
    // Ends the result sequence (as a failure of the sequence would).
    void endNow()
    {
        MainQueue::post([this] {
            if (m_ended)
                return;
            m_ended = true;
            if (m_onEnd)
                m_onEnd();
        });
    }

private:
    ResultHandler m_onResult;
    EndHandler m_onEnd;
    bool m_ended = false;
    std::vector<SpeechRecognitionResult> m_finalResults;
    Continuation<int> m_never;
};

// A system recogniser with the locales the test sets.
class FakeSpeechRecognizer final : public SystemSpeechRecognizer {
public:
    enum class Request { install, nothingToInstall, fails };

    QStringList supported;
    QStringList installed;
    std::map<QString, Request> requests;               // default: fails
    std::map<QString, std::shared_ptr<FakeInstallation>> installations;
    std::vector<QString> requested;
    std::vector<std::shared_ptr<FakeRecognitionSession>> sessions;
    std::map<QString, QString> installHints;  // by locale: models the package manager installs
    int installedQueries = 0;

    std::vector<QString> supportedLocales() override { return {supported.begin(), supported.end()}; }
    std::vector<QString> installedLocales() override
    {
        ++installedQueries;
        return {installed.begin(), installed.end()};
    }

    Task<Result<std::shared_ptr<SpeechModelInstallation>>> installationRequest(const QString &locale) override
    {
        requested.push_back(locale);
        const auto it = requests.find(locale);
        const Request r = it == requests.end() ? Request::fails : it->second;
        if (r == Request::fails)
            co_return Error::make(QStringLiteral("no such package"));
        if (r == Request::nothingToInstall)
            co_return std::shared_ptr<SpeechModelInstallation>();
        auto installation = std::make_shared<FakeInstallation>();
        installations[locale] = installation;
        co_return std::shared_ptr<SpeechModelInstallation>(installation);
    }

    std::optional<QString> modelInstallHint(const QString &locale) override
    {
        const auto it = installHints.find(locale);
        return it == installHints.end() ? std::nullopt : std::optional(it->second);
    }

    std::shared_ptr<SpeechRecognitionSession> makeSession(const QString &locale) override
    {
        auto session = std::make_shared<FakeRecognitionSession>();
        session->locale = locale;
        session->format = nextFormat;
        session->startError = nextStartError;
        session->finalizeBehaviour = nextFinalize;
        sessions.push_back(session);
        return session;
    }

    // What the next session is made with.
    std::optional<AudioFormat> nextFormat = AudioFormat::modelFormat();
    std::optional<Error> nextStartError;
    FakeRecognitionSession::Finalize nextFinalize = FakeRecognitionSession::Finalize::completes;
};

}  // namespace sorvin::test
