#include "speech/TranscriptFilter.h"

#include "platform/Log.h"

#include <QRegularExpression>

#include <algorithm>

namespace sorvin {

namespace {

const Logger &speechLog()
{
    static const Logger logger("speech");
    return logger;
}

// A model's steering tokens: "<|...|>" (language tags, timestamps, the end of text) and the
// pieces that stand for what it could not tell or for padding.
const QRegularExpression &specialToken()
{
    static const QRegularExpression token(QStringLiteral(R"(<\|[^|<>\s]{0,40}\|>|</?s>|<(?:unk|pad|blank|mask)>)"));
    return token;
}

QString withoutControlCharacters(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 >= text.size() || text[i + 1] != QLatin1Char('\n'))
                out += QLatin1Char('\n');
        } else if (c.category() != QChar::Other_Control || c == QLatin1Char('\n') || c == QLatin1Char('\t')) {
            out += c;
        }
    }
    return out;
}

}  // namespace

QString TranscriptFilter::pasteableText(const QString &text)
{
    QString out = withoutControlCharacters(text);
    if (out.contains(specialToken())) {
        out.replace(specialToken(), QStringLiteral(" "));
        static const QRegularExpression spaces(QStringLiteral(" {2,}"));
        out.replace(spaces, QStringLiteral(" "));
    }
    return out.trimmed();
}

Transcript TranscriptFilter::pasteablePart(Transcript transcript)
{
    transcript.text = pasteableText(transcript.text);
    for (TimedWord &word : transcript.words)
        word.text = pasteableText(word.text);
    std::erase_if(transcript.words, [](const TimedWord &w) { return w.text.isEmpty(); });
    return transcript;
}

Transcript TranscriptFilter::filtered(Transcript transcript)
{
    const QString given = transcript.text.trimmed();
    transcript = pasteablePart(std::move(transcript));
    if (transcript.text.size() == given.size())
        return transcript;
    // Only counts: what was dictated is never logged.
    speechLog().error("the speech engine's text held %lld characters that are control characters or special tokens",
                static_cast<long long>(given.size() - transcript.text.size()));
    if (transcript.text.isEmpty() && !transcript.failure)
        return Transcript::failed(unreadableNotice());
    return transcript;
}

QString TranscriptFilter::unreadableNotice()
{
    return QStringLiteral("The speech model gave no readable text; its files may be damaged. Download the model "
                          "again in Settings \u2192 Languages.");
}

}  // namespace sorvin
