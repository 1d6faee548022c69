/*
 * Reads and writes the key=value text of desktop entries. Reading goes in two steps: mainGroup
 * returns raw values, and the caller then undoes the escapes with unescape or, for a command line,
 * takes the first word with program. Writing in execValue runs the other way: each word is quoted
 * first, then the whole line is escaped, and program has to undo these layers in reverse.
 */
#include "platform/linux/xdg/DesktopEntry.h"

namespace sorvin::desktopentry {

namespace {

// Characters that make an Exec argument need double quotes.
bool needsQuotes(const QString &argument)
{
    if (argument.isEmpty())
        return true;
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    for (QChar c : argument) {
        if (reserved.contains(c))
            return true;
    }
    return false;
}

QString quoted(const QString &argument)
{
    // Field codes: a literal percent sign is written twice, quoted or not.
    QString plain = argument;
    plain.replace(u'%', QStringLiteral("%%"));
    if (!needsQuotes(argument))
        return plain;
    QString out = QStringLiteral("\"");
    for (QChar c : plain) {
        // These four stay special inside double quotes. The argument a$b becomes "a\$b" here, and
        // escape in execValue then doubles the backslash, so the file holds "a\\$b".
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out + u'"';
}

}  // namespace

std::optional<std::map<QString, QString>> mainGroup(const QByteArray &contents)
{
    std::map<QString, QString> keys;
    bool inEntry = false;
    bool found = false;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'[')) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            found = found || inEntry;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Keys of other groups are skipped, as are lines with no "=" (-1) or nothing before it
        // (0).
        if (!inEntry || eq <= 0)
            continue;
        keys.emplace(line.left(eq).trimmed(), line.mid(eq + 1).trimmed());
    }
    if (!found)
        return std::nullopt;
    return keys;
}

bool isTrue(const QString &value) { return value.trimmed() == QLatin1String("true"); }

QString unescape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A lone backslash at the very end has nothing to escape and is kept. An unknown escape
        // loses its backslash, so "\;" gives ";".
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[++i];
        switch (next.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        default: out += next; break;
        }
    }
    return out;
}

QString escape(const QString &value)
{
    QString out;
    out.reserve(value.size());
    for (QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c; break;
        }
    }
    return out;
}

QString execValue(const QString &program, const QStringList &arguments)
{
    QStringList words{quoted(program)};
    for (const QString &argument : arguments)
        words << quoted(argument);
    return escape(words.join(u' '));
}

QString program(const QString &exec)
{
    // String escapes come off before the quotes are read, because execValue put them on last. The
    // value "/opt/my app/run" --quiet, quoted like that, gives /opt/my app/run; unquoted, the word
    // would end at the first space.
    const QString line = unescape(exec).trimmed();
    QString first;
    if (line.startsWith(u'"')) {
        // A missing closing quote is tolerated: the word then runs to the end of the line.
        for (qsizetype i = 1; i < line.size() && line[i] != u'"'; ++i) {
            if (line[i] == u'\\' && i + 1 < line.size())
                ++i;
            first += line[i];
        }
    } else {
        first = line.section(u' ', 0, 0);
    }
    return first.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

}  // namespace sorvin::desktopentry
