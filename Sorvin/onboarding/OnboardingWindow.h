#pragma once

#include "onboarding/OnboardingServices.h"

#include <QString>

class QWidget;

namespace sorvin {

class OnboardingPage;

// What a first-run page may ask of the window that shows it: the services, the permissions as
// last polled, and the state that outlives a page. The pages know the window only through this.
class OnboardingWindow {
public:
    virtual ~OnboardingWindow() = default;

    virtual OnboardingServices &services() = 0;
    virtual bool micGranted() const = 0;
    virtual bool axGranted() const = 0;

    // The try-it page's text and focus live as long as the window.
    virtual const QString &tryText() const = 0;
    virtual void setTryText(const QString &text) = 0;
    virtual bool tryFieldFocused() const = 0;
    virtual void setTryFieldFocused(bool focused) = 0;

    // Gives the keyboard focus to Continue (or Start): where it goes when the control that had
    // it is gone with nothing in its place (a download that ended).
    virtual void focusForward() = 0;

    // Opens the shortcuts sheet over the window.
    virtual void showShortcuts() = 0;

    virtual OnboardingPage *page() const = 0;
    // The window as a widget, for guarding work that may outlive it.
    virtual QWidget *widget() = 0;
};

}  // namespace sorvin
