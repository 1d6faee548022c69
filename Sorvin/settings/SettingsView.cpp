#include "settings/SettingsView.h"

#include "pipeline/AppSettings.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "stores/DictationRecord.h"
#include "stores/HistoryStore.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace sorvin {
namespace {

QWidget *toggleRow(const QString &title, const QString &subtitle, Published<bool> &value, SubscriptionBag &subs, QWidget *parent)
{
    auto *toggle = new AccentToggle();
    toggle->setChecked(value.get());
    QObject::connect(toggle, &QAbstractButton::toggled, toggle, [&value](bool on) {
        if (value.get() != on)
            value = on;
    });
    subs += value.onChange([toggle](const bool &on) { toggle->setChecked(on); });
    return new SettingsRow(title, subtitle, toggle, parent);
}

}  // namespace

SettingsView::SettingsView(AppSettings &settings, HistoryStore &history, SettingsPaneRouter &router, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_history(history), m_router(router), m_sidebar(new QListWidget(this)),
      m_stack(new QStackedWidget(this))
{
    setMinimumSize(920, 600);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::paper);
    setPalette(pal);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    m_sidebar->setFixedWidth(200);
    m_sidebar->setFont(Theme::font(13));
    row->addWidget(m_sidebar);
    row->addWidget(m_stack, 1);

    const std::vector<std::pair<QString, QWidget *>> panes = {
        {QStringLiteral("General"), makeGeneral()},
        {QStringLiteral("Languages"), placeholder(QStringLiteral("Languages"))},
        {QStringLiteral("Clean-up"), placeholder(QStringLiteral("Clean-up"))},
        {QStringLiteral("Dictionary"), placeholder(QStringLiteral("Dictionary"))},
        {QStringLiteral("History"), makeHistory()},
        {QStringLiteral("Insights"), placeholder(QStringLiteral("Insights"))},
        {QStringLiteral("About"), placeholder(QStringLiteral("About"))},
    };
    for (const auto &[title, widget] : panes) {
        m_sidebar->addItem(title);
        m_stack->addWidget(widget);
    }
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int rowIndex) {
        if (rowIndex < 0)
            return;
        m_stack->setCurrentIndex(rowIndex);
        const SettingsPane pane = allCases<SettingsPane>()[static_cast<size_t>(rowIndex)];
        if (m_router.pane.get() != pane)
            m_router.pane = pane;
    });
    m_subscriptions += m_router.pane.subscribe([this](const SettingsPane &pane) {
        const auto all = allCases<SettingsPane>();
        const int index = static_cast<int>(std::find(all.begin(), all.end(), pane) - all.begin());
        m_sidebar->setCurrentRow(index);
        m_stack->setCurrentIndex(index);
    });
}

SettingsPane SettingsView::shownPane() const
{
    return allCases<SettingsPane>()[static_cast<size_t>(std::max(0, m_stack->currentIndex()))];
}

QWidget *SettingsView::makeGeneral()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 12, 28, 28);
    column->addWidget(new Eyebrow(QStringLiteral("General"), page));
    auto *card = new SettingsCard(page);
    card->addRow(toggleRow(QStringLiteral("Sounds"), QStringLiteral("Play a sound when recording starts and stops."),
                           m_settings.soundsEnabled, m_subscriptions, card));
    card->addRow(toggleRow(QStringLiteral("Mute output while dictating"), QStringLiteral("Silence other sound while you speak."),
                           m_settings.muteOutputWhileDictating, m_subscriptions, card));
    card->addRow(toggleRow(QStringLiteral("Keep history"), QStringLiteral("Store each dictation on this computer."),
                           m_settings.historyEnabled, m_subscriptions, card));
    card->addRow(toggleRow(QStringLiteral("Learn from corrections"), QStringLiteral("Watch the field after a paste and learn what you fix."),
                           m_settings.autoLearnEnabled, m_subscriptions, card));
    card->addRow(toggleRow(QStringLiteral("Paragraphs from pauses"), QStringLiteral("A long pause between sentences starts a new paragraph."),
                           m_settings.structureFromPauses, m_subscriptions, card));
    card->addRow(toggleRow(QStringLiteral("Term mining"), QStringLiteral("Find words the recogniser keeps getting wrong while you are idle."),
                           m_settings.termMiningEnabled, m_subscriptions, card));
    column->addWidget(card);
    column->addStretch(1);
    return page;
}

QWidget *SettingsView::makeHistory()
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 12, 28, 28);
    column->addWidget(new Eyebrow(QStringLiteral("History"), page));
    auto *list = new QListWidget(page);
    list->setFont(Theme::font(13));
    auto reload = [this, list] {
        list->clear();
        for (const auto &record : m_history.recent(200))
            list->addItem(record->displayText());
    };
    reload();
    m_subscriptions += m_history.objectWillChange.connect([list, reload] {
        QMetaObject::invokeMethod(list, reload, Qt::QueuedConnection);
    });
    column->addWidget(list, 1);
    auto *clear = new QuietButton(QStringLiteral("Clear History"), true, page);
    connect(clear, &QPushButton::clicked, page, [this] { m_history.clear(); });
    column->addWidget(clear, 0, Qt::AlignRight);
    return page;
}

QWidget *SettingsView::placeholder(const QString &title)
{
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(28, 12, 28, 28);
    column->addWidget(new Eyebrow(title, page));
    column->addStretch(1);
    return page;
}

}  // namespace sorvin
