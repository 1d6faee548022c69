#pragma once

#include <chrono>

namespace sorvin {

// Before the application object goes. An X11 selection dies with the program that owns it, so Qt,
// at its end, asks a running clipboard manager to save what Sorvin holds (the clipboard it put
// back after a paste) and waits up to five seconds for the answer, which some managers
// (xfce4-clipman) never send: every quit after a dictation took that long. This asks the same
// with a bounded wait, answering the manager's reads meanwhile, then lets go of the selections,
// so Qt has nothing left to wait for; a manager that saved the content serves it from then on.
// Without a manager the selections are kept to the end: the desktop may keep what an owner that
// quits held (GNOME does), never what it cleared. Main thread only; needs the QGuiApplication on
// X11.
void handClipboardToManager(std::chrono::milliseconds bound);

}  // namespace sorvin
