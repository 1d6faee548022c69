/*
 * Lays out the settings window's left column: a heading, one button per pane, and a capsule held
 * at the bottom. A click goes out through onSelect and sets no row here; the owner passes a fresh
 * row list to setRows, which updates the existing buttons in place. The buttons are created once,
 * in the constructor, so their number and order stay fixed.
 */
#include "settings/SettingsSidebar.h"

#include "settings/SidebarItem.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace sorvin {
namespace {

// "100% offline" with a shield, on a pale capsule.
class OfflineCapsule : public QWidget {
public:
    explicit OfflineCapsule(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(10, 5, 10, 5);
        row->setSpacing(6);
        row->addWidget(new SymbolView(QStringLiteral("checkmark.shield"), 10, Theme::semibold, Theme::inkMuted, this), 0,
                       Qt::AlignVCenter);
        row->addWidget(styledLabel(QStringLiteral("100% offline"), Theme::font(11, Theme::semibold), Theme::inkMuted, this), 0,
                       Qt::AlignVCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        paintCapsule(p, QRectF(rect()), Theme::badgeFill, Theme::badgeBorder);
    }
};

}  // namespace

SettingsSidebar::SettingsSidebar(QWidget *parent) : QWidget(parent)
{
    // The settings view changes this later: below 920 - 120 = 800 px of its own width it sets 180
    // in place of 224.
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Theme::paperShade);
    setPalette(pal);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 40, 0, 0);
    column->setSpacing(0);

    auto *header = new QVBoxLayout();
    header->setContentsMargins(22, 0, 22, 18);
    header->setSpacing(5);
    header->addWidget(styledLabel(QStringLiteral("Sorvin"), Theme::font(24, QFont::Bold, -0.5), Theme::ink, this));
    header->addWidget(styledLabel(QStringLiteral("Offline dictation"), Theme::font(11), Theme::inkFaint, this));
    column->addLayout(header);

    auto *list = new QVBoxLayout();
    list->setContentsMargins(12, 0, 12, 0);
    list->setSpacing(3);
    // The settings view gets its later rows from the same function, and they are matched to these
    // buttons by position.
    for (const SidebarRow &row : sidebarRows(SettingsPane::general, {})) {
        auto *item = new SidebarItem(row, this);
        connect(item, &QAbstractButton::clicked, this, [this, item] {
            // onSelect is looked up at click time, so it may be set after construction, and the
            // pane comes from the row the button holds then.
            if (onSelect)
                onSelect(item->row().pane);
        });
        list->addWidget(item);
        m_items.push_back(item);
    }
    column->addLayout(list);
    column->addStretch(1);

    auto *footer = new QVBoxLayout();
    footer->setContentsMargins(20, 0, 20, 18);
    footer->setSpacing(8);
    footer->addWidget(new OfflineCapsule(this), 0, Qt::AlignLeft);
    column->addLayout(footer);
}

void SettingsSidebar::setRows(const std::vector<SidebarRow> &rows)
{
    // Rows and buttons are paired by index; surplus ones on either side are left alone, and equal
    // rows are not set again.
    for (std::size_t i = 0; i < rows.size() && i < m_items.size(); ++i)
        if (m_items[i]->row() != rows[i])
            m_items[i]->setRow(rows[i]);
}

}  // namespace sorvin
