#include "platform/linux/x11/ClipboardManagerHandover.h"

#include "platform/MainQueue.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace sorvin {

namespace {

xcb_atom_t internAtom(xcb_connection_t *c, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t ownerOf(xcb_connection_t *c, xcb_atom_t selection)
{
    xcb_get_selection_owner_reply_t *reply = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : xcb_window_t(XCB_NONE);
    std::free(reply);
    return owner;
}

// Asks the manager to save the selections' content and waits, within `bound`, for its answer
// (a SelectionNotify to our own window) while Qt answers the manager's reads of the content.
// False when no manager runs.
bool askManagerToSave(xcb_connection_t *c, std::chrono::milliseconds bound)
{
    const xcb_atom_t manager = internAtom(c, "CLIPBOARD_MANAGER");
    const xcb_atom_t saveTargets = internAtom(c, "SAVE_TARGETS");
    const xcb_atom_t property = internAtom(c, "SORVIN_SAVE_TARGETS");
    if (manager == XCB_ATOM_NONE || saveTargets == XCB_ATOM_NONE || ownerOf(c, manager) == XCB_NONE)
        return false;
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen)
        return false;
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(c, window, manager, saveTargets, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    QElapsedTimer waited;
    waited.start();
    bool answered = false;
    while (!answered && waited.elapsed() < bound.count()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_SELECTION_NOTIFY
                && reinterpret_cast<xcb_selection_notify_event_t *>(event)->requestor == window)
                answered = true;
            std::free(event);
        }
        if (xcb_connection_has_error(c))
            break;
    }
    xcb_destroy_window(c, window);
    xcb_flush(c);
    return true;
}

}  // namespace

void handClipboardToManager(std::chrono::milliseconds bound)
{
    SORVIN_MAIN_THREAD_ONLY();
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard || (!clipboard->ownsClipboard() && !clipboard->ownsSelection()))
        return;
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const bool manager = !xcb_connection_has_error(c) && askManagerToSave(c, bound);
    xcb_disconnect(c);
    // Without a manager Qt waits for nothing, and the selections simply end with the program:
    // mutter keeps the text of an owner that goes away, but empties the clipboard of one that
    // lets go of it first.
    if (!manager)
        return;
    if (clipboard->ownsClipboard())
        clipboard->clear(QClipboard::Clipboard);
    if (clipboard->ownsSelection())
        clipboard->clear(QClipboard::Selection);
}

}  // namespace sorvin
