/*
 * Routes each key chord to XTest or to the compositor's synthesizer. prepare() makes the choice
 * and the other calls follow it through active(), so it must run before the layout is read or keys
 * are posted.
 */
#include "platform/linux/session/WaylandSessionKeySynthesizer.h"

#include "platform/MainQueue.h"

namespace sorvin {

namespace {

Error noWayIn()
{
    return Error::make(QStringLiteral("This desktop offers Sorvin no way to type into Wayland windows."),
                       QStringLiteral("wayland"));
}

}  // namespace

WaylandSessionKeySynthesizer::WaylandSessionKeySynthesizer(KeySynthesizer &xtest, std::unique_ptr<KeySynthesizer> compositor,
                                                           std::function<bool()> x11HasFocus)
    : m_xtest(xtest), m_compositor(std::move(compositor)), m_x11HasFocus(std::move(x11HasFocus))
{
    if (m_compositor) {
        // onConsentAsked is looked up when the call comes, so it may be set after construction.
        m_compositor->onConsentAsked = [this](bool asking) {
            if (onConsentAsked)
                onConsentAsked(asking);
        };
    }
}

Task<Status> WaylandSessionKeySynthesizer::prepare()
{
    SORVIN_MAIN_THREAD_ONLY();
    // Chosen per paste: the focus may have moved between an XWayland and a Wayland window.
    m_useCompositor = !(m_x11HasFocus && m_x11HasFocus());
    // Refused here because active() would fall back to XTest without a compositor synthesizer.
    if (m_useCompositor && !m_compositor)
        co_return noWayIn();
    KeySynthesizer &keys = active();
    Status ready = co_await keys.prepare();
    co_return ready;
}

}  // namespace sorvin
