/*
 * Launches the program in a throwaway folder tree and observes it from outside, through its merged
 * output, its SQLite store, PulseAudio events and the X window tree. SorvinRun collects typed
 * defaults in memory and writes them only in start(), so they have to be set before that call. Its
 * pid() is what ties the process to the windows DesktopDriver finds, and TrayHost's pid() does the
 * same for a docked icon. Speech goes the other way: recordedSpeech() builds the samples,
 * feedAtSpeakingPace() paces them into the pipe, and RecordingWatch counts the streams opened and
 * closed meanwhile. Waiting is bounded throughout, so a failure comes back as false or an empty
 * optional, not as a hang.
 */
#include "e2e/MainRoadRig.h"

#include "e2e/DesktopRig.h"
#include "platform/linux/x11/XcbKeymap.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>

#include <sqlite3.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace sorvin::test {

namespace {

constexpr int kSampleRate = 16000;  // the clip's and the private microphone's rate

// Owns a reply that xcb allocated with malloc and frees it at the end of the scope. A failed
// request yields a null reply, which free() accepts, so callers test the holder before using it.
// Keep one holder per reply: a copy would free the same memory twice. Pointers into the reply,
// such as property values or tree children, are valid only while the holder lives.
template <class Reply>
struct Freed {
    Reply *reply;
    ~Freed() { std::free(reply); }
    Reply *operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};
// Lets `Freed x{reply}` work out the reply type from the pointer; before C++20 an aggregate needs
// this guide spelled out.
template <class Reply>
Freed(Reply *) -> Freed<Reply>;

// One entry of the defaults file: the value next to the name of its type, so true becomes {"type":
// "bool", "value": true}.
QJsonObject typed(const char *type, const QJsonValue &value) { return {{"type", type}, {"value", value}}; }

}  // namespace

// ---- SorvinRun ------------------------------------------------------------------------------

SorvinRun::SorvinRun() : m_program(qEnvironmentVariable("SORVIN_PROGRAM_UNDER_TEST", QStringLiteral(SORVIN_APP)))
{
    // Standard error joins standard output, so the single readAll() in readLog() gets both in one
    // stream.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

// The process is killed and waited for here, before the members go: m_dir deletes the folders it
// is running in.
SorvinRun::~SorvinRun()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(3000);
}

// Only fills m_values. A setDefault() for the same key after this call replaces the value, while
// one made before it is overwritten.
void SorvinRun::usePlainRoad()
{
    setDefault(QStringLiteral("hasCompletedOnboarding"), true);
    setDefault(QStringLiteral("dictationLanguages"), QStringList{QStringLiteral("en")});
    setDefault(QStringLiteral("activeLocaleIdentifier"), QStringLiteral("en-US"));
    setDefault(QStringLiteral("cleanupLevel"), QStringLiteral("none"));
    setDefault(QStringLiteral("soundsEnabled"), false);
    setDefault(QStringLiteral("muteOutputWhileDictating"), false);
    setDefault(QStringLiteral("dictationKey"), QStringLiteral("rightControl"));
}

void SorvinRun::setDefault(const QString &key, bool value) { m_values[key] = typed("bool", value); }
// The value has to be a real QString: a bare string literal would pick the bool overload, because
// pointer to bool is a built-in conversion and ranks above constructing a QString.
void SorvinRun::setDefault(const QString &key, const QString &value) { m_values[key] = typed("string", value); }
void SorvinRun::setDefault(const QString &key, const QStringList &value)
{
    m_values[key] = typed("stringList", QJsonArray::fromStringList(value));
}
void SorvinRun::setDefaultData(const QString &key, const QByteArray &value)
{
    // JSON has no type for raw bytes, so they travel as base64 text, which is plain Latin-1.
    m_values[key] = typed("data", QString::fromLatin1(value.toBase64()));
}

bool SorvinRun::start(QString *whyNot)
{
    if (!m_dir.isValid()) {
        *whyNot = QStringLiteral("no temporary folder");
        return false;
    }
    const QString root = m_dir.path();
    // The folders come first because opening the defaults file below does not create its parent
    // folder.
    for (const char *sub : {"home", "config/sorvin", "data", "cache", "state"})
        QDir().mkpath(root + QLatin1Char('/') + QLatin1String(sub));
    QFile defaults(root + QStringLiteral("/config/sorvin/se.quentor.sorvin.json"));
    if (!defaults.open(QIODevice::WriteOnly) ||
        defaults.write(QJsonDocument(QJsonObject{{"domain", "se.quentor.sorvin"}, {"values", m_values}}).toJson()) < 0) {
        *whyNot = QStringLiteral("the defaults file could not be written");
        return false;
    }
    // Closing flushes the buffered JSON to disk before the program is started and can read it.
    defaults.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The child inherits these from the test's own environment, and a missing one is reported by
    // name before anything is launched. DISPLAY must be present even when setDisplay() is going to
    // replace it.
    for (const char *needed : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PULSE_SERVER", "XDG_RUNTIME_DIR"}) {
        if (!env.contains(QLatin1String(needed))) {
            *whyNot = QStringLiteral("%1 is not set for the program").arg(QLatin1String(needed));
            return false;
        }
    }
    env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    // The same folder storePath() is built on, so queryStore() looks where the program was told to
    // keep its data.
    env.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), root + QStringLiteral("/state"));
    if (!m_display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), m_display);
    // Selects Qt's X11 backend whatever the session would prefer; DesktopDriver can only see and
    // drive X windows.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("SORVIN_LOG_TO_STDERR"), QStringLiteral("1"));
    // The real program, not its harness mode: the delegate builds everything.
    env.remove(QStringLiteral("SORVIN_UNDER_TEST_HARNESS"));
    m_process.setProcessEnvironment(env);
    m_process.start(m_program, {});
    // This confirms only that the process was launched. Whether it has got as far as being usable
    // has to be learned from its log, with waitForLog().
    if (!m_process.waitForStarted(5000)) {
        *whyNot = QStringLiteral("sorvin did not start: ") + m_process.errorString();
        return false;
    }
    return true;
}

// Each line of /proc/<pid>/maps ends in the path of the mapped file, if there is one, so the text
// from the first slash on is the path. Anonymous mappings and entries like [heap] have no slash
// and are skipped. A library is usually mapped in several pieces, hence the duplicate check. Empty
// when the program is not running.
QStringList SorvinRun::mappedFiles() const
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid()));
    if (!maps.open(QIODevice::ReadOnly))
        return {};
    QStringList files;
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash >= 0 && !files.contains(QString::fromLocal8Bit(line.mid(slash))))
            files << QString::fromLocal8Bit(line.mid(slash));
    }
    return files;
}

// Reading takes the output out of QProcess, so m_log is the one place that holds all of it from
// the start on.
void SorvinRun::readLog() { m_log += QString::fromUtf8(m_process.readAll()); }

// Searches the whole log so far, not just new output: a line logged before the call satisfies it
// at once, and it can't be used to wait for a second occurrence. The wait also ends when the
// program exits, so a crash doesn't cost the full timeout; the final contains() tells the two
// endings apart.
bool SorvinRun::waitForLog(const QString &needle, int timeoutMs)
{
    return waitFor(
        [&] {
            readLog();
            return m_log.contains(needle) || m_process.state() == QProcess::NotRunning;
        },
        timeoutMs) &&
           m_log.contains(needle);
}

bool SorvinRun::hasLogged(const QString &needle)
{
    readLog();
    return m_log.contains(needle);
}

QString SorvinRun::log()
{
    readLog();
    return m_log;
}

// However the run failed to end well, a "[test]" line with the cause is added to m_log, so log()
// shows it after the program's own output. A program that had already exited gets no signal and is
// judged by its exit status alone.
bool SorvinRun::stop(int timeoutMs)
{
    if (m_process.state() != QProcess::NotRunning)
        ::kill(pid_t(m_process.processId()), SIGTERM);
    const bool quit = waitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    readLog();
    if (!quit) {
        m_log += QStringLiteral("[test] no exit %1 ms after SIGTERM\n").arg(timeoutMs);
        m_process.kill();
        m_process.waitForFinished(3000);
        return false;
    }
    if (m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0)
        return true;
    // After a crash exit on Unix, QProcess::exitCode() holds the signal number, so a segmentation
    // fault reads "ended by signal 11".
    m_log += m_process.exitStatus() == QProcess::CrashExit
                 ? QStringLiteral("[test] ended by signal %1\n").arg(m_process.exitCode())
                 : QStringLiteral("[test] exit code %1\n").arg(m_process.exitCode());
    return false;
}

std::optional<int> SorvinRun::waitForExit(int timeoutMs)
{
    // The result of the wait is ignored because the state is checked again below, which covers
    // both a timeout and an end by signal.
    waitFor([&] { return m_process.state() == QProcess::NotRunning; }, timeoutMs);
    readLog();
    if (m_process.state() != QProcess::NotRunning || m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

// ---- The store ------------------------------------------------------------------------------

std::optional<std::vector<StoreRow>> queryStore(const QString &path, const QString &sql, QString *whyNot)
{
    // The shared way out for errors. The message belongs to the connection, so it is copied before
    // the close. SQLite hands out a connection even when opening fails, and that one needs closing
    // too; closing null does nothing.
    auto fail = [&](sqlite3 *db) -> std::optional<std::vector<StoreRow>> {
        if (whyNot)
            *whyNot = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no store at ") + path;
        sqlite3_close(db);
        return std::nullopt;
    };
    // Checked first so that a store not yet written gives a message with its path instead of
    // SQLite's general one.
    if (!QFile::exists(path))
        return fail(nullptr);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        return fail(db);
    // The program may hold a lock on the store while this reads; SQLite then retries for up to two
    // seconds before reporting it busy.
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &statement, nullptr) != SQLITE_OK)
        return fail(db);
    std::vector<StoreRow> rows;
    int step;
    // The loop ends on SQLITE_DONE or on an error, and `step` keeps which. A query without matches
    // gives an empty vector, which differs from the empty optional of a failure.
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        StoreRow row;
        for (int i = 0; i < sqlite3_column_count(statement); ++i) {
            const QString name = QString::fromUtf8(sqlite3_column_name(statement, i));
            // SQLite types each value, not each column, so the same column can give a qint64 in
            // one row and a string in the next. NULL is stored as an invalid QVariant under its
            // column name, so the key is still there. Two result columns with the same name would
            // share one entry, the later winning; give them aliases.
            switch (sqlite3_column_type(statement, i)) {
            case SQLITE_INTEGER:
                row[name] = qint64(sqlite3_column_int64(statement, i));
                break;
            case SQLITE_FLOAT:
                row[name] = sqlite3_column_double(statement, i);
                break;
            case SQLITE_NULL:
                row[name] = QVariant();
                break;
            default:
                row[name] = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, i)));
            }
        }
        rows.push_back(std::move(row));
    }
    // The statement has to go before the connection: sqlite3_close() refuses while one is open. An
    // error halfway discards the rows read so far.
    sqlite3_finalize(statement);
    if (step != SQLITE_DONE)
        return fail(db);
    sqlite3_close(db);
    return rows;
}

// ---- RecordingWatch -------------------------------------------------------------------------

RecordingWatch::~RecordingWatch()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(2000);
}

bool RecordingWatch::start(QString *whyNot)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("pactl"), {QStringLiteral("subscribe")});
    if (!m_process.waitForStarted(5000)) {
        *whyNot = QStringLiteral("pactl subscribe did not start");
        return false;
    }
    // Subscribed once a change we make ourselves comes back.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Alternates between 99% and 100% so that each attempt really changes the volume; setting
        // the value it already has might raise no event. With 500 ms for each of 20 attempts, the
        // loop waits about ten seconds for events before giving up.
        QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-sink-volume"), QStringLiteral("@DEFAULT_SINK@"),
                                                    attempt % 2 ? QStringLiteral("100%") : QStringLiteral("99%")});
        if (waitFor([&] { return m_buffer += m_process.readAllStandardOutput(), m_buffer.contains("on sink"); }, 500)) {
            m_buffer.clear();
            return true;
        }
    }
    *whyNot = QStringLiteral("pactl subscribe never reported an event");
    return false;
}

// Handles complete lines only; a line cut off at the end of a read stays in m_buffer until the
// rest arrives. A line such as "Event 'new' on source-output #7" adds one to m_created, and
// 'change' events count for nothing. The counters never go down, so the number of streams open now
// is created minus removed.
void RecordingWatch::pump()
{
    m_buffer += m_process.readAllStandardOutput();
    qsizetype end;
    while ((end = m_buffer.indexOf('\n')) >= 0) {
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        if (line.contains("'new' on sink-input"))
            ++m_playbacks;
        if (!line.contains("on source-output"))
            continue;
        if (line.contains("'new'"))
            ++m_created;
        else if (line.contains("'remove'"))
            ++m_removed;
    }
}

bool RecordingWatch::waitForCreated(int n, int timeoutMs)
{
    return waitFor([&] { return created() >= n; }, timeoutMs);
}

bool RecordingWatch::waitForRemoved(int n, int timeoutMs)
{
    return waitFor([&] { return removed() >= n; }, timeoutMs);
}

// ---- Speech ---------------------------------------------------------------------------------

QString recordedSpeechPath() { return QStringLiteral("/usr/share/pocketsphinx/test/data/goforward.raw"); }

// With the defaults this is 0.5 s of silence (8000 samples, 16000 bytes), the clip, then 1 s of
// silence (32000 bytes). Repeats are separated by 0.4 s, or 12800 bytes.
QByteArray recordedSpeech(int repeats, double silenceBeforeSeconds, double silenceAfterSeconds)
{
    QFile file(recordedSpeechPath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray clip = file.readAll();
    // The sample count is cut to a whole number before it is doubled into bytes, so the silence
    // never ends in half a 16-bit sample and the clip after it stays aligned.
    auto silence = [](double secondsLong) { return QByteArray(qsizetype(secondsLong * kSampleRate) * 2, '\0'); };
    QByteArray pcm = silence(silenceBeforeSeconds);
    for (int i = 0; i < repeats; ++i) {
        if (i > 0)
            pcm += silence(0.4);
        pcm += clip;
    }
    return pcm + silence(silenceAfterSeconds);
}

bool feedAtSpeakingPace(const QString &fifo, const QByteArray &pcm)
{
    // With O_NONBLOCK, opening a pipe that nobody reads fails at once; without it, open() would
    // wait for a reader.
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Never blocking: a microphone that stops reading (a recording ended early, the source
    // suspended) fails the feed at its bound instead of holding the test forever.
    QElapsedTimer clock;
    clock.start();
    qsizetype written = 0;
    bool failed = false;
    // 16000 samples of 2 bytes each second make 32 bytes per millisecond. One second of speech,
    // 32000 bytes, therefore gets 1000 + 5000 = 6000 ms as its limit.
    const qint64 bytesPerMs = kSampleRate * 2 / 1000;
    const int limitMs = int(pcm.size() / bytesPerMs) + 5000;
    waitFor(
        [&] {
            // What is due follows from the time since the start, not since the last poll: after
            // 100 ms it is 3200 bytes in total. A late poll therefore catches up and the average
            // pace holds.
            const qsizetype due = std::min<qsizetype>(pcm.size(), clock.elapsed() * bytesPerMs);
            while (written < due) {
                const ssize_t n = ::write(fd, pcm.constData() + written, size_t(due - written));
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN)
                    return false;  // the pipe is full: what is due goes once the reader has taken some
                // Returning true only ends the wait early; `failed` is what keeps this from
                // passing as a completed feed.
                if (n <= 0) {
                    failed = true;
                    return true;
                }
                written += n;
            }
            return written == pcm.size();
        },
        limitMs);
    ::close(fd);
    return !failed && written == pcm.size();
}

// Opens the pipe a second time just to ask how many bytes lie unread in it; nothing is written.
// Zero means the reader has taken them, not that it has finished processing them.
bool waitForMicrophoneDrained(const QString &fifo, int timeoutMs)
{
    const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool drained = waitFor(
        [fd] {
            int pending = 0;
            return ::ioctl(fd, FIONREAD, &pending) == 0 && pending == 0;
        },
        timeoutMs);
    ::close(fd);
    return drained;
}

// ---- DesktopDriver --------------------------------------------------------------------------

DesktopDriver::DesktopDriver() : DesktopDriver(QString()) {}

// xcb_connect() returns an object even when it fails, so the error is asked for separately. After
// a failure m_root stays 0 and the keymap is not loaded; check ok() before using the driver. The
// root is that of the display's first screen.
DesktopDriver::DesktopDriver(const QString &display)
    : m_c(xcb_connect(display.isEmpty() ? nullptr : display.toLocal8Bit().constData(), nullptr)),
      m_keymap(std::make_unique<XcbKeymap>())
{
    if (xcb_connection_has_error(m_c))
        return;
    m_root = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data->root;
    m_keymap->load(m_c);
}

// A connection that failed is released this way as well.
DesktopDriver::~DesktopDriver() { xcb_disconnect(m_c); }

bool DesktopDriver::ok() const { return xcb_connection_has_error(m_c) == 0; }

// A key pressed here stays down until release() is called with the same symbol.
void DesktopDriver::press(unsigned keysym, std::uint32_t delayMs) { fakeKey(XCB_KEY_PRESS, keysym, delayMs); }
void DesktopDriver::release(unsigned keysym, std::uint32_t delayMs) { fakeKey(XCB_KEY_RELEASE, keysym, delayMs); }

// XTest wants keycodes, so the symbol is looked up and the first key typing it is taken, which
// makes press and release hit the same key. No modifier is added. A symbol missing from the layout
// sends nothing and reports nothing. The flush sends the request without waiting for the server;
// call sync() for that.
void DesktopDriver::fakeKey(std::uint8_t type, unsigned keysym, std::uint32_t delayMs)
{
    const auto codes = m_keymap->keycodesTyping(keysym);
    if (codes.empty())
        return;
    xcb_test_fake_input(m_c, type, codes.front(), delayMs, XCB_NONE, 0, 0, 0);
    xcb_flush(m_c);
}

void DesktopDriver::click(int rootX, int rootY)
{
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, 0, m_root, std::int16_t(rootX), std::int16_t(rootY), 0);
    clickHere();
}

// Starts at the root and follows the child under the pointer one level at a time until it meets
// `window` or there is no deeper child. A window covered by another at that point is thus not
// found. The server handles one client's requests in order, so the first query already sees the
// pointer moved.
bool DesktopDriver::pointAt(int rootX, int rootY, xcb_window_t window)
{
    xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, 0, m_root, std::int16_t(rootX), std::int16_t(rootY), 0);
    for (xcb_window_t at = m_root;;) {
        Freed pointer{xcb_query_pointer_reply(m_c, xcb_query_pointer(m_c, at), nullptr)};
        if (!pointer || pointer->child == XCB_NONE)
            return false;
        at = pointer->child;
        if (at == window)
            return true;
    }
}

void DesktopDriver::clickHere()
{
    xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, 1, 0, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, 1, 0, XCB_NONE, 0, 0, 0);
    // The server has taken in the click by the return, but the clicked program may not have
    // reacted yet.
    sync();
}

// Any request with a reply would do: since requests are handled in order, its answer proves the
// earlier ones were processed.
void DesktopDriver::sync() { std::free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

// Each name costs one round trip, then comes from m_atoms. The 0 asks the server to create an atom
// that does not exist yet.
xcb_atom_t DesktopDriver::atom(const char *name)
{
    if (auto it = m_atoms.find(name); it != m_atoms.end())
        return it->second;
    Freed reply{xcb_intern_atom_reply(m_c, xcb_intern_atom(m_c, 0, std::uint16_t(std::strlen(name)), name), nullptr)};
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    m_atoms[name] = value;
    return value;
}

std::optional<qint64> DesktopDriver::pidOf(xcb_window_t window)
{
    Freed reply{xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1), nullptr)};
    // A window without the property answers with format 0, and one destroyed meanwhile gives no
    // reply; both count as having no owner.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.reply) < 4)
        return std::nullopt;
    return qint64(*static_cast<std::uint32_t *>(xcb_get_property_value(reply.reply)));
}

// Depth first, a parent ahead of its children. It also descends into windows of other processes,
// because a window manager's frame or a tray host's window can hold the one sought. Windows may
// vanish between two requests, so each reply is checked on its own.
void DesktopDriver::walk(xcb_window_t window, qint64 pid, std::vector<Window> &out)
{
    Freed tree{xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr)};
    if (!tree)
        return;
    const xcb_window_t *children = xcb_query_tree_children(tree.reply);
    for (int i = 0; i < xcb_query_tree_children_length(tree.reply); ++i) {
        const xcb_window_t child = children[i];
        if (pidOf(child) == pid) {
            Window w;
            w.id = child;
            w.parent = window;
            Freed attributes{xcb_get_window_attributes_reply(m_c, xcb_get_window_attributes(m_c, child), nullptr)};
            if (attributes) {
                w.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
                w.overrideRedirect = attributes->override_redirect != 0;
            }
            Freed geometry{xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, child), nullptr)};
            // The position in the geometry reply is relative to the parent, so the window's own
            // corner (0, 0) is translated to root coordinates instead. If either reply is missing,
            // position and size stay 0.
            Freed at{xcb_translate_coordinates_reply(m_c, xcb_translate_coordinates(m_c, child, m_root, 0, 0), nullptr)};
            if (geometry && at) {
                w.rootX = at->dst_x;
                w.rootY = at->dst_y;
                w.width = geometry->width;
                w.height = geometry->height;
            }
            out.push_back(w);
        }
        walk(child, pid, out);
    }
}

std::vector<DesktopDriver::Window> DesktopDriver::windowsOf(qint64 pid)
{
    std::vector<Window> out;
    walk(m_root, pid, out);
    return out;
}

// Climbs from parent to parent, so the owner of `window` itself is not considered. A window that
// disappears on the way gives false.
bool DesktopDriver::isInsideWindowOf(xcb_window_t window, qint64 pid)
{
    while (window != m_root && window != XCB_NONE) {
        Freed tree{xcb_query_tree_reply(m_c, xcb_query_tree(m_c, window), nullptr)};
        if (!tree)
            return false;
        window = tree->parent;
        if (pidOf(window) == pid)
            return true;
    }
    return false;
}

bool DesktopDriver::hasSelectionOwner(const char *selection)
{
    Freed reply{xcb_get_selection_owner_reply(m_c, xcb_get_selection_owner(m_c, atom(selection)), nullptr)};
    return reply && reply->owner != XCB_NONE;
}

bool DesktopDriver::hasWindowType(xcb_window_t window, const char *type)
{
    Freed reply{xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 0, 32), nullptr)};
    if (!reply || reply->format != 32)
        return false;
    // A window can list several types in order of preference, so the whole list is searched. xcb
    // packs format-32 values in 4 bytes each, and the length is in bytes, hence the division.
    const auto *types = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply.reply));
    const xcb_atom_t wanted = atom(type);
    return std::find(types, types + xcb_get_property_value_length(reply.reply) / 4, wanted) !=
           types + xcb_get_property_value_length(reply.reply) / 4;
}

// The length asked for counts 4-byte units, so 256 allows 1024 bytes of title; the rest of a
// longer one is not fetched.
QString DesktopDriver::title(xcb_window_t window)
{
    Freed reply{xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr)};
    if (!reply || reply->format != 8)
        return {};
    return QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply.reply)),
                             xcb_get_property_value_length(reply.reply));
}

// The window manager keeps _NET_CLIENT_LIST on the root, and the first window there owned by `pid`
// is chosen. True means the request was sent, not that the window is in front already, so wait for
// the effect before relying on it.
bool DesktopDriver::activate(qint64 pid)
{
    Freed clients{xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, m_root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024), nullptr)};
    if (!clients || clients->format != 32)
        return false;
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.reply));
    const int count = xcb_get_property_value_length(clients.reply) / 4;
    for (int i = 0; i < count; ++i) {
        if (pidOf(windows[i]) != pid)
            continue;
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = windows[i];
        event.type = atom("_NET_ACTIVE_WINDOW");
        event.data.data32[0] = 2;  // a pager: window managers honour it at once
        event.data.data32[1] = XCB_CURRENT_TIME;
        // Addressed to the root with the substructure masks, which is how a window manager
        // receives such requests; sent to the window itself it would reach only the program.
        xcb_send_event(m_c, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&event));
        xcb_flush(m_c);
        return true;
    }
    return false;
}

// ---- TrayHost -------------------------------------------------------------------------------

TrayHost::~TrayHost() { stop(); }

bool TrayHost::isInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty(); }

bool TrayHost::start(DesktopDriver &driver, QString *whyNot)
{
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                               QStringLiteral("right"), QStringLiteral("--widthtype"),
                                               QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24")});
    if (!m_process.waitForStarted(5000)) {
        *whyNot = QStringLiteral("trayer did not start");
        return false;
    }
    // A running process is not enough: programs find the tray through the owner of this selection,
    // the trailing 0 being the screen number. `driver` must be connected to the display trayer
    // runs on.
    if (!waitFor([&] { return driver.hasSelectionOwner("_NET_SYSTEM_TRAY_S0"); }, 15000)) {
        *whyNot = QStringLiteral("trayer never took the tray");
        return false;
    }
    return true;
}

void TrayHost::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Asks politely first and kills after three seconds without an exit. Calling stop() again does
    // nothing, so the destructor can follow an explicit stop.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// Viewable means that the window and all its ancestors are mapped, so an icon inside a hidden tray
// is left out as well.
std::vector<DesktopDriver::Window> viewableWindowsOf(DesktopDriver &driver, qint64 pid)
{
    auto windows = driver.windowsOf(pid);
    windows.erase(std::remove_if(windows.begin(), windows.end(), [](const auto &w) { return !w.viewable; }), windows.end());
    return windows;
}

std::optional<DesktopDriver::Window> dockedIcon(DesktopDriver &driver, qint64 pid, qint64 hostPid)
{
    for (const auto &w : viewableWindowsOf(driver, pid)) {
        if (driver.isInsideWindowOf(w.id, hostPid))
            return w;
    }
    return std::nullopt;
}

std::optional<DesktopDriver::Window> clickDockedIcon(DesktopDriver &driver, qint64 pid, qint64 hostPid, int timeoutMs)
{
    std::optional<DesktopDriver::Window> icon;
    // The icon is looked up afresh at each poll, so a move or resize by the tray host is picked
    // up. The aim is its centre: an icon at x 1000 and 24 wide is pointed at in x 1012. A size of
    // 0 means not laid out, or gone before it was measured, and is tried again.
    const bool underPointer = waitFor([&] {
        icon = dockedIcon(driver, pid, hostPid);
        return icon && icon->width > 0 && icon->height > 0 &&
               driver.pointAt(icon->rootX + icon->width / 2, icon->rootY + icon->height / 2, icon->id);
    }, timeoutMs);
    if (!underPointer)
        return std::nullopt;
    // Clicks without moving, so the press lands exactly where pointAt() has just found the icon.
    driver.clickHere();
    return icon;
}

}  // namespace sorvin::test
