/*
 * Draws a SpeechRouting as a card of route rows and one block for a problem, degradation or
 * download. setRouting() is the entry: a routing that differs only in running progress updates the
 * existing bars and amounts, and a different shape goes to rebuild(), which replaces the whole
 * body. The progress update relies on m_bars and m_amounts lining up with the running rows, in the
 * order in which block() created them. Clicks leave through onCancel and onDownload.
 */
#include "settings/SpeechRoutingCard.h"

#include "settings/CaptionText.h"
#include "settings/DownloadButton.h"
#include "settings/ProgressTrack.h"
#include "settings/SelectableText.h"
#include "shell/FocusHandover.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WrappedText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace sorvin {

namespace {

QLabel *label(const QString &text, double size, QFont::Weight weight, const QColor &colour, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setFont(Theme::font(size, weight));
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

// The same routing with every running bar at 0 and no amounts: what decides whether the card is
// built anew.
SpeechRouting shapeOf(SpeechRouting routing)
{
    // The argument is a copy, so the caller's routing stays as it is. Only a fraction that exists
    // is set to 0: going from 0.2 to 0.7 keeps the shape, but going from waiting to 0.0 changes
    // it, because a waiting row has no bar to update.
    if (routing.block) {
        for (auto &row : routing.block->progress) {
            if (row.fraction)
                row.fraction = 0.0;
            row.amount.clear();
        }
    }
    return routing;
}

}  // namespace

SpeechRoutingCard::SpeechRoutingCard(QWidget *parent) : SettingsCard(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void SpeechRoutingCard::setRouting(const SpeechRouting &routing)
{
    // Without a body the first call must build, even when the routing equals the empty one held so
    // far.
    if (m_body && routing == m_routing)
        return;
    const bool sameShape = m_body && shapeOf(routing) == shapeOf(m_routing);
    m_routing = routing;
    if (!sameShape)
        return rebuild();
    // Here the routings differ though their shapes are equal, so the difference lies in a progress
    // row and block is set. The index counts running rows only: with running, waiting, running,
    // the third row uses index 1.
    std::size_t bar = 0;
    for (const auto &row : m_routing.block->progress) {
        if (!row.fraction)
            continue;
        m_amounts[bar]->setText(row.amount);
        m_bars[bar++]->setFraction(*row.fraction);
    }
}

void SpeechRoutingCard::rebuild()
{
    // A keyboard focus in the old body moves to what took its place: Download → Cancel, and back.
    const bool focused = FocusHandover::isIn(m_body);
    if (m_body) {
        // Not deleted at once: the body holds the button whose press may have led here.
        m_body->hide();
        m_body->deleteLater();
    }
    // These point into the old body, which is about to go. block() sets the buttons only in some
    // cases, so a pointer left over here could be given the focus below after its widget was
    // hidden.
    m_button = nullptr;
    m_cancel = nullptr;
    m_bars.clear();
    m_amounts.clear();
    m_body = new QWidget(this);
    auto *column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (std::size_t i = 0; i < m_routing.routes.size(); ++i) {
        if (i > 0)
            column->addWidget(new CardDivider(m_body));
        column->addWidget(routeRow(m_routing.routes[i], m_body));
    }
    if (m_routing.emptyRoutesText) {
        auto *inset = new QWidget(m_body);
        auto *box = new QVBoxLayout(inset);
        box->setContentsMargins(18, 13, 18, 13);
        box->addWidget(new WrappedText(*m_routing.emptyRoutesText, Theme::font(12), Theme::inkSecondary, 0, inset));
        column->addWidget(inset);
    }
    if (m_routing.block) {
        column->addWidget(new CardDivider(m_body));
        column->addWidget(block(*m_routing.block, m_body));
    }
    addWidget(m_body);
    // The focus moves only after the new body is filled. It goes to Cancel or the download button,
    // whichever was built, and to the body itself when neither was.
    if (focused)
        FocusHandover::giveTo(m_cancel ? static_cast<QWidget *>(m_cancel) : m_button ? static_cast<QWidget *>(m_button) : m_body);
}

QWidget *SpeechRoutingCard::routeRow(const SpeechRouting::RouteRow &route, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(18, 13, 18, 13);
    line->setSpacing(12);

    auto *text = new QVBoxLayout();
    text->setSpacing(3);
    auto *heading = new QHBoxLayout();
    heading->setSpacing(8);
    heading->addWidget(label(route.who, 13, QFont::DemiBold, Theme::ink, row), 0, Qt::AlignVCenter);
    heading->addWidget(new SymbolView(QStringLiteral("arrow.right"), 10, QFont::Bold, Theme::inkTertiary, row), 0,
                       Qt::AlignVCenter);
    heading->addWidget(label(route.engine, 13, QFont::DemiBold, Theme::ink, row), 0, Qt::AlignVCenter);
    heading->addStretch(1);
    text->addLayout(heading);
    text->addWidget(new WrappedText(route.explanation, Theme::font(12), Theme::inkSecondary, 2, row));
    line->addLayout(text, 1);

    auto *ready = new QHBoxLayout();
    ready->setSpacing(5);
    if (route.ready) {
        ready->addWidget(new SymbolView(QStringLiteral("checkmark"), 10, QFont::Bold, Theme::success, row), 0, Qt::AlignVCenter);
        ready->addWidget(label(QStringLiteral("Ready"), 12, QFont::DemiBold, Theme::success, row), 0, Qt::AlignVCenter);
    } else {
        ready->addWidget(label(QStringLiteral("After the download"), 12, QFont::DemiBold, Theme::inkTertiary, row), 0,
                         Qt::AlignVCenter);
    }
    line->addLayout(ready);
    // Both columns sit at the top, so the state stays level with the heading when the explanation
    // wraps to more lines.
    line->setAlignment(ready, Qt::AlignTop);
    line->setAlignment(text, Qt::AlignTop);
    return row;
}

// Builds one of two forms: running downloads give progress rows and perhaps Cancel, and otherwise
// come the failures, the install hint and the download button. It also fills m_bars, m_amounts,
// m_cancel and m_button, so it counts on rebuild() having reset them.
QWidget *SpeechRoutingCard::block(const SpeechRouting::Block &block, QWidget *parent)
{
    auto *area = new QWidget(parent);
    auto *stack = new QVBoxLayout(area);
    stack->setContentsMargins(18, 13, 18, 13);
    stack->setSpacing(10);
    stack->addWidget(label(block.title, 13, QFont::DemiBold, Theme::ink, area));
    stack->addWidget(new WrappedText(block.body, Theme::font(12), Theme::inkSecondary, 2, area));

    if (block.showsProgress) {
        auto *list = new QVBoxLayout();
        list->setSpacing(8);
        for (const auto &row : block.progress) {
            auto *line = new QHBoxLayout();
            line->setSpacing(10);
            QLabel *name = label(row.name, 12, QFont::Medium, Theme::ink, area);
            name->setFixedWidth(120);
            line->addWidget(name, 0, Qt::AlignVCenter);
            if (row.fraction) {
                auto *bar = new ProgressTrack(*row.fraction, area);
                bar->setAccessibleName(row.name + QStringLiteral(" download"));
                // A bar and its amount are added together for each running row, so one index
                // serves both lists in setRouting().
                m_bars.push_back(bar);
                line->addWidget(bar, 1, Qt::AlignVCenter);
                QLabel *amount = label(row.amount, 12, QFont::Normal, Theme::inkSecondary, area);
                m_amounts.push_back(amount);
                line->addWidget(amount, 0, Qt::AlignVCenter);
            } else {
                line->addWidget(label(QStringLiteral("waiting…"), 12, QFont::Normal, Theme::inkSecondary, area), 1,
                                Qt::AlignVCenter);
            }
            list->addLayout(line);
        }
        stack->addLayout(list);
        // Decided when the body is built: onCancel must be set before a routing with progress
        // arrives, or there is no Cancel until the next rebuild. The click tests it again because
        // it may have been cleared since.
        if (onCancel) {
            m_cancel = new QuietButton(QStringLiteral("Cancel"), false, area);
            connect(m_cancel, &QPushButton::clicked, this, [this] {
                if (onCancel)
                    onCancel();
            });
            stack->addWidget(m_cancel, 0, Qt::AlignLeft);
        }
        return area;
    }
    for (const QString &failure : block.failures) {
        auto *caption = new CaptionText(failure, Theme::destructive, area);
        // A reason can name a long path, which has no space to wrap at: it breaks where the line
        // ends rather than widening the card past the window.
        caption->setMinimumWidth(1);
        stack->addWidget(caption);
    }
    if (block.installHint)  // selectable: the command is there to be copied
        stack->addWidget(new SelectableText(*block.installHint, Theme::font(12), Theme::ink, 2, area));
    if (block.downloadButton) {
        m_button = new DownloadButton(*block.downloadButton, area);
        // Unlike Cancel, this button is built even without a handler; a click then does nothing.
        connect(m_button, &QPushButton::clicked, this, [this] {
            if (onDownload)
                onDownload();
        });
        stack->addWidget(m_button, 0, Qt::AlignLeft);
    }
    return area;
}

}  // namespace sorvin
