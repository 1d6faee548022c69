#include "stores/PhoneticKeys.h"

#include "stores/UnicodeText.h"

#include <unicode/uchar.h>

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace sorvin {
namespace {

using unicode::TextRange;

QStringView characterAt(const QString &text, const TextRange &range) { return QStringView(text).mid(range.start, range.length()); }

char32_t firstScalar(QStringView character)
{
    if (character.isEmpty())
        return 0;
    if (character.size() > 1 && character[0].isHighSurrogate() && character[1].isLowSurrogate())
        return QChar::surrogateToUcs4(character[0], character[1]);
    return character[0].unicode();
}

bool isSingleScalar(QStringView character)
{
    return character.size() == 1 || (character.size() == 2 && character[0].isHighSurrogate());
}

// The digit 0…9 a one-scalar character stands for, or -1.
int digitValue(QStringView character)
{
    if (!isSingleScalar(character))
        return -1;
    const double value = u_getNumericValue(UChar32(firstScalar(character)));
    if (value == U_NO_NUMERIC_VALUE || value < 0 || value > 9 || value != double(int(value)))
        return -1;
    return int(value);
}

bool isLowercaseCharacter(QStringView character)
{
    return !character.isEmpty() && u_hasBinaryProperty(UChar32(firstScalar(character)), UCHAR_LOWERCASE);
}

const std::array<const char *, 26> &letterNames()
{
    static const std::array<const char *, 26> names{"ay", "bee", "see",  "dee", "ee",  "ef",    "jee",
                                                    "aitch", "eye", "jay", "kay", "el", "em",  "en",
                                                    "oh",  "pee", "queue", "ar", "ess", "tee", "you",
                                                    "vee", "double you", "ex", "why", "zed"};
    return names;
}

const std::array<const char *, 10> kDigitNames{"zero", "one", "two", "three", "four",
                                               "five", "six", "seven", "eight", "nine"};

// The name of a lower-case character: its letter name for a…z, else the character itself.
QString letterName(QStringView lower)
{
    if (lower.size() == 1 && lower[0] >= u'a' && lower[0] <= u'z')
        return QString::fromLatin1(letterNames()[size_t(lower[0].unicode() - u'a')]);
    return lower.toString();
}

bool isVowelChar(QStringView c, bool withY)
{
    if (c.size() != 1)
        return false;
    const char16_t u = c[0].unicode();
    return u == u'a' || u == u'e' || u == u'i' || u == u'o' || u == u'u' || (withY && u == u'y');
}

void appendLetterRun(const QString &run, QStringList &words)
{
    const QString lower = unicode::lowercased(run);
    const auto runChars = unicode::graphemes(run);
    const auto lowerChars = unicode::graphemes(lower);
    const size_t n = runChars.size();
    auto spell = [&] {
        for (const auto &r : lowerChars)
            words << letterName(characterAt(lower, r));
    };
    if (n == 1) {
        words << letterName(lower);
        return;
    }
    auto vowels = [&](bool withY) {
        int count = 0;
        for (const auto &r : lowerChars)
            count += isVowelChar(characterAt(lower, r), withY) ? 1 : 0;
        return count;
    };
    bool allUpper = true;
    bool allLower = true;
    for (const auto &r : runChars) {
        const QStringView c = characterAt(run, r);
        allUpper = allUpper && unicode::isUppercase(c);
        allLower = allLower && isLowercaseCharacter(c);
    }
    if (allUpper) {
        if (n == 2) {
            spell();
        } else if (n == 3) {
            const bool middleVowel = lowerChars.size() == 3 && isVowelChar(characterAt(lower, lowerChars[1]), false);
            if (vowels(false) == 1 && middleVowel)
                words << lower;
            else
                spell();
        } else if (vowels(false) >= 1) {
            words << lower;
        } else {
            spell();
        }
        return;
    }
    if (allLower && (n == 2 || n == 3)) {
        if (vowels(true) >= 1)
            words << lower;
        else
            spell();
        return;
    }
    words << lower;
}

// ---- Double Metaphone ---------------------------------------------------------------------------

constexpr char kCCedilla = char(0xC7);
constexpr char kNTilde = char(0xD1);

std::string foldForEncoder(const QString &word)
{
    std::string out;
    for (const auto &r : unicode::graphemes(word)) {
        const QStringView c = characterAt(word, r);
        const char32_t s = isSingleScalar(c) ? firstScalar(c) : 0;
        switch (s) {
        case U'à': case U'á': case U'â': case U'ã': case U'ä': case U'å':
        case U'À': case U'Á': case U'Â': case U'Ã': case U'Ä': case U'Å':
            out += 'A'; continue;
        case U'è': case U'é': case U'ê': case U'ë': case U'È': case U'É': case U'Ê': case U'Ë':
            out += 'E'; continue;
        case U'ì': case U'í': case U'î': case U'ï': case U'Ì': case U'Í': case U'Î': case U'Ï':
            out += 'I'; continue;
        case U'ò': case U'ó': case U'ô': case U'õ': case U'ö': case U'ø':
        case U'Ò': case U'Ó': case U'Ô': case U'Õ': case U'Ö': case U'Ø':
            out += 'O'; continue;
        case U'ù': case U'ú': case U'û': case U'ü': case U'Ù': case U'Ú': case U'Û': case U'Ü':
            out += 'U'; continue;
        case U'ý': case U'ÿ': case U'Ý':
            out += 'Y'; continue;
        case U'æ': case U'Æ': out += "AE"; continue;
        case U'œ': case U'Œ': out += "OE"; continue;
        case U'ß': out += "SS"; continue;
        case U'ç': case U'Ç': out += kCCedilla; continue;
        case U'ñ': case U'Ñ': out += kNTilde; continue;
        default: break;
        }
        for (const QChar q : unicode::uppercased(c)) {
            if (q.unicode() < 0x80)
                out += char(q.unicode());
        }
    }
    return out;
}

class Encoder {
public:
    explicit Encoder(const QString &word) : m_w(foldForEncoder(word))
    {
        m_length = int(m_w.size());
        m_last = m_length - 1;
        m_w += "     ";
        m_slavoGermanic = contains("W") || contains("K") || contains("CZ") || contains("WITZ");
    }

    PhoneticKeyPair encode();

private:
    bool contains(std::string_view s) const { return m_w.find(s) != std::string::npos; }
    char at(int i) const { return i < 0 || i >= int(m_w.size()) ? '\0' : m_w[size_t(i)]; }
    bool isVowel(int i) const
    {
        if (i < 0 || i >= m_length)
            return false;
        const char c = m_w[size_t(i)];
        return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U' || c == 'Y';
    }
    bool stringAt(int start, int length, std::initializer_list<std::string_view> options) const
    {
        if (start < 0 || start + length > int(m_w.size()))
            return false;
        const std::string_view here(m_w.data() + start, size_t(length));
        for (const auto option : options) {
            if (option == here)
                return true;
        }
        return false;
    }
    // An empty alternate means "the same as the primary"; " " means "nothing for the alternate".
    void add(std::string_view main) { add(main, {}); }
    void add(std::string_view main, std::string_view alt)
    {
        if (!main.empty() && main != " ")
            m_primary += main;
        if (!alt.empty()) {
            if (alt != " ")
                m_secondary += alt;
        } else if (!main.empty() && main != " ") {
            m_secondary += main;
        }
    }
    void addAlternateOnly(std::string_view alt) { m_secondary += alt; }

    void encodeC();
    void encodeG();
    void encodeJ();
    void encodeS();
    void encodeT();
    void encodeW();

    std::string m_w;
    int m_length = 0;
    int m_last = -1;
    int m_current = 0;
    std::string m_primary;
    std::string m_secondary;
    bool m_slavoGermanic = false;
};

PhoneticKeyPair Encoder::encode()
{
    if (m_length == 0)
        return {};
    if (stringAt(0, 2, {"GN", "KN", "PN", "WR", "PS"}))
        m_current += 1;
    if (at(0) == 'X') {
        add("S");
        m_current += 1;
    }
    while (m_current < m_length) {
        const char c = at(m_current);
        switch (c) {
        case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
            if (m_current == 0)
                add("A");
            m_current += 1;
            break;
        case 'B':
            add("P");
            m_current += at(m_current + 1) == 'B' ? 2 : 1;
            break;
        case kCCedilla:
            add("S");
            m_current += 1;
            break;
        case 'C':
            encodeC();
            break;
        case 'D':
            if (stringAt(m_current, 2, {"DG"})) {
                if (stringAt(m_current + 2, 1, {"I", "E", "Y"})) {
                    add("J");
                    m_current += 3;
                } else {
                    add("TK");
                    m_current += 2;
                }
            } else if (stringAt(m_current, 2, {"DT", "DD"})) {
                add("T");
                m_current += 2;
            } else {
                add("T");
                m_current += 1;
            }
            break;
        case 'F':
            m_current += at(m_current + 1) == 'F' ? 2 : 1;
            add("F");
            break;
        case 'G':
            encodeG();
            break;
        case 'H':
            if ((m_current == 0 || isVowel(m_current - 1)) && isVowel(m_current + 1)) {
                add("H");
                m_current += 2;
            } else {
                m_current += 1;
            }
            break;
        case 'J':
            encodeJ();
            break;
        case 'K':
            m_current += at(m_current + 1) == 'K' ? 2 : 1;
            add("K");
            break;
        case 'L':
            if (at(m_current + 1) == 'L') {
                if ((m_current == m_length - 3 && stringAt(m_current - 1, 4, {"ILLO", "ILLA", "ALLE"}))
                    || ((stringAt(m_last - 1, 2, {"AS", "OS"}) || stringAt(m_last, 1, {"A", "O"}))
                        && stringAt(m_current - 1, 4, {"ALLE"}))) {
                    add("L", " ");
                    m_current += 2;
                    break;
                }
                m_current += 2;
            } else {
                m_current += 1;
            }
            add("L");
            break;
        case 'M':
            if ((stringAt(m_current - 1, 3, {"UMB"}) && (m_current + 1 == m_last || stringAt(m_current + 2, 2, {"ER"})))
                || at(m_current + 1) == 'M')
                m_current += 2;
            else
                m_current += 1;
            add("M");
            break;
        case 'N':
            m_current += at(m_current + 1) == 'N' ? 2 : 1;
            add("N");
            break;
        case kNTilde:
            m_current += 1;
            add("N");
            break;
        case 'P':
            if (at(m_current + 1) == 'H') {
                add("F");
                m_current += 2;
                break;
            }
            m_current += stringAt(m_current + 1, 1, {"P", "B"}) ? 2 : 1;
            add("P");
            break;
        case 'Q':
            m_current += at(m_current + 1) == 'Q' ? 2 : 1;
            add("K");
            break;
        case 'R':
            if (m_current == m_last && !m_slavoGermanic && stringAt(m_current - 2, 2, {"IE"})
                && !stringAt(m_current - 4, 2, {"ME", "MA"}))
                addAlternateOnly("R");
            else
                add("R");
            m_current += at(m_current + 1) == 'R' ? 2 : 1;
            break;
        case 'S':
            encodeS();
            break;
        case 'T':
            encodeT();
            break;
        case 'V':
            m_current += at(m_current + 1) == 'V' ? 2 : 1;
            add("F");
            break;
        case 'W':
            encodeW();
            break;
        case 'X':
            if (!(m_current == m_last
                  && (stringAt(m_current - 3, 3, {"IAU", "EAU"}) || stringAt(m_current - 2, 2, {"AU", "OU"}))))
                add("KS");
            m_current += stringAt(m_current + 1, 1, {"C", "X"}) ? 2 : 1;
            break;
        case 'Z':
            if (at(m_current + 1) == 'H') {
                add("J");
                m_current += 2;
                break;
            }
            if (stringAt(m_current + 1, 2, {"ZO", "ZI", "ZA"})
                || (m_slavoGermanic && m_current > 0 && at(m_current - 1) != 'T'))
                add("S", "TS");
            else
                add("S");
            m_current += at(m_current + 1) == 'Z' ? 2 : 1;
            break;
        default:
            m_current += 1;
            break;
        }
    }
    return {QString::fromLatin1(m_primary.data(), qsizetype(m_primary.size())),
            QString::fromLatin1(m_secondary.data(), qsizetype(m_secondary.size()))};
}

void Encoder::encodeC()
{
    const int cur = m_current;
    // Germanic "ach" as in "bacher", "macher", but not "achi"/"ache"
    if (cur > 1 && !isVowel(cur - 2) && stringAt(cur - 1, 3, {"ACH"}) && at(cur + 2) != 'I'
        && (at(cur + 2) != 'E' || stringAt(cur - 2, 6, {"BACHER", "MACHER"}))) {
        add("K");
        m_current += 2;
        return;
    }
    if (cur == 0 && stringAt(cur, 6, {"CAESAR"})) {
        add("S");
        m_current += 2;
        return;
    }
    if (stringAt(cur, 4, {"CHIA"})) {
        add("K");
        m_current += 2;
        return;
    }
    if (stringAt(cur, 2, {"CH"})) {
        if (cur > 0 && stringAt(cur, 4, {"CHAE"})) {
            add("K", "X");
            m_current += 2;
            return;
        }
        if (cur == 0 && (stringAt(cur + 1, 5, {"HARAC", "HARIS"}) || stringAt(cur + 1, 3, {"HOR", "HYM", "HIA", "HEM"}))
            && !stringAt(0, 5, {"CHORE"})) {
            add("K");
            m_current += 2;
            return;
        }
        if (stringAt(0, 4, {"VAN ", "VON "}) || stringAt(0, 3, {"SCH"})
            || stringAt(cur - 2, 6, {"ORCHES", "ARCHIT", "ORCHID"}) || stringAt(cur + 2, 1, {"T", "S"})
            || ((stringAt(cur - 1, 1, {"A", "O", "U", "E"}) || cur == 0)
                && stringAt(cur + 2, 1, {"L", "R", "N", "M", "B", "H", "F", "V", "W", " "}))) {
            add("K");
        } else if (cur > 0) {
            if (stringAt(0, 2, {"MC"}))
                add("K");
            else
                add("X", "K");
        } else {
            add("X");
        }
        m_current += 2;
        return;
    }
    if (stringAt(cur, 2, {"CZ"}) && !stringAt(cur - 2, 4, {"WICZ"})) {
        add("S", "X");
        m_current += 2;
        return;
    }
    if (stringAt(cur + 1, 3, {"CIA"})) {
        add("X");
        m_current += 3;
        return;
    }
    if (stringAt(cur, 2, {"CC"}) && !(cur == 1 && at(0) == 'M')) {
        if (stringAt(cur + 2, 1, {"I", "E", "H"}) && !stringAt(cur + 2, 2, {"HU"})) {
            if ((cur == 1 && at(cur - 1) == 'A') || stringAt(cur - 1, 5, {"UCCEE", "UCCES"}))
                add("KS");
            else
                add("X");
            m_current += 3;
            return;
        }
        add("K");
        m_current += 2;
        return;
    }
    if (stringAt(cur, 2, {"CK", "CG", "CQ"})) {
        add("K");
        m_current += 2;
        return;
    }
    if (stringAt(cur, 2, {"CI", "CE", "CY"})) {
        if (stringAt(cur, 3, {"CIO", "CIE", "CIA"}))
            add("S", "X");
        else
            add("S");
        m_current += 2;
        return;
    }
    add("K");
    if (stringAt(cur + 1, 2, {" C", " Q", " G"}))
        m_current += 3;
    else if (stringAt(cur + 1, 1, {"C", "K", "Q"}) && !stringAt(cur + 1, 2, {"CE", "CI"}))
        m_current += 2;
    else
        m_current += 1;
}

void Encoder::encodeG()
{
    const int cur = m_current;
    if (at(cur + 1) == 'H') {
        if (cur > 0 && !isVowel(cur - 1)) {
            add("K");
            m_current += 2;
            return;
        }
        if (cur == 0) {
            add(at(cur + 2) == 'I' ? "J" : "K");
            m_current += 2;
            return;
        }
        // Parker's rule: "hugh", "bough"
        if ((cur > 1 && stringAt(cur - 2, 1, {"B", "H", "D"})) || (cur > 2 && stringAt(cur - 3, 1, {"B", "H", "D"}))
            || (cur > 3 && stringAt(cur - 4, 1, {"B", "H"}))) {
            m_current += 2;
            return;
        }
        if (cur > 2 && at(cur - 1) == 'U' && stringAt(cur - 3, 1, {"C", "G", "L", "R", "T"}))
            add("F");
        else if (cur > 0 && at(cur - 1) != 'I')
            add("K");
        m_current += 2;
        return;
    }
    if (at(cur + 1) == 'N') {
        if (cur == 1 && isVowel(0) && !m_slavoGermanic) {
            add("KN", "N");
        } else if (!stringAt(cur + 2, 2, {"EY"}) && at(cur + 1) != 'Y' && !m_slavoGermanic) {
            add("N", "KN");
        } else {
            add("KN");
        }
        m_current += 2;
        return;
    }
    if (stringAt(cur + 1, 2, {"LI"}) && !m_slavoGermanic) {
        add("KL", "L");
        m_current += 2;
        return;
    }
    if (cur == 0
        && (at(cur + 1) == 'Y'
            || stringAt(cur + 1, 2, {"ES", "EP", "EB", "EL", "EY", "IB", "IL", "IN", "IE", "EI", "ER"}))) {
        add("K", "J");
        m_current += 2;
        return;
    }
    if ((stringAt(cur + 1, 2, {"ER"}) || at(cur + 1) == 'Y') && !stringAt(0, 6, {"DANGER", "RANGER", "MANGER"})
        && !stringAt(cur - 1, 1, {"E", "I"}) && !stringAt(cur - 1, 3, {"RGY", "OGY"})) {
        add("K", "J");
        m_current += 2;
        return;
    }
    if (stringAt(cur + 1, 1, {"E", "I", "Y"}) || stringAt(cur - 1, 4, {"AGGI", "OGGI"})) {
        if (stringAt(0, 4, {"VAN ", "VON "}) || stringAt(0, 3, {"SCH"}) || stringAt(cur + 1, 2, {"ET"}))
            add("K");
        else if (stringAt(cur + 1, 4, {"IER "}))
            add("J");
        else
            add("J", "K");
        m_current += 2;
        return;
    }
    m_current += at(cur + 1) == 'G' ? 2 : 1;
    add("K");
}

void Encoder::encodeJ()
{
    const int cur = m_current;
    if (stringAt(cur, 4, {"JOSE"}) || stringAt(0, 4, {"SAN "})) {
        if ((cur == 0 && at(cur + 4) == ' ') || stringAt(0, 4, {"SAN "}))
            add("H");
        else
            add("J", "H");
        m_current += 1;
        return;
    }
    if (cur == 0 && !stringAt(cur, 4, {"JOSE"})) {
        add("J", "A");
    } else if (isVowel(cur - 1) && !m_slavoGermanic && (at(cur + 1) == 'A' || at(cur + 1) == 'O')) {
        add("J", "H");
    } else if (cur == m_last) {
        add("J", " ");
    } else if (!stringAt(cur + 1, 1, {"L", "T", "K", "S", "N", "M", "B", "Z"}) && !stringAt(cur - 1, 1, {"S", "K", "L"})) {
        add("J");
    }
    m_current += at(cur + 1) == 'J' ? 2 : 1;
}

void Encoder::encodeS()
{
    const int cur = m_current;
    if (stringAt(cur - 1, 3, {"ISL", "YSL"})) {
        m_current += 1;
        return;
    }
    if (cur == 0 && stringAt(cur, 5, {"SUGAR"})) {
        add("X", "S");
        m_current += 1;
        return;
    }
    if (stringAt(cur, 2, {"SH"})) {
        add(stringAt(cur + 1, 4, {"HEIM", "HOEK", "HOLM", "HOLZ"}) ? "S" : "X");
        m_current += 2;
        return;
    }
    if (stringAt(cur, 3, {"SIO", "SIA"}) || stringAt(cur, 4, {"SIAN"})) {
        if (!m_slavoGermanic)
            add("S", "X");
        else
            add("S");
        m_current += 3;
        return;
    }
    if ((cur == 0 && stringAt(cur + 1, 1, {"M", "N", "L", "W"})) || stringAt(cur + 1, 1, {"Z"})) {
        add("S", "X");
        m_current += stringAt(cur + 1, 1, {"Z"}) ? 2 : 1;
        return;
    }
    if (stringAt(cur, 2, {"SC"})) {
        if (at(cur + 2) == 'H') {
            if (stringAt(cur + 3, 2, {"OO", "ER", "EN", "UY", "ED", "EM"})) {
                if (stringAt(cur + 3, 2, {"ER", "EN"}))
                    add("X", "SK");
                else
                    add("SK");
            } else if (cur == 0 && !isVowel(3) && at(3) != 'W') {
                add("X", "S");
            } else {
                add("X");
            }
            m_current += 3;
            return;
        }
        add(stringAt(cur + 2, 1, {"I", "E", "Y"}) ? "S" : "SK");
        m_current += 3;
        return;
    }
    if (cur == m_last && stringAt(cur - 2, 2, {"AI", "OI"}))
        addAlternateOnly("S");
    else
        add("S");
    m_current += stringAt(cur + 1, 1, {"S", "Z"}) ? 2 : 1;
}

void Encoder::encodeT()
{
    const int cur = m_current;
    if (stringAt(cur, 4, {"TION"})) {
        add("X");
        m_current += 3;
        return;
    }
    if (stringAt(cur, 3, {"TIA", "TCH"})) {
        add("X");
        m_current += 3;
        return;
    }
    if (stringAt(cur, 2, {"TH"}) || stringAt(cur, 3, {"TTH"})) {
        if (stringAt(cur + 2, 2, {"OM", "AM"}) || stringAt(0, 4, {"VAN ", "VON "}) || stringAt(0, 3, {"SCH"}))
            add("T");
        else
            add("0", "T");
        m_current += 2;
        return;
    }
    m_current += stringAt(cur + 1, 1, {"T", "D"}) ? 2 : 1;
    add("T");
}

void Encoder::encodeW()
{
    const int cur = m_current;
    if (stringAt(cur, 2, {"WR"})) {
        add("R");
        m_current += 2;
        return;
    }
    if (cur == 0 && (isVowel(cur + 1) || stringAt(cur, 2, {"WH"}))) {
        if (isVowel(cur + 1))
            add("A", "F");
        else
            add("A");
    }
    if ((cur == m_last && isVowel(cur - 1)) || stringAt(cur - 1, 5, {"EWSKI", "EWSKY", "OWSKI", "OWSKY"})
        || stringAt(0, 3, {"SCH"})) {
        addAlternateOnly("F");
        m_current += 1;
        return;
    }
    if (stringAt(cur, 4, {"WICZ", "WITZ"})) {
        add("TS", "FX");
        m_current += 4;
        return;
    }
    m_current += 1;
}

// ---- Swedish ------------------------------------------------------------------------------------

bool isFrontVowel(char32_t c)
{
    return c == U'e' || c == U'i' || c == U'y' || c == U'ä' || c == U'ö' || c == U'é' || c == U'ü';
}

void appendSkippingRepeat(QStringView code, QString &key)
{
    for (const QChar c : code) {
        if (key.isEmpty() || key.back() != c)
            key += c;
    }
}

}  // namespace

namespace phonetic {

PhoneticKeyPair doubleMetaphone(const QString &word) { return Encoder(word).encode(); }

QString collapseRuns(const QString &key)
{
    QString out;
    out.reserve(key.size());
    for (const QChar c : key) {
        if (out.isEmpty() || out.back() != c)
            out += c;
    }
    return out;
}

QString swedishKey(const QString &letters)
{
    // One scalar per character; a character of several scalars compares equal to none of the
    // rule letters and goes through the last rule.
    std::vector<char32_t> chars;
    std::vector<QStringView> views;
    for (const auto &r : unicode::graphemes(letters)) {
        const QStringView c = characterAt(letters, r);
        chars.push_back(isSingleScalar(c) ? firstScalar(c) : 0);
        views.push_back(c);
    }
    const int n = int(chars.size());
    auto c = [&](int i) -> char32_t { return i >= 0 && i < n ? chars[size_t(i)] : U' '; };
    QString key;
    int i = 0;
    while (i < n) {
        const char32_t c0 = c(i), c1 = c(i + 1), c2 = c(i + 2), c3 = c(i + 3);
        QString code;
        int advance = 1;
        if (i == 0 && (c0 == U'h' || c0 == U'd' || c0 == U'g' || c0 == U'l') && c1 == U'j') {
            code = QStringLiteral("J"), advance = 2;
        } else if (c0 == U's') {
            if ((c1 == U't' || c1 == U'k') && c2 == U'j')
                code = QStringLiteral("X"), advance = 3;
            else if (c1 == U'c' && c2 == U'h')
                code = QStringLiteral("X"), advance = 3;
            else if (c1 == U'j' || c1 == U'h')
                code = QStringLiteral("X"), advance = 2;
            else if (c1 == U'k' && isFrontVowel(c2))
                code = QStringLiteral("X"), advance = 2;
            else if (c1 == U'i' && c2 == U'o' && c3 == U'n')
                code = QStringLiteral("XON"), advance = 4;
            else
                code = QStringLiteral("S");
        } else if (c0 == U'c') {
            if (c1 == U'h')
                code = QStringLiteral("X"), advance = 2;
            else if (c1 == U'k')
                code = QStringLiteral("K"), advance = 2;
            else if (isFrontVowel(c1))
                code = QStringLiteral("S");
            else
                code = QStringLiteral("K");
        } else if (c0 == U't') {
            if (c1 == U'j')
                code = QStringLiteral("C"), advance = 2;
            else if (c1 == U'i' && c2 == U'o' && c3 == U'n')
                code = QStringLiteral("XON"), advance = 4;
            else
                code = QStringLiteral("T");
        } else if (c0 == U'k') {
            if (c1 == U'j')
                code = QStringLiteral("C"), advance = 2;
            else if (isFrontVowel(c1))
                code = QStringLiteral("C");
            else
                code = QStringLiteral("K");
        } else if (c0 == U'g') {
            const bool soft = (i > 0 && (c(i - 1) == U'r' || c(i - 1) == U'l')) || isFrontVowel(c1);
            code = soft ? QStringLiteral("J") : QStringLiteral("G");
        } else if (c0 == U'n') {
            if (c1 == U'g')
                code = QStringLiteral("NG"), advance = 2;
            else
                code = QStringLiteral("N");
        } else if (c0 == U'p') {
            if (c1 == U'h')
                code = QStringLiteral("F"), advance = 2;
            else
                code = QStringLiteral("P");
        } else if (c0 == U'q') {
            code = QStringLiteral("K");
        } else if (c0 == U'x') {
            code = QStringLiteral("KS");
        } else if (c0 == U'z') {
            code = QStringLiteral("S");
        } else if (c0 == U'w') {
            code = QStringLiteral("V");
        } else if (c0 == U'a' || c0 == U'å' || c0 == U'ä') {
            code = QStringLiteral("A");
        } else if (c0 == U'o' || c0 == U'u' || c0 == U'ö') {
            code = QStringLiteral("O");
        } else if (c0 == U'e' || c0 == U'i' || c0 == U'y' || c0 == U'é' || c0 == U'ü') {
            code = QStringLiteral("E");
        } else {
            for (const QChar q : unicode::uppercased(views[size_t(i)])) {
                if ((q >= u'A' && q <= u'Z'))
                    code += q;
            }
        }
        appendSkippingRepeat(code, key);
        i += advance;
    }
    return key;
}

}  // namespace phonetic

QString spokenForm(const QString &term)
{
    QStringList words;
    QString pending;
    bool sounded = false;
    const auto chars = unicode::graphemes(term);
    auto flush = [&] {
        if (!pending.isEmpty()) {
            appendLetterRun(pending, words);
            pending.clear();
        }
    };
    for (size_t i = 0; i < chars.size(); ++i) {
        const QStringView c = characterAt(term, chars[i]);
        if (unicode::isLetter(c)) {
            pending += c;
            sounded = true;
            continue;
        }
        if (c == u"'" || c == u"\u2019")
            continue;
        flush();
        if (c == u"#" || c == u"+") {
            if (sounded)
                words << (c == u"#" ? QStringLiteral("sharp") : QStringLiteral("plus"));
        } else if (c == u".") {
            if (i + 1 < chars.size()) {
                const QStringView next = characterAt(term, chars[i + 1]);
                if (unicode::isLetter(next) || unicode::isNumber(next))
                    words << QStringLiteral("dot");
            }
            sounded = false;
        } else if (c == u"/") {
            words << QStringLiteral("slash");
            sounded = false;
        } else if (c == u"&") {
            words << QStringLiteral("and");
            sounded = false;
        } else if (c == u"@") {
            words << QStringLiteral("at");
            sounded = false;
        } else if (const int digit = digitValue(c); digit >= 0) {
            words << QString::fromLatin1(kDigitNames[size_t(digit)]);
            sounded = true;
        } else {
            sounded = false;
        }
    }
    flush();
    return words.join(u' ');
}

QString lettersOnly(const QString &text)
{
    const QString lower = unicode::lowercased(text);
    QString out;
    out.reserve(lower.size());
    for (const auto &r : unicode::graphemes(lower)) {
        const QStringView c = characterAt(lower, r);
        if (unicode::isLetter(c))
            out += c;
    }
    return out;
}

PhoneticKeyPair phoneticKey(const QString &letters, PhoneticLanguage language)
{
    if (language == PhoneticLanguage::swedish) {
        const QString key = phonetic::collapseRuns(phonetic::swedishKey(letters));
        return {key, key};
    }
    const PhoneticKeyPair raw = phonetic::doubleMetaphone(letters);
    return {phonetic::collapseRuns(raw.primary), phonetic::collapseRuns(raw.secondary)};
}

std::set<QString> phoneticKeys(const QString &term, PhoneticLanguage language)
{
    std::set<QString> keys;
    const PhoneticKeyPair spoken = phoneticKey(lettersOnly(spokenForm(term)), language);
    const PhoneticKeyPair written = phoneticKey(lettersOnly(term), language);
    for (const QString *k : {&spoken.primary, &spoken.secondary, &written.primary, &written.secondary}) {
        if (!k->isEmpty())
            keys.insert(*k);
    }
    return keys;
}

}  // namespace sorvin
