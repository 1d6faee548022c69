#pragma once

// The building blocks every window is made of: cards with rows and dividers, eyebrow captions,
// the dark and quiet buttons, the accent switch, key caps and app icon tiles.

#include "shell/AccessibleControl.h"
#include "shell/RoundedCard.h"

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <functional>
#include <optional>

class QPainter;
class QVBoxLayout;
class QVariantAnimation;

namespace sorvin {

class WrappedText;

// A rounded card that clips its rows to its corners; fill it with SettingsRow items separated
// by CardDivider.
class SettingsCard : public RoundedCard {
public:
    explicit SettingsCard(QWidget *parent = nullptr);
    void addWidget(QWidget *w);
    void addRow(QWidget *row);  // adds a divider before every row but the first

private:
    QVBoxLayout *m_layout;
    int m_rows = 0;
};

class CardDivider : public QWidget {
public:
    explicit CardDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

class SettingsRow : public QWidget {
public:
    SettingsRow(const QString &title, const std::optional<QString> &subtitle, QWidget *trailing, QWidget *parent = nullptr);
    QLabel *titleLabel() const { return m_title; }
    WrappedText *subtitleLabel() const { return m_subtitle; }  // null without a subtitle
    // Puts the texts and the control at the top of the row rather than centring them: for a
    // control that keeps room under itself for a message.
    void alignToTop();

private:
    QLabel *m_title;
    WrappedText *m_subtitle = nullptr;
    QLayout *m_labels;
    QWidget *m_trailing;
};

// A rounded rectangle filled and, with a valid border colour, outlined by 1 px inside its edge.
void paintRounded(QPainter &painter, const QRectF &rect, double radius, const QBrush &fill,
                  const QColor &border = QColor());
// A capsule (ends of half its height) filled and outlined by 1 px inside its edge.
void paintCapsule(QPainter &painter, const QRectF &rect, const QColor &fill, const QColor &border);

// The scroll bar of a page that scrolls (a settings pane, a first-run page): a slim rounded thumb
// in the windows' own colours on no track, without arrows, never the toolkit's stock bar.
void styleScrollBar(QScrollBar *bar);

// A one-line text in a font and colour of its own.
QLabel *styledLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent = nullptr);

class Eyebrow : public QLabel {
public:
    explicit Eyebrow(const QString &text, QWidget *parent = nullptr);

protected:
    bool event(QEvent *event) override;

private:
    static constexpr QMargins kMargins{4, 24, 0, 8};
};

class DarkButton : public QPushButton {
public:
    explicit DarkButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
};

class QuietButton : public QPushButton {
public:
    explicit QuietButton(const QString &text, bool destructive = false, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    bool isDestructive() const { return m_destructive; }
    QColor labelColor() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_destructive;
};

// The 38 × 23 switch; a click flips it, the knob sliding over 0.15 s.
class AccentToggle : public QAbstractButton {
public:
    explicit AccentToggle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {38, 23}; }
    double knobPosition() const { return m_knob; }  // 0 leading … 1 trailing

protected:
    void paintEvent(QPaintEvent *) override;
    void checkStateSet() override;
    void nextCheckState() override;

private:
    void animateTo(double target);
    double m_knob = 0;
    bool m_flipping = false;
    QVariantAnimation *m_animation;
};

// A key cap `size` square; a label too long for the square ("Super") widens it, so a label is
// never cut. Readers read it as the text it shows.
class Keycap : public QWidget, public AccessibleControl {
public:
    Keycap(const QString &label, double size, double fontSize, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QAccessible::Role accessibleRole() const override { return QAccessible::StaticText; }
    QString label() const { return m_label; }
    void setLabel(const QString &label);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_label;
    double m_size;
    double m_fontSize;
};

// App icons by app id, looked up once per id and size for the life of the process (misses too).
class AppIcons {
public:
    using Lookup = std::function<std::optional<QImage>(const QString &appId)>;
    static void setLookup(Lookup lookup);  // the desktop's icon lookup; set once by main()
    static std::optional<QImage> appIcon(const QString &appId);
    static std::optional<QImage> smallAppIcon(const QString &appId);  // 16 × 16
    static void resetForTesting();
};

class AppIconTile : public QWidget {
public:
    AppIconTile(const QString &appId, const std::optional<QString> &name, double size, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    // The letter shown when there is no icon: the first grapheme of the name (of the id without
    // a name), upper-cased; an empty name gives none.
    static QString fallbackLetter(const QString &appId, const std::optional<QString> &name);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_appId;
    std::optional<QString> m_name;
    double m_size;
};

}  // namespace sorvin
