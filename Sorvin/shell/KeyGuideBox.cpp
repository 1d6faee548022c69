#include "shell/KeyGuideBox.h"

#include "shell/Styles.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace sorvin {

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
    if (const QString lines = guide.pasteLines(); !lines.isEmpty()) {
        m_lines = new QPlainTextEdit(lines, this);
        m_lines->setReadOnly(true);
        m_lines->setAccessibleName(QStringLiteral("Lines to paste"));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        m_lines->setFont(mono);
        m_lines->setLineWrapMode(QPlainTextEdit::NoWrap);
        m_lines->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        const int rows = int(lines.count(QLatin1Char('\n'))) + 1;
        m_lines->setFixedHeight(QFontMetrics(mono).lineSpacing() * rows + 2 * int(m_lines->document()->documentMargin()) +
                                2 * m_lines->frameWidth() + 2);
        column->addWidget(m_lines);
    }
    auto *buttons = new QHBoxLayout();
    buttons->setSpacing(8);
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
    m_services.waitForPress([self] {
        if (!self)
            return;
        self->stopTest();
        self->refresh();
        self->m_result->setColor(Theme::success);
        self->m_result->setText(QStringLiteral("Heard it \u2014 the key works."));
    });
}

void KeyGuideBox::stopTest()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    if (m_services.stopWaiting)
        m_services.stopWaiting();
    m_test->setText(QStringLiteral("Test the key"));
    m_result->setText(QString());
}

}  // namespace sorvin
