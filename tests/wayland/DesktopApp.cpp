/*
 * Runs one desktop program as a child process and reads its document through AT-SPI. A successful
 * start comes first, then waitForDocument, since the process can be up well before its text view
 * is on the bus. No element is kept between calls: text and documentHasFocus each search the
 * accessibility tree again through document(), so they follow a view that is replaced or loses
 * focus. Once the process has ended, they answer with nothing or false.
 */
#include "wayland/DesktopApp.h"

#include "e2e/AccessibleApp.h"
#include "e2e/DesktopRig.h"
#include "wayland/WaylandDesktop.h"

namespace sorvin::test {

namespace {

bool hasState(AtspiAccessible *a, AtspiStateType state)
{
    // The state set is a reference of its own, dropped here; the element stays the caller's.
    AtspiStateSet *states = atspi_accessible_get_state_set(a);
    const bool has = states && atspi_state_set_contains(states, state);
    if (states)
        g_object_unref(states);
    return has;
}

}  // namespace

bool DesktopApp::start(const WaylandDesktop &desktop, const QStringList &argv, const QProcessEnvironment &extra, QString *whyNot)
{
    QProcessEnvironment env = desktop.environment(QString());
    // Inserted second, so a variable present in both takes its value from extra.
    env.insert(extra);
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start(argv.front(), argv.mid(1));
    // Success means only that the process launched, not that a window exists. whyNot is written on
    // failure alone.
    if (!m_process.waitForStarted(5000)) {
        *whyNot = argv.front() + QStringLiteral(" did not start (is it installed?)");
        return false;
    }
    return true;
}

bool DesktopApp::waitForDocument(int timeoutMs)
{
    // An empty document counts as there, because text() then holds an empty string rather than no
    // value.
    return waitFor([&] { return text().has_value(); }, timeoutMs);
}

void DesktopApp::stop()
{
    // Makes a second stop harmless, such as an explicit one followed by the destructor's.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    // A program that ignores the polite request, perhaps over unsaved text, is killed after 5
    // seconds, so stopping takes about 7 at most.
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

// The element holding the document: a text view, the focused one where there is one (kwrite's
// offers no editable text, only text; a GTK editor's, both).
AtspiAccessible *DesktopApp::document()
{
    if (m_process.state() == QProcess::NotRunning)
        return nullptr;
    const auto textView = [](AtspiAccessible *a, bool focused) {
        const AtspiRole role = atspi_accessible_get_role(a, nullptr);
        if (role != ATSPI_ROLE_TEXT && role != ATSPI_ROLE_DOCUMENT_TEXT)
            return false;
        AtspiText *text = atspi_accessible_get_text_iface(a);
        if (text)
            g_object_unref(text);
        // The interface is fetched only to learn whether it exists. The focused pass skips it, so
        // a view with text alone still qualifies there.
        AtspiEditableText *editable = focused ? nullptr : atspi_accessible_get_editable_text_iface(a);
        if (editable)
            g_object_unref(editable);
        return text != nullptr && (focused ? hasState(a, ATSPI_STATE_FOCUSED) : editable != nullptr);
    };
    AccessibleApp app(m_process.processId());
    if (AtspiAccessible *focused = app.findWhere([&](AtspiAccessible *a) { return textView(a, true); }))
        return focused;
    // With no focused view, editability is required, which keeps out read-only text such as
    // labels.
    return app.findWhere([&](AtspiAccessible *a) { return textView(a, false); });
}

std::optional<QString> DesktopApp::text()
{
    AtspiAccessible *view = document();
    if (!view)
        return std::nullopt;
    std::optional<QString> out;
    if (AtspiText *text = atspi_accessible_get_text_iface(view)) {
        // The range 0 to -1 means the whole text.
        if (gchar *chars = atspi_text_get_text(text, 0, -1, nullptr)) {
            out = QString::fromUtf8(chars);
            g_free(chars);
        }
        g_object_unref(text);
    }
    g_object_unref(view);
    return out;
}

bool DesktopApp::documentHasFocus()
{
    AtspiAccessible *view = document();
    const bool focused = view && hasState(view, ATSPI_STATE_FOCUSED);
    if (view)
        g_object_unref(view);
    return focused;
}

QString DesktopApp::describe()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitStatus() == QProcess::CrashExit ? QStringLiteral("(ended by a signal)")
                                                             : QStringLiteral("(ended with %1)").arg(m_process.exitCode());
    QStringList out;
    AccessibleApp(m_process.processId()).findWhere([&](AtspiAccessible *a) {
        AtspiEditableText *editable = atspi_accessible_get_editable_text_iface(a);
        if (editable)
            g_object_unref(editable);
        const bool focused = hasState(a, ATSPI_STATE_FOCUSED);
        if (editable || focused) {
            gchar *role = atspi_accessible_get_role_name(a, nullptr);
            gchar *name = atspi_accessible_get_name(a, nullptr);
            out << QStringLiteral("%1 \"%2\"%3%4")
                       .arg(QString::fromUtf8(role ? role : ""), QString::fromUtf8(name ? name : ""),
                            editable ? QStringLiteral(" editable") : QString(), focused ? QStringLiteral(" focused") : QString());
            g_free(role);
            g_free(name);
        }
        // Refusing every element keeps the search going through the tree; the lines gathered, like
        // text "Notes" editable focused, are the result.
        return false;
    });
    return out.join(QStringLiteral(" | "));
}

}  // namespace sorvin::test
