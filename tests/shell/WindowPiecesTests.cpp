// test-libs: sorvin_shell sorvin_platform
#include "shell/RoundedCard.h"
#include "shell/Styles.h"
#include "shell/Symbols.h"
#include "shell/Theme.h"
#include "shell/WindowLook.h"
#include "shell/WrappedText.h"
#include "support/GoldenImage.h"

#include <QFontInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace sorvin;
using test::grabWidget;

TEST(WindowPieces, FontSizesStayFractional)
{
    const double dpi = QGuiApplication::primaryScreen()->logicalDotsPerInchY();
    for (double px : {10.5, 11.5, 12.5}) {
        const QFont f = Theme::font(px);
        // Converts points back to pixels: at 96 dpi, 10.5 px is 7.875 pt, and 7.875 * 96 / 72
        // gives 10.5 again. QFont keeps pixel sizes as whole numbers, so only a point size can
        // carry the fraction.
        EXPECT_NEAR(f.pointSizeF() * dpi / 72.0, px, 1e-6) << px;
        // QFontInfo reports the font really in use after matching, not the one asked for.
        EXPECT_EQ(QFontInfo(f).family(), QStringLiteral("DejaVu Sans"));
    }
    EXPECT_EQ(Theme::font(13, Theme::medium).weight(), QFont::Medium);
    EXPECT_EQ(Theme::font(13, Theme::semibold).weight(), QFont::DemiBold);
    EXPECT_DOUBLE_EQ(Theme::font(26, QFont::Bold, -0.5).letterSpacing(), -0.5);
}

TEST(WindowPieces, WrappedTextIsAsTallAsAllItsLines)
{
    const QString text = QStringLiteral("A downloaded model is loaded once and stays in memory while the app runs; "
                                        "the figure is its size on disk.");
    WrappedText spaced(text, Theme::font(12), Theme::inkFaint, 2);
    // The same text and font without extra spacing, as a reference: subtracting its height leaves
    // only the added gaps.
    WrappedText tight(text, Theme::font(12), Theme::inkFaint, 0);
    const int lines = spaced.lineCount(120);
    EXPECT_GE(lines, 4);
    EXPECT_EQ(spaced.lineCount(2000), 1);
    // Gaps lie between lines only, so four lines would add 3 * 2 = 6 px and not 8.
    EXPECT_EQ(spaced.heightForWidth(120) - tight.heightForWidth(120), 2 * (lines - 1)) << "2 px between lines, none after";

    // In a narrow column the layout gives it the height of every line.
    QWidget column;
    auto *layout = new QVBoxLayout(&column);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *caption = new WrappedText(text, Theme::font(12), Theme::inkFaint, 2);
    layout->addWidget(caption);
    // Takes up the spare height, so the caption is not simply stretched over the 400 px, which
    // would make the height check below meaningless.
    layout->addStretch(1);
    // Called for its side effect: the column is given its size and laid out, and the image is not
    // used.
    grabWidget(column, QSize(120, 400));
    EXPECT_GE(caption->height(), caption->heightForWidth(120));
    EXPECT_EQ(caption->width(), 120);
}

TEST(WindowPieces, ACardClipsItsChildrenToItsCorners)
{
    QWidget page;
    page.setPalette(WindowLook::lightPalette());
    // The page has to paint its own background, because that is what should appear in the card's
    // cut-off corners.
    page.setAutoFillBackground(true);
    auto *card = new SettingsCard(&page);
    auto *child = new QWidget();
    child->setAutoFillBackground(true);
    QPalette red;
    red.setColor(QPalette::Window, Qt::red);
    child->setPalette(red);
    child->setMinimumHeight(60);
    card->addWidget(child);
    // The card covers x 10 to 209 and y 10 to 70, so the samples below are its outermost corner
    // pixel, a point near its centre and the middle of its top edge.
    card->setGeometry(10, 10, 200, 61);
    const QImage image = grabWidget(page, QSize(220, 90));
    EXPECT_EQ(QColor(image.pixel(10, 10)), Theme::paper) << "the corner shows what the card stands on";
    EXPECT_EQ(QColor(image.pixel(110, 40)), QColor(Qt::red)) << "the middle shows the child";
    EXPECT_NE(QColor(image.pixel(110, 10)), QColor(Qt::red)) << "the outline is drawn over the child";
}

TEST(WindowPieces, ButtonsDimWhilePressed)
{
    // Pressed, a button is drawn at 0.7 opacity over the window's paper.
    QWidget page;
    // Gives the page the paper background that the dimmed colours are mixed with.
    WindowLook::apply(&page);
    auto *quiet = new QuietButton(QStringLiteral("Remove"), true, &page);
    auto *dark = new DarkButton(QStringLiteral("Download"), &page);
    quiet->setGeometry(0, 0, 100, 30);
    dark->setGeometry(0, 40, 100, 30);
    for (QPushButton *button : {static_cast<QPushButton *>(quiet), static_cast<QPushButton *>(dark)}) {
        // A point 4 px from the left edge at half the button's height, in page coordinates because
        // the whole page is grabbed.
        const QPoint inside = button->geometry().topLeft() + QPoint(4, 15);
        const QColor up = grabWidget(page, QSize(100, 70)).pixelColor(inside);
        // Sets the pressed look directly, without a mouse event and without triggering a click.
        button->setDown(true);
        const QColor down = grabWidget(page, QSize(100, 70)).pixelColor(inside);
        button->setDown(false);
        // For example, a channel at 0 over paper at 250 should come out at 0.3 * 250 = 75. The
        // tolerance of 2 covers rounding in the blending.
        EXPECT_NEAR(down.red(), 0.7 * up.red() + 0.3 * Theme::paper.red(), 2);
        EXPECT_NEAR(down.blue(), 0.7 * up.blue() + 0.3 * Theme::paper.blue(), 2);
        EXPECT_EQ(grabWidget(page, QSize(100, 70)).pixelColor(inside), up) << "released: opaque again";
    }
}

TEST(WindowPieces, EverySymbolTheWindowsNameIsDrawn)
{
    // Symbols are found by string, so a misspelt name shows up only at run time. A symbol newly
    // used in a window belongs in this list as well.
    const QStringList named = {
        "slider.horizontal.3", "globe", "sparkles", "character.book.closed", "clock", "chart.bar.xaxis", "info.circle",
        "checkmark.shield", "circle", "inset.filled.circle", "checkmark.circle.fill", "circle.dashed", "checkmark",
        "xmark", "trash", "waveform", "arrow.right", "arrow.down.to.line", "exclamationmark.triangle",
        "exclamationmark.triangle.fill", "doc.on.doc", "line.3.horizontal", "chevron.up.chevron.down",
        "checkmark.square.fill", "square", "checkmark.seal", "lightbulb", "lock.fill", "mic.fill", "mic.slash", "pencil",
        "keyboard", "accessibility", "character.cursor.ibeam"};
    for (const QString &name : named) {
        // Stops at the first unknown name, before anything is painted.
        ASSERT_TRUE(Symbols::has(name)) << name.toStdString();
        QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
        // A new image holds undefined pixels; starting from transparent means that any alpha
        // counted later was put there by the symbol.
        image.fill(Qt::transparent);
        QPainter p(&image);
        Symbols::paint(p, name, QRectF(0, 0, 24, 24), 20, Theme::medium, Theme::accent);
        // Painting must be finished before the pixels are read.
        p.end();
        int inked = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x)
                inked += qAlpha(image.pixel(x, y)) > 128;
        // More than 10 of 576 pixels is a low bar that thin outlines can pass but an empty drawing
        // cannot.
        EXPECT_GT(inked, 10) << name.toStdString();
    }
}
