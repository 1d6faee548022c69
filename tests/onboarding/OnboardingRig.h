#pragma once

// The first-run window over the objects the settings window's tests use (real settings, plan
// store and model services over scripted runtimes, the shared doubles of the desktop and a
// system language model that is not there, as on Linux), with a settings panel that counts
// its openings.

#include "onboarding/OnboardingServices.h"
#include "onboarding/OnboardingView.h"
#include "pipeline/FallbackShortcut.h"
#include "platform/DesktopSettings.h"
#include "settings/SettingsRig.h"
#include "settings/ShortcutsSheet.h"
#include "support/FakeAccessibility.h"
#include "support/FakeAccessibilitySwitch.h"
#include "shell/KeyGuide.h"
#include "support/FakeDesktopSession.h"
#include "support/FakeFeedback.h"
#include "support/FakeKeyCodeMap.h"
#include "support/FakeSpeechRecognizer.h"
#include "support/ScriptedKeyTap.h"
#include "support/ScriptedLanguageModel.h"

#include <memory>

namespace sorvin::test {

struct FakeDesktopSettings final : DesktopSettings {
    int opened = 0;
    std::optional<QString> failure;
    Status openAccessibilitySettings() override
    {
        ++opened;
        if (failure)
            return Error::make(*failure);
        return Status::success();
    }
};

class OnboardingRig : public SettingsRig {
public:
    FakeDesktopSettings desktop;
    int permissionsChanged = 0;
    int finished = 0;
    int sheetsMade = 0;
    bool trayShown = true;
    FakeDesktopSession session;
    // How the key works in a Wayland session; shown once a test sets its way.
    KeyGuideServices keyGuide;

    OnboardingRig()
    {
        recognizer.installed = {QStringLiteral("en-US")};
        SystemSpeechRecognizer::setCurrent(&recognizer);
        spawn([this]() -> Task<void> { co_await models->refresh(); });
        clock.runUntilIdle();
    }
    ~OnboardingRig() { SystemSpeechRecognizer::setCurrent(nullptr); }

    OnboardingServices onboardingServices()
    {
        return OnboardingServices{
            .settings = *settings,
            .modelManager = *models,
            .parakeet = *parakeetService,
            .kbWhisper = *kbWhisper,
            .localModelCleanup = *localModelCleanup,
            .speechPlan = *plan,
            .updateManager = *updates,
            .accessibility = accessibility,
            .microphone = microphone,
            .desktopSettings = desktop,
            .accessibilitySwitch = accessibilitySwitch,
            .systemLanguageModel = systemModel,
            .makeShortcutsSheet = [this](QWidget *parent) -> QDialog * {
                ++sheetsMade;
                return new ShortcutsSheet(*settings, keyCodes, *fallbackShortcut, parent);
            },
            .trayIconShown = [this] { return trayShown; },
            // A Wayland session of the rig offers no way into its Wayland windows.
            .pastesOnlyIntoX11Apps = [this] { return session.kind() == DesktopSession::Kind::wayland; },
            .keyGuide = &keyGuide,
        };
    }

    std::unique_ptr<OnboardingView> makeView()
    {
        return std::make_unique<OnboardingView>(
            onboardingServices(), [this] { ++permissionsChanged; }, [this] { ++finished; });
    }
};

}  // namespace sorvin::test
