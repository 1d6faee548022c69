/*
 * Lets the user replace the dictation key by pressing a new one. A click on the field arms the
 * recorder, which then filters the key events of the whole application. handle() has decide()
 * judge each key and applies the outcome: store the key, set the hint, disarm or redraw. While
 * armed, m_armed, the settings' shortcutCaptureActive and the event filter are on together, and
 * disarm() switches all three off, whether it is called for a key, a second click, hiding or
 * destruction.
 */
#include "settings/DictationKeyRecorder.h"

#include "dictation/AppSettings.h"
#include "shell/FocusRing.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace sorvin {

namespace {

// The field itself: white, rounded, outlined in the accent while armed. Its children pass their
// clicks on to it, so the whole shape takes clicks.
class RecorderField : public QAbstractButton {
public:
    explicit RecorderField(QWidget *parent) : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(210);
    }
    void setArmed(bool armed)
    {
        m_armed = armed;
        update();
    }
    QSize sizeHint() const override
    {
        const QSize inner = layout() ? layout()->sizeHint() : QSize();
        return {std::max(210, inner.width()), inner.height()};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double stroke = m_armed ? 1.5 : 1.0;
        // A pen is centred on its path, so half of it would fall outside the widget. At 1.5 px the
        // rectangle moves in by 0.75 and its radius drops to 9.25, which leaves the outer edge at
        // radius 10 whether armed or not.
        const double inset = stroke / 2;
        p.setPen(QPen(m_armed ? Theme::accent : Theme::controlBorder, stroke));
        p.setBrush(Qt::white);
        p.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), 10 - inset, 10 - inset);
        FocusRing::paintIfShown(p, *this, QRectF(rect()), 10);
    }

private:
    bool m_armed = false;
};

}  // namespace

DictationKeyRecorder::DictationKeyRecorder(AppSettings &settings, const KeyCodeMap &keys, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_keys(keys)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto *field = new RecorderField(this);
    m_control = field;
    auto *row = new QHBoxLayout(field);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(10);
    m_keycap = new Keycap(QString(), 28, 11.5, field);
    m_name = new QLabel(field);
    m_pencil = new SymbolView(QStringLiteral("pencil"), 12, Theme::medium, Theme::inkTertiary, field);
    row->addWidget(m_keycap);
    row->addWidget(m_name);
    row->addStretch(1);
    row->addSpacing(12);
    row->addWidget(m_pencil);
    // "Press a key…" replaces the key cap: the field keeps the cap's height, so arming moves nothing.
    field->setMinimumHeight(m_keycap->sizeHint().height() + row->contentsMargins().top() + row->contentsMargins().bottom());
    for (QWidget *child : {static_cast<QWidget *>(m_keycap), static_cast<QWidget *>(m_name), static_cast<QWidget *>(m_pencil)})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(field, 0, Qt::AlignRight);

    m_hintText = new WrappedText(QString(), Theme::font(11), Theme::destructive, 0, this);
    m_hintText->setAlignment(Qt::AlignRight);
    m_hintText->setMaximumTextWidth(kHintWidth);
    m_hintText->setFixedWidth(kHintWidth);
    // The hint's room is kept free while there is none, so a refusal coming or going never
    // makes the sheet grow and shift what lies below.
    int tallest = 0;
    // One role for each text that refusal() can return, with ordinary standing for its default
    // branch. A new text has to be added here too, or a taller one would not fit the height fixed
    // below.
    for (auto role : {IdentifiedKey::Role::leftSuper, IdentifiedKey::Role::shift, IdentifiedKey::Role::capsLock,
                      IdentifiedKey::Role::characterShift, IdentifiedKey::Role::ordinary}) {
        m_hintText->setText(refusal(role));
        tallest = std::max(tallest, m_hintText->heightForWidth(kHintWidth));
    }
    m_hintText->setText(QString());
    m_hintText->setFixedHeight(tallest);
    column->addWidget(m_hintText, 0, Qt::AlignRight);

    connect(field, &QAbstractButton::clicked, this, [this] { toggleArmed(); });
    // The cap is hidden while armed and can take the new symbol at once. The label reads "Press a
    // key…" then, and is left for the redraw in disarm().
    m_keySubscription = m_settings.dictationKey.subscribe([this](const DictationKey &key) {
        m_keycap->setLabel(dictationKeySymbol(key));
        if (!m_armed)
            m_name->setText(dictationKeyDisplayName(key));
    });
    redraw();
}

// Destroying an armed recorder must still lower the capture flag in the settings. The redraw this
// brings can run here because the child widgets are deleted only later, by the base class.
DictationKeyRecorder::~DictationKeyRecorder() { disarm(); }

QString DictationKeyRecorder::refusal(IdentifiedKey::Role role)
{
    switch (role) {
    case IdentifiedKey::Role::leftSuper:
        return QStringLiteral("Left Super is reserved for shortcuts — try right Super, Alt or Ctrl.");
    case IdentifiedKey::Role::shift:
        return QStringLiteral("Shift is held for capitals — try right Super, Alt or Ctrl.");
    case IdentifiedKey::Role::capsLock:
        return QStringLiteral("Caps Lock can't be held to talk — try right Super, Alt or Ctrl.");
    case IdentifiedKey::Role::characterShift:
        return QStringLiteral("This key types characters on this keyboard layout (AltGr) — try right Super, left Alt or "
                              "Ctrl.");
    default:
        return QStringLiteral("The dictation key must be a modifier — right Super, Alt or Ctrl.");
    }
}

// Only judges the key; handle() carries the outcome out. The order of the tests matters: a
// candidate modifier is stored on its press, any other modifier is refused on press and release
// alike, and only then come ordinary keys, where Escape cancels and other presses are refused.
DictationKeyRecorder::Outcome DictationKeyRecorder::decide(KeyPhase phase, const IdentifiedKey &key, bool isEscape)
{
    const bool press = phase == KeyPhase::press;
    if (key.role == IdentifiedKey::Role::dictationCandidate && key.modifier) {
        // The release of a key that was already down when the recorder was armed is swallowed.
        if (!press)
            return {.consumed = true};
        // Recording ends on the press, so the release of the chosen key finds the recorder
        // disarmed and handle() lets it pass.
        return {.consumed = true, .store = dictationKeyFor(*key.modifier), .disarm = true};
    }
    if (key.isModifier())
        return {.consumed = true, .hint = refusal(key.role)};
    if (!press)
        return {};  // releases of ordinary keys pass on
    if (isEscape)
        return {.consumed = true, .disarm = true};
    return {.consumed = true, .hint = refusal(IdentifiedKey::Role::ordinary)};
}

void DictationKeyRecorder::toggleArmed()
{
    if (m_armed) {
        disarm();
        return;
    }
    m_armed = true;
    m_hint.reset();
    m_settings.shortcutCaptureActive = true;
    // A filter on the application object sees events before their receivers do, so the key is
    // caught whichever of the application's widgets has the focus.
    qApp->installEventFilter(this);
    m_filtering = true;
    redraw();
}

void DictationKeyRecorder::disarm()
{
    // A recorder that was never armed raised nothing and leaves the capture flag alone.
    if (!m_armed)
        return;
    // Cleared before redraw(), which draws by it. m_hint is left as it is, so a refusal stays
    // readable after Escape until the next arming or a stored key.
    m_armed = false;
    m_settings.shortcutCaptureActive = false;
    if (m_filtering) {
        qApp->removeEventFilter(this);
        m_filtering = false;
    }
    redraw();
}

bool DictationKeyRecorder::handle(QEvent *event)
{
    if (!m_armed)
        return false;
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Taking the override keeps every shortcut from firing; the key then comes as a press.
        event->accept();
        return true;
    // Text composed by an input method does not come as key presses and would otherwise reach the
    // focused widget.
    case QEvent::InputMethod:
        return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto *key = static_cast<QKeyEvent *>(event);
        const KeyPhase phase = event->type() == QEvent::KeyPress ? KeyPhase::press : KeyPhase::release;
        // The role is looked up from the physical key's scan code, while Escape is recognised by
        // the key Qt reports.
        const Outcome outcome = decide(phase, m_keys.identify(key->nativeScanCode()), key->key() == Qt::Key_Escape);
        // Storing the key and clearing the hint come before disarm(), whose redraw shows both.
        if (outcome.store) {
            m_settings.dictationKey = *outcome.store;
            m_hint.reset();  // the refusal was about an earlier key
        }
        if (outcome.hint)
            m_hint = outcome.hint;
        if (outcome.disarm)
            disarm();
        else if (outcome.hint)
            redraw();
        return outcome.consumed;
    }
    default:
        return false;
    }
}

bool DictationKeyRecorder::eventFilter(QObject *, QEvent *event) { return handle(event); }

void DictationKeyRecorder::hideEvent(QHideEvent *event)
{
    // Hidden while still armed, the recorder would go on swallowing keys meant for other widgets.
    disarm();
    QWidget::hideEvent(event);
}

void DictationKeyRecorder::redraw()
{
    // m_control holds the RecorderField made in the constructor, which the cast relies on.
    static_cast<RecorderField *>(m_control)->setArmed(m_armed);
    m_control->setAccessibleName(m_armed ? QStringLiteral("Push-to-talk key: press a key")
                                         : QStringLiteral("Push-to-talk key: ") +
                                               dictationKeyDisplayName(m_settings.dictationKey.get()));
    m_keycap->setVisible(!m_armed);
    if (m_armed) {
        m_name->setText(QStringLiteral("Press a key…"));
        m_name->setFont(Theme::font(12.5));
        m_name->setStyleSheet(QStringLiteral("color: %1").arg(Theme::inkTertiary.name()));
    } else {
        m_name->setText(dictationKeyDisplayName(m_settings.dictationKey.get()));
        m_name->setFont(Theme::font(12.5, Theme::medium));
        m_name->setStyleSheet(QStringLiteral("color: %1").arg(Theme::ink.name()));
    }
    m_pencil->setColor(m_armed ? Theme::accent : Theme::inkTertiary);
    m_hintText->setText(m_hint.value_or(QString()));
    // The new text and the shown or hidden cap change the field's size hint, and a long key name
    // may need more than 210 px, so the column has to ask for it again.
    m_control->updateGeometry();
}

}  // namespace sorvin
