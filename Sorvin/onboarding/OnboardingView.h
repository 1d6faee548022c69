#pragma once

#include <QWidget>

#include <functional>

namespace sorvin {

class AppSettings;

// The first-run window: what Sorvin does, how to dictate, and a button that finishes set-up.
class OnboardingView : public QWidget {
public:
    OnboardingView(AppSettings &settings, std::function<void()> onPermissionsChanged, std::function<void()> onFinished,
                   QWidget *parent = nullptr);

    void finish();  // what the "Start dictating" button does

private:
    AppSettings &m_settings;
    std::function<void()> m_onPermissionsChanged;
    std::function<void()> m_onFinished;
};

}  // namespace sorvin
