/*
 * Builds the dialog where the user picks the push-to-talk key and the fallback shortcut. The two
 * recorders are given the settings and shortcut objects directly, and the sheet reads nothing back
 * from them when it closes. It connects the parts: starting to record the shortcut disarms the key
 * recorder, and a changed dictation key relabels the key cap in the hands-free row. The height is
 * computed at the end of construction and again when the layout asks, because the width is fixed
 * and texts wrap.
 */
#include "settings/ShortcutsSheet.h"

#include "dictation/AppSettings.h"
#include "pipeline/FallbackShortcut.h"
#include "settings/DictationKeyRecorder.h"
#include "settings/FallbackShortcutRecorder.h"
#include "shell/FocusRing.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "shell/WrappedText.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace sorvin {

namespace {

// The plain close button: the symbol alone, no frame.
class CloseButton : public QAbstractButton {
public:
    explicit CloseButton(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Close"));
        setAccessibleName(QStringLiteral("Close"));
        // Reachable with Tab, but a mouse click does not move the focus here.
        setFocusPolicy(Qt::TabFocus);
        // Rounded up to whole pixels, so the widget is not smaller than the glyph's box.
        const int side = static_cast<int>(std::ceil(Symbols::glyphBox(13)));
        setFixedSize(side, side);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        Symbols::paint(p, QStringLiteral("xmark"), QRectF(rect()), 13, Theme::semibold, Theme::inkMuted);
        FocusRing::paintIfShown(p, *this, QRectF(rect()), 4);
    }
};

// "Double tap" and the key cap: an explanation, not a control.
class DoubleTapChip : public QWidget {
public:
    // Takes over a key cap that was made without a parent; the sheet keeps its own pointer to it
    // so that it can change the label later.
    DoubleTapChip(Keycap *keycap, QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(8);
        row->addWidget(styledLabel(QStringLiteral("Double tap"), Theme::font(12.5), Theme::inkSecondary, this));
        keycap->setParent(this);
        row->addWidget(keycap);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Theme::controlBorder, 1));
        p.setBrush(Qt::white);
        // The outline runs half a pixel inside the edge, so its 1 px stroke stays within the
        // widget; the radius of 9.5 gives an outer corner of 10.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    }
};

}  // namespace

ShortcutsSheet::ShortcutsSheet(AppSettings &settings, const KeyCodeMap &keys, FallbackShortcut &fallbackShortcut,
                               QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Shortcuts"));
    WindowLook::makeSheet(this);  // its own heading and × are all the chrome it has
    setFixedWidth(kWidth);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(0);

    auto *header = new QHBoxLayout();
    header->setSpacing(0);
    header->addWidget(new WrappedText(QStringLiteral("Shortcuts"), Theme::font(24, QFont::Bold, -0.5), Theme::ink, 0, this),
                      0, Qt::AlignTop);
    header->addStretch(1);
    m_close = new CloseButton(this);
    header->addWidget(m_close, 0, Qt::AlignTop);
    column->addLayout(header);
    column->addSpacing(4);
    column->addWidget(new WrappedText(QStringLiteral("Choose how you start and stop dictation."), Theme::font(13),
                                      Theme::inkSecondary, 0, this));
    column->addSpacing(20);

    auto *pushToTalk = new SettingsCard(this);
    m_recorder = new DictationKeyRecorder(settings, keys, pushToTalk);
    auto *pushToTalkRow = new SettingsRow(QStringLiteral("Push to talk"),
                                          QStringLiteral("Hold to say something short — release to insert."), m_recorder,
                                          pushToTalk);
    pushToTalkRow->alignToTop();  // the recorder keeps room for a refusal under its field
    pushToTalk->addRow(pushToTalkRow);
    column->addWidget(pushToTalk);
    column->addSpacing(14);

    auto *handsFree = new SettingsCard(this);
    m_chipKeycap = new Keycap(dictationKeyBadgeLabel(settings.dictationKey.get()), 28, 11.5);
    handsFree->addRow(new SettingsRow(QStringLiteral("Hands-free mode"),
                                      QStringLiteral("Dictate without holding the key; press it once to stop."),
                                      new DoubleTapChip(m_chipKeycap, handsFree), handsFree));
    m_fallback = new FallbackShortcutRecorder(fallbackShortcut, settings, handsFree);
    // Where the desktop owns the dictation shortcut, the combination is only what Sorvin offers it
    // when it binds the shortcut the first time; it toggles nothing of its own there.
    const QString fallbackSubtitle =
        fallbackShortcut.keys() == FallbackShortcut::Keys::takenByDesktop
            ? QStringLiteral("Offered to your desktop as the dictation shortcut; change it later in its settings.")
            : QStringLiteral("Toggles hands-free — useful on keyboards without the dictation key.");
    // The subtitle is chosen once, while the sheet is built, so a later change in what keys()
    // returns does not alter it in an open sheet.
    handsFree->addRow(new SettingsRow(QStringLiteral("Fallback shortcut"), fallbackSubtitle, m_fallback, handsFree));
    column->addWidget(handsFree);

    // Recording the shortcut and recording the key exclude each other.
    m_fallback->onRecordingStarted = [this] { m_recorder->disarm(); };
    // Escape also ends a dialog through reject(), so both ways out have the same result.
    connect(m_close, &QAbstractButton::clicked, this, &QDialog::reject);
    // The callback uses m_chipKeycap, so the subscription is made after the key cap exists.
    m_keySubscription = settings.dictationKey.subscribe(
        [this](const DictationKey &key) { m_chipKeycap->setLabel(dictationKeyBadgeLabel(key)); });
    // Comes last, when every row is in the column and the full height can be measured.
    fitHeight();
}

void ShortcutsSheet::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    WindowLook::paintSheet(p, *this);
}

// Refits the height on the two events that can call for it: LayoutRequest is posted when the
// layout has to be redone, as when a child is shown or hidden, and Polish arrives before the sheet
// is first shown.
bool ShortcutsSheet::event(QEvent *event)
{
    const bool handled = QDialog::event(event);
    // The width is fixed; the height follows the wrapped texts and whether a hint shows.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Polish)
        fitHeight();
    return handled;
}

void ShortcutsSheet::fitHeight()
{
    // The total includes the column's margins, so 28 + 28 = 56 px of it is the space above and
    // below the content. Without a layout the height is left as it is.
    if (QLayout *l = layout())
        setFixedHeight(l->totalHeightForWidth(kWidth));
}

}  // namespace sorvin
