/*
 * Shows one key guide as a column: headline, steps, lines to paste where there are some, buttons
 * and a result line. The guide's text is read once when the box is built, except the headline,
 * which refresh() rebuilds from the trigger bound at that moment. A key test runs between
 * testKey() and stopTest(), with m_waiting as its only state; hiding or destroying the box ends
 * it, so dictation gets its key back. The box keeps a reference to the services, which must
 * therefore outlive it.
 */
#include "shell/KeyGuideBox.h"

#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QTextDocument>
#include <QTextEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace sorvin {

namespace {

// The lines to paste, every line whole at any width: a long line wraps (anywhere, a path having
// no spaces) and the box is as tall as its lines at the width it gets, never scrolling one out of
// sight. Read-only, and selectable for copying.
class PasteLines final : public QTextEdit {
public:
    PasteLines(const QString &lines, QWidget *parent) : QTextEdit(parent)
    {
        setReadOnly(true);
        setAcceptRichText(false);
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        setFont(mono);
        document()->setDefaultFont(mono);
        setPlainText(lines);
        setLineWrapMode(QTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    // Together with the size policy's flag, this makes a layout ask for the height that belongs to
    // a width.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Measures a copy, because setting a text width on the live document would disturb the
        // layout on screen. The frame takes space on both sides: with a width of 200 and a frame
        // of 1, the text wraps at 198 and 2 is added to its height.
        std::unique_ptr<QTextDocument> measured(document()->clone());
        measured->setTextWidth(width - 2 * frameWidth());
        return int(std::ceil(measured->size().height())) + 2 * frameWidth();
    }
    // Before the first layout the width can be 0, so 460 stands in as the width to measure at.
    QSize sizeHint() const override { return {QTextEdit::sizeHint().width(), heightForWidth(width() > 0 ? width() : 460)}; }
    QSize minimumSizeHint() const override { return {80, heightForWidth(width() > 0 ? width() : 460)}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QTextEdit::resizeEvent(event);
        // Fixing the height causes another resize, but the wanted height depends on the width
        // alone, so the next pass finds it equal and the recursion stops.
        const int wanted = heightForWidth(width());
        if (height() != wanted)
            setFixedHeight(wanted);
    }
};

}  // namespace

KeyGuideBox::KeyGuideBox(const KeyGuideServices &services, QWidget *parent) : QWidget(parent), m_services(services)
{
    const KeyGuide &guide = services.guide;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_headline = new WrappedText(QString(), Theme::font(12.5, Theme::medium), Theme::ink, 2, this);
    column->addWidget(m_headline);
    m_steps = new WrappedText(guide.steps(), Theme::font(11.5), Theme::inkSecondary, 2, this);
    column->addWidget(m_steps);
    // Without lines to paste, m_lines stays null and the column has no empty box.
    if (const QString lines = guide.pasteLines(); !lines.isEmpty()) {
        m_lines = new PasteLines(lines, this);
        m_lines->setAccessibleName(QStringLiteral("Lines to paste"));
        column->addWidget(m_lines);
    }
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // The button needs both a page to open and a service to open it; otherwise m_openSettings
    // stays null.
    if (guide.settingsPage() != KeyGuide::SettingsPage::none && services.openSettings) {
        m_openSettings = new QuietButton(guide.settingsButtonTitle(), false, this);
        connect(m_openSettings, &QPushButton::clicked, this, [this] {
            const Status opened = m_services.openSettings(m_services.guide.settingsPage());
            if (!opened)
                m_result->setText(opened.error().description);
        });
        buttons->addWidget(m_openSettings);
    }
    m_test = new QuietButton(QStringLiteral("Test the key"), false, this);
    // testKey() calls waitForPress without checking it, so the button must stay disabled when the
    // service is unset.
    m_test->setEnabled(static_cast<bool>(services.waitForPress));
    connect(m_test, &QPushButton::clicked, this, [this] { m_waiting ? stopTest() : testKey(); });
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    column->addLayout(buttons);
    m_result = new WrappedText(QString(), Theme::font(11.5), Theme::inkSecondary, 2, this);
    column->addWidget(m_result);
    refresh();
}

KeyGuideBox::~KeyGuideBox() { stopTest(); }

void KeyGuideBox::refresh()
{
    m_headline->setText(m_services.guide.headline(m_services.boundTrigger ? m_services.boundTrigger() : QString()));
}

void KeyGuideBox::hideEvent(QHideEvent *event)
{
    stopTest();
    QWidget::hideEvent(event);
}

void KeyGuideBox::testKey()
{
    m_waiting = true;
    m_test->setText(QStringLiteral("Stop test"));
    m_result->setColor(Theme::inkSecondary);
    m_result->setText(QStringLiteral("Press the dictation key now\u2026"));
    QPointer<KeyGuideBox> self(this);
    // The callback may arrive after the box is gone, hence the guarded pointer.
    m_services.waitForPress([self] {
        if (!self)
            return;
        // The test ends first because stopTest() clears the result line; called after the success
        // text, it would wipe it out.
        self->stopTest();
        self->refresh();
        self->m_result->setColor(Theme::success);
        self->m_result->setText(QStringLiteral("Heard it \u2014 the key works."));
    });
}

void KeyGuideBox::stopTest()
{
    // Lets the destructor, hideEvent() and the callback call this freely: stopWaiting runs only
    // for a test that was started here.
    if (!m_waiting)
        return;
    m_waiting = false;
    if (m_services.stopWaiting)
        m_services.stopWaiting();
    m_test->setText(QStringLiteral("Test the key"));
    m_result->setText(QString());
}

}  // namespace sorvin
