#pragma once

#include "dictation/AppSettings.h"

#include <QAbstractButton>

#include <functional>

class QMenu;

namespace sorvin {

// The output-language menu of a rule: a white capsule with the language's circle, its name and
// a chevron; a click opens "As spoken" and "English" with their circles.
class OutputLanguageMenu : public QAbstractButton {
public:
    explicit OutputLanguageMenu(QWidget *parent = nullptr);

    std::function<void(OutputLanguage)> onChoose;  // the user's choices only

    void setLanguage(OutputLanguage language);
    OutputLanguage language() const { return m_language; }
    // The menu a click opens, made afresh each time; null before the first click.
    QMenu *menu() const { return m_menu; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void openMenu();

    OutputLanguage m_language = OutputLanguage::asSpoken;
    QMenu *m_menu = nullptr;
};

}  // namespace sorvin
