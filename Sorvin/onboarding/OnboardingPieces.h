#pragma once

// The pieces every page of the first-run window is made of: the frame of a page (step label,
// emblem, title), its subtitle and captions, a box that keeps a card to a width and centres it,
// the logo, and the "Hold [key] and speak" phrase.

#include "dictation/DictationKey.h"
#include "onboarding/OnboardingFlow.h"
#include "shell/FocusRing.h"
#include "shell/KeyGuide.h"

#include <QAbstractButton>
#include <QColor>
#include <QPainter>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace sorvin {

class Keycap;
class WrappedText;

// 13 px secondary ink, lines centred, 3 px between lines, at most 420 wide.
WrappedText *makeSubtitle(const QString &text, QWidget *parent);
// 11 px in `color`, lines at the leading edge, 2 px between lines.
WrappedText *makeCaption(const QString &text, const QColor &color, QWidget *parent);

// The dictation key as the pages' sentences name it ("Right Ctrl"), in the desktop's own key
// names.
QString keyLabel(DictationKey key);

struct OnboardingServices;
// What the pages tell the user to hold or press in this session: the dictation key itself, or
// the desktop's shortcut that stands for it (the key guide's naming).
KeyGuide::Naming keyNaming(const OnboardingServices &services);

// Holds one child at most `maximumWidth` wide, centred in whatever width it gets, and as tall
// as the child needs at that width.
class CentredBox : public QWidget {
public:
    CentredBox(QWidget *child, int maximumWidth, QWidget *parent = nullptr);
    QWidget *child() const { return m_child; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;
    bool event(QEvent *event) override;

private:
    int childWidth(int width) const;
    QWidget *m_child;
    int m_maximumWidth;
};

// The application's logo, scaled to fit its frame.
class LogoMark : public QWidget {
public:
    explicit LogoMark(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// The frame of one page, top to bottom: the step label, the emblem, the title, then the page's
// own pieces (all centred, 14 apart), then free space, so the page sits at the top.
class StepScaffold : public QWidget {
public:
    // Marks the texts (a page's subtitle; a piece by its accessible name) that readers hear with
    // the heading when the page comes.
    static constexpr char kSummary[] = "sorvinPageSummary";

    StepScaffold(const OnboardingFlow::Heading &heading, QWidget *parent = nullptr);
    // Takes what the marked texts say now into the page's description.
    void updateSummary();

    void setStepLabel(const QString &text);
    QString stepLabel() const;
    QString title() const;
    // Puts the page's content under the title.
    void setContent(QWidget *content);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // A title of two lines is broken into lines of about equal length, so no word stands alone.
    void balanceTitle(int width);

    QVBoxLayout *m_column;
    QLabel *m_stepLabel;
    WrappedText *m_title;
};

// A button without chrome whose look is the widgets laid out in it: a click anywhere in its
// rectangle, the empty space included, presses it (its children take no clicks).
class RowButton : public QAbstractButton {
public:
    explicit RowButton(QWidget *parent = nullptr);
    // Makes `child` part of the look: it shows through, the button takes its clicks.
    static void passClicks(QWidget *child);

protected:
    // The parts draw themselves; the button only shows keyboard focus.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        FocusRing::paintIfShown(p, *this, QRectF(rect()), 10);
    }
};

// "Hold", the key cap of the dictation key, "and speak", 8 apart.
class KeyPhrase : public QWidget {
public:
    explicit KeyPhrase(DictationKey key, QWidget *parent = nullptr);
    void setKey(DictationKey key);
    // "Hold" or "Press", and the cap, as the session's way of the key has them.
    void setNaming(const KeyGuide::Naming &naming);
    QString capLabel() const;
    // "Hold Right Ctrl and speak": what readers hear for the phrase, whose words are too short
    // for Orca to read out of its labels when the page comes.
    QString sentence() const;

private:
    void nameForReaders();

    QLabel *m_verb;
    Keycap *m_cap;
};

}  // namespace sorvin
