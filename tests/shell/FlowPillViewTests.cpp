// test-libs: sorvin_shell sorvin_platform
#include "shell/FlowPillView.h"
#include "shell/PillIndicators.h"
#include "support/GoldenImage.h"
#include "support/ReaderEvents.h"
#include "support/VirtualClock.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using namespace sorvin;
using test::VirtualClock;
using K = PillState::Kind;
using IK = PillItem::Kind;

namespace {

// The view is built on the model and must not outlive it, so keep the model declared first:
// members are destroyed in reverse order.
struct ViewFixture : ::testing::Test {
    VirtualClock clock;
    PillModel model;
    FlowPillView view{model};

    // Hands-free falls back to off and expanded to on when they are not given, so nothing carries
    // over from the previous state. Other model fields, such as startedAt and the levels, do carry
    // over.
    void set(PillState state, bool expanded = true, bool handsFree = false)
    {
        model.state = std::move(state);
        model.expanded = expanded;
        model.handsFree = handsFree;
        clock.runUntilIdle();  // the view notes insertions once the model has settled
    }
    // Returns the first item of that kind, or null. The pointer leads into the given layout, so
    // with a temporary one it may be used only within the same expression.
    const PillItem *find(const PillLayout &l, IK kind)
    {
        for (const auto &i : l.items)
            if (i.kind == kind)
                return &i;
        return nullptr;
    }
};

// Paints one frame for a given moment instead of the current one, which makes animated states
// repeatable. The image takes its size from the layout, because some states are wider than the
// fixed area.
QImage render(FlowPillView &view, const PillModel &model, Date at)
{
    const QSize size = FlowPillView::layoutFor(model).viewSize.toSize();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, and the area around the capsule is not certain to be
    // painted over.
    image.fill(Qt::transparent);
    QPainter p(&image);
    view.paintAt(p, at);
    p.end();
    return image;
}

}  // namespace

TEST(PillIndicators, TimeDerivedFrames)
{
    using namespace std::chrono;
    const Date start = sys_days(year(2026) / 3 / 2);
    // Time is cut down to whole seconds, not rounded: 999 ms still reads 0:00.
    EXPECT_EQ(pill::elapsedText(start, start + milliseconds(999)), QStringLiteral("0:00"));
    EXPECT_EQ(pill::elapsedText(start, start + std::chrono::seconds(60)), QStringLiteral("1:00"));
    EXPECT_EQ(pill::elapsedText(start, start + std::chrono::seconds(600)), QStringLiteral("10:00"));
    // There is no hour field, so minutes run past 59: 3665 s is 61 × 60 + 5.
    EXPECT_EQ(pill::elapsedText(start, start + std::chrono::seconds(3665)), QStringLiteral("61:05"));
    // A start later than now, as after the clock was set back, counts as zero.
    EXPECT_EQ(pill::elapsedText(start, start - std::chrono::seconds(5)), QStringLiteral("0:00"));
    // One spinner turn every 1.1 s, in step with the clock, not with insertion.
    EXPECT_NEAR(pill::spinnerAngle(start + milliseconds(1100)), pill::spinnerAngle(start), 1e-3);
    // The shimmer repeats every 1.8 s and stays within 80 either side of the middle.
    EXPECT_NEAR(pill::shimmerOffset(start + milliseconds(1800)), pill::shimmerOffset(start), 1e-3);
    EXPECT_GE(pill::shimmerOffset(start), -80.0);
    EXPECT_LE(pill::shimmerOffset(start), 80.0);
    // From here on the functions take seconds as a plain number. The dot fades from 1.0 to 0.45 at
    // 0.8 s and is back at 1.6 s.
    EXPECT_DOUBLE_EQ(pill::pulsingDotOpacity(0), 1.0);
    EXPECT_NEAR(pill::pulsingDotOpacity(0.8), 0.45, 1e-9);
    EXPECT_NEAR(pill::pulsingDotOpacity(1.6), 1.0, 1e-9);
    // The badge starts small and fully transparent, and by 3 s it has settled at its full size.
    EXPECT_DOUBLE_EQ(pill::copiedBadgeFrame(0).scale, 0.3);
    EXPECT_DOUBLE_EQ(pill::copiedBadgeFrame(0).opacity, 0.0);
    EXPECT_NEAR(pill::copiedBadgeFrame(3.0).scale, 1.0, 1e-3);
    // Samples the first 0.6 s in steps of 10 ms, as the test needs to know that the scale passes
    // 1, not when.
    double peak = 0;
    for (double t = 0; t < 0.6; t += 0.01)
        peak = std::max(peak, pill::copiedBadgeFrame(t).scale);
    EXPECT_GT(peak, 1.0) << "the spring overshoots";
}

TEST_F(ViewFixture, LayoutPerState)
{
    set(PillState::recording(), false);
    // The layout is computed from the model alone, without the view, so a changed field shows in
    // the next call.
    auto l = FlowPillView::layoutFor(model);
    EXPECT_EQ(l.viewSize, QSizeF(300, 54));
    // Centred in the 300 × 54 area: (300 − 50) / 2 = 125 from the left and (54 − 50) / 2 = 2 from
    // the top.
    EXPECT_EQ(l.capsule, QRectF(125, 2, 50, 50)) << "the starting pill is a 50 × 50 circle in the fixed area";
    ASSERT_TRUE(find(l, IK::spinner));
    EXPECT_EQ(l.items.size(), 1u);

    set(PillState::recording(), true, false);
    l = FlowPillView::layoutFor(model);
    EXPECT_TRUE(find(l, IK::badge));
    EXPECT_FALSE(find(l, IK::stopButton));
    EXPECT_EQ(find(l, IK::levelBars)->rect.width(), 129);
    EXPECT_EQ(l.capsule.height(), 50);

    set(PillState::recording(), true, true);
    l = FlowPillView::layoutFor(model);
    EXPECT_TRUE(find(l, IK::stopButton));
    EXPECT_FALSE(find(l, IK::elapsed)) << "no start time, no timer";
    // Set directly on the model; no state change is needed for the timer to join the layout.
    model.startedAt = clock.wallNow();
    EXPECT_TRUE(find(FlowPillView::layoutFor(model), IK::elapsed));

    set(PillState::failed(QString(200, u'x')));
    l = FlowPillView::layoutFor(model);
    // Same length of text as in the refused case below, with the opposite result: a failure is cut
    // to fit, a refusal widens the view until it equals its capsule.
    EXPECT_LE(l.capsule.width(), 300) << "a long failure is cut inside the fixed area";

    set(PillState::refused(QString(200, u'x')));
    l = FlowPillView::layoutFor(model);
    EXPECT_GT(l.viewSize.width(), 1000) << "a refused press shows its whole notice";
    EXPECT_EQ(l.viewSize, l.capsule.size());

    set(PillState::learned(QString(300, u'w')));
    l = FlowPillView::layoutFor(model);
    EXPECT_GT(l.viewSize.width(), 1000) << "fitted states grow with their one line";
    EXPECT_EQ(l.viewSize, l.capsule.size());

    set(PillState::idle());
    l = FlowPillView::layoutFor(model);
    EXPECT_TRUE(l.items.empty());
    EXPECT_EQ(l.capsule.width(), 120) << "an empty expanded row still has the minimum width";
}

TEST_F(ViewFixture, ClicksReachOnlyTheirButton)
{
    int copies = 0, undos = 0, accepts = 0, dismisses = 0, stops = 0;
    model.onCopy = [&] { ++copies; };
    model.onUndoLearn = [&] { ++undos; };
    model.onAcceptSuggestion = [&] { ++accepts; };
    model.onDismissSuggestion = [&] { ++dismisses; };
    model.onStop = [&] { ++stops; };
    // actionAt gives a pointer to one of the model's callbacks, or null where nothing can be
    // pressed. The callback itself may also be unset, so both are checked before the call.
    auto click = [&](QPointF p) {
        if (auto a = view.actionAt(p); a && model.*a)
            (model.*a)();
    };

    set(PillState::copyFallback());
    auto l = FlowPillView::layoutFor(model);
    click(l.capsule.center());
    EXPECT_EQ(copies, 1);
    // Inside the capsule's bounding rectangle but outside its rounded shape, so it must not count
    // as a click on it.
    click(QPointF(0, 0));  // outside the rounded capsule's corner
    EXPECT_EQ(copies, 1);

    set(PillState::suggestion("get hub", "GitHub"));
    l = FlowPillView::layoutFor(model);
    for (const auto &i : l.items)
        if (i.kind == IK::textButton)
            click(i.rect.center());
    // In the copy fallback this very spot copied. Here it lies on neither button and does nothing,
    // so each count below stays at one.
    click(l.capsule.center());
    EXPECT_EQ(accepts, 1);
    EXPECT_EQ(dismisses, 1);
    EXPECT_EQ(copies, 1) << "the capsule copies only in the copy fallback";

    set(PillState::recording(), true, true);
    click(find(FlowPillView::layoutFor(model), IK::stopButton)->rect.center());
    EXPECT_EQ(stops, 1);
    model.onStop = nullptr;
    // The button is still laid out without a callback, so the click finds an action and has to
    // stop at the empty function.
    click(find(FlowPillView::layoutFor(model), IK::stopButton)->rect.center());  // unset: skipped
    EXPECT_EQ(undos, 0);
}

TEST_F(ViewFixture, GoldenImagesOfEveryState)
{
    // Taken once, before any state is set, so that all images are painted for the same instant of
    // the virtual clock.
    const Date at = clock.wallNow() + std::chrono::milliseconds(300);
    model.languageCode = QStringLiteral("SV");
    // At the painted moment 75.3 s have passed, so a timer reads 1:15.
    model.startedAt = clock.wallNow() - std::chrono::seconds(75);
    // Gives uneven but repeatable bars between 0 and 1: the first are 0, 0.7, 0.3 and 1.0, and the
    // pattern returns after 11.
    for (int i = 0; i < PillModel::kLevelCount; ++i)
        model.pushLevel(static_cast<float>((i * 7) % 11) / 10.0f);
    // The name is also the golden image's file name and so must be unique. The two flags are
    // expanded and hands-free, in that order.
    const std::vector<std::tuple<const char *, PillState, bool, bool>> states = {
        {"recording-starting", PillState::recording(), false, false},
        {"recording", PillState::recording(), true, false},
        {"recording-handsfree", PillState::recording(), true, true},
        {"transcribing", PillState::transcribing(), true, false},
        {"cleaning", PillState::cleaning(), true, false},
        {"learned", PillState::learned("GitHub +1"), true, false},
        {"suggestion", PillState::suggestion("get hub", "GitHub"), true, false},
        {"suggestion-accepted", PillState::suggestionAccepted("GitHub", true), true, false},
        {"failed", PillState::failed("Microphone unavailable"), true, false},
        {"secure-input", PillState::secureInputBlocked(), true, false},
        {"copy-fallback", PillState::copyFallback(), true, false},
        {"copy-fallback-clipboard-kept", PillState::copyFallback("Not pasted — your clipboard was busy: click to copy the text"), true,
         false},
        {"copied", PillState::copied(), true, false},
        {"untranslated", PillState::untranslated(), true, false},
        {"refused", PillState::refused("No dictation language selected — choose one in Settings → Languages."), true, false},
    };
    for (const auto &[name, state, expanded, handsFree] : states) {
        SCOPED_TRACE(name);
        set(state, expanded, handsFree);
        EXPECT_TRUE(test::matchesGolden(render(view, model, at), QStringLiteral("shell/golden/") + QLatin1String(name)));
    }
}

TEST_F(ViewFixture, ReadersGetANamedPillEachNoticeAsItComesAndItsButtons)
{
    view.resize(300, 54);
    view.show();
    test::ReaderEvents readers;
    struct Case {
        PillState state;
        bool handsFree;
        const char *said;
        // True for states that are announced. The others still have a name a reader can ask for,
        // but raise no event.
        bool notice;
    };
    const Case cases[] = {
        {PillState::recording(), false, "Recording", false},
        {PillState::recording(), true, "Recording hands-free", false},
        {PillState::transcribing(), false, "Transcribing…", false},
        {PillState::refused(QStringLiteral("Sorvin is paused — resume it from the tray icon's menu")), false,
         "Sorvin is paused — resume it from the tray icon's menu", true},
        {PillState::failed(QStringLiteral("Microphone unavailable — connect one and check Settings → General → Microphone")),
         false, "Microphone unavailable — connect one and check Settings → General → Microphone", true},
        {PillState::copyFallback(), false, "Couldn't paste here — copied: press Ctrl+V", true},
        {PillState::copyFallback(QStringLiteral("Not pasted — your clipboard was busy: click to copy the text")), false,
         "Not pasted — your clipboard was busy: click to copy the text", true},
        {PillState::suggestion(QStringLiteral("Sorven"), QStringLiteral("Sorvin")), false, "Sorven → Sorvin", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.said);
        // Drops what earlier states raised, so the exact comparison below also fails on a notice
        // told twice.
        readers.events.clear();
        set(c.state, true, c.handsFree);
        QAccessibleInterface *pill = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(pill->role(), QAccessible::Notification);
        EXPECT_EQ(pill->text(QAccessible::Name), QString::fromUtf8(c.said));
        EXPECT_EQ(readers.shown(&view), c.notice ? QStringList{QString::fromUtf8(c.said)} : QStringList{})
            << "a notice is told once as it comes; the working states are not";
    }
    set(PillState::copyFallback());
    readers.events.clear();
    // Changes the model without changing the state, as happens while levels come in. The view
    // updates, but its notice is the same.
    model.levels = PillModel::zeroLevels();
    clock.runUntilIdle();
    EXPECT_TRUE(readers.shown(&view).isEmpty()) << "the same notice is not told again";

    // The hands-free stop is a button a reader can press; the pill's others are named by their label.
    int stops = 0;
    model.onStop = [&] { ++stops; };
    set(PillState::recording(), true, true);
    QAccessibleInterface *pill = QAccessible::queryAccessibleInterface(&view);
    // Only what can be pressed is a child, so the bars and the badge are not counted.
    ASSERT_EQ(pill->childCount(), 1);
    QAccessibleInterface *stop = pill->child(0);
    EXPECT_EQ(stop->role(), QAccessible::Button);
    EXPECT_EQ(stop->text(QAccessible::Name), QStringLiteral("Stop recording"));
    // Accessible rectangles are in screen coordinates, so the view's own rectangle is moved there
    // before comparing.
    EXPECT_TRUE(view.rect().translated(view.mapToGlobal(QPoint(0, 0))).contains(stop->rect()));
    stop->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // The press may be carried out later, so both the virtual clock and Qt's queue are run before
    // counting.
    clock.runUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(stops, 1);
    set(PillState::suggestion(QStringLiteral("Sorven"), QStringLiteral("Sorvin")));
    QStringList buttons;
    // The interface obtained earlier is asked again after the state has changed: its children
    // follow the current layout and are not fixed at the time of the query.
    for (int i = 0; i < pill->childCount(); ++i)
        buttons << pill->child(i)->text(QAccessible::Name);
    EXPECT_EQ(buttons, (QStringList{QStringLiteral("Accept"), QStringLiteral("Dismiss")}));

    // A paste that fell back to the clipboard: the whole capsule copies again, a button by that name.
    int copies = 0;
    model.onCopy = [&] { ++copies; };
    set(PillState::copyFallback());
    ASSERT_EQ(pill->childCount(), 1);
    QAccessibleInterface *copy = pill->child(0);
    EXPECT_EQ(copy->role(), QAccessible::Button);
    EXPECT_EQ(copy->text(QAccessible::Name), QStringLiteral("Copy"));
    EXPECT_EQ(copy->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    const QRectF capsule = FlowPillView::layoutFor(model).capsule;
    // The capsule's centre is in the view's coordinates and has to be mapped to the screen first.
    EXPECT_TRUE(copy->rect().contains(view.mapToGlobal(capsule.center().toPoint())));
    EXPECT_GE(copy->rect().width(), int(capsule.width())) << "the whole capsule is the button";
    copy->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    clock.runUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(copies, 1);
    set(PillState::copied());
    EXPECT_EQ(pill->childCount(), 0) << "the copied notice offers nothing to press";
    view.hide();
}
