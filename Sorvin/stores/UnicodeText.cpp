#include "stores/UnicodeText.h"

#include "platform/SystemLocale.h"

#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace sorvin::unicode {
namespace {

const UChar *uchars(QStringView text) { return reinterpret_cast<const UChar *>(text.data()); }

char32_t firstScalar(QStringView character)
{
    if (character.isEmpty())
        return 0;
    UChar32 c = 0;
    qsizetype i = 0;
    U16_NEXT(uchars(character), i, character.size(), c);
    return static_cast<char32_t>(c);
}

bool isSingleScalar(QStringView character)
{
    if (character.isEmpty())
        return false;
    qsizetype i = 0;
    U16_FWD_1(uchars(character), i, character.size());
    return i == character.size();
}

// One character break iterator per thread: opening one costs far more than a short text.
struct BreakIterator {
    UBreakIterator *it = nullptr;
    BreakIterator()
    {
        UErrorCode status = U_ZERO_ERROR;
        it = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_FAILURE(status))
            it = nullptr;
    }
    ~BreakIterator()
    {
        if (it)
            ubrk_close(it);
    }
};

using CaseMapping = int32_t (*)(UChar *, int32_t, const UChar *, int32_t, const char *, UErrorCode *);

int32_t foldMapping(UChar *dest, int32_t capacity, const UChar *src, int32_t length, const char *, UErrorCode *status)
{
    return u_strFoldCase(dest, capacity, src, length, U_FOLD_CASE_DEFAULT, status);
}

QString mapCase(QStringView text, CaseMapping mapping)
{
    if (text.isEmpty())
        return {};
    QString out(text.size() + 8, Qt::Uninitialized);
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        const int32_t n = mapping(reinterpret_cast<UChar *>(out.data()), int32_t(out.size()), uchars(text),
                                  int32_t(text.size()), "", &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(n);
            continue;
        }
        if (U_FAILURE(status))
            return text.toString();
        out.resize(n);
        return out.normalized(QString::NormalizationForm_C);
    }
    return text.toString();
}

struct Collator {
    UCollator *collator = nullptr;
    Collator()
    {
        const QByteArray tag = SystemLocale::fromEnvironment().localeIdentifier.toUtf8();
        char locale[ULOC_FULLNAME_CAPACITY] = "";
        UErrorCode status = U_ZERO_ERROR;
        if (!tag.isEmpty())
            uloc_forLanguageTag(tag.constData(), locale, sizeof locale, nullptr, &status);
        status = U_ZERO_ERROR;
        collator = ucol_open(locale, &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
        }
        if (!collator)
            return;
        status = U_ZERO_ERROR;
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
        ucol_setAttribute(collator, UCOL_STRENGTH, UCOL_TERTIARY, &status);
    }
    ~Collator()
    {
        if (collator)
            ucol_close(collator);
    }
    static UCollator *current()
    {
        thread_local Collator instance;
        return instance.collator;
    }
};

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

std::vector<TextRange> graphemes(QStringView text)
{
    std::vector<TextRange> out;
    if (text.isEmpty())
        return out;
    thread_local BreakIterator iterator;
    UErrorCode status = U_ZERO_ERROR;
    if (iterator.it)
        ubrk_setText(iterator.it, uchars(text), int32_t(text.size()), &status);
    if (!iterator.it || U_FAILURE(status)) {
        // Without ICU's rules fall back to scalars, which never splits a surrogate pair.
        for (qsizetype i = 0; i < text.size();) {
            const qsizetype start = i;
            U16_FWD_1(uchars(text), i, text.size());
            out.push_back({start, i});
        }
        return out;
    }
    out.reserve(size_t(text.size()));
    int32_t start = ubrk_first(iterator.it);
    for (int32_t end = ubrk_next(iterator.it); end != UBRK_DONE; end = ubrk_next(iterator.it)) {
        out.push_back({start, end});
        start = end;
    }
    ubrk_setText(iterator.it, nullptr, 0, &status);
    return out;
}

bool isLetter(QStringView character) { return !character.isEmpty() && u_isalpha(UChar32(firstScalar(character))); }

bool isNumber(QStringView character)
{
    return !character.isEmpty() &&
           u_getIntPropertyValue(UChar32(firstScalar(character)), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhitespace(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_WHITE_SPACE);
}

bool isUppercase(QStringView character)
{
    if (character.isEmpty())
        return false;
    if (isSingleScalar(character))
        return u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_UPPERCASE);
    const QString self = character.toString().normalized(QString::NormalizationForm_C);
    if (uppercased(character) != self)
        return false;
    // Cased: some case mapping changes it, or its first scalar is cased.
    return lowercased(character) != self || u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_CASED);
}

QString foldCase(QStringView text) { return mapCase(text, foldMapping); }
QString lowercased(QStringView text) { return mapCase(text, u_strToLower); }
QString uppercased(QStringView text) { return mapCase(text, u_strToUpper); }

bool equalsExactly(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    return a.toString().normalized(QString::NormalizationForm_C) ==
           b.toString().normalized(QString::NormalizationForm_C);
}

bool equalsCaseInsensitive(QStringView a, QStringView b)
{
    if (a == b)
        return true;
    return foldCase(a) == foldCase(b);
}

QString trimmed(QStringView text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end) {
        qsizetype next = start;
        UChar32 c = 0;
        U16_NEXT(uchars(text), next, end, c);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        start = next;
    }
    while (end > start) {
        qsizetype previous = end;
        UChar32 c = 0;
        U16_PREV(uchars(text), start, previous, c);
        if (!u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        end = previous;
    }
    return text.mid(start, end - start).toString();
}

int compareLocalized(QStringView a, QStringView b)
{
    const QByteArray ua = a.toUtf8();
    const QByteArray ub = b.toUtf8();
    return compareLocalizedUtf8(ua.constData(), int(ua.size()), ub.constData(), int(ub.size()));
}

int compareLocalizedUtf8(const char *a, int aLength, const char *b, int bLength)
{
    if (UCollator *collator = Collator::current()) {
        UErrorCode status = U_ZERO_ERROR;
        const int order = ucol_strcollUTF8(collator, a, aLength, b, bLength, &status);
        if (U_SUCCESS(status) && order != UCOL_EQUAL)
            return order;
    }
    const int common = std::min(aLength, bLength);
    const int bytes = common > 0 ? std::memcmp(a, b, size_t(common)) : 0;
    if (bytes != 0)
        return sign(bytes);
    return sign(aLength - bLength);
}

namespace {

// Folds one character onto `out`. Latin-1 characters alone (most of any Swedish or English text)
// take a short path: all of them but ß fold to one character, and none of them decomposes.
void appendFolded(QString &out, QStringView character)
{
    if (character.size() == 1 && character.front().unicode() < 0x100) {
        const char16_t c = character.front().unicode();
        if (c == 0xDF)
            out += QLatin1String("ss");
        else
            out += QChar(char16_t(u_foldCase(c, U_FOLD_CASE_DEFAULT)));
        return;
    }
    out += foldCase(character);
}

}  // namespace

namespace {

std::shared_ptr<const FoldedSearch::FoldedText> foldedText(QStringView haystack)
{
    thread_local std::shared_ptr<const FoldedSearch::FoldedText> last;
    if (last && QStringView(last->original) == haystack)
        return last;
    auto text = std::make_shared<FoldedSearch::FoldedText>();
    text->original = haystack.toString();
    const std::vector<TextRange> characters = graphemes(haystack);
    text->foldedBounds.reserve(characters.size() + 1);
    text->originalBounds.reserve(characters.size() + 1);
    text->folded.reserve(haystack.size());
    for (const TextRange &g : characters) {
        text->foldedBounds.push_back(text->folded.size());
        text->originalBounds.push_back(g.start);
        appendFolded(text->folded, haystack.mid(g.start, g.length()));
    }
    text->foldedBounds.push_back(text->folded.size());
    text->originalBounds.push_back(haystack.size());
    last = text;
    return text;
}

}  // namespace

FoldedSearch::FoldedSearch(QStringView needle, QStringView haystack) : m_haystack(haystack)
{
    for (const TextRange &g : graphemes(needle))
        appendFolded(m_needle, needle.mid(g.start, g.length()));
    if (!m_needle.isEmpty())
        m_text = foldedText(haystack);
}

TextRange FoldedSearch::next(qsizetype from) const
{
    const TextRange none{-1, -1};
    if (m_needle.isEmpty())
        return none;
    // Start at the first character that begins at or after `from`.
    auto it = std::lower_bound(m_text->originalBounds.begin(), m_text->originalBounds.end(), from);
    if (it == m_text->originalBounds.end())
        return none;
    qsizetype position = m_text->foldedBounds[size_t(it - m_text->originalBounds.begin())];
    while (true) {
        const qsizetype hit = m_text->folded.indexOf(m_needle, position);
        if (hit < 0)
            return none;
        const qsizetype hitEnd = hit + m_needle.size();
        auto first = std::lower_bound(m_text->foldedBounds.begin(), m_text->foldedBounds.end(), hit);
        auto last = std::lower_bound(m_text->foldedBounds.begin(), m_text->foldedBounds.end(), hitEnd);
        if (first != m_text->foldedBounds.end() && *first == hit && last != m_text->foldedBounds.end() && *last == hitEnd)
            return {m_text->originalBounds[size_t(first - m_text->foldedBounds.begin())],
                    m_text->originalBounds[size_t(last - m_text->foldedBounds.begin())]};
        position = hit + 1;  // a match inside a character's folding is no match
    }
}

bool FoldedSearch::isWholeWord(TextRange match) const
{
    if (!m_text)
        return false;
    auto index = [&](qsizetype original) {
        return size_t(std::lower_bound(m_text->originalBounds.begin(), m_text->originalBounds.end(), original) -
                      m_text->originalBounds.begin());
    };
    auto isWordCharacter = [&](size_t i) {
        const QStringView c = m_haystack.mid(m_text->originalBounds[i], m_text->originalBounds[i + 1] - m_text->originalBounds[i]);
        return isLetter(c) || isNumber(c);
    };
    const size_t first = index(match.start);
    const size_t end = index(match.end);
    const size_t characters = m_text->originalBounds.size() - 1;
    if (first > 0 && isWordCharacter(first - 1))
        return false;
    if (end < characters && isWordCharacter(end))
        return false;
    return true;
}

}  // namespace sorvin::unicode
