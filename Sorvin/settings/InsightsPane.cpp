#include "settings/InsightsPane.h"

#include "dictation/AppSettings.h"
#include "platform/Calendar.h"
#include "platform/Clock.h"
#include "platform/LocaleServices.h"
#include "settings/ActivityHeatmap.h"
#include "settings/CaptionText.h"
#include "settings/InsightsData.h"
#include "settings/InsightsPaneModel.h"
#include "settings/PaneServices.h"
#include "shell/Styles.h"
#include "shell/Theme.h"
#include "stores/HistoryStore.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace sorvin {
namespace {

// A layout takes a widget's minimum height as fixed whatever width it gives it; wrapped text
// would claim its height at one word per line and push the page into scrolling. Its height
// follows its width, so one line is its true minimum.
template <class Text>
Text *flowing(Text *text)
{
    text->setMinimumHeight(QFontMetrics(text->font()).height());
    return text;
}

QVBoxLayout *paddedColumn(QWidget *owner, int horizontal, int vertical, int spacing)
{
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(horizontal, vertical, horizontal, vertical);
    column->setSpacing(spacing);
    return column;
}

// Text on a filled capsule with a 1 px border inside its edge: the trend badge and the count pills.
class CapsuleLabel : public QWidget {
public:
    struct Look {
        QFont font;
        QColor text, fill, border;
        double padX, padY;
    };
    CapsuleLabel(const QString &text, const Look &look, QWidget *parent = nullptr) : QWidget(parent), m_text(text), m_look(look)
    {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(text);  // drawn, not a label: say it to assistive technologies
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetricsF m(m_look.font);
        return {int(std::ceil(m.horizontalAdvance(m_text) + 2 * m_look.padX)), int(std::ceil(m.height() + 2 * m_look.padY))};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        const double radius = r.height() / 2;
        QPainterPath shape;
        shape.addRoundedRect(r, radius, radius);
        p.fillPath(shape, m_look.fill);
        p.setPen(QPen(m_look.border, 1));
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        p.setFont(m_look.font);
        p.setPen(m_look.text);
        p.drawText(r, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    Look m_look;
};

CapsuleLabel *trendBadge(const QString &text)
{
    return new CapsuleLabel(text, {Theme::font(11, Theme::semibold), Theme::accentDeep, Theme::accentSoft, Theme::accentBorder, 8, 3});
}

CapsuleLabel *countPill(const QString &text)
{
    return new CapsuleLabel(text, {Theme::font(12, Theme::semibold), Theme::inkMuted, Theme::chipFill, Theme::chipBorder, 11, 4});
}

// A tile's number with its trend badge at the far end of the same line. Where a narrow tile
// has no room for both, the badge goes under the number: neither is ever cut.
class TileHeadline : public QWidget {
public:
    TileHeadline(const QString &value, const std::optional<QString> &badge, QWidget *parent = nullptr)
        : QWidget(parent), m_value(styledLabel(value, Theme::font(28, QFont::Bold, -0.5), Theme::ink, this)),
          m_badge(badge ? trendBadge(*badge) : nullptr)
    {
        if (m_badge)
            m_badge->setParent(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const int value = m_value->sizeHint().height();
        if (!m_badge)
            return value;
        return fitsOneLine(width) ? std::max(value, m_badge->sizeHint().height()) : value + kStackSpacing + m_badge->sizeHint().height();
    }
    QSize sizeHint() const override
    {
        const int badge = m_badge ? m_badge->sizeHint().width() + kMinimumGap : 0;
        return {m_value->sizeHint().width() + badge, heightForWidth(QWIDGETSIZE_MAX)};
    }
    QSize minimumSizeHint() const override { return {0, m_value->sizeHint().height()}; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        m_value->setGeometry(QRect(QPoint(0, 0), m_value->sizeHint()));
        if (!m_badge)
            return;
        const QSize badge = m_badge->sizeHint();
        const QPoint at = fitsOneLine(width()) ? QPoint(width() - badge.width(), 0) : QPoint(0, m_value->sizeHint().height() + kStackSpacing);
        m_badge->setGeometry(QRect(at, badge));
    }

private:
    static constexpr int kMinimumGap = 8, kStackSpacing = 4;
    bool fitsOneLine(int width) const
    {
        return m_value->sizeHint().width() + kMinimumGap + m_badge->sizeHint().width() <= width;
    }
    QLabel *m_value;
    CapsuleLabel *m_badge;
};

// The headline tiles, each a number with its label and caption and no background of its own,
// in equal thirds. They lie on one grid, so a badge that has to go under its number moves the
// labels of all three alike instead of dropping its own below the others.
QWidget *statTiles(const std::array<InsightsPaneModel::StatTile, 3> &tiles)
{
    constexpr int kPadX = 18, kPadY = 16, kBetween = 14, kSpacing = 6;
    auto *w = new QWidget();
    auto *grid = new QGridLayout(w);
    grid->setContentsMargins(kPadX, kPadY, kPadX, kPadY);
    grid->setHorizontalSpacing(kBetween + 2 * kPadX);
    grid->setVerticalSpacing(kSpacing);
    const auto share = [](QWidget *cell) {
        QSizePolicy policy = cell->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Ignored);  // equal thirds, whatever the texts
        cell->setSizePolicy(policy);
        return cell;
    };
    // Made line by line, so they are read in the order they stand.
    for (int i = 0; i < int(tiles.size()); ++i) {
        grid->setColumnStretch(i, 1);
        grid->addWidget(share(new TileHeadline(tiles[std::size_t(i)].value, tiles[std::size_t(i)].badge)), 0, i, Qt::AlignTop);
    }
    for (int i = 0; i < int(tiles.size()); ++i)
        grid->addWidget(share(styledLabel(tiles[std::size_t(i)].label.toUpper(), Theme::font(10.5, Theme::semibold, 0.8),
                                          Theme::inkFaint)),
                        1, i);
    for (int i = 0; i < int(tiles.size()); ++i)
        grid->addWidget(share(flowing(new WrappedText(tiles[std::size_t(i)].caption, Theme::font(12), Theme::inkSecondary, 0))),
                        2, i, Qt::AlignTop);
    return w;
}

// The filled share of an app's words over the track, in two capsules.
class UsageBar : public QWidget {
public:
    explicit UsageBar(double share, QWidget *parent = nullptr) : QWidget(parent), m_share(share)
    {
        setFixedHeight(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto capsule = [&p](const QRectF &r, const QColor &c) {
            QPainterPath path;
            path.addRoundedRect(r, r.height() / 2, r.height() / 2);
            p.fillPath(path, c);
        };
        capsule(QRectF(rect()), Theme::well);
        capsule(QRectF(0, 0, InsightsPaneModel::barWidth(width(), m_share), height()), Theme::accent);
    }

private:
    double m_share;
};

QWidget *appRow(const InsightsPaneModel::AppRow &app)
{
    auto *w = new QWidget();
    auto *line = new QHBoxLayout(w);
    line->setContentsMargins(18, 11, 18, 11);
    line->setSpacing(12);
    line->addWidget(new AppIconTile(app.bundleId, app.name, 30), 0, Qt::AlignVCenter);
    auto *column = new QVBoxLayout();
    column->setSpacing(5);
    auto *names = new QHBoxLayout();
    names->setSpacing(0);
    names->addWidget(styledLabel(app.name, Theme::font(13, Theme::medium), Theme::ink));
    names->addStretch(1);
    names->addWidget(styledLabel(app.wordsText, Theme::font(12), Theme::inkSecondary));
    column->addLayout(names);
    column->addWidget(new UsageBar(app.barShare));
    line->addLayout(column, 1);
    return w;
}

}  // namespace

InsightsPane::InsightsPane(PaneServices &services, QWidget *parent)
    : PaneScaffold(QStringLiteral("Insights"), parent), m_services(services)
{
    m_subscriptions += m_services.historyStore.objectWillChange.connect([this] { scheduleRefresh(); });
    m_subscriptions += m_services.settings.objectWillChange.connect([this] { scheduleRefresh(); });
    refresh();
}

void InsightsPane::scheduleRefresh()
{
    // The announcement comes before the change: read the history on a later turn, once for a burst.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(this, [this] { refresh(); }, Qt::QueuedConnection);
}

void InsightsPane::refresh()
{
    m_refreshQueued = false;
    // One calendar for the whole computation; the tooltips keep it to name their days.
    auto calendar = std::make_shared<const Calendar>(m_services.currentCalendar());
    const InsightsData data(m_services.historyStore.fetchAll(), Clock::current().wallNow(), *calendar);
    if (m_body) {
        content()->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    m_heatmap = nullptr;
    m_body = buildStatistics(data, std::move(calendar));
    content()->addWidget(m_body);
}

QWidget *InsightsPane::buildStatistics(const InsightsData &data, std::shared_ptr<const Calendar> calendar)
{
    const InsightsPaneModel model = InsightsPaneModel::make(data, m_services.settings.historyEnabled.get());
    auto *body = new QWidget();
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (model.isEmpty) {
        column->addSpacing(24);
        auto *card = new SettingsCard();
        auto *inner = new QWidget();
        auto *text = paddedColumn(inner, 18, 16, 6);
        text->addWidget(styledLabel(QStringLiteral("Nothing to show yet"), Theme::font(13, Theme::semibold), Theme::ink));
        text->addWidget(flowing(new CaptionText(model.emptyCaption, Theme::inkFaint)));
        card->addWidget(inner);
        column->addWidget(card);
        return body;
    }

    column->addSpacing(24);
    column->addWidget(statTiles(model.tiles));

    column->addWidget(new Eyebrow(QStringLiteral("Activity")));
    auto *activity = new SettingsCard();
    auto *padded = new QWidget();
    // The tooltip's date: the day in the user's zone, written in the user's locale.
    const LocaleServices &locale = m_services.locale;
    const auto dayText = [&locale, calendar = std::move(calendar)](Date day) { return locale.mediumDate(calendar->day(day)); };
    m_heatmap = new ActivityHeatmap(data, dayText);
    paddedColumn(padded, 18, 16, 0)->addWidget(m_heatmap);
    activity->addWidget(padded);
    column->addWidget(activity);

    column->addWidget(new Eyebrow(QStringLiteral("Where you dictate")));
    auto *apps = new SettingsCard();
    for (const InsightsPaneModel::AppRow &app : model.apps)
        apps->addRow(appRow(app));
    column->addWidget(apps);

    if (!model.timings.empty()) {
        column->addWidget(new Eyebrow(QStringLiteral("Under the hood")));
        auto *timings = new SettingsCard();
        for (const InsightsPaneModel::TimingRow &row : model.timings)
            timings->addRow(new SettingsRow(row.title, row.subtitle, countPill(row.pill)));
        column->addWidget(timings);
    }

    if (model.showsHistoryOffNote) {
        column->addSpacing(14);
        column->addWidget(flowing(new CaptionText(QStringLiteral("History is currently off, so new dictations aren't being "
                                                                 "counted. Turn it on in the History pane to keep these "
                                                                 "numbers up to date."),
                                                  Theme::warning)));
    }
    return body;
}

}  // namespace sorvin
