#pragma once

#include "settings/LanguageList.h"
#include "shell/RoundedCard.h"

#include <QAbstractButton>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QLabel;
class QVariantAnimation;

namespace sorvin {

class CardDivider;
class SymbolView;

// The tick box, name and primary badge of one language; a click anywhere on it toggles.
class LanguageToggle : public QAbstractButton {
public:
    explicit LanguageToggle(QWidget *parent = nullptr);
    void setRow(const LanguageList::Row &row);
    SymbolView *tickBox() const { return m_tick; }
    QWidget *primaryBadge() const { return m_badge; }

    // Alt+Up and Alt+Down on the focused row: move it one place up (-1) or down (1) in the order.
    std::function<void(int step)> onMoveKey;

protected:
    void paintEvent(QPaintEvent *) override;  // the parts draw themselves; only the focus ring
    void keyPressEvent(QKeyEvent *event) override;

private:
    SymbolView *m_tick;
    QLabel *m_name;
    QWidget *m_badge;
};

// One language row: the toggle and, while the order can change, the drag handle. Every row is a
// drop target for plain text; the card decides what a hover and a drop mean.
class LanguageRowView : public QWidget {
public:
    LanguageRowView(DictationLanguage language, QWidget *parent = nullptr);

    void setRow(const LanguageList::Row &row);
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    const LanguageList::Row &row() const { return m_row; }
    LanguageToggle *toggle() const { return m_toggle; }
    QWidget *dragHandle() const { return m_handle; }

    std::function<void(bool over)> onDragOver;
    std::function<bool(const QStringList &items)> onDrop;  // true when the drop was taken

protected:
    void paintEvent(QPaintEvent *) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    LanguageList::Row m_row;
    LanguageToggle *m_toggle;
    QWidget *m_handle;
    bool m_highlighted = false;
};

// The card of language rows, in the list's display order. Rows keep their identity: a change of
// order slides them to their new places on a spring.
class LanguageCard : public RoundedCard {
public:
    explicit LanguageCard(QWidget *parent = nullptr);

    std::function<void(DictationLanguage)> onToggle;
    // A drop asked for `dragged` to take the place of `target`.
    std::function<void(DictationLanguage dragged, DictationLanguage target)> onMove;

    // Shows `list`. Rows whose place changes slide there unless `animate` is false.
    void setList(const LanguageList &list, bool animate = true);

    LanguageRowView *rowView(DictationLanguage language) const { return m_rows.at(language); }
    // The languages top to bottom as the rows end up once they have settled.
    std::vector<DictationLanguage> shownOrder() const;
    std::optional<DictationLanguage> highlighted() const { return m_drop.highlighted(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void layOutRows(bool animate);
    void place(double progress);
    void showHighlight();

    LanguageList m_list{{}};
    LanguageDropTarget m_drop;
    std::map<DictationLanguage, LanguageRowView *> m_rows;
    std::vector<CardDivider *> m_dividers;  // after every row but the last
    std::map<DictationLanguage, int> m_fromY, m_toY;
    QVariantAnimation *m_motion;
    bool m_dropMoved = false;  // the next change comes from a drop: its own spring
};

}  // namespace sorvin
