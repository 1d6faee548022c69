#pragma once

#include "dictation/AppSettings.h"
#include "dictation/DictationLanguage.h"

#include <QIcon>
#include <QWidget>

#include <optional>

class QPainter;

namespace sorvin {

// A language's flag in a circle with a faint rim: the English output's flag, or the spoken
// language's beside it on the translation badge.
class FlagCircle : public QWidget {
public:
    FlagCircle(DictationLanguage language, double size, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    DictationLanguage language() const { return m_language; }

    // The flag in `box`, clipped to the circle inside it, with its rim.
    static void paint(QPainter &p, DictationLanguage language, const QRectF &box);
    // The whole flags in a w × h canvas at the origin.
    static void drawEnglishFlag(QPainter &p, double w, double h);
    static void drawSwedishFlag(QPainter &p, double w, double h);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    DictationLanguage m_language;
    double m_size;
};

// "As spoken": a waveform on a plain circle.
class AsSpokenCircle : public QWidget {
public:
    explicit AsSpokenCircle(double size, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    static void paint(QPainter &p, const QRectF &box);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    double m_size;
};

// The 16 px circle of an output language as a menu icon, drawn at four times its size once per
// run; none when it could not be drawn (tried again next time).
std::optional<QIcon> outputLanguageIcon(OutputLanguage language);

}  // namespace sorvin
