// A language model's answer to a clean-up chunk: the thinking block and pause marks taken off,
// the guards that accept or refuse it, and the assembled text with its spoken lists.
// Fields (NUL-separated): flags, answer, the chunk it answers, word gaps (one byte each,
// tenths of a second).

#include "FuzzSupport.h"

#include "cleanup/CleanupEngine.h"
#include "cleanup/LocalModelCleanupService.h"

using namespace sorvin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto f = fuzz::fields(data, size, 4);
    const unsigned flags = f[0].empty() ? 0 : static_cast<unsigned char>(f[0][0]);
    const QString answer = fuzz::utf8(f[1]);
    const QString chunk = fuzz::utf8(f[2]);

    PromptBuilder builder;
    builder.level = (flags & 1) ? CleanupLevel::medium : CleanupLevel::low;
    builder.pauseMarkers = flags & 2;
    const QStringList words = PromptBuilder::words(chunk);
    for (qsizetype i = 0; i < words.size(); ++i) {
        const double gap = i < qsizetype(f[3].size()) ? static_cast<unsigned char>(f[3][size_t(i)]) / 10.0 : 0.0;
        builder.timedWords.push_back({words[i], double(i), double(i) + 0.5, gap});
    }
    (void)builder.annotatePauses(chunk, 0);

    const QString reply = PromptBuilder::stripPauseMarks(answerAfterThinking(answer));
    const bool accepted = (flags & 4) ? isAcceptableTranslation(reply, chunk, [flags](const QString &) {
        return (flags & 8) ? QStringLiteral("en-US") : QStringLiteral("sv");
    })
                                      : isAcceptableCleanup(reply, chunk);
    const QStringList pieces = accepted ? QStringList{reply, chunk} : QStringList{chunk};
    (void)assembleCleanup(pieces, accepted, !accepted, chunk, builder);
    (void)PromptBuilder::chunks(answer);
    return 0;
}
