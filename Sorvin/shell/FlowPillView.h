#pragma once

#include "pipeline/PillModel.h"
#include "platform/Published.h"

#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QTimer;

namespace sorvin {

// One element of the pill's row, placed in view coordinates.
struct PillItem {
    enum class Kind {
        symbol,       // a drawn icon, named by what it shows
        text,         // one line, cut with an ellipsis when it does not fit
        shimmer,      // the working label
        levelBars,    // 22 bars
        badge,        // the language badge
        elapsed,      // the hands-free timer
        stopButton,
        textButton,   // "Undo", "Accept", "Dismiss"
        spinner,      // the start spinner (22 × 22, drawn beyond its 14 × 26 slot)
        dot,          // the recording light
        copiedBadge,
    };
    Kind kind;
    QRectF rect;
    QString text;    // text, or the symbol's name
    double fontSize = 13;
    bool bold = false;
    bool secondary = false;
    std::function<void()> PillModel::*action = nullptr;  // buttons
    QString tooltip;
};

struct PillLayout {
    QSizeF viewSize;  // fixed states: 300 × 54; fitted states: the capsule's size
    QRectF capsule;
    std::vector<PillItem> items;
};

// Draws the dictation pill from its model: a glass capsule holding one row of state content.
// It writes nothing into the model; its buttons call the model's action closures.
class FlowPillView : public QWidget {
public:
    explicit FlowPillView(PillModel &model, QWidget *parent = nullptr);
    ~FlowPillView() override;

    // The layout for the model as it stands (pure: depends on the model and the fonts only).
    static PillLayout layoutFor(const PillModel &model);
    QSizeF naturalSize() const { return layoutFor(m_model).viewSize; }

    // Paints one frame at `now` (tests render golden images with a fixed time).
    void paintAt(QPainter &painter, Date now);

    // Where no compositor blends the window in, every pixel of it shows as painted: the glass
    // is painted opaque over the whole view (the window's shape is the capsule) and opens at its
    // full width, so no transparent pixel turns into a dark rim.
    void setOpaque(bool opaque);
    bool isOpaque() const { return m_opaque; }

    PillModel &model() const { return m_model; }
    // What the pill says, in words, for readers: "Recording", "Couldn't paste here — copied:
    // press Ctrl+V", a failure's message; empty while idle.
    static QString spokenText(const PillModel &model);
    QString spokenText() const { return spokenText(m_model); }

    // The action of the click at `point`: a button's, the copy-fallback capsule's, or none.
    std::function<void()> PillModel::*actionAt(QPointF point) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

private:
    void modelChanged();
    double capsuleGrowth(Date now) const;  // 0…1 spring of the starting circle opening up
    void announce();

    QString m_spoken;

    PillModel &m_model;
    SubscriptionBag m_subscriptions;
    QTimer *m_frameTimer;
    PillState::Kind m_lastKind;
    bool m_lastExpanded;
    Date m_dotInserted{};
    Date m_badgeInserted{};
    Date m_expandedAt{};
    bool m_growing = false;
    Date m_stateChangedAt{};          // a new state's content eases in over 0.15 s
    bool m_easeState = false;
    bool m_opaque = false;
    Date m_levelsChangedAt{};         // each bar glides to its new height over 0.05 s
    std::vector<float> m_previousLevels = PillModel::zeroLevels();
    std::vector<float> m_shownLevels = PillModel::zeroLevels();
};

}  // namespace sorvin
